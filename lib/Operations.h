// The operation objects a context owns: their life cycle and the fixed order of their teardown.
// This layer knows every subsystem; the runtime below it only holds the context's slots and
// calls back here when a context is torn down.
#pragma once

#include "DestroyOperation.h"

namespace korvex {

struct MyGpu;

// Destroys the operation objects that exist, in the fixed teardown order.
void DestroyOperations(MyGpu& gpu);

}  // namespace korvex
