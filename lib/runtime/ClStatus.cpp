// The OpenCL 1.2 status table (59 codes) and the report writers.
#include "ClStatus.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "ReportSink.h"
#include "korvexctcl.h"

namespace korvex {

namespace {

// Turns OpenCL status codes into names and writes the library's messages. The public writers
// differ only in their format, prefix, suffix and stream, and all end in WriteReport, either
// directly with their own argument list or through Write. WriteReport holds the reporting lock
// while it picks between the sink and the standard streams and writes the text. The name lookup
// takes no lock, as it only reads a constant table.
struct StatusName {
    const char* name;
    int code;
};

// Exactly the status codes of OpenCL 1.2; codes -20 ... -29 have no name.
constexpr StatusName kStatusTable[] = {
    {"CL_SUCCESS", 0},
    {"CL_DEVICE_NOT_FOUND", -1},
    {"CL_DEVICE_NOT_AVAILABLE", -2},
    {"CL_COMPILER_NOT_AVAILABLE", -3},
    {"CL_MEM_OBJECT_ALLOCATION_FAILURE", -4},
    {"CL_OUT_OF_RESOURCES", -5},
    {"CL_OUT_OF_HOST_MEMORY", -6},
    {"CL_PROFILING_INFO_NOT_AVAILABLE", -7},
    {"CL_MEM_COPY_OVERLAP", -8},
    {"CL_IMAGE_FORMAT_MISMATCH", -9},
    {"CL_IMAGE_FORMAT_NOT_SUPPORTED", -10},
    {"CL_BUILD_PROGRAM_FAILURE", -11},
    {"CL_MAP_FAILURE", -12},
    {"CL_MISALIGNED_SUB_BUFFER_OFFSET", -13},
    {"CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST", -14},
    {"CL_COMPILE_PROGRAM_FAILURE", -15},
    {"CL_LINKER_NOT_AVAILABLE", -16},
    {"CL_LINK_PROGRAM_FAILURE", -17},
    {"CL_DEVICE_PARTITION_FAILED", -18},
    {"CL_KERNEL_ARG_INFO_NOT_AVAILABLE", -19},
    {"CL_INVALID_VALUE", -30},
    {"CL_INVALID_DEVICE_TYPE", -31},
    {"CL_INVALID_PLATFORM", -32},
    {"CL_INVALID_DEVICE", -33},
    {"CL_INVALID_CONTEXT", -34},
    {"CL_INVALID_QUEUE_PROPERTIES", -35},
    {"CL_INVALID_COMMAND_QUEUE", -36},
    {"CL_INVALID_HOST_PTR", -37},
    {"CL_INVALID_MEM_OBJECT", -38},
    {"CL_INVALID_IMAGE_FORMAT_DESCRIPTOR", -39},
    {"CL_INVALID_IMAGE_SIZE", -40},
    {"CL_INVALID_SAMPLER", -41},
    {"CL_INVALID_BINARY", -42},
    {"CL_INVALID_BUILD_OPTIONS", -43},
    {"CL_INVALID_PROGRAM", -44},
    {"CL_INVALID_PROGRAM_EXECUTABLE", -45},
    {"CL_INVALID_KERNEL_NAME", -46},
    {"CL_INVALID_KERNEL_DEFINITION", -47},
    {"CL_INVALID_KERNEL", -48},
    {"CL_INVALID_ARG_INDEX", -49},
    {"CL_INVALID_ARG_VALUE", -50},
    {"CL_INVALID_ARG_SIZE", -51},
    {"CL_INVALID_KERNEL_ARGS", -52},
    {"CL_INVALID_WORK_DIMENSION", -53},
    {"CL_INVALID_WORK_GROUP_SIZE", -54},
    {"CL_INVALID_WORK_ITEM_SIZE", -55},
    {"CL_INVALID_GLOBAL_OFFSET", -56},
    {"CL_INVALID_EVENT_WAIT_LIST", -57},
    {"CL_INVALID_EVENT", -58},
    {"CL_INVALID_OPERATION", -59},
    {"CL_INVALID_GL_OBJECT", -60},
    {"CL_INVALID_BUFFER_SIZE", -61},
    {"CL_INVALID_MIP_LEVEL", -62},
    {"CL_INVALID_GLOBAL_WORK_SIZE", -63},
    {"CL_INVALID_PROPERTY", -64},
    {"CL_INVALID_IMAGE_DESCRIPTOR", -65},
    {"CL_INVALID_COMPILER_OPTIONS", -66},
    {"CL_INVALID_LINKER_OPTIONS", -67},
    {"CL_INVALID_DEVICE_PARTITION_COUNT", -68},
};
// Codes 0 to -19 give 20 rows and -30 to -68 give 39. The check stops the build when a row is lost
// or added, but does not notice a wrong code.
static_assert(sizeof(kStatusTable) / sizeof(kStatusTable[0]) == 59, "OpenCL 1.2 has 59 status codes");

}  // namespace

// Returns a pointer into a string literal, so it stays valid and must not be freed. Status -5
// gives "OUT_OF_RESOURCES", while -25 is not in the table and gives the fallback text.
const char* ClStatusName(int status) {
    for (const StatusName& entry : kStatusTable) {
        if (entry.code == status) return entry.name + 3;  // without "CL_"
    }
    return "***UKNOWN STATUS VALUE***";
}

namespace {

// Every report: to the sink when one is set, else to standard output (or standard error, after
// what standard output holds), flushed, as prefix, formatted text and suffix.
void WriteReport(bool toStandardError, const char* prefix, const char* suffix, const char* format,
                 va_list arguments) {
    // The mutex is recursive, so a thread that already holds it can report again without blocking
    // itself. It is taken before the sink is tested, so the test and the output fall under one
    // lock.
    std::lock_guard<std::recursive_mutex> lock(ReportMutex());
    if (ReportSinkSet()) {
        // An argument list can be walked only once, so the sink path returns here instead of going
        // on to vfprintf.
        SendToReportSink(prefix, format, arguments, suffix);
        return;
    }
    std::FILE* stream = stdout;
    if (toStandardError) {
        std::fflush(stdout);
        stream = stderr;
    }
    // The prefix and suffix may be null, which fputs does not accept.
    if (prefix != nullptr) std::fputs(prefix, stream);
    std::vfprintf(stream, format, arguments);
    if (suffix != nullptr) std::fputs(suffix, stream);
    std::fflush(stream);
}

// The attribute lets the compiler check the arguments against the format, which is parameter 4
// with its values from 5 on.
__attribute__((format(printf, 4, 5))) void Write(bool toStandardError, const char* prefix, const char* suffix,
                                                 const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteReport(toStandardError, prefix, suffix, format, arguments);
    va_end(arguments);
}

}  // namespace

// The message is printed through %s, so a percent sign in it is harmless. Nothing is put between
// it and the bracket: a message ending in a line break moves the status to the next line.
void ReportClError(const char* message, cl_int status, int line, const char* sourceName) {
    Write(false, nullptr, nullptr, "%s(%s (%d) ) in line %d in file %s\n", message, ClStatusName(status),
          static_cast<int>(status), line, sourceName);
}

// The message must bring its own closing space or line break, since "in line" follows it directly.
void ReportShort(const char* message, int line, const char* sourceName) {
    Write(false, nullptr, nullptr, "%sin line %d in file %s\n", message, line, sourceName);
}

void PrintLine(const char* text) { Write(false, nullptr, nullptr, "%s\n", text); }

void PrintText(const char* text) { Write(false, nullptr, nullptr, "%s", text); }

// The text itself is the format here, so text that may contain percent signs belongs in PrintText.
void PrintFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteReport(false, nullptr, nullptr, format, arguments);
    va_end(arguments);
}

// The suffix supplies the line break, so the format should not end in one.
int Refuse(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteReport(false, "Error: ", "\n", format, arguments);
    va_end(arguments);
    return 1;
}

void PrintErrorLine(const char* text) { Write(true, nullptr, nullptr, "%s\n", text); }

}  // namespace korvex

// C linkage keeps the exported name unmangled, so C callers can link to it.
extern "C" KORVEX_API const char* clErrorMessage(int status) {
    return korvex::ClStatusName(status);
}
