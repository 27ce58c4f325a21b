// The block rule every form builder shares.  Entries are visited outer vector by outer vector,
// each in increasing inner index; an entry opens a new block when its outer vector or its
// inner index div 4 differs from the previous entry's.  The block's first inner index is
// (i div 4)·4 and the value lands at position i mod 4 of the block; the value array is zeroed
// first, so positions without an entry read 0 (padded inner indices among them).
#pragma once

#include <cstdint>
#include <stdexcept>

#include "SparseForm4.h"

// visit(o, emit) must call emit(inner index, value) for every entry of outer vector o in
// increasing inner index, the same entries on both passes.  Throws std::bad_alloc, or
// std::length_error when the counts do not fit the form's 32-bit fields.
template <class Visit>
void FillByBlockRule(SparseForm4& form, uint64_t numOuter, uint64_t innerSize, int shift, Visit&& visit) {
    form.Release();
    if (numOuter > UINT32_MAX / 2 || RoundUpToBlock(innerSize) > UINT32_MAX)
        throw std::length_error("the form's outer or inner size exceeds 32 bits");
    form.NumOuter = static_cast<uint32_t>(numOuter);
    form.InnerDimension = static_cast<uint32_t>(RoundUpToBlock(innerSize));
    form.ptr = MakeAlignedHostArray<uint32_t>(2 * numOuter);

    uint64_t blocks = 0;
    for (uint64_t o = 0; o < numOuter; ++o) {
        form.ptr[2 * o] = static_cast<uint32_t>(blocks);
        int64_t previous = -1;
        visit(o, [&](int64_t inner, float) {
            if (inner / 4 != previous) {
                previous = inner / 4;
                ++blocks;
            }
        });
        if (blocks > UINT32_MAX) {
            form.Release();
            throw std::length_error("the form has more than 2^32 - 1 blocks");
        }
        form.ptr[2 * o + 1] = static_cast<uint32_t>(blocks);
    }
    form.NumBlocks = static_cast<uint32_t>(blocks);
    form.idx = MakeAlignedHostArray<uint32_t>(blocks);
    form.values = MakeAlignedHostArray<float>(4 * blocks);

    uint32_t* idx = form.idx.get();
    float* values = form.values.get();
    for (uint64_t o = 0; o < numOuter; ++o) {
        int64_t block = static_cast<int64_t>(form.ptr[2 * o]) - 1;
        int64_t previous = -1;
        visit(o, [&](int64_t inner, float value) {
            if (inner / 4 != previous) {
                previous = inner / 4;
                ++block;
                idx[block] = static_cast<uint32_t>(previous) << shift;
            }
            values[4 * block + (inner % 4)] = value;
        });
    }
}
