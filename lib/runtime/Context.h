// Creation, teardown and cache-version query of the device context, behind the exports.
#pragma once

#include <cstddef>

int InitContext(const char* deviceType, const char* deviceName, const char* platformName);
void CleanUpContext();
int GetCacheVersion(const char* deviceType, const char* deviceName, const char* platformName, size_t bufferSize,
                    char* buffer, size_t* needed);
