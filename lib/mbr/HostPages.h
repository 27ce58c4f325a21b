// Pages of large host arrays: the system's page size, and the advice that an array be backed by
// huge pages.  Many threads touching fresh small pages at once serialise in the system's page
// fault handling; huge pages cut the faults of a large array 512-fold.  Where the system has no
// such advice, nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#endif

constexpr size_t kHugePageBytes = size_t(2) << 20;

inline size_t SystemPageSize() {
#if defined(__unix__) || defined(__APPLE__)
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) return static_cast<size_t>(page);
#endif
    return 4096;
}

// Advises huge pages for the whole huge pages inside [begin, begin + bytes).
inline void AdviseHugePages(void* begin, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~uintptr_t(kHugePageBytes - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}
