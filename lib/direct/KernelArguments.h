// The earlier name of ResamplingAndBackProjectionArguments.h, kept for the one header of the
// model-based reconstruction that still includes it; it adds nothing.
#pragma once

#include "ResamplingAndBackProjectionArguments.h"
