// The library-wide lock's one instance.
#include "LibraryLock.h"

namespace korvex {

std::recursive_mutex& LibraryMutex() {
    // Made on first use and never destroyed, so that a call made while the process exits (from
    // another thread, or from a static destructor of the host) still finds it.
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

}  // namespace korvex
