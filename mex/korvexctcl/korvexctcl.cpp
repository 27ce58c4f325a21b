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
//   korvexctcl('mbrprepare', setup)                 prepare the model-based reconstruction of a ring
//                                                   (PrepareMBR): setup a struct of angles (radians, in
//                                                   mirror pairs), radius (mm), fs (MHz), c (mm/us), n,
//                                                   near, far (mm), optionally q (1), f_low, f_high (MHz,
//                                                   0: none), impulse (2030 samples) and model_file (a
//                                                   path: loaded, or built and saved; absent: no file)
//   [images, info] = korvexctcl('mbrreconstruct', raw, options)
//                                                   n x n x 8 single images of raw, uint16 samples x
//                                                   channels x 8 (ReconMBRWithOptions); options a struct
//                                                   of solver ('lsqr' (default), 'damped',
//                                                   'non_negative'), band ('set-up', the default for
//                                                   'lsqr', 'no_high_pass', or 'model', the default
//                                                   for the others), damping (1 or 8 values,
//                                                   absent: 0.05 x the model's norm), maxit, tol,
//                                                   nn_maxit, nn_tol (0: the defaults), c (mm/us) and
//                                                   power (1 or 8 values); info the per-frame record
//                                                   (8 x 1 columns, and model_norm)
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

using namespace korvex;

namespace {

const char kUsage[] =
    "Usage: korvexctcl('init'), korvexctcl('init', type, name, platform), korvexctcl('cleanup'), "
    "text = korvexctcl('version') or text = korvexctcl('version', type, name, platform), "
    "korvexctcl('setfilters', Lo_D, Hi_D), korvexctcl('loadmodel', path), "
    "images = korvexctcl('reconstruct', slices, depth, n), korvexctcl('mbrprepare', setup), "
    "[images, info] = korvexctcl('mbrreconstruct', raw, options)";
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
  kMbrPrepareArguments,
  kMbrReconArguments,
  kMbrReconOutput,
  kMbrNoModel,
  kMbrPrepareFailed,
  kMbrReconFailed,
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

// -- the model-based reconstruction -----------------------------------------------------------

const char kMbrPrepareCall[] = "korvexctcl('mbrprepare', setup)";
const char kMbrReconCall[] = "korvexctcl('mbrreconstruct', raw, options)";
const char kMbrPrepareArguments[] =
    "'mbrprepare' takes setup, a 1 x 1 struct with angles (radians), radius (mm), fs (MHz), c (mm/us), n, near and "
    "far (mm), and optionally q, f_low, f_high (MHz), impulse (2030 values) and model_file";
const char kMbrReconArguments[] =
    "'mbrreconstruct' takes raw (uint16, samples x channels x 8) and optionally options, a 1 x 1 struct";
const char kMbrReconOutput[] = "'mbrreconstruct' returns the images and optionally the solver's record";
const char kMbrNoModel[] =
    "korvexctcl('mbrreconstruct', raw, options): no model is prepared in this device context: call "
    "korvexctcl('mbrprepare', setup) first";
const char kMbrPrepareFailed[] = "PrepareMBR could not prepare the model (its report is printed above)";
const char kMbrReconFailed[] = "ReconMBRWithOptions failed (its report is printed above)";

constexpr int kMbrFrames = 8;
constexpr int kImpulseLength = 2030;

// The model prepared through this gateway, with the geometry the reconstruction's record repeats,
// and the context it was prepared in (a cleanup or a new context drops it).
struct PreparedModel {
  const MyGpu* context = nullptr;
  std::vector<double> angles, impulse;
  double radius = 0, fs = 0, c = 0, q = 1, nearDistance = 0, farDistance = 0;
  int n = 0;
};
PreparedModel prepared;

// Every field of the 1 x 1 struct `s` is one of `known` (a mistyped option would otherwise be
// ignored without a word).
bool KnownFields(const mxArray* s, const std::vector<const char*>& known, const char* call, std::string& detail)
{
  const int count = mxGetNumberOfFields(s);
  for (int i = 0; i < count; ++i) {
    const char* name = mxGetFieldNameByNumber(s, i);
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return std::strcmp(k, name) == 0; })) {
      std::string list;
      for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
      detail = std::string(call) + ": unknown field '" + name + "' (the fields are " + list + ")";
      return false;
    }
  }
  return true;
}

