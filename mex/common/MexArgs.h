// MexArgs.h — argument checks and conversions shared by the MEX gateways.  Nothing here raises a
// host error: each helper answers, and the gateway decides which message to raise, so that no
// error leaves a helper with memory still held.
#ifndef KORVEX_MEX_ARGS_H
#define KORVEX_MEX_ARGS_H

#include "MexHost.h"

#include <cstdint>

namespace mexargs {

// Count checks of a gateway's inputs and outputs.
inline bool HasAtLeast(int given, int needed) { return given >= needed; }
inline bool HasAtMost(int given, int allowed) { return given <= allowed; }

// True when each of the first `count` inputs is of class double.
bool AllDouble(const mxArray* const inputs[], int count);
bool IsDouble(const mxArray* a);
// True when any of the first `count` inputs is sparse.
bool AnySparse(const mxArray* const inputs[], int count);

// Extent of dimension `which` (0 = rows, 1 = columns) from the dimension vector.
std::int64_t Dimension(const mxArray* a, int which);
std::int64_t ElementCount(const mxArray* a);

// First element as double (the host's scalar reading).
double Scalar(const mxArray* a);
// Truncation toward zero into int; not-a-number gives 0 and values beyond int saturate, where a
// plain conversion would be undefined.
int TruncateToInt(double value);
int ScalarAsInt(const mxArray* a);

const double* RealData(const mxArray* a);

// New zero-filled real double rows × cols matrix, or nullptr when the sizes are negative, do not
// fit the host's index type, or the host cannot allocate.
mxArray* CreateZeroMatrix(std::int64_t rows, std::int64_t cols);

}  // namespace mexargs

#endif
