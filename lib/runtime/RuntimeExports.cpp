// Exports of the runtime frame that need no context: thin shims, no exception crosses them.
// InitCL and CleanUpCL stand with the operations they tear down (lib/LibraryExports.cpp).
#include <sys/stat.h>

#include <cstdio>

#include "Context.h"
#include "BinaryCache.h"
#include "korvexctcl.h"

extern "C" {

KORVEX_API int GetVersionCL(const char* deviceType, const char* deviceName, const char* platformName,
                            size_t bufferSize, char* buffer, size_t* needed) {
    try {
        return GetCacheVersion(deviceType, deviceName, platformName, bufferSize, buffer, needed);
    } catch (...) {
        return 1;
    }
}

KORVEX_API int ListOclBinaries(void) {
    try {
        return ListCache();
    } catch (...) {
        return 1;
    }
}

KORVEX_API bool FileExists(const char* path) {
    if (path == nullptr) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    struct stat status;
    const bool ok = fstat(fileno(file), &status) == 0;
    std::fclose(file);
    return ok;
}

}  // extern "C"
