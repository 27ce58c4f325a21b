// One realistic call of every exported entry point that works on the device, on caller arrays
// with guard regions (GuardedArray.h) that are retired the moment the call returns: a command
// still queued on a caller's array then faults.  The fault sweep runs each call once per OpenCL
// call it makes; a new entry point joins it with one row of DeviceEntryPoints().
#pragma once

#include <functional>
#include <string>
#include <vector>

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
};

// Every exported entry point that makes OpenCL calls, besides InitCL, CleanUpCL and the
// device selection behind GetVersionCL (whose failures are swept by their own tests).
const std::vector<EntryPointCall>& DeviceEntryPoints();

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
