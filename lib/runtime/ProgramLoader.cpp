// Creation and build of the kernel program at InitCL.
#include "ProgramLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BinaryCache.h"
#include "ClStatus.h"
#include "MyGpu.h"
#include "RegularFile.h"

namespace korvex {

namespace {

// CreateAndBuildProgram gives the context its built kernel program, from the source file when that
// opens and from the cached binary otherwise. Both routes leave the handle in gpu.program, where
// the build, the log query and the kernel count pick it up. The context and the device info must
// be filled in before the call. A program whose build fails stays in gpu.program, to be released
// with the context.
constexpr const char* kSource = "korvexct_setup";

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as absent.
bool IsRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The folder of the shared object this code was loaded from, with a trailing '/'; empty when
// it cannot be told.  An installed library keeps its kernel program beside itself.
std::string LibraryDirectory() {
    Dl_info info;
    // The function passes its own address, so the lookup finds the object holding this code
    // whatever that object is called.
    if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}


// Seeking to the end gives the length. The buffer gets one extra NUL, so text.size() - 1 is the
// file's length and data() is valid even for an empty file.
bool ReadWholeFile(std::FILE* file, std::vector<char>& text) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    text.assign(static_cast<size_t>(length) + 1, '\0');
    return std::fread(text.data(), 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}

int CreateFromSource(MyGpu& gpu, std::FILE* file) {
    PrintLine("Using ProgramSource");
    std::vector<char> text;
    const bool read = ReadWholeFile(file, text);
    // Closed before the result is looked at, so both outcomes release it; the caller must not use
    // the file afterwards.
    std::fclose(file);
    if (!read) {
        ReportShort("Error: Reading the program source failed. ", __LINE__, kSource);
        return 1;
    }
    const char* source = text.data();
    // The length passed to OpenCL leaves out the added NUL.
    const size_t length = text.size() - 1;
    cl_int err = CL_SUCCESS;
    gpu.program = clCreateProgramWithSource(gpu.context, 1, &source, &length, &err);
    if (err != CL_SUCCESS) {
        gpu.program = nullptr;
        ReportClError("Error: Loading Source into cl_program (clCreateProgramWithSource)\n", err, __LINE__, kSource);
        return 1;
    }
    return 0;
}

int CreateFromBinary(MyGpu& gpu) {
    DeviceInfo& info = gpu.deviceInfo;
    cl_device_type type = 0;
    cl_int err = clGetDeviceInfo(info.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Getting Device Type. (clGetDeviceInfo)\n", err, __LINE__, kSource);
        return 1;
    }
    std::vector<unsigned char> binary;
    if (!LoadProgramBinary(info.platformName, info.platformVersion, info.deviceName, binary)) {
        ReportShort("No suitable Binaries found. Aborting...", __LINE__, kSource);
        return 1;
    }
    const unsigned char* bytes = binary.data();
    const size_t size = binary.size();
    cl_int binaryStatus = CL_SUCCESS;
    gpu.program = clCreateProgramWithBinary(gpu.context, 1, &info.device, &size, &bytes, &binaryStatus, &err);
    if (err != CL_SUCCESS) {
        gpu.program = nullptr;
        ReportClError("Error: Loading Binary into cl_program (clCreateProgramWithBinary)\n", err, __LINE__, kSource);
        return 1;
    }
    return 0;
}

}  // namespace


// The result is either empty, meaning the current directory, or ends in '/', so a file name can be
// appended directly. A variable that is set but empty also means the current directory, without a
// look at the library's folder.
std::string KernelFileDirectory() {
    const char* value = std::getenv("KORVEXFILES1");
    if (value == nullptr) {
        // Unset: the current directory, unless it holds neither kernel file and the library's own
        // folder does.
        if (IsRegularFile(kProgramSourceName) || IsRegularFile(kProgramBinaryName)) return std::string();
        const std::string beside = LibraryDirectory();
        if (!beside.empty() &&
            (IsRegularFile(beside + kProgramSourceName) || IsRegularFile(beside + kProgramBinaryName)))
            return beside;
        return std::string();
    }
    std::string dir(value);
    // Each quote is removed on its own, then the end is made a single '/': "/opt/k" in quotes
    // becomes /opt/k/, and a closing backslash is replaced rather than followed by a slash.
    if (!dir.empty() && dir.front() == '"') dir.erase(0, 1);
    if (!dir.empty() && dir.back() == '"') dir.pop_back();
    if (!dir.empty()) {
        if (dir.back() == '\\' || dir.back() == '/')
            dir.back() = '/';
        else
            dir.push_back('/');
    }
    return dir;
}

std::string BuildOptions(const std::string& platformName) {
    std::string options = "-cl-single-precision-constant -cl-denorms-are-zero";
    // Only the first letter counts, and its case matters: "NVIDIA CUDA" adds -D__V_NVIDIA__, while
    // an empty or other name keeps just the two common options.
    const char first = platformName.empty() ? '\0' : platformName[0];
    if (first == 'A')
        options += " -D__V_AMD__ -fno-bin-source -fno-bin-llvmir -fno-bin-amdil";
    else if (first == 'I')
        options += " -D__V_INTEL__";
    else if (first == 'N')
        options += " -D__V_NVIDIA__";
    return options;
}

// False means that a query failed and was reported. True with hasLog false means that there is
// nothing worth printing, and log is then empty.
bool ReadBuildLog(cl_program program, cl_device_id device, const char* sourceName, bool& hasLog, std::string& log) {
    cl_build_status status = CL_BUILD_NONE;
    cl_int err = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_STATUS, sizeof(status), &status, nullptr);
    size_t size = 0;
    if (err == CL_SUCCESS) err = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetProgramBuildInfo\n", err, __LINE__, sourceName);
        return false;
    }
    log.clear();
    // The size includes the terminating NUL, so an empty log has size 1 and one holding a lone
    // newline has size 2; text of fewer than three characters counts as no log.
    hasLog = size >= 4;
    if (!hasLog) return true;
    std::vector<char> text(size + 1, '\0');
    err = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text.data(), nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetProgramBuildInfo\n", err, __LINE__, sourceName);
        return false;
    }
    log = text.data();
    return true;
}

