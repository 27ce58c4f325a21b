// The wall at the C boundary: every export runs its body through CallGuarded, so that nothing
// thrown inside the library (std::bad_alloc included) crosses into the host; it becomes result 1.
// The body runs under the library-wide lock (LibraryLock.h).
#pragma once

#include "LibraryLock.h"
#include "MyGpu.h"

namespace korvex {

template <class Body>
int CallGuarded(Body&& body) {
    try {
        const LibraryLockGuard hold(LibraryMutex());
        try {
            return body();
        } catch (...) {
            return 1;
        }
    } catch (...) {
        // The lock itself could not be taken (std::system_error).
        return 1;
    }
}

// Waits until the queue holds no command: a failed call may have left non-blocking writes from
// the caller's arrays queued, and the caller may free those arrays as soon as the call returns.
// A successful call needs no wait: it ends with a blocking read, after which the in-order queue
// is empty.
void FinishAfterFailure(MyGpu& gpu);

// For device entry points: 1 without a context, else the body with the context.  The context is
// looked up under the lock, so that a CleanUpCL on another thread cannot take it away meanwhile.
template <class Body>
int WithContext(Body&& body) {
    return CallGuarded([&] {
        MyGpu* gpu = KorvexGpu;
        if (gpu == nullptr) return 1;
        int result = 1;
        try {
            result = body(*gpu);
        } catch (...) {
            result = 1;
        }
        if (result != 0) FinishAfterFailure(*gpu);
        return result;
    });
}

}  // namespace korvex
