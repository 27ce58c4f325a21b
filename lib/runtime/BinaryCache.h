// The binary cache "korvexctcl.bin": ready-built program binaries for every device of every
// platform of the machine that made it.
//
// Layout (little-endian): float32 sin(N deg), float32 cos(N deg), N entry headers of 780 bytes
// (uint32 payload offset, uint32 payload size, uint32 device type, then platform name, device
// name and platform version, 256 bytes each, NUL-terminated), then the payloads without gaps.
// The entry count is stored only as that sine/cosine pair, so a cache holds at most 90 entries.
//
// The format and the readers are in BinaryCacheFile.cpp, the builder of the maintenance mode
// (BuildProgramCache, WriteCacheFile) in BinaryCacheBuilder.cpp.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

constexpr size_t kCacheHeaderBytes = 8;
constexpr size_t kCacheEntryBytes = 780;
constexpr size_t kCacheTextBytes = 256;
constexpr int kCacheMaxEntries = 90;

struct CacheEntry {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t deviceType = 0;
    std::string platformName;
    std::string deviceName;
    std::string platformVersion;
    std::vector<unsigned char> payload;  // only in the builder
};

// The header pair of a count, and the count a pair encodes (0 for a pair that fails the checks).
void EncodeEntryCount(int count, float& s, float& c);
int DecodeEntryCount(float s, float c);
// The 8-byte file header of a count: the pair as two float32.
void EncodeCacheHeader(int count, unsigned char* bytes);

// Encodes and decodes one 780-byte entry header.
void EncodeEntryHeader(const CacheEntry& entry, unsigned char* bytes);
CacheEntry DecodeEntryHeader(const unsigned char* bytes);

// Writes header, entry headers (offsets assigned here) and payloads to path; 1 with a message
// when the file cannot be written or there are more than 90 entries (then no file is touched).
int WriteCacheFile(const char* path, std::vector<CacheEntry>& entries);

// The readers check the entry headers against the file before they read or allocate a payload:
// the headers fit the file, the payloads follow them without gaps and end with the file.  A
// damaged file gives one line naming the fault and no entries.

// The cache lookup of InitCL, through the kernel-file directory: the first entry whose texts
// are empty or occur in the given names.  False when there is none.
bool LoadProgramBinary(const std::string& platformName, const std::string& platformVersion,
                       const std::string& deviceName, std::vector<unsigned char>& binary);

// Compiles the source on every platform and writes the cache in the current directory.
int BuildProgramCache(const char* sourceText);

// The readers behind ListOclBinaries and GetVersionCL (current directory).
int ListCache();
int FindCacheVersion(const std::string& platformName, const std::string& deviceName, cl_device_type deviceType,
                     size_t bufferSize, char* buffer, size_t* needed);

}  // namespace korvex
