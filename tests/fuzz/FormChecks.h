// What the device product relies on in a pair of half forms, checked independently of the
// readers: every outer vector's pair of block positions within the blocks and in order, every
// block inside the inner length, and each form's inner length the other's outer count doubled.
#pragma once

#include <cstdint>

#include "MySPARSEFORM2.h"

namespace fuzzforms {

inline bool FormUsable(const korvex::SparseForm4& f) {
    if (f.InnerDimension % 4 != 0) return false;
    if ((f.NumOuter > 0 && !f.ptr) || (f.NumBlocks > 0 && (!f.idx || !f.values))) return false;
    for (uint64_t o = 0; o < f.NumOuter; ++o) {
        const uint32_t begin = f.ptr[2 * o], end = f.ptr[2 * o + 1];
        if (begin > end || end > f.NumBlocks) return false;
        for (uint32_t b = begin; b < end; ++b)
            if (f.idx[b] % 4 != 0 || uint64_t(f.idx[b]) + 4 > f.InnerDimension) return false;
    }
    return true;
}

// A half holds ⌊L/2⌋ outer vectors of a matrix side of length L, rounded up to 4 in the other.
inline bool HalvesFit(uint32_t inner, uint32_t halfOuter) {
    const uint64_t twice = 2ull * halfOuter;
    return inner == (twice + 3) / 4 * 4 || inner == (twice + 4) / 4 * 4;
}

inline bool FormsUsable(const korvex::MySPARSEFORM2& forms) {
    return FormUsable(forms.CRS4) && FormUsable(forms.CCS4) && HalvesFit(forms.CRS4.InnerDimension, forms.CCS4.NumOuter) &&
           HalvesFit(forms.CCS4.InnerDimension, forms.CRS4.NumOuter);
}

inline bool FormsEmpty(const korvex::MySPARSEFORM2& forms) {
    for (const korvex::SparseForm4* f : {&forms.CRS4, &forms.CCS4})
        if (f->NumOuter != 0 || f->NumBlocks != 0 || f->InnerDimension != 0 || f->ptr || f->idx || f->values)
            return false;
    return true;
}

}  // namespace fuzzforms
