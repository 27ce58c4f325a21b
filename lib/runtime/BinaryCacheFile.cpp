// The binary cache's format (the header pair and the entry headers) and its readers: the
// lookup of InitCL and the listing and version lookup of the maintenance calls.
#include "BinaryCache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ClStatus.h"
#include "ProgramLoader.h"
#include "RegularFile.h"

namespace korvex {

namespace {

// Reads and writes the byte layout of the cache: a header that holds the entry count as a sine and
// cosine pair, a row of fixed-size entry headers, then the payloads back to back. Each reader goes
// through OpenCache, which decodes the headers and has ProblemOf check them, so the readers only
// see a table that passed or one without entries. They then take entries in file order, matching
// stored names as substrings of the requested ones. A table keeps its file open, because the
// payload is read only after an entry has matched.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Stores the lowest byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02 01.
// GetU32 must mirror it.
void PutU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The float travels as its bit pattern. memcpy is used because reading a float through a uint32_t
// pointer would break the aliasing rules.
void PutF32(unsigned char* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(p, bits);
}

float GetF32(const unsigned char* p) {
    const uint32_t bits = GetU32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Clears the whole field first, so no stale bytes reach the file, and cuts longer text to
// kCacheTextBytes - 1 bytes, which keeps the last byte zero.
void PutText(unsigned char* p, const std::string& text) {
    std::memset(p, 0, kCacheTextBytes);
    std::memcpy(p, text.data(), std::min(text.size(), kCacheTextBytes - 1));
}

// Stops one byte short of the field's end, so a field without any zero byte still yields a bounded
// string.
std::string GetText(const unsigned char* p) {
    size_t length = 0;
    while (length < kCacheTextBytes - 1 && p[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// The sought text comes first and the text searched second. An empty sought text occurs in
// everything, so an entry with an empty name matches any request.
bool Occurs(const std::string& text, const std::string& in) { return in.find(text) != std::string::npos; }

// An opened cache with its entry headers, each checked against the file before anything is
// read, allocated or handed to the driver: the headers fit the file, every payload starts
// where the previous one ends (the first right after the headers), and the last one ends at
// the end of the file.  A file that fails reads as damaged, never as entries.
struct CacheTable {
    File file;
    bool headerRead = false;  // the 8-byte header was there
    bool damaged = false;     // after the line that says why
    std::vector<CacheEntry> entries;
};

// Walks the entries with the one offset each may have and returns the first mismatch as text, or
// an empty string when all fit. If the headers end at byte 1000 and the sizes are 50 and 20, the
// offsets must be 1000 and 1050 and the file 1070 bytes long.
std::string ProblemOf(const std::vector<CacheEntry>& entries, int count, uint64_t length) {
    char text[200];
    uint64_t expected = kCacheHeaderBytes + kCacheEntryBytes * static_cast<uint64_t>(count);
    for (size_t i = 0; i < entries.size(); ++i) {
        const CacheEntry& e = entries[i];
        if (e.offset != expected) {
            std::snprintf(text, sizeof(text), "entry %zu starts at byte %u instead of %llu", i, e.offset,
                          static_cast<unsigned long long>(expected));
            return text;
        }
        // The sum is formed in 64 bits, since two 32-bit values could wrap around and appear to
        // fit.
        if (static_cast<uint64_t>(e.offset) + e.size > length) {
            std::snprintf(text, sizeof(text), "entry %zu (%u bytes at byte %u) reaches past the end of the file", i,
                          e.size, e.offset);
            return text;
        }
        expected += e.size;
    }
    // The loop has already ruled out payloads past the end, so this catches bytes left over after
    // the last one.
    if (expected != length) {
        std::snprintf(text, sizeof(text), "the payloads end at byte %llu of a file of %llu bytes",
                      static_cast<unsigned long long>(expected), static_cast<unsigned long long>(length));
        return text;
    }
    return std::string();
}

// Opens a cache and reads its table; prints "could not open input file" when it cannot be
// opened as a regular file, and one line naming the fault when it is damaged.
CacheTable OpenCache(const std::string& path) {
    CacheTable table;
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    table.file.reset(OpenRegularFile(path, kind, length));
    if (!table.file) {
        PrintLine(("could not open input file " + path).c_str());
        return table;
    }
    unsigned char header[kCacheHeaderBytes];
    // A file shorter than the header returns with headerRead false but is not marked damaged.
    // ListCache tells this case from an empty cache by that flag.
    if (std::fread(header, 1, sizeof(header), table.file.get()) != sizeof(header)) return table;
    table.headerRead = true;
    // A pair that fails the checks reads as an empty cache, whatever follows it.
    const int count = DecodeEntryCount(GetF32(header), GetF32(header + 4));
    if (count == 0) return table;
    std::string problem;
    const uint64_t tableEnd = kCacheHeaderBytes + kCacheEntryBytes * static_cast<uint64_t>(count);
    // Compared before the resize and the reads, so that a count the file cannot hold never leads
    // to either.
    if (tableEnd > static_cast<uint64_t>(length)) {
        char text[120];
        std::snprintf(text, sizeof(text), "%d entry headers do not fit a file of %lld bytes", count,
                      static_cast<long long>(length));
        problem = text;
    } else {
        table.entries.resize(static_cast<size_t>(count));
        for (CacheEntry& entry : table.entries) {
            unsigned char bytes[kCacheEntryBytes];
            if (std::fread(bytes, 1, sizeof(bytes), table.file.get()) != sizeof(bytes)) {
                problem = "an entry header cannot be read";
                break;
            }
            entry = DecodeEntryHeader(bytes);
        }
        if (problem.empty()) problem = ProblemOf(table.entries, count, static_cast<uint64_t>(length));
    }
    if (!problem.empty()) {
        table.damaged = true;
        // Drops the entries decoded before the fault was found, so a caller that only loops over
        // them finds nothing.
        table.entries.clear();
        PrintLine(("Error: the binary cache " + path + " is damaged: " + problem).c_str());
    }
    return table;
}

}  // namespace

// The count is taken as an angle in degrees: 3 is stored as about 0.0523 and 0.9986.
// DecodeEntryCount accepts angles from 0 to 90 only, which bounds the counts that can be read
// back.
void EncodeEntryCount(int count, float& s, float& c) {
    s = static_cast<float>(std::sin(count * kDegree));
    c = static_cast<float>(std::cos(count * kDegree));
}

// Recovers the angle from both values and returns 0 unless they agree. Arcsine and arccosine give
// the same angle only between 0 and 90 degrees: a stored 120 comes back as 60 and 120 and reads as
// 0.
int DecodeEntryCount(float s, float c) {
    const double sd = s, cd = c;
    // Written as a negated comparison so that NaN, which fails every comparison, is rejected too.
    // The same form below catches the NaN of asin or acos when a value lies slightly above 1.
    if (!(std::fabs(1.0 - (sd * sd + cd * cd)) <= 0.0001)) return 0;
    const float a = static_cast<float>(std::asin(sd) / kDegree);
    const float b = static_cast<float>(std::acos(cd) / kDegree);
    if (!(std::fabs(a - b) <= 0.0001f)) return 0;
    // The cast truncates, so the 0.1 keeps an angle of 2.99999 from becoming 2.
    return static_cast<int>(a + 0.1f);
}

// The buffer must hold 12 + 3 * kCacheTextBytes bytes. DecodeEntryHeader reads the same positions,
// so the two have to change together.
void EncodeEntryHeader(const CacheEntry& entry, unsigned char* bytes) {
    PutU32(bytes, entry.offset);
    PutU32(bytes + 4, entry.size);
    PutU32(bytes + 8, entry.deviceType);
    PutText(bytes + 12, entry.platformName);
    PutText(bytes + 12 + kCacheTextBytes, entry.deviceName);
    PutText(bytes + 12 + 2 * kCacheTextBytes, entry.platformVersion);
}

CacheEntry DecodeEntryHeader(const unsigned char* bytes) {
    CacheEntry entry;
    entry.offset = GetU32(bytes);
    entry.size = GetU32(bytes + 4);
    entry.deviceType = GetU32(bytes + 8);
    entry.platformName = GetText(bytes + 12);
    entry.deviceName = GetText(bytes + 12 + kCacheTextBytes);
    entry.platformVersion = GetText(bytes + 12 + 2 * kCacheTextBytes);
    return entry;
}

void EncodeCacheHeader(int count, unsigned char* bytes) {
    float s, c;
    EncodeEntryCount(count, s, c);
    PutF32(bytes, s);
    PutF32(bytes + 4, c);
}

// The first matching entry decides: if it is empty or cannot be read, the search ends with false
// and later entries are not tried. The vector is left untouched unless a payload read starts, and
// is cleared if that read falls short.
bool LoadProgramBinary(const std::string& platformName, const std::string& platformVersion,
                       const std::string& deviceName, std::vector<unsigned char>& binary) {
    CacheTable table = OpenCache(KernelFileDirectory() + kProgramBinaryName);
    if (!table.file) return false;
    for (const CacheEntry& entry : table.entries) {
        if (!Occurs(entry.platformName, platformName) || !Occurs(entry.deviceName, deviceName) ||
            !Occurs(entry.platformVersion, platformVersion))
            continue;
        if (entry.size == 0) return false;
        // The table check has placed the payload inside the file.
        if (std::fseek(table.file.get(), static_cast<long>(entry.offset), SEEK_SET) != 0) return false;
        binary.resize(entry.size);
        if (std::fread(binary.data(), 1, entry.size, table.file.get()) != entry.size) {
            binary.clear();
            return false;
        }
        return true;
    }
    return false;
}

// An empty cache counts as success and prints a single dashed line; two entries print three of
// them.
int ListCache() {
    const CacheTable table = OpenCache(kProgramBinaryName);
    if (!table.file || !table.headerRead || table.damaged) return 1;
    const std::string dashes(33, '-');
    for (const CacheEntry& entry : table.entries) {
        PrintLine(dashes.c_str());
        PrintLine(("Platform : " + entry.platformName).c_str());
        PrintLine(("Device   : " + entry.deviceName).c_str());
        PrintLine(("Version  : " + entry.platformVersion).c_str());
    }
    PrintLine(dashes.c_str());
    return 0;
}

int FindCacheVersion(const std::string& platformName, const std::string& deviceName, cl_device_type deviceType,
                     size_t bufferSize, char* buffer, size_t* needed) {
    const CacheTable table = OpenCache(kProgramBinaryName);
    if (!table.file || table.damaged) return 1;
    // Entries store the device type in 32 bits, so the request is cut to the same width before the
    // exact comparison.
    const uint32_t type = static_cast<uint32_t>(deviceType & 0xffffffffu);
    for (const CacheEntry& entry : table.entries) {
        if (!Occurs(entry.platformName, platformName) || !Occurs(entry.deviceName, deviceName) ||
            entry.deviceType != type)
            continue;
        const size_t size = entry.platformVersion.size() + 1;
        // Set before the buffer is checked, so a call with a null buffer learns the size although
        // it returns 1. The size includes the closing zero: "1.2" needs 4. Without a match it is
        // not written.
        if (needed != nullptr) *needed = size;
        if (buffer == nullptr || size > bufferSize) return 1;
        std::memcpy(buffer, entry.platformVersion.c_str(), size);
        return 0;
    }
    return 1;
}

}  // namespace korvex
