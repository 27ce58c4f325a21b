// Report tests of the operations.
#include "FaultCases.h"

#include <CL/cl.h>

#include <regex>

#include "ClFault.h"
#include "TestSupport.h"

namespace testsupport {

// The call's printed text is matched as a whole, so a second report or stray output fails the test
// as surely as a missing one.
void ExpectReportThenRecovery(const FaultCase& f, const std::function<int()>& call) {
    clfault::Reset();
    clfault::Arm(f.function, f.k, CL_OUT_OF_RESOURCES);
    int result = 0;
    const std::string out = Captured([&] { result = call(); });
    EXPECT_EQ(result, 1) << f.label;
    EXPECT_TRUE(std::regex_match(out, ReportRegex(f.message, "OUT_OF_RESOURCES (-5)", f.sourceName)))
        << f.label << ":\n" << out;
    clfault::Reset();
    // This second run happens with nothing armed and outside the capture; returning 0 shows that
    // the failed run left no state that blocks a retry.
    EXPECT_EQ(call(), 0) << f.label << ": the next call must rebuild and succeed";
}

void ExpectReleaseReportsCarryOn(const ReleaseCase& c) {
    // k counts from one and names from zero: with k = 2 the second release fails and the report
    // must carry names[1].
    for (size_t k = 1; k <= c.names.size(); ++k) {
        const std::string label = c.names[k - 1];
        // Starting from a destroyed object makes build create everything anew in each round.
        c.destroy();
        clfault::Reset();
        ASSERT_EQ(c.build(), 0) << label;
        // Armed only after build, so the fault meets the releases of the rebuild.
        clfault::Arm("clReleaseMemObject", static_cast<int>(k), CL_INVALID_MEM_OBJECT);
        int result = 1;
        const std::string out = Captured([&] { result = c.rebuild(); });
        EXPECT_EQ(result, 0) << label << ": a failed release during a rebuild is not the call's failure";
        EXPECT_TRUE(std::regex_match(out, ReportRegex("Error: In clReleaseMemObject (" + label + ")\n",
                                                      "INVALID_MEM_OBJECT (-38)", c.sourceName)))
            << label << ":\n" << out;
        c.destroy();
        // Counted after destroy, because the objects made by the rebuild are released only there.
        const int creates = clfault::Calls("clCreateBuffer") + clfault::Calls("clCreateImage");
        EXPECT_EQ(clfault::Calls("clReleaseMemObject"), creates) << label << ": every device object is released once";
        clfault::Reset();
    }
}

}  // namespace testsupport