enum class Sign { kAny, kNonNegative, kPositive };

// Field `name` of `s` as real double values: absent (false `present`), or a real full double
// array of `lowest` ... `highest` finite values of the sign asked for.
bool Values(const mxArray* s, const char* name, const char* call, std::int64_t lowest, std::int64_t highest, Sign sign,
            std::vector<double>& out, bool& present, std::string& detail)
{
  const mxArray* f = mxGetField(s, 0, name);
  present = f != nullptr;
  if (!present) return true;
  const std::string what = std::string(call) + ": " + name + " must be ";
  const std::string count = lowest == highest ? std::to_string(lowest) + " value" + (lowest == 1 ? "" : "s")
                                              : lowest == 1 && highest == kMbrFrames ? "1 or 8 values"
                                                                                    : "at least " + std::to_string(lowest) + " values";
  const char* kind = sign == Sign::kPositive ? "above 0" : sign == Sign::kNonNegative ? "at least 0" : "finite";
  if (!mxIsDouble(f) || mxIsComplex(f) || mxIsSparse(f)) {
    detail = what + "real full double (" + count + ", " + kind + "), not " + mxGetClassName(f);
    return false;
  }
  const std::int64_t n = mexargs::ElementCount(f);
  const bool countOk = lowest == 1 && highest == kMbrFrames ? (n == 1 || n == kMbrFrames) : (n >= lowest && n <= highest);
  if (!countOk) {
    detail = what + count + ", not " + mexargs::SizeText(f);
    return false;
  }
  const double* v = mxGetPr(f);
  out.assign(v, v + n);
  for (std::int64_t i = 0; i < n; ++i) {
    const double x = out[static_cast<std::size_t>(i)];
    if (!std::isfinite(x) || (sign == Sign::kPositive && !(x > 0)) || (sign == Sign::kNonNegative && x < 0)) {
      detail = what + kind + " and finite, not " + mexargs::ValueText(x) + (n > 1 ? " (value " + std::to_string(i + 1) + ")" : "");
      return false;
    }
  }
  return true;
}

// A required or optional scalar field.
bool Scalar(const mxArray* s, const char* name, const char* call, Sign sign, double& value, bool required,
            std::string& detail)
{
  std::vector<double> v;
  bool present = false;
  if (!Values(s, name, call, 1, 1, sign, v, present, detail)) return false;
  if (!present) {
    if (!required) return true;
    detail = std::string(call) + ": setup has no field " + name;
    return false;
  }
  value = v[0];
  return true;
}

// A whole-number field from `lowest` to `highest`.
bool Count(const mxArray* s, const char* name, const char* call, double lowest, double highest, int& value,
           bool required, std::string& detail)
{
  const mxArray* f = mxGetField(s, 0, name);
  if (f == nullptr) {
    if (required) detail = std::string(call) + ": setup has no field " + name;
    return !required;
  }
  const mexargs::IntRule rule = {lowest, highest, false};
  const mexargs::ScalarFault fault = mexargs::ScalarAsInt(f, rule, value);
  if (fault == mexargs::ScalarFault::kNone) return true;
  detail = mexargs::ScalarFaultText(call, name, f, fault, rule);
  return false;
}

bool IsOneStruct(const mxArray* a) { return mxIsStruct(a) && mxGetNumberOfElements(a) == 1; }

