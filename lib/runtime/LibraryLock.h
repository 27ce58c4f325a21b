// The library-wide lock.  The context, its queue and its operation objects are one shared state,
// and the OpenCL runtime does not take two threads enqueuing into one in-order queue while a
// third releases its objects; so every entry point holds this lock for its whole call.  Calls from
// several threads then run one after another, each with the result it has alone, and CleanUpCL
// waits for a running call.  It is recursive: an entry point may call another (DoRecon is
// DoRecon2D), and a report sink may call back into the library.
#pragma once

#include <mutex>

namespace korvex {

std::recursive_mutex& LibraryMutex();

using LibraryLockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace korvex
