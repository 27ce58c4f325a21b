// The C boundary: a host allocation that fails inside a call becomes the result 1 (no
// exception reaches the host, the context stays usable), and the synchronous debug switch makes
// every enqueue wait for its command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ClFault.h"
#include "ClStatus.h"
#include "MyGpu.h"
#include "SignalMatrixInput.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

// The next allocation of the test's own thread fails (the driver's worker threads allocate too,
// and so does the fault injector's call counter).
thread_local int allocationsToFail = 0;

struct FailingAllocations {
    FailingAllocations() { allocationsToFail = 1; }
    ~FailingAllocations() { allocationsToFail = 0; }
};

}  // namespace

// Every form of new and delete of the test binary goes through malloc and free.  Under
// AddressSanitizer the driver's compiler allocates through forms of new that the sanitizer keeps
// for itself, so the replacement (and the test that needs it) stays out of that build.
#if !defined(KORVEX_ADDRESS_SANITIZER)
void* operator new(std::size_t size) {
    if (allocationsToFail > 0) {
        --allocationsToFail;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

std::vector<float> Signals(int32_t M, int32_t N) {
    std::vector<float> s(static_cast<size_t>(M) * N);
    for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(0.01f * static_cast<float>(i));
    return s;
}

std::vector<float> Sensors(int32_t N) {
    std::vector<float> s(2 * static_cast<size_t>(N));
    for (int32_t j = 0; j < N; ++j) {
        s[j] = 0.04f * std::cos(0.3f * j);
        s[N + j] = 0.04f * std::sin(0.3f * j);
    }
    return s;
}

int Project(std::vector<float>& recon, const std::vector<float>& sig, const std::vector<float>& sensor) {
    return DoRecon2D(recon.data(), sig.data(), sensor.data(), 32, 0.001f, 5000.0f, 100.0f, 1000, 16);
}

TEST(ExportWall, FailedAllocationsBecomeResultOneAndTheContextStaysUsable) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "the allocation failures need the replaced operator new";
    CleanUpCL();
    int initialised = 0;
    {
        FailingAllocations failing;
        initialised = InitCL(nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(KorvexGpu, nullptr) << "a failed initialisation leaves no context";
    testsupport::EnsureContext();

    const std::vector<float> sig = Signals(1000, 16), sensor = Sensors(16);
    std::vector<float> recon(32 * 32, 7.0f), expected(32 * 32);
    int result = 0;
    {
        FailingAllocations failing;
        result = Project(recon, sig, sensor);  // the operation object cannot be made
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(recon, std::vector<float>(32 * 32, 7.0f));
    ASSERT_EQ(Project(expected, sig, sensor), 0);
    {
        // The object exists now; a new geometry needs new host arrays.
        FailingAllocations failing;
        result = DoRecon2D(recon.data(), sig.data(), sensor.data(), 32, 0.001f, 5000.0f, 100.0f, 500, 32);
    }
    EXPECT_EQ(result, 1);
    ASSERT_EQ(Project(recon, sig, sensor), 0);
    EXPECT_EQ(recon, expected);

    std::vector<double> response(516, 0.0), sections(64), poles(64);
    {
        FailingAllocations failing;
        FilterResponseData(response.data(), sections.data(), poles.data(), 1, 1, 0, 4, 100.0, 10.0, 0.0, 0.0);
    }
    SUCCEED() << "no exception left FilterResponseData";
}

// A report that reaches the sink while the heap fails: its text is cut to what fits without the
// heap, nothing is thrown, and setting the sink needs no allocation at all.
char sunkLine[4096];
int sunkLines = 0;

TEST(ExportWall, ReportsReachTheSinkWhenAllocationsFail) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "the allocation failures need the replaced operator new";
    const auto sink = [](const char* line, void*) {
        std::snprintf(sunkLine, sizeof(sunkLine), "%s", line);
        ++sunkLines;
    };
    sunkLines = 0;
    int result = 1;
    {
        FailingAllocations failing;
        result = SetReportSink(sink, nullptr);
    }
    EXPECT_EQ(result, 0);
    const std::string longText(3000, 'x');
    {
        FailingAllocations failing;
        PrintFormat("%s\n", longText.c_str());
    }
    SetReportSink(nullptr, nullptr);
    EXPECT_EQ(sunkLines, 1);
    const std::string got = sunkLine;
    EXPECT_GE(got.size(), 1000u) << "the part that fits arrives";
    EXPECT_EQ(got, longText.substr(0, got.size()));
}

TEST(SynchronousSwitch, EveryEnqueueWaitsAndResultsStayTheSame) {
    const std::vector<float> sig = Signals(1000, 16), sensor = Sensors(16);
    std::vector<float> asynchronous(32 * 32), synchronous(32 * 32);
    CleanUpCL();
    testsupport::EnsureContext();
    ASSERT_FALSE(KorvexGpu->synchronous);
    clfault::Reset();
    ASSERT_EQ(Project(asynchronous, sig, sensor), 0);
    EXPECT_EQ(clfault::Calls("clFinish"), 0);

    CleanUpCL();
    {
        testsupport::ScopedEnv sync("KORVEX_SYNC", "1");
        testsupport::EnsureContext();
    }
    ASSERT_TRUE(KorvexGpu->synchronous);
    clfault::Reset();
    ASSERT_EQ(Project(synchronous, sig, sensor), 0);
    // The writes (the sensor rows, and the signals where the device does not read the caller's
    // array itself) and the kernel each wait; the blocking read waits on its own event.
    EXPECT_EQ(clfault::Calls("clFinish"), DeviceSharesHostMemory(*KorvexGpu) ? 2 : 3);
    EXPECT_EQ(synchronous, asynchronous);
    CleanUpCL();
    clfault::Reset();
}

}  // namespace
