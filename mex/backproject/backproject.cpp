// backproject.cpp — MATLAB gateway of the CPU back-projection plug-in.
//
// MATLAB call:
//   Recon = backproject(sigMat, n, x_sensor, y_sensor, z_sensor, c, image_select, t, fs, image_width, numCores)
//   Recon = backproject(..., numCores, center)
// All inputs double; sigMat is M samples × N sensors, t holds the M sample times (a column), and
// center (x, y) is used only when exactly twelve inputs are given.  Recon is an n × n double image:
// n is one finite value at most 2147483647, a fraction truncated toward zero, a negative side
// giving the empty image.  c, image_select, fs, image_width and numCores are each one real value,
// any value (numCores is clamped to the processors available).
#include "MexArgs.h"
#include "MexHost.h"
#include "MexMessage.h"
#include "doRecon.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace {

const char kWrongInputs[] =
    "Wrong number of input arguments for Recon = backproject(sigMat, n,  x_sensor, y_sensor, z_sensor, c, "
    "image_select, t, fs, image_width, numCores)";
const char kWrongOutputs[] =
    "Wrong number of output arguments for Recon = backproject(sigMat, n,  x_sensor, y_sensor, z_sensor, c, "
    "image_select, t, fs, image_width, numCores )";
const char kNotDouble[] = "All input arguments must be double for fcn Recon = backproject(...)";
const char kTimeRows[] = "t must have the same number of elements as sigMat has rows";
// The computation reads N coordinates per sensor row and two center values; shorter arrays are
// refused rather than read past their end.
const char kSensorCount[] =
    "x_sensor, y_sensor and z_sensor must each hold at least as many values as sigMat has columns";
const char kCenter[] = "center must be a double array of at least two values";
// Sparse arrays are double too, but their data are only the non-zero values.
const char kSparse[] = "backproject needs full (not sparse) arrays";
const char kNoMemory[] = "backproject: out of memory for Recon";

// The side n: an infinite or not-a-number side has no image size, and one beyond int none that
// the 32-bit index forms can hold.
const mexargs::IntRule kSideRule = {-HUGE_VAL, 2147483647.0, true};
const mexargs::IntRule kAnyValue = {-HUGE_VAL, HUGE_VAL, true};

enum Input { kSigMat, kN, kX, kY, kZ, kC, kImageSelect, kT, kFs, kImageWidth, kNumCores, kCenterInput };

}  // namespace

extern "C" KORVEX_MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  if (!mexargs::HasAtLeast(nrhs, 11)) mexErrMsgTxt(kWrongInputs);
  if (!mexargs::HasAtMost(nlhs, 1)) mexErrMsgTxt(kWrongOutputs);
  if (!mexargs::AllDouble(prhs, 11)) mexErrMsgTxt(kNotDouble);
  if (mexargs::AnySparse(prhs, nrhs == 12 ? 12 : 11)) mexErrMsgTxt(kSparse);

  // The 32-bit index forms keep both dimensions within int.
  const std::int64_t M = mexargs::Dimension(prhs[kSigMat], 0);
  const std::int64_t N = mexargs::Dimension(prhs[kSigMat], 1);
  // A t of M rows but no columns holds no times at all; it gets the same message.
  if (mexargs::Dimension(prhs[kT], 0) != M || mexargs::ElementCount(prhs[kT]) < M) mexErrMsgTxt(kTimeRows);
  for (int input : {kX, kY, kZ}) {
    if (mexargs::ElementCount(prhs[input]) < N) mexErrMsgTxt(kSensorCount);
  }
  const bool givenCenter = nrhs == 12;
  if (givenCenter &&
      (!mexargs::IsDouble(prhs[kCenterInput]) || mexargs::ElementCount(prhs[kCenterInput]) < 2)) {
    mexErrMsgTxt(kCenter);
  }

  // The host reads these as scalars; anything but one real value is refused by name first.
  const struct {
    int input;
    const char* name;
  } scalars[] = {{kC, "c"}, {kImageSelect, "image_select"}, {kFs, "fs"}, {kImageWidth, "image_width"},
                 {kNumCores, "numCores"}};
  for (const auto& s : scalars) {
    const mexargs::ScalarFault fault = mexargs::RealScalar(prhs[s.input]);
    if (fault != mexargs::ScalarFault::kNone)
      mexErrMsgTxt(mexargs::HostCopy(mexargs::ScalarFaultText("", s.name, prhs[s.input], fault, kAnyValue)));
  }

  // A negative side would make n·n positive while the image holds nothing; it gives the empty image.
  int n = 0;
  const mexargs::ScalarFault sideFault = mexargs::ScalarAsInt(prhs[kN], kSideRule, n);
  if (sideFault != mexargs::ScalarFault::kNone)
    mexErrMsgTxt(mexargs::HostCopy(mexargs::ScalarFaultText("", "n", prhs[kN], sideFault, kSideRule)));
  if (n < 0) n = 0;
  mxArray* recon = mexargs::CreateZeroMatrix(n, n);
  if (recon == nullptr) mexErrMsgTxt(kNoMemory);
  plhs[0] = recon;

  static const double kNoCenter[2] = {0.0, 0.0};
  const double* center = givenCenter ? mexargs::RealData(prhs[kCenterInput]) : kNoCenter;

  doRecon(mxGetPr(recon), mexargs::RealData(prhs[kSigMat]), n, mexargs::RealData(prhs[kX]),
          mexargs::RealData(prhs[kY]), mexargs::RealData(prhs[kZ]), mexargs::Scalar(prhs[kC]),
          mexargs::Scalar(prhs[kImageSelect]), mexargs::RealData(prhs[kT]), mexargs::Scalar(prhs[kFs]),
          mexargs::Scalar(prhs[kImageWidth]), static_cast<int>(M), static_cast<int>(N),
          mexargs::ScalarAsInt(prhs[kNumCores]), center);
}

#if !defined(_WIN32)
// Tells the host which interface generation the plug-in was built for.
extern "C" __attribute__((visibility("default"))) const char* mexVersion() { return "MATLAB R14 native"; }
#endif
