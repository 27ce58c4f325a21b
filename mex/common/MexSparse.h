// MexSparse.h — sparse arguments of the MEX gateways: the host's compressed columns of a real
// sparse double matrix, read in place.  Nothing here raises a host error.
#ifndef KORVEX_MEX_SPARSE_H
#define KORVEX_MEX_SPARSE_H

#include "MexHost.h"

#include <cstdint>

namespace mexargs {

// A real sparse double matrix: the values and zero-based row of each stored entry, and the
// cols + 1 column starts (the last is the number of stored entries).
struct SparseColumns {
  const double* values;
  const mwIndex* rows;
  const mwIndex* starts;
  std::int64_t m;
  std::int64_t n;
};

// True for a sparse matrix of class double without an imaginary part.
bool IsRealSparseDouble(const mxArray* a);

// The compressed columns of a matrix for which IsRealSparseDouble holds.
SparseColumns SparseView(const mxArray* a);

}  // namespace mexargs

#endif
