// Host arrays at fixed, page-aligned addresses.  The model forms keep their arrays in them: a
// device product creates use-host-pointer buffers on those arrays, so they must not move while
// it runs, and implementations that map such buffers without a copy want page-aligned storage
// whose size is a whole number of cache lines (an allocation of whole pages is both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "HostPages.h"

namespace korvex {

constexpr size_t kHostArrayAlignment = 4096;

struct AlignedHostFree {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using AlignedHostArray = std::unique_ptr<T[], AlignedHostFree>;

// count zero-filled elements on whole pages (at least one, so that an empty array still has an
// address), 4096-aligned, 2 MB-aligned from 2 MB on; the tail of the last page is zero as
// well.  Throws std::bad_alloc.
template <class T>
AlignedHostArray<T> MakeAlignedHostArray(uint64_t count) {
    static_assert(std::is_trivial<T>::value, "host arrays hold plain values");
    if (count > (SIZE_MAX - kHugePageBytes) / sizeof(T)) throw std::bad_alloc();
    size_t bytes = static_cast<size_t>(count) * sizeof(T);
    bytes = bytes == 0 ? kHostArrayAlignment : (bytes + kHostArrayAlignment - 1) / kHostArrayAlignment * kHostArrayAlignment;
    // Arrays of several megabytes start on a huge-page boundary and ask for huge pages: the
    // first touch of small pages from many threads at once serialises in the system.
    const size_t alignment = bytes >= kHugePageBytes ? kHugePageBytes : kHostArrayAlignment;
    if (alignment == kHugePageBytes) bytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* memory = std::aligned_alloc(alignment, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    if (alignment == kHugePageBytes) AdviseHugePages(memory, bytes);
    // Zeroed in pieces over the OpenMP team: large forms are hundreds of megabytes, and the
    // first touch of their pages is most of the cost.
    constexpr size_t kPiece = size_t(1) << 20;
    const int64_t pieces = static_cast<int64_t>((bytes + kPiece - 1) / kPiece);
    char* base = static_cast<char*>(memory);
#pragma omp parallel for schedule(static) if (pieces > 8)
    for (int64_t k = 0; k < pieces; ++k) {
        const size_t begin = size_t(k) * kPiece;
        std::memset(base + begin, 0, (bytes - begin < kPiece ? bytes - begin : kPiece));
    }
    return AlignedHostArray<T>(static_cast<T*>(memory));
}

}  // namespace korvex
