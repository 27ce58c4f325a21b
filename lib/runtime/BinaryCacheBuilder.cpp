// The builder of the binary cache (the maintenance mode): the source compiled on every platform
// of the machine, and the cache file written from the binaries.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "BinaryCache.h"
#include "ClStatus.h"
#include "ProgramLoader.h"

namespace korvex {

namespace {

constexpr const char* kSource = "korvexct_OclBin";

void Progress(int line) { ReportShort("", line, kSource); }

std::string DeviceNameWithoutBlanks(const char* name) {
    while (*name == ' ') ++name;
    return name;
}

// The context of one platform and the program built in it, released together (the program first).
struct PlatformBuild {
    cl_context context = nullptr;
    cl_program program = nullptr;

    PlatformBuild() = default;
    PlatformBuild(const PlatformBuild&) = delete;
    PlatformBuild& operator=(const PlatformBuild&) = delete;
    ~PlatformBuild() {
        if (program != nullptr) clReleaseProgram(program);
        if (context != nullptr) clReleaseContext(context);
    }
};

// The texts an entry of the platform carries.
struct PlatformTexts {
    char name[kCacheTextBytes] = {};
    char version[kCacheTextBytes] = {};
};

bool CreatePlatformContext(cl_platform_id platform, PlatformBuild& build) {
    cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContextFromType(properties, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Creating Context. (clCreateContextFromType)\n", err, __LINE__, kSource);
        return false;
    }
    build.context = context;
    return true;
}

bool ReadPlatformTexts(cl_platform_id platform, PlatformTexts& texts) {
    cl_int err = clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(texts.name) - 1, texts.name, nullptr);
    if (err == CL_SUCCESS)
        err = clGetPlatformInfo(platform, CL_PLATFORM_VERSION, sizeof(texts.version) - 1, texts.version, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: (clGetPlatformInfo)\n", err, __LINE__, kSource);
        return false;
    }
    return true;
}

bool CreateProgram(PlatformBuild& build, const char* sourceText) {
    const size_t length = std::strlen(sourceText);
    cl_int err = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(build.context, 1, &sourceText, &length, &err);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Loading Source into cl_program (clCreateProgramWithSource)\n", err, __LINE__, kSource);
        return false;
    }
    build.program = program;
    return true;
}

// The devices a program was built for (count, then list); the OpenCL status of the first failure.
cl_int ReadProgramDevices(cl_program program, std::vector<cl_device_id>& devices) {
    cl_uint count = 0;
    devices.clear();
    cl_int err = clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
    if (err != CL_SUCCESS) return err;
    devices.assign(count, nullptr);
    return clGetProgramInfo(program, CL_PROGRAM_DEVICES, count * sizeof(cl_device_id), devices.data(), nullptr);
}

// Prints the build log of every device of the program that has one; false after a report.
bool PrintBuildLogs(cl_program program) {
    std::vector<cl_device_id> devices;
    const cl_int err = ReadProgramDevices(program, devices);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetProgramInfo\n", err, __LINE__, kSource);
        return false;
    }
    for (cl_device_id device : devices) {
        std::string log;
        bool hasLog = false;
        if (!ReadBuildLog(program, device, kSource, hasLog, log)) return false;
        if (!hasLog) continue;
        char deviceName[kCacheTextBytes] = {};
        clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(deviceName) - 1, deviceName, nullptr);
        PrintLine(("For device                     : " + DeviceNameWithoutBlanks(deviceName)).c_str());
        PrintLine(" clGetProgramBuildInfo returned: ");
        PrintLine(log.c_str());
    }
    return true;
}

// Fills an entry of the device (texts and type) and prints its name; false after a report.
bool DescribeDevice(cl_device_id device, const PlatformTexts& texts, CacheEntry& entry) {
    cl_device_type type = 0;
    char deviceName[kCacheTextBytes] = {};
    cl_int err = clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
    if (err == CL_SUCCESS) err = clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(deviceName) - 1, deviceName, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetDeviceInfo\n", err, __LINE__, kSource);
        return false;
    }
    entry.deviceType = static_cast<uint32_t>(type & 0xffffffffu);
    entry.platformName = texts.name;
    entry.deviceName = DeviceNameWithoutBlanks(deviceName);
    entry.platformVersion = texts.version;
    PrintLine(("  " + entry.deviceName).c_str());
    return true;
}