// korvexctcl('mbrprepare', setup)
Outcome MbrPrepare(int nrhs, const mxArray* prhs[], std::string& detail)
{
  if (nrhs != 2 || !IsOneStruct(prhs[1])) return Outcome::kMbrPrepareArguments;
  const mxArray* s = prhs[1];
  const char* call = kMbrPrepareCall;
  if (!KnownFields(s, {"angles", "radius", "fs", "c", "n", "near", "far", "q", "f_low", "f_high", "impulse", "model_file"},
                   call, detail))
    return Outcome::kDetail;
  PreparedModel m;
  bool present = false, hasImpulse = false;
  double fLow = 0, fHigh = 0;
  if (!Values(s, "angles", call, 2, 1024, Sign::kAny, m.angles, present, detail)) return Outcome::kDetail;
  if (!present) {
    detail = std::string(call) + ": setup has no field angles";
    return Outcome::kDetail;
  }
  if (!Scalar(s, "radius", call, Sign::kPositive, m.radius, true, detail) ||
      !Scalar(s, "fs", call, Sign::kPositive, m.fs, true, detail) ||
      !Scalar(s, "c", call, Sign::kPositive, m.c, true, detail) ||
      !Count(s, "n", call, 2, static_cast<double>(kLargestSide), m.n, true, detail) ||
      !Scalar(s, "near", call, Sign::kNonNegative, m.nearDistance, true, detail) ||
      !Scalar(s, "far", call, Sign::kPositive, m.farDistance, true, detail) ||
      !Scalar(s, "q", call, Sign::kPositive, m.q, false, detail) ||
      !Scalar(s, "f_low", call, Sign::kNonNegative, fLow, false, detail) ||
      !Scalar(s, "f_high", call, Sign::kNonNegative, fHigh, false, detail) ||
      !Values(s, "impulse", call, kImpulseLength, kImpulseLength, Sign::kAny, m.impulse, hasImpulse, detail))
    return Outcome::kDetail;
  std::string file;
  const mxArray* named = mxGetField(s, 0, "model_file");
  if (named != nullptr && !mexargs::Text(named, file)) {
    detail = std::string(call) + ": model_file must be a text, the model file's path";
    return Outcome::kDetail;
  }
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  BPSetupParams record = {};
  record.impulse = hasImpulse ? m.impulse.data() : nullptr;
  record.impulse_length = hasImpulse ? kImpulseLength : 0;
  record.radius = &m.radius;
  record.angles = m.angles.data();
  record.f_low = fLow;
  record.f_high = fHigh;
  record.fs = m.fs;
  record.c = m.c;
  record.q = m.q;
  record.near_distance = m.nearDistance;
  record.far_distance = m.farDistance;
  record.radius_rows = record.radius_cols = record.radii_count = 1;
  record.angle_count = record.channels = record.sensors = static_cast<std::int32_t>(m.angles.size());
  record.n = m.n;
  prepared.context = nullptr;  // PrepareMBR drops the model before it makes the new one
  if (PrepareMBR(&record, file.empty() ? nullptr : file.c_str()) != 0) return Outcome::kMbrPrepareFailed;
  m.context = KorvexGpu;
  prepared = std::move(m);
  return Outcome::kDone;
}

