// MexMessage.h — error messages composed at run time (they name a path or a value), handed to the
// host in its own memory.  The host releases that memory when the call ends in an error, so the
// text outlives every C++ object of the call, which can all be gone before the error is raised.
#ifndef KORVEX_MEX_MESSAGE_H
#define KORVEX_MEX_MESSAGE_H

#include "MexHost.h"

#include <string>

namespace mexargs {

// A copy of `text` in host memory (mxMalloc), for mexErrMsgTxt.
char* HostCopy(const char* text);
char* HostCopy(const std::string& text);

}  // namespace mexargs

#endif
