// MexHost.h — the one include that gives the plug-ins the host's matrix and MEX interface: the
// host's own mex.h normally, or the bare declarations where no host SDK exists (compile checks).
#ifndef KORVEX_MEX_HOST_H
#define KORVEX_MEX_HOST_H

#if defined(KORVEX_MEX_DECLARATIONS_ONLY)
#include "MexDeclarations.h"
#else
#include "mex.h"
#if defined(_WIN32)
#define KORVEX_MEX_GATEWAY __declspec(dllexport)
#else
#define KORVEX_MEX_GATEWAY __attribute__((visibility("default")))
#endif
#endif

#endif
