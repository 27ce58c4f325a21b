// korvexctcl.cpp — MATLAB gateway to the library's device context, which the plug-ins that link
// the library (quillmap) use but never create, and to the library's wavelet-model reconstruction.
// Linked against the same shared library, so that the context it makes is the one they see.
//
// MATLAB calls:
//   korvexctcl('init')                              the context on the default device (InitCL)
//   korvexctcl('init', type, name, platform)        with the three device selectors ('' or []: none)
//   korvexctcl('cleanup')                           release the context (CleanUpCL)
//   text = korvexctcl('version')                    the binary cache's version text for the default
//   text = korvexctcl('version', type, name, platform)   device, or for the selected one (GetVersionCL)
//   korvexctcl('setfilters', Lo_D, Hi_D)            the decomposition filters of the wavelet-model
//                                                   reconstruction: real vectors of one class (single:
//                                                   clSetFiltersS, double: clSetFiltersD) and length
//                                                   (finite values)
//   korvexctcl('loadmodel', path)                   read an MRP1 model file onto the device (clWLLoadModel);
//                                                   path must name a regular file
//   images = korvexctcl('reconstruct', slices, depth, n)
//                                                   the n x n x count images of the Height x Width x count
//                                                   slices (single or double; the images of that class)
//                                                   through the model, each slice decomposed to depth
//                                                   levels (clReconWL); depth and n are real numeric
//                                                   scalars holding whole numbers (depth below 1 counts
//                                                   as 1, n from 1 to 46340), after 'setfilters' in
//                                                   the same context
// Every argument is checked (class, size, value) before anything reads it as a number, and a
// refusal names the call and the argument.  The context is also released when the host clears
// this plug-in or exits.
#include "MexArgs.h"
#include "MexHost.h"
#include "MexMessage.h"
#include "MexText.h"
#include "RegularFile.h"
#include "korvexctcl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: korvexctcl('init'), korvexctcl('init', type, name, platform), korvexctcl('cleanup'), "
    "text = korvexctcl('version') or text = korvexctcl('version', type, name, platform), "
    "korvexctcl('setfilters', Lo_D, Hi_D), korvexctcl('loadmodel', path), "
    "images = korvexctcl('reconstruct', slices, depth, n)";
const char kSelectors[] =
    "'init' and 'version' take no selectors or all three (type, name, platform), each a text, '' or []";
const char kNoOutput[] = "'init' and 'cleanup' return nothing";
const char kOneOutput[] = "'version' returns one text";
const char kInitFailed[] =
    "InitCL could not create the library's device context (its report is printed above)";
const char kNoVersion[] =
    "No version text: the binary cache korvexctcl.bin in the current folder holds no entry for the selected device";
const char kNoMemory[] = "Out of memory";
const char kNoContext[] = "No device context: call korvexctcl('init') first";
const char kFilterArguments[] =
    "'setfilters' takes Lo_D and Hi_D: real vectors of one class (single or double) and length, 1 to 32 coefficients";
const char kModelArguments[] = "'loadmodel' takes the path of an MRP1 model file, a text";
const char kReconArguments[] =
    "'reconstruct' takes slices (a real single or double array of Height x Width x count), depth and n (scalars, "
    "n from 1 to 46340)";
const char kReconOutput[] = "'reconstruct' returns one array";
const char kSetupNothing[] = "'setfilters' and 'loadmodel' return nothing";
const char kFiltersFailed[] = "The library refused the filters (its report is printed above)";
const char kModelFailed[] = "clWLLoadModel could not load the model (its report is printed above)";
const char kReconFailed[] = "clReconWL failed (its report is printed above)";
const char kModelCall[] = "korvexctcl('loadmodel', path)";
const char kReconCall[] = "korvexctcl('reconstruct', slices, depth, n)";
const char kFiltersCall[] = "korvexctcl('setfilters', Lo_D, Hi_D)";
const char kNoFilters[] =
    "korvexctcl('reconstruct', slices, depth, n): no decomposition filters are set in this device context: "
    "call korvexctcl('setfilters', Lo_D, Hi_D) first";
const char kSlices[] =
    "korvexctcl('reconstruct', slices, depth, n): slices must be a real full single or double array of "
    "Height x Width x count";
