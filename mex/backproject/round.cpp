// round.cpp — the plug-in's exported rounding of one double (Linux build only).
//
// The export shares its name with the C library's round but not its answers for infinities and
// not-a-number (0 here).  It is bound to the plug-in's own version node by backproject.map, so a
// reference from any other module, which asks for the C library's versioned round, never binds to
// it even when the plug-in comes first in the lookup order; inside the plug-in nothing calls it
// (the back-projection uses RoundHalfAway directly).
#if !defined(_WIN32)

#include "RoundHalfAway.h"

extern "C" __attribute__((visibility("default"))) double round(double a) noexcept { return RoundHalfAway(a); }

#endif
