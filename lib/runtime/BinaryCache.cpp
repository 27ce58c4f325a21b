// Writer and readers of the binary cache.
#include "BinaryCache.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AtomicFile.h"
#include "ClStatus.h"
#include "ProgramLoader.h"
#include "RegularFile.h"

namespace {

// Builds, writes and reads a cache of compiled OpenCL program binaries. The build path goes
// through the platforms, compiles the source on each, collects one entry per device with a binary
// and hands the list to the writer, which assigns offsets and replaces the file in one step. The
// read path goes through OpenCache, which checks the whole table before a reader looks at an
// entry; the readers then take the first entry that matches. Writer and readers share the encode
// and decode pairs, so a change to the layout has to be made on both sides of each pair.
constexpr const char* kSource = "korvexct_OclBin";
// Radians in one degree: the encoder multiplies by it and the decoder divides by it.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// unique_ptr calls its deleter only for a non-null pointer, so fclose needs no null check here.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Lowest byte first, whatever the byte order of the machine: 1568 (0x620) is stored as 20 06 00
// 00.
void PutU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetU32(const unsigned char* p) {
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void PutF32(unsigned char* p, float v) {
    uint32_t bits;
    // The bits are copied with memcpy because reading a float through an integer pointer breaks
    // the aliasing rules of C++.
    std::memcpy(&bits, &v, 4);
    PutU32(p, bits);
}

float GetF32(const unsigned char* p) {
    const uint32_t bits = GetU32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Fills the whole 256-byte field. Clearing it first makes the unused tail zero, and copying at
// most 255 bytes keeps the closing NUL, so a longer text is cut.
void PutText(unsigned char* p, const std::string& text) {
    std::memset(p, 0, kCacheTextBytes);
    std::memcpy(p, text.data(), std::min(text.size(), kCacheTextBytes - 1));
}

// Stops at the first NUL or after 255 bytes, so a field without a NUL cannot lead the read into
// the next field.
std::string GetText(const unsigned char* p) {
    size_t length = 0;
    while (length < kCacheTextBytes - 1 && p[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// The first argument is sought inside the second, and an empty text occurs in every string. The
// lookups pass the stored text first: a stored "GPU" matches a request for "Fast GPU", but a
// stored "Fast GPU" does not match a request for "GPU".
bool Occurs(const std::string& text, const std::string& in) { return in.find(text) != std::string::npos; }

// An opened cache with its entry headers, each checked against the file before anything is
// read, allocated or handed to the driver: the headers fit the file, every payload starts
// where the previous one ends (the first right after the headers), and the last one ends at
// the end of the file.  A file that fails reads as damaged, never as entries.
struct CacheTable {
    // Null when the cache could not be opened. The file closes with the table, so a reader that
    // still wants a payload has to keep the table alive.
    File file;
    bool headerRead = false;  // the 8-byte header was there
    bool damaged = false;     // after the line that says why
    std::vector<CacheEntry> entries;
};

// Returns an empty string for a sound table, otherwise the first fault. One running position finds
// gaps and overlaps alike: with two entries the first payload must start at 8 + 2 * 780 = 1568; if
// it has 100 bytes the second must start at 1668, and if that has 50 bytes the file must be 1718
// bytes long.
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
        // The sum is made in 64 bits; in 32 bits a large offset plus size could wrap to a small
        // number and pass.
        if (static_cast<uint64_t>(e.offset) + e.size > length) {
            std::snprintf(text, sizeof(text), "entry %zu (%u bytes at byte %u) reaches past the end of the file", i,
                          e.size, e.offset);
            return text;
        }
        expected += e.size;
    }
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
    // The caller tells the outcomes apart by the table: no file, a file without a full header, a
    // damaged one, or a readable one that may hold no entries.
    CacheTable table;
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    table.file.reset(OpenRegularFile(path, kind, length));
    if (!table.file) {
        PrintLine(("could not open input file " + path).c_str());
        return table;
    }
    unsigned char header[kCacheHeaderBytes];
    // A file shorter than 8 bytes returns without a message; only headerRead, still false, shows
    // it.
    if (std::fread(header, 1, sizeof(header), table.file.get()) != sizeof(header)) return table;
    table.headerRead = true;
    // A pair that fails the checks reads as an empty cache, whatever follows it.
    const int count = DecodeEntryCount(GetF32(header), GetF32(header + 4));
    if (count == 0) return table;
    std::string problem;
    const uint64_t tableEnd = kCacheHeaderBytes + kCacheEntryBytes * static_cast<uint64_t>(count);
    // Compared before any entry header is read: three entries need 8 + 3 * 780 = 2348 bytes, so a
    // shorter file is refused here.
    if (tableEnd > static_cast<uint64_t>(length)) {
        char text[120];
        std::snprintf(text, sizeof(text), "%d entry headers do not fit a file of %lld bytes", count,
                      static_cast<long long>(length));
        problem = text;
    } else {
        table.entries.resize(static_cast<size_t>(count));
        // The headers are read one after another from byte 8, where the header read left the file
        // position; a seek in between would break this.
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
        // LoadProgramBinary tests only the file and not the damaged flag, so it relies on this
        // list being empty.
        table.entries.clear();
        PrintLine(("Error: the binary cache " + path + " is damaged: " + problem).c_str());
    }
    return table;
}

void Progress(int line) { ReportShort("", line, kSource); }

// Removes leading blanks only. The stored name is later sought inside a requested one, and blanks
// at its front would prevent a match with a name given without them.
std::string DeviceNameWithoutBlanks(const char* name) {
    while (*name == ' ') ++name;
    return name;
}

// The devices a program was built for (count, then list); the OpenCL status of the first failure.
cl_int ReadProgramDevices(cl_program program, std::vector<cl_device_id>& devices) {
    cl_uint count = 0;
    // Cleared first, so a failing count query leaves no devices from an earlier call.
    devices.clear();
    cl_int err = clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
    if (err != CL_SUCCESS) return err;
    // If the list query then fails, the vector still holds count null handles; callers must look
    // at the status before they use a device.
    devices.assign(count, nullptr);
    return clGetProgramInfo(program, CL_PROGRAM_DEVICES, count * sizeof(cl_device_id), devices.data(), nullptr);
}

// Compiles the source for every device of one platform and appends the binaries; 1 on failure.
int CompileForPlatform(cl_platform_id platform, const char* sourceText, std::vector<CacheEntry>& entries) {
    // OpenCL expects name and value pairs closed by a zero.
    cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContextFromType(properties, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Creating Context. (clCreateContextFromType)\n", err, __LINE__, kSource);
        return 1;
    }
    // As large as the text fields of an entry, so PutText never has to cut these texts. The
    // queries get one byte less than the zeroed buffer, which keeps a closing NUL; a text that
    // does not fit makes the query fail, and the platform with it.
    char name[kCacheTextBytes] = {};
    char version[kCacheTextBytes] = {};
    err = clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr);
    if (err == CL_SUCCESS) err = clGetPlatformInfo(platform, CL_PLATFORM_VERSION, sizeof(version) - 1, version, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: (clGetPlatformInfo)\n", err, __LINE__, kSource);
        clReleaseContext(context);
        return 1;
    }
    PrintLine(std::string(36, '-').c_str());
    PrintLine((std::string("Platform : ") + name).c_str());
    PrintLine((std::string("Version  : ") + version).c_str());

    cl_program program = nullptr;
    // Stays 1 until the last step of the block, so every break on the way reports failure.
    int result = 1;
    // A block that runs once: break leaves it from any step and still reaches the releases below,
    // which a plain return would skip.
    do {
        const size_t length = std::strlen(sourceText);
        program = clCreateProgramWithSource(context, 1, &sourceText, &length, &err);
        if (err != CL_SUCCESS) {
            program = nullptr;
            ReportClError("Error: Loading Source into cl_program (clCreateProgramWithSource)\n", err, __LINE__,
                          kSource);
            break;
        }
        const std::string options = BuildOptions(name);
        // A failed build still yields the logs, and the devices without a binary are listed below.
        clBuildProgram(program, 0, nullptr, options.c_str(), nullptr, nullptr);
        Progress(__LINE__);

        std::vector<cl_device_id> devices;
        err = ReadProgramDevices(program, devices);
        cl_uint deviceCount = static_cast<cl_uint>(devices.size());
        if (err != CL_SUCCESS) {
            ReportClError("Error: clGetProgramInfo\n", err, __LINE__, kSource);
            break;
        }
        bool failed = false;
        for (cl_uint d = 0; d < deviceCount && !failed; ++d) {
            cl_build_status status = CL_BUILD_NONE;
            size_t logSize = 0;
            err = clGetProgramBuildInfo(program, devices[d], CL_PROGRAM_BUILD_STATUS, sizeof(status), &status, nullptr);
            if (err == CL_SUCCESS)
                err = clGetProgramBuildInfo(program, devices[d], CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
            if (err != CL_SUCCESS) {
                ReportClError("Error: clGetProgramBuildInfo\n", err, __LINE__, kSource);
                // The break leaves only the device loop; this flag carries the failure out to the
                // test after it, which leaves the outer block.
                failed = true;
                break;
            }
            // The size counts the closing NUL, so an empty log has size 1; logs of up to 3 bytes
            // are not printed.
            if (logSize > 3) {
                char deviceName[kCacheTextBytes] = {};
                // The status is not looked at: the name only labels the log, and on failure the
                // zeroed buffer prints as an empty name.
                clGetDeviceInfo(devices[d], CL_DEVICE_NAME, sizeof(deviceName) - 1, deviceName, nullptr);
                // One zero byte more than the driver fills, so the text ends even if the driver
                // writes no NUL.
                std::vector<char> log(logSize + 1, '\0');
                err = clGetProgramBuildInfo(program, devices[d], CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
                if (err != CL_SUCCESS) {
                    ReportClError("Error: clGetProgramBuildInfo\n", err, __LINE__, kSource);
                    failed = true;
                    break;
                }
                PrintLine(("For device                     : " + DeviceNameWithoutBlanks(deviceName)).c_str());
                PrintLine(" clGetProgramBuildInfo returned: ");
                PrintLine(log.data());
            }
        }
        if (failed) break;

        // The program's devices are read again for the binaries, which follow the program's own
        // device order.
        err = ReadProgramDevices(program, devices);
        deviceCount = static_cast<cl_uint>(devices.size());
        std::vector<size_t> sizes(deviceCount, 0);
        if (err == CL_SUCCESS)
            err = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, deviceCount * sizeof(size_t), sizes.data(),
                                   nullptr);
        if (err != CL_SUCCESS) {
            ReportClError("Error: clGetProgramInfo\n", err, __LINE__, kSource);
            break;
        }
        PrintLine("Devices  : ");
        // devices, sizes, found and binaries share the index d, which ties each binary to its
        // device.
        std::vector<CacheEntry> found(deviceCount);
        std::vector<unsigned char*> binaries(deviceCount, nullptr);
        for (cl_uint d = 0; d < deviceCount && !failed; ++d) {
            cl_device_type type = 0;
            char deviceName[kCacheTextBytes] = {};
            err = clGetDeviceInfo(devices[d], CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
            if (err == CL_SUCCESS)
                err = clGetDeviceInfo(devices[d], CL_DEVICE_NAME, sizeof(deviceName) - 1, deviceName, nullptr);
            if (err != CL_SUCCESS) {
                ReportClError("Error: clGetDeviceInfo\n", err, __LINE__, kSource);
                failed = true;
                break;
            }
            CacheEntry& entry = found[d];
            // cl_device_type has 64 bits and the entry field 32; FindCacheVersion cuts the
            // requested type in the same way before it compares.
            entry.deviceType = static_cast<uint32_t>(type & 0xffffffffu);
            entry.platformName = name;
            entry.deviceName = DeviceNameWithoutBlanks(deviceName);
            entry.platformVersion = version;
            PrintLine(("  " + entry.deviceName).c_str());
            // The pointer of such a device stays null. OpenCL skips null pointers when it copies
            // binaries, and the loop at the end uses the null to leave the entry out.
            if (sizes[d] == 0) {
                PrintLine("  THE DEVICE IS IGNORED");
                continue;
            }
            entry.payload.resize(sizes[d]);
            // The driver writes through this pointer later, so the payload must not be resized
            // before the binaries are fetched.
            binaries[d] = entry.payload.data();
        }
        if (failed) break;
        // The size passed is that of the pointer array; the binaries go straight into the
        // payloads, whose lengths came from the size query.
        err = clGetProgramInfo(program, CL_PROGRAM_BINARIES, deviceCount * sizeof(unsigned char*), binaries.data(),
                               nullptr);
        if (err != CL_SUCCESS) {
            ReportClError("Error: clGetProgramInfo\n", err, __LINE__, kSource);
            break;
        }
        for (cl_uint d = 0; d < deviceCount; ++d) {
            if (binaries[d] == nullptr) continue;
            found[d].size = static_cast<uint32_t>(found[d].payload.size());
            entries.push_back(std::move(found[d]));
        }
        Progress(__LINE__);
        result = 0;
    } while (false);

    // The program goes before the context it was created in; it is null when its creation failed.
    if (program != nullptr) clReleaseProgram(program);
    clReleaseContext(context);
    return result;
}

}  // namespace

// Stores the count as an angle in degrees: 30 gives the pair 0.5 and about 0.866.
void EncodeEntryCount(int count, float& s, float& c) {
    s = static_cast<float>(std::sin(count * kDegree));
    c = static_cast<float>(std::cos(count * kDegree));
}

int DecodeEntryCount(float s, float c) {
    const double sd = s, cd = c;
    // A true pair lies on the unit circle, so its squares add up to 1; two zeros fail here. The
    // negated comparison also refuses NaN, for which every comparison is false.
    if (!(std::fabs(1.0 - (sd * sd + cd * cd)) <= 0.0001)) return 0;
    const float a = static_cast<float>(std::asin(sd) / kDegree);
    const float b = static_cast<float>(std::acos(cd) / kDegree);
    // Both angles agree only from 0 to 90 degrees, which is where the limit of 90 entries comes
    // from: a count of 100 would give 80 from the sine and 100 from the cosine, and reads as 0.
    if (!(std::fabs(a - b) <= 0.0001f)) return 0;
    // The conversion cuts off the fraction, so 0.1 is added first: an angle that comes out as
    // 29.99999 still gives 30.
    return static_cast<int>(a + 0.1f);
}

// The three numbers take bytes 0 to 11 and the texts start at 12, 268 and 524; 12 + 3 * 256 makes
// the 780 bytes of an entry.
void EncodeEntryHeader(const CacheEntry& entry, unsigned char* bytes) {
    PutU32(bytes, entry.offset);
    PutU32(bytes + 4, entry.size);
    PutU32(bytes + 8, entry.deviceType);
    PutText(bytes + 12, entry.platformName);
    PutText(bytes + 12 + kCacheTextBytes, entry.deviceName);
    PutText(bytes + 12 + 2 * kCacheTextBytes, entry.platformVersion);
}

// Leaves the payload empty; it is read separately by offset and size.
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

// Overwrites offset and size in the caller's entries, even when it then refuses to write. An empty
// list gives a file of the 8-byte header alone, which reads as a cache without entries.
int WriteCacheFile(const char* path, std::vector<CacheEntry>& entries) {
    const size_t count = entries.size();
    if (count > static_cast<size_t>(kCacheMaxEntries)) {
        // The entry count cannot be stored beyond 90; a file with more would read as empty.
        PrintFormat("Error: %zu binaries do not fit the cache (at most %d); no file written\n", count,
                    kCacheMaxEntries);
        return 1;
    }
    // The first payload follows the headers directly: with two entries it starts at 1568. The sum
    // is kept in 64 bits so that the limit below can be tested.
    uint64_t offset = kCacheHeaderBytes + kCacheEntryBytes * count;
    for (CacheEntry& entry : entries) {
        entry.offset = static_cast<uint32_t>(offset);
        entry.size = static_cast<uint32_t>(entry.payload.size());
        offset += entry.payload.size();
    }
    // By now offset is the length of the whole file. An offset cut to 32 bits in the loop above
    // never reaches the disk, because this test comes before the file is opened.
    if (offset > 0xffffffffu) {
        PrintLine("Error: the binaries exceed the 4 GiB the cache can address; no file written");
        return 1;
    }
    // Written beside the old file and renamed over it only when complete: a reader (InitCL in
    // another process) sees the old cache or the new one, and a failed build (a full disk)
    // leaves the old file, which may be the encrypted container of the same name, as it was.
    CAtomicFile file(path);
    if (!file.Open()) {
        PrintLine((std::string("could not open output file ") + path + " (" + file.Problem() + ")").c_str());
        return 1;
    }
    unsigned char header[kCacheHeaderBytes];
    float s, c;
    EncodeEntryCount(static_cast<int>(count), s, c);
    PutF32(header, s);
    PutF32(header + 4, c);
    bool ok = file.Write(header, sizeof(header));
    for (const CacheEntry& entry : entries) {
        unsigned char bytes[kCacheEntryBytes];
        EncodeEntryHeader(entry, bytes);
        ok = ok && file.Write(bytes, sizeof(bytes));
    }
    // The same order as the headers and no padding, since the readers refuse a table whose
    // payloads do not follow each other exactly.
    for (const CacheEntry& entry : entries) ok = ok && file.Write(entry.payload.data(), entry.payload.size());
    // Commit stands first so that it runs even after a failed write; with ok in front it would be
    // skipped.
    ok = file.Commit() && ok;
    if (!ok) {
        PrintLine((std::string("could not write output file ") + path + " (" + file.Problem() + "); the old file is kept")
                      .c_str());
        return 1;
    }
    return 0;
}

// Takes the first match and does not compare the device type. When nothing matches, binary keeps
// what the caller had in it.
bool LoadProgramBinary(const std::string& platformName, const std::string& platformVersion,
                       const std::string& deviceName, std::vector<unsigned char>& binary) {
    CacheTable table = OpenCache(KernelFileDirectory() + kProgramBinaryName);
    if (!table.file) return false;
    for (const CacheEntry& entry : table.entries) {
        if (!Occurs(entry.platformName, platformName) || !Occurs(entry.deviceName, deviceName) ||
            !Occurs(entry.platformVersion, platformVersion))
            continue;
        // A match without a payload ends the search; later entries that would match too are not
        // tried.
        if (entry.size == 0) return false;
        // The table check has placed the payload inside the file.
        if (std::fseek(table.file.get(), static_cast<long>(entry.offset), SEEK_SET) != 0) return false;
        binary.resize(entry.size);
        if (std::fread(binary.data(), 1, entry.size, table.file.get()) != entry.size) {
            // After a short read the caller gets an empty vector and not part of a binary.
            binary.clear();
            return false;
        }
        return true;
    }
    return false;
}

int BuildProgramCache(const char* sourceText) {
    cl_uint platformCount = 0;
    // The first call asks only for the number of platforms, the second below fetches the handles.
    cl_int err = clGetPlatformIDs(0, nullptr, &platformCount);
    if (err != CL_SUCCESS) {
        PrintFormat("Error: clGetPlatformIDs %d\n", static_cast<int>(err));
        return 1;
    }
    if (platformCount == 0) {
        PrintLine("No OpenCL platform found!");
        PrintLine("");
        return 1;
    }
    PrintFormat("%u OpenCL platforms found!\n\n", platformCount);
    // The array below has ten places; further platforms are counted in the message above but not
    // compiled.
    if (platformCount > 10) platformCount = 10;
    cl_platform_id platforms[10];
    err = clGetPlatformIDs(platformCount, platforms, nullptr);
    if (err != CL_SUCCESS) {
        PrintFormat("Error %d at line %d\n", static_cast<int>(err), __LINE__);
        return 1;
    }
    std::vector<CacheEntry> entries;
    for (cl_uint p = 0; p < platformCount; ++p) {
        // Entries of the platforms before a failing one are still written.
        if (CompileForPlatform(platforms[p], sourceText, entries) != 0) break;
    }
    Progress(__LINE__);
    // The result is that of the write alone; a platform that failed to compile shows only in the
    // printed messages.
    const int result = WriteCacheFile(kProgramBinaryName, entries);
    Progress(__LINE__);
    return result;
}

int ListCache() {
    const CacheTable table = OpenCache(kProgramBinaryName);
    // A file too short for the header counts as a failure, while a cache without entries prints
    // one line of dashes and returns 0.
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

// Matches platform, device and type, and copies the platform version of the first such entry. It
// returns 0 only when the text was copied.
int FindCacheVersion(const std::string& platformName, const std::string& deviceName, cl_device_type deviceType,
                     size_t bufferSize, char* buffer, size_t* needed) {
    const CacheTable table = OpenCache(kProgramBinaryName);
    if (!table.file || table.damaged) return 1;
    const uint32_t type = static_cast<uint32_t>(deviceType & 0xffffffffu);
    for (const CacheEntry& entry : table.entries) {
        if (!Occurs(entry.platformName, platformName) || !Occurs(entry.deviceName, deviceName) ||
            entry.deviceType != type)
            continue;
        const size_t size = entry.platformVersion.size() + 1;
        // Set before the buffer is tested, so a caller can pass a null buffer to learn the size,
        // NUL included; that call still returns 1. Without a match *needed is not written.
        if (needed != nullptr) *needed = size;
        if (buffer == nullptr || size > bufferSize) return 1;
        std::memcpy(buffer, entry.platformVersion.c_str(), size);
        return 0;
    }
    return 1;
}
