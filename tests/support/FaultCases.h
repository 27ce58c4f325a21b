// Tables of OpenCL faults for the report tests of the operations: which call of which OpenCL
// function fails, and the report the operation must then print.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

}  // namespace testsupport
