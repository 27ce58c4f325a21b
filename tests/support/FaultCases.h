// Tables of OpenCL faults for the report tests of the operations: which call of which OpenCL
// function fails, and the report the operation must then print.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct FaultCase {
    const char* label;
    const char* function;  // the OpenCL function whose k-th call fails with CL_OUT_OF_RESOURCES
    int k;
    const char* message;     // the report's message
    const char* sourceName;  // the report's source name
};

inline std::string FaultCaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.label; }

// Arms the fault and runs `call`: it must return 1 and print exactly that one report.  Then,
// without faults, the same call must succeed: the context and the object stay usable.
void ExpectReportThenRecovery(const FaultCase& fault, const std::function<int()>& call);

// An operation whose device objects are released in a fixed order when it rebuilds them.
struct ReleaseCase {
    std::vector<std::string> names;  // the objects in release order, as their reports name them
    const char* sourceName;          // the source name of those reports
    std::function<int()> build;      // a call that builds the device objects
    std::function<int()> rebuild;    // a call that releases all of them and builds them again
    std::function<void()> destroy;   // destroys the operation object as the context's teardown does
};

// For each k: destroy, build, rebuild with the k-th clReleaseMemObject failing, destroy.  The
// rebuild must print exactly the report of the k-th object and still succeed; and every buffer or
// image created (clCreateBuffer, clCreateImage) must meet one release, so that a failed release
// leaks nothing else.
void ExpectReleaseReportsCarryOn(const ReleaseCase& c);

}  // namespace testsupport
