// The kernel program: where its files are, the fixed build options, and its creation and
// build at InitCL from the source file or, without one, from the binary cache.
#pragma once

#include <CL/cl.h>

#include <string>

namespace korvex {

struct MyGpu;

constexpr const char* kProgramSourceName = "korvexct.cl";
constexpr const char* kProgramBinaryName = "korvexctcl.bin";

// The kernel-file directory from "KORVEXFILES1" with '/' as the separator.  Unset, it is the
// current directory ("") or, when that holds neither kernel file, the folder of the library
// itself, so that a program linked against an installed library runs with nothing set.
std::string KernelFileDirectory();

// "-cl-single-precision-constant -cl-denorms-are-zero" plus the vendor suffix chosen by the
// first character of the platform name.
std::string BuildOptions(const std::string& platformName);

// The build log of one device of a program; false when a query fails (after its report, which
// names sourceName).  A log of fewer than 4 bytes (empty, or a few bytes of white space) counts
// as none: hasLog false and log empty.
bool ReadBuildLog(cl_program program, cl_device_id device, const char* sourceName, bool& hasLog, std::string& log);

// Creates gpu.program for gpu.deviceInfo.device and builds it; 1 after a report.
int CreateAndBuildProgram(MyGpu& gpu);

}  // namespace korvex
