// quillmap.cpp — MATLAB gateway of the wavelet-transform product plug-in.
//
// MATLAB call:
//   A_out = quillmap( A_mat, Rik, n_t,n_proj,depth,Lo_D,Hi_D )
// A_mat (R x C) and Rik (C x J) are real sparse double matrices with R = n_t * n_proj; n_t, n_proj
// and depth are finite real numeric scalars, truncated toward zero; Lo_D and Hi_D are double vectors of the same
// length, 1 to 32 coefficients.  Column j of A_out (L x J double) holds the first L coefficients
// of the depth-`depth` wavelet packet tree of column j of A_mat * Rik, read as an n_t x n_proj
// image, as the library's clT2WL2 computes it; L is the coefficient count of a decomposition of
// that depth.  The library's device context must exist in this process (korvexctcl('init')).
#include "MexArgs.h"
#include "MexHost.h"
#include "MexMessage.h"
#include "MexSparse.h"
#include "SparseProduct.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

using namespace korvex;

namespace {

const char kWrongInputs[] =
    "Wrong number of input arguments for A_out = quillmap( A_mat, Rik, n_t,n_proj,depth,Lo_D,Hi_D )";
const char kWrongOutputs[] =
    "Wrong number of output arguments for A_out = quillmap( A_mat, Rik, n_t,n_proj,depth,Lo_D,Hi_D )";
const char kInnerDims[] = "A_mat and Rik inner dims do NOT agree";
const char kFailure[] = "Failure : A_out = quillmap( A_matT, Rik, A, n_t,n_proj,depth,Lo_D,Hi_D )";
// What the transform would otherwise read past or write past, refused before anything is made.
const char kNotSparse[] = "A_mat and Rik must be real sparse double matrices";
const char kSliceSize[] = "n_t and n_proj must be at least 1, with n_t*n_proj at most 2147483647";
const char kRows[] = "A_mat must have n_t*n_proj rows";
const char kColumns[] = "Rik may have at most 2147483647 columns";
const char kFilters[] =
    "Lo_D and Hi_D must be real double vectors of the same length, 1 to 32 coefficients";
const char kEmptyLevel[] =
    "A level of this depth has no coefficients (a one-tap filter halves the slice at each level)";
const char kCoefficients[] = "The coefficient count L of this depth exceeds 2147483647";
const char kShortTree[] =
    "The wavelet packet tree of this depth holds fewer than L coefficients (a one-tap filter on odd sizes)";
const char kNoMemory[] = "Out of memory for A_out or the product A_mat * Rik";
// The library exports its context pointer; without a context clT2WL2 could only refuse.
const char kNoContext[] = "no device context: call korvexctcl('init') first";

enum Input { kAMat, kRik, kNt, kNproj, kDepth, kLoD, kHiD };
constexpr int kMaxTaps = 32;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// Any finite value: a fraction is truncated, and a value beyond int saturates for the size
// checks below to refuse.
const mexargs::IntRule kSizeRule = {-HUGE_VAL, HUGE_VAL, true};

bool IsFilter(const mxArray* a)
{
  return mexargs::IsDouble(a) && !mxIsSparse(a) && !mxIsComplex(a);
}

enum class Outcome { kDone, kNoMemory, kLibraryFailed };

// Forms the product and transforms its columns into A_out.  Every allocation here is released
// before it returns, so that the gateway can raise its error afterwards.
Outcome Transform(const mexargs::SparseColumns& a, const mexargs::SparseColumns& r, int nt, int nproj, int depth,
                  const double* lo, const double* hi, int taps, double* out)
{
  try {
    const std::vector<float> F = DenseProduct(a, r);
    return clT2WL2(out, F.data(), static_cast<std::int32_t>(r.n), nt, nproj, depth, lo, hi, taps) == 0
               ? Outcome::kDone
               : Outcome::kLibraryFailed;
  } catch (const std::bad_alloc&) {
    return Outcome::kNoMemory;
  }
}

// Reads n_t, n_proj and depth; null, or the message about the first that is not a finite real
// numeric scalar, in host memory.
char* ReadSizes(const mxArray* const prhs[], int& nt, int& nproj, int& depth)
{
  const struct {
    int input;
    const char* name;
    int& value;
  } sizes[] = {{kNt, "n_t", nt}, {kNproj, "n_proj", nproj}, {kDepth, "depth", depth}};
  for (const auto& s : sizes) {
    const mexargs::ScalarFault fault = mexargs::ScalarAsInt(prhs[s.input], kSizeRule, s.value);
    if (fault != mexargs::ScalarFault::kNone)
      return mexargs::HostCopy(mexargs::ScalarFaultText("", s.name, prhs[s.input], fault, kSizeRule));
  }
  return nullptr;
}

}  // namespace

extern "C" KORVEX_MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  if (nrhs != 7) mexErrMsgTxt(kWrongInputs);
  if (nlhs != 1) mexErrMsgTxt(kWrongOutputs);
  if (!mexargs::IsRealSparseDouble(prhs[kAMat]) || !mexargs::IsRealSparseDouble(prhs[kRik])) mexErrMsgTxt(kNotSparse);
  const mexargs::SparseColumns a = mexargs::SparseView(prhs[kAMat]);
  const mexargs::SparseColumns r = mexargs::SparseView(prhs[kRik]);
  if (a.n != r.m) mexErrMsgTxt(kInnerDims);

  int nt = 0, nproj = 0, depth = 0;
  char* sizeFault = ReadSizes(prhs, nt, nproj, depth);
  if (sizeFault != nullptr) mexErrMsgTxt(sizeFault);
  if (nt < 1 || nproj < 1 || static_cast<std::int64_t>(nt) * nproj > kInt32Max) mexErrMsgTxt(kSliceSize);
  if (a.m != static_cast<std::int64_t>(nt) * nproj) mexErrMsgTxt(kRows);
  if (r.n > kInt32Max) mexErrMsgTxt(kColumns);
  if (!IsFilter(prhs[kLoD]) || !IsFilter(prhs[kHiD])) mexErrMsgTxt(kFilters);
  const std::int64_t taps = mexargs::ElementCount(prhs[kLoD]);
  if (taps < 1 || taps > kMaxTaps || mexargs::ElementCount(prhs[kHiD]) != taps) mexErrMsgTxt(kFilters);
  const int waveletSize = static_cast<int>(taps);
  if (FirstEmptyLevel({nt, nproj}, depth, waveletSize) != 0) mexErrMsgTxt(kEmptyLevel);
  const std::int64_t L = CoefficientCount({nt, nproj}, depth, waveletSize);
  if (L > kInt32Max) mexErrMsgTxt(kCoefficients);
  if (PacketTreeValues({nt, nproj}, depth, waveletSize) < L) mexErrMsgTxt(kShortTree);

  if (KorvexGpu == nullptr) mexErrMsgTxt(kNoContext);

  // A_out first: a host allocation that fails then leaves nothing of ours behind.
  mxArray* out = mexargs::CreateZeroMatrix(L, r.n);
  if (out == nullptr) mexErrMsgTxt(kNoMemory);
  const Outcome outcome = Transform(a, r, nt, nproj, depth, mexargs::RealData(prhs[kLoD]),
                                    mexargs::RealData(prhs[kHiD]), waveletSize, mxGetPr(out));
  if (outcome != Outcome::kDone) {
    mxDestroyArray(out);
    mexErrMsgTxt(outcome == Outcome::kNoMemory ? kNoMemory : kFailure);
  }
  plhs[0] = out;
}
