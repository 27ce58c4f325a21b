// Allocation and release of a form's arrays.
#include "SparseForm4.h"

#include <algorithm>

namespace korvex {

// Manages a form's arrays and measures its longest outer vector. Counts must be set before
// Allocate, which sizes from them, and after Release, which zeroes them.
void SparseForm4::Release() {
    values.reset();
    idx.reset();
    ptr.reset();
    InnerDimension = 0;
    NumBlocks = 0;
    NumOuter = 0;
}

void SparseForm4::Allocate() {
    ptr = MakeAlignedHostArray<uint32_t>(2ull * NumOuter);
    idx = MakeAlignedHostArray<uint32_t>(NumBlocks);
    values = MakeAlignedHostArray<float>(4ull * NumBlocks);
}

uint32_t SparseForm4::LongestOuterVector() const {
    uint32_t longest = 0;
    if (!ptr) return 0;
    // Each pair is half-open: 3 and 7 mean four blocks.
    for (uint32_t o = 0; o < NumOuter; ++o) longest = std::max(longest, ptr[2 * o + 1] - ptr[2 * o]);
    return longest;
}

}  // namespace korvex