int SolverNumber(const std::string& name)
{
  static const char* const kNames[] = {"lsqr", "damped", "non_negative"};
  for (int i = 0; i < 3; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

mxArray* Column(const double* values, int count)
{
  mxArray* a = mexargs::CreateZeroMatrix(count, 1);
  if (a != nullptr) std::copy(values, values + count, mxGetPr(a));
  return a;
}

// The solver's per-frame record as a struct of 8 x 1 columns (and the model's norm).
mxArray* Record(const MBRSolveOptions& o)
{
  static const char* const kFields[] = {"damping_used", "model_norm",    "iterations",    "flags",   "relative_residual",
                                        "residual_norm", "solution_norm", "nn_iterations", "nn_flags"};
  mxArray* info = mxCreateStructMatrix(1, 1, 9, const_cast<const char**>(kFields));
  if (info == nullptr) return nullptr;
  double v[9][kMbrFrames];
  for (int f = 0; f < kMbrFrames; ++f) {
    v[0][f] = o.damping_used[f];
    v[2][f] = o.iterations[f];
    v[3][f] = o.flags[f];
    v[4][f] = o.relative_residual[f];
    v[5][f] = o.residual_norm[f];
    v[6][f] = o.solution_norm[f];
    v[7][f] = o.nn_iterations[f];
    v[8][f] = o.nn_flags[f];
  }
  for (int k = 0; k < 9; ++k) {
    const double norm = o.model_norm;
    mxArray* column = k == 1 ? Column(&norm, 1) : Column(v[k], kMbrFrames);
    if (column == nullptr) {
      mxDestroyArray(info);
      return nullptr;
    }
    mxSetField(info, 0, kFields[k], column);
  }
  return info;
}

// [images, info] = korvexctcl('mbrreconstruct', raw, options)
Outcome MbrReconstruct(int nlhs, int nrhs, const mxArray* prhs[], mxArray* plhs[], std::string& detail)
{
  if (nrhs < 2 || nrhs > 3) return Outcome::kMbrReconArguments;
  const char* call = kMbrReconCall;
  const mxArray* raw = prhs[1];
  if (!mxIsUint16(raw) || mxIsComplex(raw) || mxIsSparse(raw) || mxGetNumberOfDimensions(raw) != 3 ||
      mxGetDimensions(raw)[2] != static_cast<mwSize>(kMbrFrames)) {
    detail = std::string(call) + ": raw must be a real uint16 array of samples x channels x 8, not " +
             mexargs::SizeText(raw) + " " + mxGetClassName(raw);
    return Outcome::kDetail;
  }
  const mxArray* s = nrhs == 3 ? prhs[2] : nullptr;
  if (s != nullptr && !IsOneStruct(s)) return Outcome::kMbrReconArguments;
  MBRSolveOptions o = {};
  o.size = static_cast<std::int32_t>(sizeof(MBRSolveOptions));
  std::vector<double> c, power, damping;
  bool hasC = false, hasPower = false, hasDamping = false;
  double tol = 0, nnTol = 0;
  int maxit = 0, nnMaxit = 0;
  std::string solver = "lsqr", band;
  if (s != nullptr) {
    if (!KnownFields(s, {"solver", "band", "damping", "maxit", "tol", "nn_maxit", "nn_tol", "c", "power"}, call,
                     detail) ||
        !Values(s, "c", call, 1, kMbrFrames, Sign::kPositive, c, hasC, detail) ||
        !Values(s, "power", call, 1, kMbrFrames, Sign::kAny, power, hasPower, detail) ||
        !Values(s, "damping", call, 1, kMbrFrames, Sign::kNonNegative, damping, hasDamping, detail) ||
        !Count(s, "maxit", call, 0, 100000, maxit, false, detail) ||
        !Count(s, "nn_maxit", call, 0, 100000, nnMaxit, false, detail) ||
        !Scalar(s, "tol", call, Sign::kNonNegative, tol, false, detail) ||
        !Scalar(s, "nn_tol", call, Sign::kNonNegative, nnTol, false, detail))
      return Outcome::kDetail;
    for (const char* name : {"solver", "band"}) {
      const mxArray* f = mxGetField(s, 0, name);
      if (f != nullptr && !mexargs::Text(f, name[0] == 's' ? solver : band)) {
        detail = std::string(call) + ": " + name + " must be a text";
        return Outcome::kDetail;
      }
    }
  }
  o.solver = SolverNumber(solver);
  if (o.solver < 0) {
    detail = std::string(call) + ": solver must be 'lsqr', 'damped' or 'non_negative', not '" + solver + "'";
    return Outcome::kDetail;
  }
  if (band.empty()) band = o.solver == 0 ? "set-up" : "model";
  if (band != "set-up" && band != "no_high_pass" && band != "model") {
    detail = std::string(call) + ": band must be 'set-up', 'no_high_pass' or 'model', not '" + band + "'";
    return Outcome::kDetail;
  }
  if (hasDamping && o.solver == 0) {
    detail = std::string(call) + ": solver 'lsqr' is undamped: give solver 'damped' or 'non_negative' with a damping";
    return Outcome::kDetail;
  }
  if (KorvexGpu == nullptr) return Outcome::kNoContext;
  if (prepared.context != KorvexGpu) return Outcome::kMbrNoModel;
  const mwSize* dims = mxGetDimensions(raw);
  if (static_cast<std::size_t>(dims[1]) != prepared.angles.size()) {
    detail = std::string(call) + ": raw has " + std::to_string(dims[1]) + " channels, the prepared model " +
             std::to_string(prepared.angles.size());
    return Outcome::kDetail;
  }
  o.frame_band = band == "set-up" ? 0 : band == "no_high_pass" ? 1 : 2;
  o.maxit = maxit;
  o.nn_maxit = nnMaxit;
  o.tol = static_cast<float>(tol);
  o.nn_tol = static_cast<float>(nnTol);
  ReconParams p = {};
  p.near_distance = prepared.nearDistance;
  p.far_distance = prepared.farDistance;
  for (int f = 0; f < kMbrFrames; ++f) {
    p.c[f] = hasC ? c[c.size() == 1 ? 0 : f] : prepared.c;
    p.power[f] = hasPower ? power[power.size() == 1 ? 0 : f] : 0.0;
    o.damping[f] = hasDamping ? static_cast<float>(damping[damping.size() == 1 ? 0 : f]) : -1.0f;
  }
  p.fs = prepared.fs;
  p.q = prepared.q;
  // The library takes 151 ... 2048 samples and refuses others (a count beyond int32 as its largest).
  p.raw_count = static_cast<std::int32_t>(std::min<mwSize>(dims[0], std::numeric_limits<std::int32_t>::max()));
  p.channels = p.N = static_cast<std::int32_t>(prepared.angles.size());
  p.n = prepared.n;
  p.maxit = maxit;
  const mwSize outDims[3] = {static_cast<mwSize>(prepared.n), static_cast<mwSize>(prepared.n),
                             static_cast<mwSize>(kMbrFrames)};
  mxArray* images = mxCreateNumericArray(3, outDims, mxSINGLE_CLASS, mxREAL);
  if (images == nullptr) return Outcome::kNoMemory;
  if (ReconMBRWithOptions(static_cast<float*>(mxGetData(images)), static_cast<const std::uint16_t*>(mxGetData(raw)), &p,
                          &o) != 0) {
    mxDestroyArray(images);
    return Outcome::kMbrReconFailed;
  }
  if (nlhs > 1) {
    mxArray* info = Record(o);
    if (info == nullptr) {
      mxDestroyArray(images);
      return Outcome::kNoMemory;
    }
    plhs[1] = info;
  }
  plhs[0] = images;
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
      prepared.context = nullptr;
      return Outcome::kDone;
    }
    if (operation == "setfilters" || operation == "loadmodel") {
      if (nlhs > 0) return Outcome::kSetupNothing;
      return operation == "setfilters" ? SetFilters(nrhs, prhs, detail) : LoadModel(nrhs, prhs, detail);
    }
    if (operation == "mbrprepare") {
      if (nlhs > 0) return Outcome::kSetupNothing;
      return MbrPrepare(nrhs, prhs, detail);
    }
    if (operation == "mbrreconstruct") {
      if (nlhs > 2) return Outcome::kMbrReconOutput;
      return MbrReconstruct(nlhs, nrhs, prhs, plhs, detail);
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
      if (KorvexGpu != before) filtersContext = nullptr, prepared.context = nullptr;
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
  prepared.context = nullptr;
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
    case Outcome::kMbrPrepareArguments: return kMbrPrepareArguments;
    case Outcome::kMbrReconArguments: return kMbrReconArguments;
    case Outcome::kMbrReconOutput: return kMbrReconOutput;
    case Outcome::kMbrNoModel: return kMbrNoModel;
    case Outcome::kMbrPrepareFailed: return kMbrPrepareFailed;
    case Outcome::kMbrReconFailed: return kMbrReconFailed;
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
