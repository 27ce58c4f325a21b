// MexSparse.cpp — sparse arguments of the MEX gateways.
#include "MexSparse.h"

namespace mexargs {

bool IsRealSparseDouble(const mxArray* a)
{
  return a != nullptr && mxIsSparse(a) && mxIsDouble(a) && !mxIsComplex(a);
}

SparseColumns SparseView(const mxArray* a)
{
  return {mxGetPr(a), mxGetIr(a), mxGetJc(a), static_cast<std::int64_t>(mxGetM(a)),
          static_cast<std::int64_t>(mxGetN(a))};
}

}  // namespace mexargs
