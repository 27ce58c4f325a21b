// korvexctcl.cpp — MATLAB gateway to the library's device context, which the plug-ins that link
// the library (quillmap) use but never create.  Linked against the same shared library, so that
// the context it makes is the one they see.
//
// MATLAB calls:
//   korvexctcl('init')                              the context on the default device (InitCL)
//   korvexctcl('init', type, name, platform)        with the three device selectors ('' or []: none)
//   korvexctcl('cleanup')                           release the context (CleanUpCL)
//   text = korvexctcl('version')                    the binary cache's version text for the default
//   text = korvexctcl('version', type, name, platform)   device, or for the selected one (GetVersionCL)
// The context is also released when the host clears this plug-in or exits.
#include "MexHost.h"
#include "MexText.h"
#include "korvexctcl.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: korvexctcl('init'), korvexctcl('init', type, name, platform), korvexctcl('cleanup'), "
    "text = korvexctcl('version') or text = korvexctcl('version', type, name, platform)";
const char kSelectors[] =
    "'init' and 'version' take no selectors or all three (type, name, platform), each a text, '' or []";
const char kNoOutput[] = "'init' and 'cleanup' return nothing";
const char kOneOutput[] = "'version' returns one text";
const char kInitFailed[] =
    "InitCL could not create the library's device context (its report is printed above)";
const char kNoVersion[] =
    "No version text: the binary cache korvexctcl.bin in the current folder holds no entry for the selected device";
const char kNoMemory[] = "Out of memory";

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

enum class Outcome { kDone, kUsage, kSelectors, kNoOutput, kOneOutput, kInitFailed, kNoVersion, kNoMemory };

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
