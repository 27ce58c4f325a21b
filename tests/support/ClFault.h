// OpenCL fault injector for tests.  Linked into a test binary ahead of the OpenCL loader (or
// preloaded with LD_PRELOAD into any host of libkorvexctcl.so), it defines the OpenCL entry
// points the library calls and forwards each to the real driver, except that an armed call
// returns a chosen status instead.  It also counts calls, so a test can first count how often
// an operation calls a function and then fail each of those calls in turn.
#pragma once

#include <CL/cl.h>

#include <string>

namespace clfault {

// The k-th call (1-based, counted from now) of `function` returns `status` without reaching
// the driver.  Several faults may be armed at once, for different functions.
void Arm(const char* function, int k, cl_int status);

// Forgets every armed fault and the device-name prefix, and zeroes all call counters.
void Reset();

// From now on CL_DEVICE_NAME answers carry this prefix (null or "" for none); Reset clears it.
void SetDeviceNamePrefix(const char* prefix);

// While on, every non-blocking write to a buffer or image waits on a gate of the injector
// instead of running at once: the gate opens when the library waits for the queue (clFinish,
// a blocking read or write, clWaitForEvents, the queue's or context's release) or when the
// hold is turned off.  A write from an array that the library frees before it waits then reads
// freed memory every time, which AddressSanitizer reports, instead of only when the driver's
// copy happens to lag.  Reset turns the hold off.
void HoldWrites(bool on);

// Calls of `function` since the last Reset (armed failures included).
int Calls(const char* function);

// The names of all intercepted functions.
const char* const* Functions(int* count);

}  // namespace clfault

extern "C" {
// The same controls with C linkage, for hosts that preload the injector (Python, Octave).
void clfault_arm(const char* function, int k, int status);
void clfault_reset(void);
int clfault_calls(const char* function);
}
