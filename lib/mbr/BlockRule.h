// The block rule every form builder shares.  Entries are visited outer vector by outer vector,
// each in increasing inner index; an entry opens a new block when its outer vector or its
// inner index div 4 differs from the previous entry's.  The block's first inner index is
// (i div 4)·4 and the value lands at position i mod 4 of the block; positions of a block
// without an entry read 0 (padded inner indices among them).
//
// Outer vectors are independent once their first blocks are known, so both passes (counting
// the blocks, then filling them) run over the OpenMP team; the result does not depend on it.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "SparseForm4.h"

namespace korvex {

// visit(o, emit) must call emit(inner index, value) for every entry of outer vector o in
// increasing inner index, the same entries on both passes, and may be called from several
// threads at once.  Throws std::bad_alloc, or std::length_error when the counts do not fit the
// form's 32-bit fields.
template <class Visit>
void FillByBlockRule(SparseForm4& form, uint64_t numOuter, uint64_t innerSize, int shift, Visit&& visit) {
    form.Release();
    if (numOuter > UINT32_MAX / 2 || RoundUpToBlock(innerSize) > UINT32_MAX)
        throw std::length_error("the form's outer or inner size exceeds 32 bits");
    const int64_t outerCount = static_cast<int64_t>(numOuter);

    std::vector<uint64_t> blocksOf(numOuter);
#pragma omp parallel for schedule(static)
    for (int64_t o = 0; o < outerCount; ++o) {
        uint64_t blocks = 0;
        int64_t previous = -1;
        visit(uint64_t(o), [&](int64_t inner, float) {
            if (inner / 4 != previous) {
                previous = inner / 4;
                ++blocks;
            }
        });
        blocksOf[o] = blocks;
    }
    uint64_t total = 0;
    for (uint64_t& blocks : blocksOf) {
        const uint64_t first = total;
        total += blocks;
        blocks = first;
    }
    if (total > UINT32_MAX) throw std::length_error("the form has more than 2^32 - 1 blocks");

    form.NumOuter = static_cast<uint32_t>(numOuter);
    form.InnerDimension = static_cast<uint32_t>(RoundUpToBlock(innerSize));
    form.NumBlocks = static_cast<uint32_t>(total);
    form.Allocate();
    uint32_t* ptr = form.ptr.get();
    uint32_t* idx = form.idx.get();
    float* values = form.values.get();
#pragma omp parallel for schedule(static)
    for (int64_t o = 0; o < outerCount; ++o) {
        const uint64_t first = blocksOf[o];
        const uint64_t end = o + 1 < outerCount ? blocksOf[o + 1] : total;
        ptr[2 * o] = static_cast<uint32_t>(first);
        ptr[2 * o + 1] = static_cast<uint32_t>(end);
        int64_t block = static_cast<int64_t>(first) - 1;
        int64_t previous = -1;
        visit(uint64_t(o), [&](int64_t inner, float value) {
            if (inner / 4 != previous) {
                previous = inner / 4;
                ++block;
                idx[block] = static_cast<uint32_t>(previous) << shift;
            }
            values[4 * block + (inner % 4)] = value;
        });
    }
}

}  // namespace korvex
