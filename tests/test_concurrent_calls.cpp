// Calls from several threads at once: each entry point holds the library-wide lock for its whole
// call, so threads that loop over mixed calls get exactly the results of the same calls made one
// after another, a CleanUpCL waits for a running call (which then either finished or finds no
// context), and InitCL from several threads makes one context.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EntryPointCalls.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using testsupport::CallOutcome;
using testsupport::EntryPointCall;

constexpr int kThreads = 6;

// The calls whose result depends only on their own arguments and the sensor response: no set-up
// step, nothing printed by design, and none of them changes state another one reads.
std::vector<const EntryPointCall*> StatelessCalls() {
    static const char* const kNames[] = {"DoRecon2D", "DoRecon3D", "Interp2D", "Interp2DRecon2D",
                                         "Deconv",    "DeconvInterp2D", "clDWT2", "clWAVEDEC2"};
    std::vector<const EntryPointCall*> calls;
    for (const EntryPointCall& call : testsupport::DeviceEntryPoints())
        for (const char* name : kNames)
            if (std::string(call.name) == name && !call.before) calls.push_back(&call);
    return calls;
}

class ConcurrentCalls : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        testsupport::SetSweepResponse();
        calls = StatelessCalls();
        ASSERT_GE(calls.size(), 6u);
        for (const EntryPointCall* call : calls) {
            const CallOutcome serial = call->call();
            ASSERT_EQ(serial.result, 0) << call->name;
            expected[call->name] = serial.output;
        }
    }

    std::vector<const EntryPointCall*> calls;
    std::map<std::string, std::vector<float>> expected;
};

// Each value equal bit for bit (NaN where the serial call gave NaN).
bool SameValues(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (a[i] != a[i] && b[i] != b[i]))) return false;
    return true;
}

TEST_F(ConcurrentCalls, MixedCallsFromThreadsGiveTheSerialResults) {
    std::atomic<int> wrong{0}, failed{0}, made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 12; ++k) {
                const EntryPointCall* call = calls[(t * 5 + k * 3) % calls.size()];
                const CallOutcome outcome = call->call();
                ++made;
                if (outcome.result != 0)
                    ++failed;
                else if (!SameValues(outcome.output, expected[call->name]) || !outcome.guardsIntact)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(made.load(), kThreads * 12);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// CleanUpCL and InitCL on one thread while the others reconstruct: a call runs either wholly
// with a context, giving the serial result, or finds none and returns 1 at once.
TEST_F(ConcurrentCalls, CleanUpWhileOtherThreadsReconstruct) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads - 1; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; !stop.load(); ++k) {
                const EntryPointCall* call = calls[(t + k) % calls.size()];
                const CallOutcome outcome = call->call();
                if (outcome.result == 0) {
                    ++succeeded;
                    // A new context starts with the unit response: Deconv's result depends on
                    // which context it met, the others' do not.
                    if (std::string(call->name).rfind("Deconv", 0) != 0 &&
                        !SameValues(outcome.output, expected[call->name]))
                        ++wrong;
                }
            }
        });
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        testsupport::Captured([] { CleanUpCL(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int result = 1;
        testsupport::Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
        EXPECT_EQ(result, 0);
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(succeeded.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(KorvexGpu, nullptr);
}

TEST(ConcurrentInit, InitFromSeveralThreadsMakesOneContext) {
    testsupport::EnsureContext();
    CleanUpCL();
    ASSERT_EQ(KorvexGpu, nullptr);
    std::atomic<int> ok{0};
    std::vector<MyGpu*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    const std::string out = testsupport::Captured([&] {
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                if (InitCL(nullptr, nullptr, nullptr) == 0) ++ok;
                seen[t] = KorvexGpu;
            });
        for (std::thread& thread : threads) thread.join();
    });
    EXPECT_EQ(ok.load(), kThreads) << out;
    for (MyGpu* gpu : seen) EXPECT_EQ(gpu, KorvexGpu);
    EXPECT_EQ(out.find("No available OpenCL Device"), std::string::npos) << out;
    // One device selection: its two lines appear once.
    EXPECT_EQ(testsupport::CountOf(out, "Using OpenCL device"), 1) << out;
}

}  // namespace