// Appends an entry for every device of the program with a binary (a device without one is
// ignored); false after a report, and then nothing is appended.
bool CollectBinaries(cl_program program, const PlatformTexts& texts, std::vector<CacheEntry>& entries) {
    // The program's devices are read again for the binaries, which follow the program's own
    // device order.
    std::vector<cl_device_id> devices;
    cl_int err = ReadProgramDevices(program, devices);
    const cl_uint deviceCount = static_cast<cl_uint>(devices.size());
    std::vector<size_t> sizes(deviceCount, 0);
    if (err == CL_SUCCESS)
        err = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, deviceCount * sizeof(size_t), sizes.data(), nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetProgramInfo\n", err, __LINE__, kSource);
        return false;
    }
    PrintLine("Devices  : ");
    std::vector<CacheEntry> found(deviceCount);
    std::vector<unsigned char*> binaries(deviceCount, nullptr);
    for (cl_uint d = 0; d < deviceCount; ++d) {
        if (!DescribeDevice(devices[d], texts, found[d])) return false;
        if (sizes[d] == 0) {
            PrintLine("  THE DEVICE IS IGNORED");
            continue;
        }
        found[d].payload.resize(sizes[d]);
        binaries[d] = found[d].payload.data();
    }
    err = clGetProgramInfo(program, CL_PROGRAM_BINARIES, deviceCount * sizeof(unsigned char*), binaries.data(),
                           nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetProgramInfo\n", err, __LINE__, kSource);
        return false;
    }
    for (cl_uint d = 0; d < deviceCount; ++d) {
        if (binaries[d] == nullptr) continue;
        found[d].size = static_cast<uint32_t>(found[d].payload.size());
        entries.push_back(std::move(found[d]));
    }
    return true;
}

// Compiles the source for every device of one platform and appends the binaries; 1 on failure.
int CompileForPlatform(cl_platform_id platform, const char* sourceText, std::vector<CacheEntry>& entries) {
    PlatformBuild build;
    if (!CreatePlatformContext(platform, build)) return 1;
    PlatformTexts texts;
    if (!ReadPlatformTexts(platform, texts)) return 1;
    PrintLine(std::string(36, '-').c_str());
    PrintLine((std::string("Platform : ") + texts.name).c_str());
    PrintLine((std::string("Version  : ") + texts.version).c_str());

    if (!CreateProgram(build, sourceText)) return 1;
    const std::string options = BuildOptions(texts.name);
    // A failed build still yields the logs, and the devices without a binary are listed below.
    clBuildProgram(build.program, 0, nullptr, options.c_str(), nullptr, nullptr);
    Progress(__LINE__);
    if (!PrintBuildLogs(build.program)) return 1;
    if (!CollectBinaries(build.program, texts, entries)) return 1;
    Progress(__LINE__);
    return 0;
}

}  // namespace

int WriteCacheFile(const char* path, std::vector<CacheEntry>& entries) {
    const size_t count = entries.size();
    if (count > static_cast<size_t>(kCacheMaxEntries)) {
        // The entry count cannot be stored beyond 90; a file with more would read as empty.
        PrintFormat("Error: %zu binaries do not fit the cache (at most %d); no file written\n", count,
                    kCacheMaxEntries);
        return 1;
    }
    uint64_t offset = kCacheHeaderBytes + kCacheEntryBytes * count;
    for (CacheEntry& entry : entries) {
        entry.offset = static_cast<uint32_t>(offset);
        entry.size = static_cast<uint32_t>(entry.payload.size());
        offset += entry.payload.size();
    }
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
    EncodeCacheHeader(static_cast<int>(count), header);
    bool ok = file.Write(header, sizeof(header));
    for (const CacheEntry& entry : entries) {
        unsigned char bytes[kCacheEntryBytes];
        EncodeEntryHeader(entry, bytes);
        ok = ok && file.Write(bytes, sizeof(bytes));
    }
    for (const CacheEntry& entry : entries) ok = ok && file.Write(entry.payload.data(), entry.payload.size());
    ok = file.Commit() && ok;
    if (!ok) {
        PrintLine((std::string("could not write output file ") + path + " (" + file.Problem() + "); the old file is kept")
                      .c_str());
        return 1;
    }
    return 0;
}

int BuildProgramCache(const char* sourceText) {
    cl_uint platformCount = 0;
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
    const int result = WriteCacheFile(kProgramBinaryName, entries);
    Progress(__LINE__);
    return result;
}

}  // namespace korvex
