// The wall at the C boundary: every export runs its body through CallGuarded, so that nothing
// thrown inside the library (std::bad_alloc included) crosses into the host; it becomes result 1.
#pragma once

#include "MyGpu.h"

template <class Body>
int CallGuarded(Body&& body) {
    try {
        return body();
    } catch (...) {
        return 1;
    }
}

// For device entry points: 1 without a context, else the body with the context.
template <class Body>
int WithContext(Body&& body) {
    return CallGuarded([&] {
        MyGpu* gpu = KorvexGpu;
        if (gpu == nullptr) return 1;
        return body(*gpu);
    });
}
