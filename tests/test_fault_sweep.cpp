// The fault sweep: the realistic call of every device entry point (support/EntryPointCalls),
// on its first use and when repeated, run once per OpenCL call it makes with exactly that call
// failing.  Each failing call must print exactly one report and return 1, write nothing in front
// of a caller's array and leave no command queued on one (the arrays are made inaccessible the
// moment the call returns).  The failing call runs with its non-blocking writes held until the
// library waits for the queue (clfault::HoldWrites), so that an array of its own that the library
// frees before it waits is read after it is freed on every run, not only when the copy lags
// (the sanitizer pass reports it).  The next call without a fault must give the result of a call that
// never failed, bit for bit; and once the operations are destroyed every buffer, image and
// kernel ever created must have been released.  A call that prints lines by design (the
// model-based reconstruction's progress and solver lines) names them in its row; only those are
// dropped before these checks.  A repeated call whose first releases report nothing by design
// (the per-part buffers of a wavelet model it replaces) says how many; a failure of one of those
// must print nothing.  A new entry point joins with one row of DeviceEntryPoints();
// FaultSweepCoverage fails until it has.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ClFault.h"
#include "EntryPointCalls.h"
#include "TestSupport.h"

using testsupport::Captured;
using testsupport::CallOutcome;
using testsupport::EntryPointCall;

namespace {

constexpr cl_int kInjected = CL_OUT_OF_RESOURCES;

// One report of the injected status and nothing else: the message (which may end in its own
// line break), then the status, the line and a source name of the library.
const std::regex kOneReport(R"(^[^\n]*\n?\(OUT_OF_RESOURCES \(-5\) \) in line [0-9]+ in file korvexct_[A-Za-z0-9]+\n$)");

// Failures of a release while an object is replaced or rebuilt are reported, and the call goes
// on: the object is gone either way, and the call's own work does not depend on it.
bool IsRelease(const std::string& f) { return f == "clReleaseMemObject" || f == "clReleaseKernel"; }

std::map<std::string, int> Snapshot() {
    int count = 0;
    const char* const* functions = clfault::Functions(&count);
    std::map<std::string, int> calls;
    for (int f = 0; f < count; ++f) calls[functions[f]] = clfault::Calls(functions[f]);
    return calls;
}

// The device objects created and released since the last clfault::Reset, without the creations
// that were made to fail.
struct Ledger {
    int failedMemoryCreations = 0;
    int failedKernelCreations = 0;

    void Failed(const std::string& f) {
        if (f == "clCreateBuffer" || f == "clCreateImage") ++failedMemoryCreations;
        if (f == "clCreateKernel") ++failedKernelCreations;
    }
    int LiveMemoryObjects() const {
        return clfault::Calls("clCreateBuffer") + clfault::Calls("clCreateImage") - failedMemoryCreations -
               clfault::Calls("clReleaseMemObject");
    }
    int LiveKernels() const {
        return clfault::Calls("clCreateKernel") - failedKernelCreations - clfault::Calls("clReleaseKernel");
    }
};

enum class Phase { First, Repeat };

struct SweepCase {
    size_t row;
    Phase phase;
};

std::string SweepCaseName(const ::testing::TestParamInfo<SweepCase>& info) {
    return std::string(testsupport::DeviceEntryPoints()[info.param.row].name) +
           (info.param.phase == Phase::First ? "_first_call" : "_repeated_call");
}

std::vector<SweepCase> AllSweepCases() {
    std::vector<SweepCase> cases;
    for (size_t r = 0; r < testsupport::DeviceEntryPoints().size(); ++r) {
        cases.push_back({r, Phase::First});
        cases.push_back({r, Phase::Repeat});
    }
    return cases;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        Captured([] { testsupport::SetSweepResponse(); });
        testsupport::DestroyAllOperations();
        clfault::Reset();
    }
    void TearDown() override {
        testsupport::DestroyAllOperations();
        clfault::Reset();
    }

    // The state the measured call starts from: no operation object (first call), or the objects
    // of one successful call before it (repeated call).
    void Prepare(const EntryPointCall& e, Phase phase) {
        testsupport::DestroyAllOperations();
        Captured([&] {
            if (phase == Phase::Repeat) {
                if (e.before) e.before();
                EXPECT_EQ(e.call().result, 0) << e.name << ": the call before the repeated one";
            }
            if (e.before) e.before();
        });
    }
};

