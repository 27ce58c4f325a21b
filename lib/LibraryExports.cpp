// InitCL and CleanUpCL: the context's creation and teardown, given the operations' teardown
// so that the runtime destroys objects it does not know.  Thin shims; no exception crosses them.
#include "Context.h"
#include "Operations.h"
#include "korvexctcl.h"

extern "C" {

KORVEX_API int InitCL(const char* deviceType, const char* deviceName, const char* platformName) {
    try {
        return InitContext(deviceType, deviceName, platformName, &DestroyOperations);
    } catch (...) {
        return 1;
    }
}

KORVEX_API void CleanUpCL(void) {
    try {
        CleanUpContext();
    } catch (...) {
    }
}

}  // extern "C"
