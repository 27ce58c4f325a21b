// InitCL and CleanUpCL: the context's creation and teardown, given the operations' teardown
// so that the runtime destroys objects it does not know.  Thin shims; no exception crosses them.
#include "Context.h"
#include "ExportGuard.h"
#include "Operations.h"
#include "korvexctcl.h"

using namespace korvex;

extern "C" {

KORVEX_API int InitCL(const char* deviceType, const char* deviceName, const char* platformName) {
    // Under the lock a second InitCL waits for the first and then finds its context.
    return CallGuarded([&] { return InitContext(deviceType, deviceName, platformName, &DestroyOperations); });
}

KORVEX_API void CleanUpCL(void) {
    // Waits for a call running on another thread before the context goes.
    CallGuarded([] {
        CleanUpContext();
        return 0;
    });
}

}  // extern "C"
