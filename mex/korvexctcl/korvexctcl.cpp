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
//   korvexctcl('loadmodel', path)                   read an MRP1 model file onto the device (clWLLoadModel)
//   images = korvexctcl('reconstruct', slices, depth, n)
//                                                   the n x n x count images of the Height x Width x count
//                                                   slices (single or double; the images of that class)
//                                                   through the model, each slice decomposed to depth
//                                                   levels (clReconWL); depth and n truncated toward zero
// The context is also released when the host clears this plug-in or exits.
#include "MexArgs.h"
#include "MexHost.h"
#include "MexText.h"
#include "korvexctcl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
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

constexpr int kMaxTaps = 32;
constexpr std::int64_t kLargestSide = 46340;  // n * n fits int32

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
  kReconFailed
};

bool IsRealDense(const mxArray* a) { return !mxIsSparse(a) && !mxIsComplex(a) && (mxIsDouble(a) || mxIsSingle(a)); }

// korvexctcl('setfilters', Lo_D, Hi_D)
Outcome SetFilters(int nrhs, const mxArray* prhs[])
{
  if (nrhs != 3 || !IsRealDense(prhs[1]) || !IsRealDense(prhs[2]) || mxGetClassID(prhs[1]) != mxGetClassID(prhs[2]))
    return Outcome::kFilterArguments;
  const std::int64_t taps = mexargs::ElementCount(prhs[1]);
  if (taps < 1 || taps > kMaxTaps || mexargs::ElementCount(prhs[2]) != taps) return Outcome::kFilterArguments;
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  const int result =
      mxIsSingle(prhs[1])
          ? clSetFiltersS(static_cast<const float*>(mxGetData(prhs[1])), static_cast<const float*>(mxGetData(prhs[2])),
                          static_cast<std::int32_t>(taps))
          : clSetFiltersD(mxGetPr(prhs[1]), mxGetPr(prhs[2]), static_cast<std::int32_t>(taps));
  return result == 0 ? Outcome::kDone : Outcome::kFiltersFailed;
}

// korvexctcl('loadmodel', path)
Outcome LoadModel(int nrhs, const mxArray* prhs[])
{
  std::string path;
  if (nrhs != 2 || !mexargs::Text(prhs[1], path)) return Outcome::kModelArguments;
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  return clWLLoadModel(path.c_str()) == 0 ? Outcome::kDone : Outcome::kModelFailed;
}

// images = korvexctcl('reconstruct', slices, depth, n).  The images are created before the
// library runs, so that a host allocation that fails leaves nothing of the call behind.
Outcome Reconstruct(int nrhs, const mxArray* prhs[], mxArray*& images)
{
  if (nrhs != 4 || !IsRealDense(prhs[1]) || mxGetNumberOfDimensions(prhs[1]) > 3) return Outcome::kReconArguments;
  const mwSize* dims = mxGetDimensions(prhs[1]);
  const std::int64_t height = static_cast<std::int64_t>(dims[0]), width = static_cast<std::int64_t>(dims[1]);
  const std::int64_t count = mxGetNumberOfDimensions(prhs[1]) == 3 ? static_cast<std::int64_t>(dims[2]) : 1;
  const std::int64_t n = mexargs::ScalarAsInt(prhs[3]);
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  if (n < 1 || n > kLargestSide || height > kInt32Max || width > kInt32Max || count > kInt32Max)
    return Outcome::kReconArguments;
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  const bool single = mxIsSingle(prhs[1]);
  const mwSize outDims[3] = {static_cast<mwSize>(n), static_cast<mwSize>(n), static_cast<mwSize>(count)};
  mxArray* out = mxCreateNumericArray(3, outDims, single ? mxSINGLE_CLASS : mxDOUBLE_CLASS, mxREAL);
  if (out == nullptr) return Outcome::kNoMemory;
  const std::int32_t depth = mexargs::ScalarAsInt(prhs[2]);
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
  } catch (...) {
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

// The whole call; its strings are released before the gateway raises an error.
Outcome Run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  try {
    std::string operation;
    if (nrhs < 1 || !mexargs::Text(prhs[0], operation)) return Outcome::kUsage;
    Selectors selectors;
    if (operation == "cleanup") {
      if (nrhs != 1) return Outcome::kUsage;
      if (nlhs > 0) return Outcome::kNoOutput;
      CleanUpCL();
      return Outcome::kDone;
    }
    if (operation == "setfilters" || operation == "loadmodel") {
      if (nlhs > 0) return Outcome::kSetupNothing;
      return operation == "setfilters" ? SetFilters(nrhs, prhs) : LoadModel(nrhs, prhs);
    }
    if (operation == "reconstruct") {
      if (nlhs > 1) return Outcome::kReconOutput;
      return Reconstruct(nrhs, prhs, plhs[0]);
    }
    if (operation != "init" && operation != "version") return Outcome::kUsage;
    if (!ReadSelectors(nrhs, prhs, selectors)) return Outcome::kSelectors;
    if (operation == "init") {
      if (nlhs > 0) return Outcome::kNoOutput;
      return InitCL(selectors.get(0), selectors.get(1), selectors.get(2)) == 0 ? Outcome::kDone
                                                                                : Outcome::kInitFailed;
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
  } catch (...) {
    return Outcome::kNoMemory;
  }
}

void ReleaseContext() { CleanUpCL(); }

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
  }
  return kUsage;
}

}  // namespace

extern "C" KORVEX_MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  // The host calls this when it clears the plug-in or exits: the library then still holds the
  // device, and nobody else would release it.
  static const bool registered = mexAtExit(ReleaseContext) == 0;
  (void)registered;
  const char* message = Message(Run(nlhs, plhs, nrhs, prhs));
  if (message != nullptr) mexErrMsgTxt(message);
}