int CreateAndBuildProgram(MyGpu& gpu) {
    const std::string path = KernelFileDirectory() + kProgramSourceName;
    // Only a regular file is read: a directory would mislead the reader and a FIFO block it.
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    std::FILE* source = OpenRegularFile(path, kind, length);
    // Checked before the choice below, so that a directory under the source name ends the call
    // instead of leading on to the cached binary.
    if (kind == FileKind::NotRegular) return Refuse("the kernel program %s is not a regular file", path.c_str());
    // Once the source file has opened, a failure to read or load it is final; the binary is not
    // tried in its place.
    const int created = (source != nullptr) ? CreateFromSource(gpu, source) : CreateFromBinary(gpu);
    if (created != 0) return 1;

    const std::string options = BuildOptions(gpu.deviceInfo.platformName);
    // A program made from a binary has to be built too. With no callback the call returns only
    // when the build has finished, so the status and log can be read right after it.
    cl_int err = clBuildProgram(gpu.program, 1, &gpu.deviceInfo.device, options.c_str(), nullptr, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Building Program (clBuildProgram)\n", err, __LINE__, kSource);
        // Without the compiler's own words a failed build cannot be mended: name the device and
        // the options and give the whole log.
        std::string log;
        bool hasLog = false;
        if (ReadBuildLog(gpu.program, gpu.deviceInfo.device, kSource, hasLog, log) && hasLog) {
            PrintFormat("Device: %s\nOptions: %s\n%s\n", gpu.deviceInfo.deviceName.c_str(), options.c_str(),
                        log.c_str());
        }
        return 1;
    }
    std::string log;
    bool hasLog = false;
    // A successful build may still carry warnings, which are printed below. If the log cannot be
    // queried, the whole call fails although the program was built.
    if (!ReadBuildLog(gpu.program, gpu.deviceInfo.device, kSource, hasLog, log)) return 1;
    if (hasLog) {
        PrintLine("clGetProgramBuildInfo returned: ");
        PrintLine(log.c_str());
    }
    // An empty or truncated program builds, but no operation could run on it.
    cl_uint kernels = 0;
    // With no output array the call only counts the kernels. The program is refused only on a
    // definite count of zero; an error from the count itself does not fail the call.
    if (clCreateKernelsInProgram(gpu.program, 0, nullptr, &kernels) == CL_SUCCESS && kernels == 0)
        return Refuse("the kernel program defines no kernels");
    return 0;
}

}  // namespace korvex
