// SparseProduct.h — the product of two sparse matrices as a dense float matrix, the input of the
// time-to-wavelet transform.
#ifndef KORVEX_QUILLMAP_SPARSE_PRODUCT_H
#define KORVEX_QUILLMAP_SPARSE_PRODUCT_H

#include "MexSparse.h"

#include <vector>

// F = a * r (a.m x r.n, column-major) in float: each column summed in double, for each stored
// entry (k, g) of column j of r in order adding g times column k of a, then rounded to float;
// zero where the product has no entry.  a.n must equal r.m.  May throw std::bad_alloc.
std::vector<float> DenseProduct(const mexargs::SparseColumns& a, const mexargs::SparseColumns& r);

#endif
