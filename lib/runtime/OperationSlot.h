// The context's object of an operation, created on its first use.  An object some of whose
// kernels could not be created (its construction has printed the clCreateKernel report) is not
// kept: the call fails with that one report, and the next call tries again, so that a passing
// failure does not disable the operation for the rest of the context's life.
#pragma once

#include <utility>

#include "DestroyOperation.h"

namespace korvex {

// The object in `slot`, created with `args` when there is none; null after a failed creation.
template <class Operation, class... Args>
Operation* ObjectInSlot(Operation*& slot, Args&&... args) {
    if (slot == nullptr) {
        slot = new Operation(std::forward<Args>(args)...);
        if (!slot->KernelsCreated()) {
            DestroyOperation(slot);
            return nullptr;
        }
    }
    return slot;
}

}  // namespace korvex