const char kSliceExtent[] =
    "korvexctcl('reconstruct', slices, depth, n): Height, Width and count of slices must each be at most 2147483647";

constexpr int kMaxTaps = 32;
constexpr std::int64_t kLargestSide = 46340;  // n * n fits int32
constexpr double kInt32Lowest = std::numeric_limits<std::int32_t>::min();
constexpr double kInt32Highest = std::numeric_limits<std::int32_t>::max();
const mexargs::IntRule kDepthRule = {kInt32Lowest, kInt32Highest, false};
const mexargs::IntRule kSideRule = {1, static_cast<double>(kLargestSide), false};

// The context in which this gateway last set the decomposition filters, or null.  Without
// filters the library has no level to report from and refuses a reconstruction without a word,
// so the gateway says what is missing itself.  The library keeps the filters with the context:
// a cleanup or a new context forgets them.
const MyGpu* filtersContext = nullptr;

// The three selectors, each absent (null) or a text.
struct Selectors {
  std::string text[3];
  bool present[3] = {false, false, false};
  const char* get(int i) const { return present[i] ? text[i].c_str() : nullptr; }
};

// Reads the selectors of inputs 1 ... 3; true when there are none or three valid ones.
bool ReadSelectors(int nrhs, const mxArray* prhs[], Selectors& s)
{
  if (nrhs == 1) return true;
  if (nrhs != 4) return false;
  for (int i = 0; i < 3; ++i) {
    if (!mexargs::OptionalText(prhs[i + 1], s.text[i], s.present[i])) return false;
  }
  return true;
}

enum class Outcome {
  kDone,
  kUsage,
  kSelectors,
  kNoOutput,
  kOneOutput,
  kInitFailed,
  kNoVersion,
  kNoMemory,
  kNoContext,
  kFilterArguments,
  kModelArguments,
  kReconArguments,
  kReconOutput,
  kSetupNothing,
  kFiltersFailed,
  kModelFailed,
  kReconFailed,
  kNoFilters,
  kSlices,
  kSliceExtent,
  kDetail  // the message composed in the call's detail text
};

bool IsRealDense(const mxArray* a) { return !mxIsSparse(a) && !mxIsComplex(a) && (mxIsDouble(a) || mxIsSingle(a)); }

// korvexctcl('setfilters', Lo_D, Hi_D)
Outcome SetFilters(int nrhs, const mxArray* prhs[], std::string& detail)
{
  if (nrhs != 3 || !IsRealDense(prhs[1]) || !IsRealDense(prhs[2]) || mxGetClassID(prhs[1]) != mxGetClassID(prhs[2]))
    return Outcome::kFilterArguments;
  const std::int64_t taps = mexargs::ElementCount(prhs[1]);
  if (taps < 1 || taps > kMaxTaps || mexargs::ElementCount(prhs[2]) != taps) return Outcome::kFilterArguments;
  for (int k = 1; k <= 2; ++k) {
    for (std::int64_t i = 0; i < taps; ++i) {
      const double value = mxIsSingle(prhs[k]) ? static_cast<const float*>(mxGetData(prhs[k]))[i] : mxGetPr(prhs[k])[i];
      if (!std::isfinite(value)) {
        detail = std::string(kFiltersCall) + ": " + (k == 1 ? "Lo_D" : "Hi_D") + " must hold finite values, not " +
                 mexargs::ValueText(value) + " (coefficient " + std::to_string(i + 1) + ")";
        return Outcome::kDetail;
      }
    }
  }
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  const int result =
      mxIsSingle(prhs[1])
          ? clSetFiltersS(static_cast<const float*>(mxGetData(prhs[1])), static_cast<const float*>(mxGetData(prhs[2])),
                          static_cast<std::int32_t>(taps))
          : clSetFiltersD(mxGetPr(prhs[1]), mxGetPr(prhs[2]), static_cast<std::int32_t>(taps));
  if (result != 0) return Outcome::kFiltersFailed;
  filtersContext = KorvexGpu;
  return Outcome::kDone;
}

