// The sparse matrices of the model: float matrices by columns and by rows with 32-bit signed
// indices (the builder's blocks, the compressed-column file, the form builders' inputs), the
// builder's double matrix, and a view of any of them as a list of outer vectors.
#pragma once

#include <Eigen/SparseCore>

#include <cstdint>

#include "CVectorOfMatrices.h"

namespace korvex {

using SparseColsF = Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t>;
using SparseRowsF = Eigen::SparseMatrix<float, Eigen::RowMajor, int32_t>;
using SparseColsD = Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>;

// The outer vectors of a compressed matrix, whatever its storage order: the columns of this
// view are the outer vectors, its rows the inner indices.
using OuterVectors = Eigen::Map<const SparseColsF>;

// The first `count` outer vectors of s (a float matrix or map with 32-bit indices, count at
// most its outer size), without a copy.
template <class Matrix>
OuterVectors FirstOuterVectors(const Matrix& s, Eigen::Index count) {
    const int32_t* outer = s.outerIndexPtr();
    const int32_t* nonZeros = s.innerNonZeroPtr();
    Eigen::Index nnz = 0;
    if (nonZeros == nullptr) {
        nnz = outer[count] - outer[0];
    } else {
        for (Eigen::Index o = 0; o < count; ++o) nnz += nonZeros[o];
    }
    return OuterVectors(s.innerSize(), count, nnz, outer, s.innerIndexPtr(), s.valuePtr(), nonZeros);
}

// Blocks of the model by (table row, table column); see MySPARSEFORM2::BuildFromBlocks.
using BlockTable = CVectorOfMatrices<SparseColsF>;

}  // namespace korvex
