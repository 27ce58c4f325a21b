// Creation, teardown and cache-version query of the device context, behind the exports.
#pragma once

#include <cstddef>

namespace korvex {

struct MyGpu;

// Destroys the operation objects of a context; supplied by the layer that knows them.
using OperationTeardown = void (*)(MyGpu&);

int InitContext(const char* deviceType, const char* deviceName, const char* platformName,
                OperationTeardown destroyOperations);
void CleanUpContext();
int GetCacheVersion(const char* deviceType, const char* deviceName, const char* platformName, size_t bufferSize,
                    char* buffer, size_t* needed);

}  // namespace korvex
