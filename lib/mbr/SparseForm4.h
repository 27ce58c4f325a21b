// One block-compressed form of the model matrix: the outer vectors (rows for CRS4, columns for
// CCS4) as runs of four-wide blocks of consecutive inner indices, so that a device work item
// reads one block as one float4 and one index.
#pragma once

#include <cstdint>

#include "AlignedHostArray.h"

namespace korvex {

struct SparseForm4 {
    uint32_t InnerDimension = 0;  // inner length rounded up to a multiple of 4
    uint32_t NumBlocks = 0;
    uint32_t NumOuter = 0;
    AlignedHostArray<float> values;  // 4 per block; absent entries of a block are 0
    AlignedHostArray<uint32_t> idx;  // first inner index of each block (a multiple of 4)
    AlignedHostArray<uint32_t> ptr;  // per outer vector: first block, one past its last block

    // Releases the arrays and zeroes the counts.
    void Release();
    // Zero-filled arrays for the current counts.
    void Allocate();
    // The largest number of blocks of one outer vector.
    uint32_t LongestOuterVector() const;
    // Bytes of the three arrays: ptr, idx, values.
    uint64_t PtrBytes() const { return 8ull * NumOuter; }
    uint64_t IdxBytes() const { return 4ull * NumBlocks; }
    uint64_t ValueBytes() const { return 16ull * NumBlocks; }
};

// An inner length rounded up to a multiple of 4.
inline uint64_t RoundUpToBlock(uint64_t inner) { return (inner + 3) / 4 * 4; }

}  // namespace korvex
