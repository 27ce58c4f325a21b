// tarnwick.cpp — MATLAB gateway of the wavelet model-file loader.
//
// MATLAB call:
//   [Mi,Ri,places,n] = tarnwick(path)
// path is a character array naming an MRP1 file.  Mi, Ri and places are partCount x 1 cells
// (sparse double matrices; double matrices of 1-based coefficient positions), n the image side.
#include "CHostModelReader.h"
#include "MexHost.h"

#include <cstring>
#include <new>
#include <string>

namespace {

const char kWrongInputs[] = "Wrong number of input arguments for [Mi,Ri,places,n] = tarnwick(path)";
const char kWrongOutputs[] = "Wrong number of output arguments for [Mi,Ri,places,n] = tarnwick(path)";
const char kNotText[] = "path must be a character array for [Mi,Ri,places,n] = tarnwick(path)";
const char kNoMemory[] = "Not enough memory for [Mi,Ri,places,n] = tarnwick(path)";

// A copy of `text` in host memory.  The host releases it when the call ends in an error, so the
// message outlives every C++ object of the call without leaking.
char* HostCopy(const std::string& text)
{
  char* copy = static_cast<char*>(mxMalloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Takes over the host's path copy and reads the model into the outputs.  Everything this
// allocates is freed when it returns; the answer is null or the error message in host memory.
char* ReadInto(char* hostPath, mxArray* outputs[4])
{
  const std::string path(hostPath);
  mxFree(hostPath);
  CHostModelReader reader;
  const std::string failure = reader.Read(path, outputs);
  return failure.empty() ? nullptr : HostCopy(failure);
}

}  // namespace

extern "C" KORVEX_MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  if (nrhs != 1) mexErrMsgTxt(kWrongInputs);
  if (nlhs != 4) mexErrMsgTxt(kWrongOutputs);
  if (!mxIsChar(prhs[0])) mexErrMsgTxt(kNotText);
  char* hostPath = mxArrayToString(prhs[0]);
  if (hostPath == nullptr) mexErrMsgTxt(kNotText);

  char* failure = nullptr;
  try {
    failure = ReadInto(hostPath, plhs);
  } catch (const std::bad_alloc&) {
    // Only the path copy can fail here: the reader answers its own failures.
    failure = HostCopy(kNoMemory);
  }
  if (failure != nullptr) mexErrMsgTxt(failure);
}
