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

constexpr size_t kHostArrayAlignment = 4096;

struct AlignedHostFree {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using AlignedHostArray = std::unique_ptr<T[], AlignedHostFree>;

// count zero-filled elements on whole pages (at least one, so that an empty array still has an
// address); the tail of the last page is zero as well.  Throws std::bad_alloc.
template <class T>
AlignedHostArray<T> MakeAlignedHostArray(uint64_t count) {
    static_assert(std::is_trivial<T>::value, "host arrays hold plain values");
    if (count > (SIZE_MAX - kHostArrayAlignment) / sizeof(T)) throw std::bad_alloc();
    size_t bytes = static_cast<size_t>(count) * sizeof(T);
    bytes = bytes == 0 ? kHostArrayAlignment : (bytes + kHostArrayAlignment - 1) / kHostArrayAlignment * kHostArrayAlignment;
    void* memory = std::aligned_alloc(kHostArrayAlignment, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    return AlignedHostArray<T>(static_cast<T*>(memory));
}
