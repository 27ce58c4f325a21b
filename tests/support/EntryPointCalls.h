// One realistic call of every exported entry point that works on the device, on caller arrays
// with guard regions (GuardedArray.h) that are retired the moment the call returns: a command
// still queued on a caller's array then faults.  The fault sweep runs each call once per OpenCL
// call it makes; a new entry point joins it with one row of DeviceEntryPoints().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvexctcl.h"

namespace testsupport {

struct CallOutcome {
    int result = 1;
    std::vector<float> output;  // every output value the call wrote, in a fixed order
    bool guardsIntact = true;   // no write in front of any caller array
};

struct EntryPointCall {
    const char* name;  // the export's name, as in lib/korvexctcl.map
    // Runs before every measured call (state the call acts on, e.g. an object it replaces); may
    // be empty.  Its own OpenCL calls are not part of the measured call.
    std::function<void()> before;
    // The call itself, on fresh guarded arrays.
    std::function<CallOutcome()> call;
    // The lines the call prints by design (progress, statistics, the solver's lines), as a
    // regular expression that a whole line must match; such lines are dropped before the
    // output is checked.  Null for the calls that print nothing but their one report.
    const char* designLines = nullptr;
    // How many of the first clReleaseMemObject calls of a repeated call release without a report
    // by design (a new wavelet model releases the previous model's per-part buffers silently): a
    // failure of one of them prints nothing.
    int silentReleasesWhenRepeated = 0;
};

// The text without the whole lines that match `designLines` (the text itself when it is null).
std::string WithoutDesignLines(const std::string& text, const char* designLines);

// Every exported entry point that makes OpenCL calls, besides InitCL, CleanUpCL and the
// device selection behind GetVersionCL (whose failures are swept by their own tests).
const std::vector<EntryPointCall>& DeviceEntryPoints();

// The model-based reconstruction of the sweep, for the other tables that call those entry
// points: a ring of 16 sensors of radius 40 mm placed as mirror pairs about the y axis, an
// image of the 20 mm square at its centre on 16 x 16 pixels, eight frames of a point source
// recorded in 2030 samples at two speeds of sound, in the records' units (mm, us, MHz); two
// LSQR iterations.  The set-up record's array pointers are left for the caller to set.
struct MbrCall {
    std::vector<double> impulse, radius, angles;
    std::vector<uint16_t> raw;  // 8 frames x 16 channels x 2030 samples
    BPSetupParams setup = {};
    ReconParams frames = {};
};
const MbrCall& SweepMbrCall();
// The options of the sweep's ReconMBRWithOptions: the non-negative solver on damped LSQR with
// the default damping, frames without the high-pass, two iterations of each.
MBRSolveOptions SweepMbrOptions();

// The lines PrepareMBR, ReconMBR and ReleaseMBR print by design (for WithoutDesignLines).
extern const char* const kMbrDesignLines;

// The wavelet-model reconstruction of the sweep: a model of two parts for slices of 12 x 10
// decomposed to depth 2 with the eight taps of db4, giving 4 x 4 images, written once per test
// binary into a scratch folder that goes when the binary ends.
struct WaveletModelCall {
    std::string path;
    int32_t height = 12, width = 10, depth = 2, taps = 8, n = 4, parts = 2;
    std::vector<double> lo, hi;  // the db4 decomposition filters, once the file is written
};
const WaveletModelCall& SweepWaveletModel();

// Sets the context's sensor response to a smooth band-limiting one rather than the unit
// response, so that a response buffer that was never uploaded shows in the results.
void SetSweepResponse();

// The C entry points the library exports (the global names of lib/korvexctcl.map, without the
// C++ members).
std::vector<std::string> ExportedFunctions();

// Destroys every operation object of the context, as CleanUpCL does, but keeps the context:
// the next call of each entry point starts from a new object.
void DestroyAllOperations();

}  // namespace testsupport
