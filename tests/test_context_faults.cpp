// Every OpenCL failure during InitCL and teardown, produced with the fault injector on the real
// driver: the report texts, the full teardown after a failed InitCL, and a teardown that goes on
// past failing releases.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ClFault.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::CountOf;

namespace {

// One status serves for all injected failures, so the expected texts can be constants. Changing it
// means changing kStatusText and the status strings passed to ReportRegex as well.
constexpr cl_int kInjected = CL_OUT_OF_HOST_MEMORY;
// Stops just before the line number, so occurrences can be counted without knowing which source
// line made the report.
const std::string kStatusText = "(OUT_OF_HOST_MEMORY (-6) ) in line ";

class ContextFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // The cleanup comes before the reset, so that the release calls it makes are not left in
        // the counters a test starts with.
        CleanUpCL();
        clfault::Reset();
    }
    void TearDown() override {
        // A test may end with a fault still armed or a context still alive. Cleaning up first and
        // resetting last leaves neither for the next test.
        CleanUpCL();
        clfault::Reset();
    }
    // Counts the calls of a successful InitCL.
    int CallsOfInit(const char* function) {
        // Drops any armed fault, without which this InitCL might not run to its end and the count
        // would be too low.
        clfault::Reset();
        Captured([] { InitCL(nullptr, nullptr, nullptr); });
        // Read before the cleanup, whose calls would otherwise be counted as InitCL's.
        const int calls = clfault::Calls(function);
        CleanUpCL();
        clfault::Reset();
        return calls;
    }
    std::string FailingInit(const char* function, int k) {
        // k counts calls from the last reset, so the counters must be at zero on entry; SetUp,
        // CallsOfInit or the caller sees to that. They are not reset afterwards, which lets
        // callers examine the releases made by the failed InitCL.
        clfault::Arm(function, k, kInjected);
        int result = 0;
        const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
        EXPECT_EQ(result, 1) << function << " call " << k << "\n" << out;
        EXPECT_EQ(KorvexGpu, nullptr);
        return out;
    }
};

struct InitFault {
    const char* label;
    const char* function;
    int k;  // 0: the last call of InitCL; -1, -2: the ones before it
    const char* message;
    const char* sourceName;
};

class InitReports : public ContextFaults, public ::testing::WithParamInterface<InitFault> {};

TEST_P(InitReports, ReportByteForByteAndTearDown) {
    const InitFault& f = GetParam();
    int k = f.k;
    // Turns a position from the end into a call number: with 7 calls, 0 becomes 7 and -2 becomes
    // 5. The table thus need not know how many calls the device search makes first.
    if (k <= 0) k += CallsOfInit(f.function);
    ASSERT_GE(k, 1);
    const std::string out = FailingInit(f.function, k);
    // A search and not a full match, because InitCL may already have printed other lines before
    // the failing call.
    EXPECT_TRUE(std::regex_search(out, testsupport::ReportRegex(f.message, "OUT_OF_HOST_MEMORY (-6)", f.sourceName)))
        << out;
    // Exactly one report: the teardown that follows the failure must not add a second.
    EXPECT_EQ(CountOf(out, kStatusText), 1) << out;
}

// Several rows share both function and message, such as the two for clGetPlatformInfo, so k alone
// decides which call fails.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, InitReports,
    ::testing::Values(
        InitFault{"platform_count", "clGetPlatformIDs", 1, "Error: Getting Platforms count. (clGetPlatformsIDs)\n",
                  "korvexct_setup"},
        InitFault{"platform_ids", "clGetPlatformIDs", 2, "Error: Getting Platform Ids. (clGetPlatformsIDs)\n",
                  "korvexct_setup"},
        InitFault{"device_available", "clGetDeviceInfo", 1, "Error in clGetDeviceInfo(CL_DEVICE_AVAILABLE)\n",
                  "korvexct_setup"},
        InitFault{"platform_name", "clGetPlatformInfo", 1, "Error: (clGetPlatformInfo)\n", "korvexct_setup"},
        InitFault{"platform_version", "clGetPlatformInfo", 2, "Error: (clGetPlatformInfo)\n", "korvexct_setup"},
        InitFault{"context", "clCreateContext", 1, "Error: Creating Context. (clCreateContext)\n", "korvexct_setup"},
        InitFault{"queue", "clCreateCommandQueue", 1, "Creating Command Queue. (clCreateCommandQueue)\n",
                  "korvexct_setup"},
        InitFault{"program", "clCreateProgramWithSource", 1,
                  "Error: Loading Source into cl_program (clCreateProgramWithSource)\n", "korvexct_setup"},
        InitFault{"build", "clBuildProgram", 1, "Error: Building Program (clBuildProgram)\n", "korvexct_setup"},
        InitFault{"build_status", "clGetProgramBuildInfo", 1, "Error: clGetProgramBuildInfo\n", "korvexct_setup"},
        InitFault{"build_log_size", "clGetProgramBuildInfo", 2, "Error: clGetProgramBuildInfo\n", "korvexct_setup"},
        InitFault{"max_work_group_size", "clGetDeviceInfo", -2, "Error: Getting Device Info. (clGetDeviceInfo)\n",
                  "korvexct_setup"},
        InitFault{"max_work_item_dimensions", "clGetDeviceInfo", -1,
                  "Error: Getting Device Info. (clGetDeviceInfo)\n", "korvexct_setup"},
        InitFault{"max_work_item_sizes", "clGetDeviceInfo", 0, "Error: Getting Device Info. (clGetDeviceInfo)\n",
                  "korvexct_setup"}),
    [](const ::testing::TestParamInfo<InitFault>& info) { return std::string(info.param.label); });