// korvexctcl('loadmodel', path)
// A path that names no regular file is refused here, without waiting on it; one that cannot be
// opened at all goes on to the library, which reports why.
Outcome LoadModel(int nrhs, const mxArray* prhs[], std::string& detail)
{
  std::string path;
  if (nrhs != 2 || !mexargs::Text(prhs[1], path)) return Outcome::kModelArguments;
  mexargs::RegularFile file;
  if (file.Open(path) == mexargs::RegularFile::Status::kNotRegular) {
    detail = std::string(kModelCall) + ": " + mexargs::NotRegularText(path, file);
    return Outcome::kDetail;
  }
  file.Close();
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  return clWLLoadModel(path.c_str()) == 0 ? Outcome::kDone : Outcome::kModelFailed;
}

// images = korvexctcl('reconstruct', slices, depth, n).  The images are created before the
// library runs, so that a host allocation that fails leaves nothing of the call behind.
Outcome Reconstruct(int nrhs, const mxArray* prhs[], mxArray*& images, std::string& detail)
{
  if (nrhs != 4) return Outcome::kReconArguments;
  if (!IsRealDense(prhs[1]) || mxGetNumberOfDimensions(prhs[1]) > 3) return Outcome::kSlices;
  const mwSize* dims = mxGetDimensions(prhs[1]);
  const std::int64_t height = static_cast<std::int64_t>(dims[0]), width = static_cast<std::int64_t>(dims[1]);
  const std::int64_t count = mxGetNumberOfDimensions(prhs[1]) == 3 ? static_cast<std::int64_t>(dims[2]) : 1;
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  if (height > kInt32Max || width > kInt32Max || count > kInt32Max) return Outcome::kSliceExtent;
  int depth = 0, side = 0;
  const struct {
    const mxArray* argument;
    const char* name;
    const mexargs::IntRule& rule;
    int& value;
  } scalars[] = {{prhs[2], "depth", kDepthRule, depth}, {prhs[3], "n", kSideRule, side}};
  for (const auto& s : scalars) {
    const mexargs::ScalarFault fault = mexargs::ScalarAsInt(s.argument, s.rule, s.value);
    if (fault != mexargs::ScalarFault::kNone) {
      detail = mexargs::ScalarFaultText(kReconCall, s.name, s.argument, fault, s.rule);
      return Outcome::kDetail;
    }
  }
  const std::int64_t n = side;
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  if (filtersContext != KorvexGpu) return Outcome::kNoFilters;
  const bool single = mxIsSingle(prhs[1]);
  const mwSize outDims[3] = {static_cast<mwSize>(n), static_cast<mwSize>(n), static_cast<mwSize>(count)};
  mxArray* out = mxCreateNumericArray(3, outDims, single ? mxSINGLE_CLASS : mxDOUBLE_CLASS, mxREAL);
  if (out == nullptr) return Outcome::kNoMemory;
  int result = 1;
  try {
    const auto h = static_cast<std::int32_t>(height), w = static_cast<std::int32_t>(width);
    const auto c = static_cast<std::int32_t>(count), side = static_cast<std::int32_t>(n);
    if (single) {
      result = clReconWL(static_cast<float*>(mxGetData(out)), static_cast<const float*>(mxGetData(prhs[1])), c, h, w,
                         depth, side);
    } else {
      // The library works in float: the slices are rounded, the images widened.
      const double* in = mxGetPr(prhs[1]);
      const std::vector<float> slices(in, in + mxGetNumberOfElements(prhs[1]));
      std::vector<float> floats(mxGetNumberOfElements(out));
      result = clReconWL(floats.data(), slices.data(), c, h, w, depth, side);
      if (result == 0) std::copy(floats.begin(), floats.end(), mxGetPr(out));
    }
  } catch (const std::bad_alloc&) {
    // The float copies of double slices and images: the only allocations here.
    mxDestroyArray(out);
    return Outcome::kNoMemory;
  }
  if (result != 0) {
    mxDestroyArray(out);
    return Outcome::kReconFailed;
  }
  images = out;
  return Outcome::kDone;
}

