// The model's half forms as the reconstruction uses them: built from one sparse matrix, from
// the model builder's table of blocks (deriving the second half of every column from the
// model's mirror relation), or read from a "CCS1" compressed-column file.
#pragma once

#include <cstdint>

#include "MySPARSEFORM_BASE.h"
#include "SparseTypes.h"

namespace korvex {

class MySPARSEFORM2 final : public MySPARSEFORM_BASE {
public:
    MySPARSEFORM2();

    // A "CCS1" file holding F = Aᵀ by columns.  A damaged file is refused with one line and
    // leaves both forms cleared; other tags return false silently.
    bool LoadOther(const char* fileName, const char firstBytes[4]) override;
    // A is M x N² by rows; CRS4 from its first ⌊M/2⌋ rows, CCS4 from its first ⌊N²/2⌋ columns.
    // A matrix of at most one row leaves the forms as they are.
    virtual void BuildFromMatrix(const SparseRowsF& A);
    // The table holds tableRows x C blocks, block (g, p) at p·tableRows + g, each with b outer
    // vectors (time samples) of inner length w (pixels), so that
    //   A(p·b + t, g·w + c) = block (g, p) at (outer t, inner c)   for p < C,
    // and the other C projections follow from the mirror relation
    //   A(p·b + t, g·w + c) = A((2C − 1 − p)·b + t, (tableRows − 1 − g)·w + c).
    // tableRows must be even.  A table that does not match this description (a missing block,
    // blocks of different sizes) is refused with one line: false, forms cleared.  Throws
    // std::bad_alloc when memory runs out, std::length_error when the forms would need more
    // than 32-bit counts (forms cleared).
    bool BuildFromBlocks(const BlockTable& table, int64_t tableRows);
};

}  // namespace korvex
