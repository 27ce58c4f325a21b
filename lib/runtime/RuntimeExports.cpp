// Exports of the runtime frame that need no context: thin shims, no exception crosses them.
// InitCL and CleanUpCL stand with the operations they tear down (lib/LibraryExports.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Context.h"
#include "BinaryCache.h"
#include "ExportGuard.h"
#include "korvexctcl.h"

using namespace korvex;

extern "C" {

KORVEX_API int GetVersionCL(const char* deviceType, const char* deviceName, const char* platformName,
                            size_t bufferSize, char* buffer, size_t* needed) {
    return CallGuarded([&] { return GetCacheVersion(deviceType, deviceName, platformName, bufferSize, buffer, needed); });
}

KORVEX_API int ListOclBinaries(void) {
    return CallGuarded([] { return ListCache(); });
}

KORVEX_API bool FileExists(const char* path) {
    if (path == nullptr) return false;
    // Opened for reading without waiting: a FIFO would otherwise block until a writer comes.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    const bool ok = fstat(fd, &status) == 0;
    close(fd);
    return ok;
}

}  // extern "C"
