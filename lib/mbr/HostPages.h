// The advice that a large host array be backed by huge pages.  Many threads touching fresh
// small pages at once serialise in the system's page fault handling; huge pages cut the faults
// of a large array 512-fold.  Where the system has no such advice, nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace korvex {

constexpr size_t kHugePageBytes = size_t(2) << 20;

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

}  // namespace korvex