// The whole call, with the message of a kDetail outcome in `detail`.  Only a failed allocation of
// the gateway's own is "out of memory"; an error the host raises inside one of its own calls
// passes through as the host's.
Outcome Run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], std::string& detail)
{
  try {
    std::string operation;
    if (nrhs < 1 || !mexargs::Text(prhs[0], operation)) return Outcome::kUsage;
    Selectors selectors;
    if (operation == "cleanup") {
      if (nrhs != 1) return Outcome::kUsage;
      if (nlhs > 0) return Outcome::kNoOutput;
      CleanUpCL();
      filtersContext = nullptr;
      return Outcome::kDone;
    }
    if (operation == "setfilters" || operation == "loadmodel") {
      if (nlhs > 0) return Outcome::kSetupNothing;
      return operation == "setfilters" ? SetFilters(nrhs, prhs, detail) : LoadModel(nrhs, prhs, detail);
    }
    if (operation == "reconstruct") {
      if (nlhs > 1) return Outcome::kReconOutput;
      return Reconstruct(nrhs, prhs, plhs[0], detail);
    }
    if (operation != "init" && operation != "version") return Outcome::kUsage;
    if (!ReadSelectors(nrhs, prhs, selectors)) return Outcome::kSelectors;
    if (operation == "init") {
      if (nlhs > 0) return Outcome::kNoOutput;
      const MyGpu* before = KorvexGpu;
      const int result = InitCL(selectors.get(0), selectors.get(1), selectors.get(2));
      // A context made anew has no filters.
      if (KorvexGpu != before) filtersContext = nullptr;
      return result == 0 ? Outcome::kDone : Outcome::kInitFailed;
    }
    if (nlhs > 1) return Outcome::kOneOutput;
    // Asked first for the size, then for the text.
    std::size_t needed = 0;
    GetVersionCL(selectors.get(0), selectors.get(1), selectors.get(2), 0, nullptr, &needed);
    if (needed == 0) return Outcome::kNoVersion;
    std::vector<char> text(needed);
    if (GetVersionCL(selectors.get(0), selectors.get(1), selectors.get(2), text.size(), text.data(), &needed) != 0)
      return Outcome::kNoVersion;
    plhs[0] = mxCreateString(text.data());
    return Outcome::kDone;
  } catch (const std::bad_alloc&) {
    return Outcome::kNoMemory;
  }
}

void ReleaseContext()
{
  CleanUpCL();
  filtersContext = nullptr;
}

const char* Message(Outcome outcome)
{
  switch (outcome) {
    case Outcome::kDone: return nullptr;
    case Outcome::kUsage: return kUsage;
    case Outcome::kSelectors: return kSelectors;
    case Outcome::kNoOutput: return kNoOutput;
    case Outcome::kOneOutput: return kOneOutput;
    case Outcome::kInitFailed: return kInitFailed;
    case Outcome::kNoVersion: return kNoVersion;
    case Outcome::kNoMemory: return kNoMemory;
    case Outcome::kNoContext: return kNoContext;
    case Outcome::kFilterArguments: return kFilterArguments;
    case Outcome::kModelArguments: return kModelArguments;
    case Outcome::kReconArguments: return kReconArguments;
    case Outcome::kReconOutput: return kReconOutput;
    case Outcome::kSetupNothing: return kSetupNothing;
    case Outcome::kFiltersFailed: return kFiltersFailed;
    case Outcome::kModelFailed: return kModelFailed;
    case Outcome::kReconFailed: return kReconFailed;
    case Outcome::kNoFilters: return kNoFilters;
    case Outcome::kSlices: return kSlices;
    case Outcome::kSliceExtent: return kSliceExtent;
    case Outcome::kDetail: return nullptr;
  }
  return kUsage;
}

// The call's error message in host memory, or null; every C++ object of the call is gone when
// this returns, so that raising the error leaves nothing of it behind.
char* Call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  std::string detail;
  const Outcome outcome = Run(nlhs, plhs, nrhs, prhs, detail);
  if (outcome == Outcome::kDone) return nullptr;
  return outcome == Outcome::kDetail ? mexargs::HostCopy(detail) : mexargs::HostCopy(Message(outcome));
}

}  // namespace

extern "C" KORVEX_MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  // The host calls this when it clears the plug-in or exits: the library then still holds the
  // device, and nobody else would release it.
  static const bool registered = mexAtExit(ReleaseContext) == 0;
  (void)registered;
  char* message = Call(nlhs, plhs, nrhs, prhs);
  if (message != nullptr) mexErrMsgTxt(message);
}
