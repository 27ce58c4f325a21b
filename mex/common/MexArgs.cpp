// MexArgs.cpp — argument checks and conversions shared by the MEX gateways.
#include "MexArgs.h"

#include <cmath>
#include <limits>

namespace mexargs {

// A null pointer answers false before the host is asked, so gateways may pass an input slot that
// holds null.
bool IsDouble(const mxArray* a) { return a != nullptr && mxIsDouble(a); }

bool AllDouble(const mxArray* const inputs[], int count)
{
  // With a count of zero nothing can fail and the answer is true, while AnySparse answers false
  // for the same empty list.
  for (int i = 0; i < count; ++i) {
    if (!IsDouble(inputs[i])) return false;
  }
  return true;
}

bool AnySparse(const mxArray* const inputs[], int count)
{
  for (int i = 0; i < count; ++i) {
    if (mxIsSparse(inputs[i])) return true;
  }
  return false;
}

std::int64_t Dimension(const mxArray* a, int which)
{
  // Every host array has at least two dimensions, so rows and columns are always present.
  const mwSize* dims = mxGetDimensions(a);
  // This is the extent of one dimension only: a 4 × 3 × 2 array gives 3 for which = 1, where
  // mxGetN would give 6.
  return static_cast<std::int64_t>(dims[which]);
}

std::int64_t ElementCount(const mxArray* a) { return static_cast<std::int64_t>(mxGetNumberOfElements(a)); }

double Scalar(const mxArray* a) { return mxGetScalar(a); }

int TruncateToInt(double value)
{
  // Not-a-number fails both comparisons below, so it has to be caught before it can reach the
  // cast.
  if (std::isnan(value)) return 0;
  // For example, 3e9 becomes 2147483647, while −2.9 passes both bounds and is cut to −2.
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

int ScalarAsInt(const mxArray* a) { return TruncateToInt(Scalar(a)); }

const double* RealData(const mxArray* a) { return mxGetPr(a); }

mxArray* CreateZeroMatrix(std::int64_t rows, std::int64_t cols)
{
  const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<mwSize>::max());
  if (rows < 0 || cols < 0 || rows > limit || cols > limit) return nullptr;
  const mwSize dims[2] = {static_cast<mwSize>(rows), static_cast<mwSize>(cols)};
  return mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
}

}  // namespace mexargs