TEST_F(ContextFaults, FinalDeviceNameQueryFailsWithoutAMessage) {
    // The device-name query after "Using OpenCL platform" is the one before the three limits.
    const int k = CallsOfInit("clGetDeviceInfo") - 3;
    // With N calls in total the three limits are N-2, N-1 and N, which makes the name query N-3. A
    // new clGetDeviceInfo call after it would shift this number and the k values of 0, -1 and -2
    // in the table.
    const std::string out = FailingInit("clGetDeviceInfo", k);
    EXPECT_EQ(CountOf(out, kStatusText), 0) << out;
    EXPECT_EQ(out.find("Using OpenCL device"), std::string::npos) << out;
}

TEST_F(ContextFaults, DeviceSearchFailureEndsTheSearch) {
    const std::string out = FailingInit("clGetDeviceIDs", 1);
    EXPECT_EQ(out, "No available OpenCL Device was found!\n");
}

// Every call InitCL makes, failed in turn: InitCL returns 1, nothing survives, and the
// objects created before the failure are released exactly once.
TEST_F(ContextFaults, EveryCallOfInitFailsCleanly) {
    int count = 0;
    const char* const* functions = clfault::Functions(&count);
    int exercised = 0;
    for (int f = 0; f < count; ++f) {
        // A function that a successful InitCL does not call gives 0, and the inner loop is
        // skipped.
        const int calls = CallsOfInit(functions[f]);
        for (int k = 1; k <= calls; ++k) {
            // Starts the counters afresh for each run, so that creations and releases of a single
            // InitCL are compared.
            clfault::Reset();
            const std::string out = FailingInit(functions[f], k);
            // The injector counts the failed call too, although it produced no context. The
            // comparison is worth 1 in that case, so 1 - 1 = 0 releases are expected.
            const int created = clfault::Calls("clCreateContext") - (std::string(functions[f]) == "clCreateContext");
            EXPECT_EQ(clfault::Calls("clReleaseContext"), created) << functions[f] << " #" << k << "\n" << out;
            // At most one and not exactly one, since some failures, like that of the device-name
            // query, print no status.
            EXPECT_LE(CountOf(out, kStatusText), 1) << out;
            ++exercised;
        }
    }
    // Without this lower bound the test would pass with nothing tried if the call counts came back
    // as 0.
    EXPECT_GT(exercised, 10);
}

TEST_F(ContextFaults, TeardownAfterAFailedBuildReleasesProgramQueueAndContext) {
    // CleanUpCL is not called before the counts are read, so the releases seen below are InitCL's
    // own teardown.
    FailingInit("clBuildProgram", 1);
    EXPECT_EQ(clfault::Calls("clReleaseProgram"), 1);
    EXPECT_EQ(clfault::Calls("clReleaseCommandQueue"), 1);
    EXPECT_EQ(clfault::Calls("clReleaseContext"), 1);
}

struct ReleaseFault {
    const char* label;
    const char* function;
    const char* message;
};

class TeardownReports : public ContextFaults, public ::testing::WithParamInterface<ReleaseFault> {};

TEST_P(TeardownReports, AFailingReleaseIsReportedAndTeardownGoesOn) {
    const ReleaseFault& f = GetParam();
    ASSERT_EQ(Captured([] { InitCL(nullptr, nullptr, nullptr); }).find("Error"), std::string::npos);
    // Starts counting after the successful InitCL, so the numbers below belong to the teardown
    // alone.
    clfault::Reset();
    clfault::Arm(f.function, 1, kInjected);
    const std::string out = Captured([] { CleanUpCL(); });
    EXPECT_EQ(KorvexGpu, nullptr);
    // The whole output has to match, so the failing release gives one report and the remaining
    // ones print nothing.
    EXPECT_TRUE(std::regex_match(out, testsupport::ReportRegex(f.message, "OUT_OF_HOST_MEMORY (-6)", "korvexct_setup")))
        << out;
    EXPECT_EQ(clfault::Calls("clReleaseProgram"), 1);
    EXPECT_EQ(clfault::Calls("clReleaseCommandQueue"), 1);
    EXPECT_EQ(clfault::Calls("clReleaseContext"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, TeardownReports,
    ::testing::Values(ReleaseFault{"program", "clReleaseProgram", "Error: In clReleaseProgram (program)\n"},
                      ReleaseFault{"queue", "clReleaseCommandQueue", "Error: In clReleaseCommandQueue(commandQueue)\n"},
                      ReleaseFault{"context", "clReleaseContext", "Error: In clReleaseContext\n"}),
    [](const ::testing::TestParamInfo<ReleaseFault>& info) { return std::string(info.param.label); });

TEST_F(ContextFaults, WorkGroupSizeIsSetBeforeSelectionAndSurvivesAFailure) {
    // A value that InitCL must overwrite; otherwise the 16 expected below could be left over from
    // an earlier test.
    workGroupSize = 99;
    FailingInit("clCreateContext", 1);
    // The assignment must happen before the context is created, and the teardown after the failure
    // must not undo it.
    EXPECT_EQ(workGroupSize, 16);
}

}  // namespace