TEST_P(FaultSweep, EveryOpenCLCallFailsOnceCleanly) {
    const EntryPointCall& e = testsupport::DeviceEntryPoints()[GetParam().row];
    const Phase phase = GetParam().phase;
    Ledger ledger;
    // Work a context does once for all its objects (the choice of its image format) is done
    // before the sweep: the first call measured is the first of a new operation object.
    Prepare(e, phase);
    Captured([&] { e.call(); });

    // What the call does without a fault: its result, its outputs and the OpenCL calls it makes.
    Prepare(e, phase);
    const std::map<std::string, int> before = Snapshot();
    CallOutcome baseline;
    const std::string quiet = Captured([&] { baseline = e.call(); });
    ASSERT_EQ(baseline.result, 0) << e.name << ":\n" << quiet;
    EXPECT_EQ(testsupport::WithoutDesignLines(quiet, e.designLines), "")
        << e.name << ": a call that succeeds prints nothing but its lines by design";
    ASSERT_TRUE(baseline.guardsIntact) << e.name;
    const std::map<std::string, int> after = Snapshot();
    testsupport::DestroyAllOperations();
    ASSERT_EQ(ledger.LiveMemoryObjects(), 0) << e.name;
    ASSERT_EQ(ledger.LiveKernels(), 0) << e.name;

    int swept = 0;
    for (const auto& [function, total] : after) {
        const int calls = total - before.at(function);
        for (int k = 1; k <= calls; ++k) {
            const std::string where = std::string(e.name) + ": " + function + " #" + std::to_string(k);
            Prepare(e, phase);
            const int reached = clfault::Calls(function.c_str()) + k;
            clfault::Arm(function.c_str(), k, kInjected);
            clfault::HoldWrites(true);
            CallOutcome failed;
            const std::string report =
                testsupport::WithoutDesignLines(Captured([&] { failed = e.call(); }), e.designLines);
            clfault::HoldWrites(false);
            ASSERT_GE(clfault::Calls(function.c_str()), reached) << where << ": the failing call was not reached";
            ledger.Failed(function);
            if (function == "clReleaseMemObject" && phase == Phase::Repeat && k <= e.silentReleasesWhenRepeated) {
                EXPECT_EQ(report, "") << where << ": a release without a report by design";
            } else {
                EXPECT_TRUE(std::regex_match(report, kOneReport)) << where << ": exactly one report\n" << report;
            }
            if (!IsRelease(function)) {
                EXPECT_EQ(failed.result, 1) << where;
            }
            EXPECT_TRUE(failed.guardsIntact) << where << ": a write in front of a caller's array";

            CallOutcome next;
            const std::string nextOut = Captured([&] {
                if (e.before) e.before();
                next = e.call();
            });
            EXPECT_EQ(next.result, 0) << where << ": the next call\n" << nextOut;
            EXPECT_TRUE(next.output == baseline.output) << where << ": the next call's result differs";

            testsupport::DestroyAllOperations();
            EXPECT_EQ(ledger.LiveMemoryObjects(), 0) << where << ": buffers or images left unreleased";
            EXPECT_EQ(ledger.LiveKernels(), 0) << where << ": kernels left unreleased";
            ++swept;
            if (HasFatalFailure()) return;
        }
    }
    RecordProperty("failing_calls", swept);
    // Every row but SetSensorSpectraAndChannels works on the device on its own; the filter calls
    // of the wavelet model only on their first use, when they create the eight-lane level.
    const std::string name = e.name;
    if (phase == Phase::Repeat && (name == "clSetFiltersS" || name == "clSetFiltersD")) {
        EXPECT_EQ(swept, 0) << e.name << ": a repeated filter call only stores the filters";
    } else if (name != "SetSensorSpectraAndChannels") {
        EXPECT_GT(swept, 0) << e.name;
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceEntryPoints, FaultSweep, ::testing::ValuesIn(AllSweepCases()), SweepCaseName);

// Every exported function is swept here, or named with the reason it is not.
TEST(FaultSweepCoverage, EveryExportIsSweptOrNamedWithWhereItsFailuresAreTested) {
    const std::map<std::string, std::string> elsewhere = {
        {"InitCL", "every call of InitCL fails in turn in test_context_faults"},
        {"CleanUpCL", "its failing releases are in test_context_faults"},
        {"GetVersionCL", "only the device selection of InitCL, swept in test_context_faults"},
        {"ListOclBinaries", "no OpenCL call"},
        {"FileExists", "no OpenCL call"},
        {"clErrorMessage", "no OpenCL call"},
        {"SetReportSink", "no OpenCL call; its lines and their routing in test_report_sink"},
        {"FilterResponseData", "host only"},
        {"cUnmix_M_pinv", "host only"},
        {"PPP", "host only; its grids and refusals in test_model_grid"},
    };
    std::set<std::string> swept;
    for (const EntryPointCall& e : testsupport::DeviceEntryPoints()) swept.insert(e.name);
    const std::vector<std::string> exports = testsupport::ExportedFunctions();
    ASSERT_GT(exports.size(), 10u) << "lib/korvexctcl.map was not read";
    for (const std::string& name : exports)
        EXPECT_TRUE(swept.count(name) == 1 || elsewhere.count(name) == 1)
            << name << " is exported but has no row in DeviceEntryPoints() (tests/support/EntryPointCalls.cpp)";
    for (const std::string& name : swept)
        EXPECT_NE(std::find(exports.begin(), exports.end(), name), exports.end()) << name << " is not exported";
}

}  // namespace
