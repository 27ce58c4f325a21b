// Report tests of the operations.
#include "FaultCases.h"

#include <CL/cl.h>

#include <regex>

#include "ClFault.h"
#include "TestSupport.h"

namespace testsupport {

// Runs the same call twice: first with the k-th call of one OpenCL function armed to fail, then
// with the injector reset. Matching the whole captured output rejects an extra report as well as a
// missing one.
void ExpectReportThenRecovery(const FaultCase& f, const std::function<int()>& call) {
    clfault::Reset();
    clfault::Arm(f.function, f.k, CL_OUT_OF_RESOURCES);
    int result = 0;
    const std::string out = Captured([&] { result = call(); });
    EXPECT_EQ(result, 1) << f.label;
    EXPECT_TRUE(std::regex_match(out, ReportRegex(f.message, "OUT_OF_RESOURCES (-5)", f.sourceName)))
        << f.label << ":\n" << out;
    clfault::Reset();
    EXPECT_EQ(call(), 0) << f.label << ": the next call must rebuild and succeed";
}

}  // namespace testsupport
