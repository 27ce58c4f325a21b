// The model's time and angle grid: PPP without a device context (angle grids, capacities, the
// window's indices, unusable input), and the grid of a set-up record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ModelGrid.h"
#include "ReconWindow.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using testsupport::Captured;

// Written into every output that a call must not touch; no grid produces it.
constexpr double kSentinel = -12345.678;
// Preloaded into first and last so that a call which must leave them alone can be told from one
// that wrote an index.
constexpr int32_t kIntSentinel = -777;

// The window of the pipeline's worked example: 40 mm wide, 200 pixels, first = 322,
// last = 1810 and 280 samples after both trims.
struct Call {
    // Near and far distance in metres; PPP takes both through one pointer.
    double range[2] = {0.02, 0.06};
    // Equal to nAngles by default, so the angles come back as given unless a test changes one of
    // the two.
    uint32_t nProjections = 5;
    double q = 1.0, fs = 40e6, c = 1500.0;
    uint32_t n = 200;
    std::vector<double> angles{0.1, 0.5, 0.9, 1.3, 1.7};
    // Passed on its own, not taken from angles.size(): a test that replaces angles has to set this
    // as well.
    int32_t nAngles = 5;

    // From here on come the outputs, preloaded with sentinels so that each test can see which of
    // them a call wrote.
    int32_t first = kIntSentinel, last = kIntSentinel;
    // Longer than the 280 samples the default window needs, so a write past the last sample would
    // overwrite a sentinel.
    std::vector<double> times = std::vector<double>(400, kSentinel);
    // In and out: the capacity of times before the call, the number of samples after it.
    // angleCount does the same for anglesOut.
    int32_t timeCount = 400;
    double width = kSentinel;
    std::vector<double> anglesOut = std::vector<double>(16, kSentinel);
    int32_t angleCount = 16;

    int Run() {
        return PPP(&first, &last, times.data(), &timeCount, &width, anglesOut.data(), &angleCount, range, nProjections,
                   q, fs, n, c, angles.data(), nAngles);
    }
    // Derives the window for the same inputs straight from ComputeReconWindow, giving PPP's
    // results something to be compared with. Fields not set here stay zero.
    ReconWindow Window() const {
        ReconParams p{};
        p.near_distance = range[0];
        p.far_distance = range[1];
        p.fs = fs;
        p.q = q;
        p.n = static_cast<int32_t>(n);
        return ComputeReconWindow(p, c, 0.0);
    }
};

// The null check comes first: with a context present, a zero return would not show that PPP works
// without one.
TEST(PPP, NeedsNoContext) {
    ASSERT_EQ(KorvexGpu, nullptr);
    Call call;
    EXPECT_EQ(call.Run(), 0);
}

TEST(PPP, TimeGridAndWindowIndices) {
    Call call;
    const std::string out = Captured([&] { ASSERT_EQ(call.Run(), 0); });
    EXPECT_EQ(out, "");
    // The window is pinned to literal values before it serves as the reference; otherwise an error
    // shared by PPP and ComputeReconWindow would go unnoticed.
    const ReconWindow w = call.Window();
    ASSERT_EQ(w.first, 322);
    ASSERT_EQ(w.last, 1810);
    ASSERT_EQ(w.count, 280);
    // PPP's indices are one below the window's: 322 becomes 321 and 1810 becomes 1809.
    EXPECT_EQ(call.first, 321);
    EXPECT_EQ(call.last, 1809);
    // Compared exactly, so the expected value is the same subtraction and not the literal 0.04,
    // which may round differently.
    EXPECT_EQ(call.width, 0.06 - 0.02);
    ASSERT_EQ(call.timeCount, 280);
    // 280 samples span 279 intervals, each (1810 − 322) / 279 = 5.33 raw samples long. The
    // comparison is exact, so multiplying before dividing matters here.
    for (int k = 0; k < 280; ++k) EXPECT_EQ(call.times[k], w.t_first + k * (w.t_last - w.t_first) / 279) << k;
    // Neighbouring doubles near 4.5e-5 lie about 7e-21 apart, so the tolerance admits a difference
    // of one rounding step but not two.
    EXPECT_NEAR(call.times[279], 1810 / 40e6, 1e-20);
    EXPECT_EQ(call.times[280], kSentinel);
}

struct AngleCase {
    const char* name;
    std::vector<double> given;
    uint32_t projections;
    std::vector<double> expected;
};

class PPPAngles : public ::testing::TestWithParam<AngleCase> {};

TEST_P(PPPAngles, Grid) {
    const AngleCase& c = GetParam();
    Call call;
    call.angles = c.given;
    call.nAngles = int32_t(c.given.size());
    call.nProjections = c.projections;
    ASSERT_EQ(call.Run(), 0);
    ASSERT_EQ(call.angleCount, int32_t(c.expected.size()));
    for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_NEAR(call.anglesOut[k], c.expected[k], 4e-16 * M_PI) << k;
    // The entry after the last angle must be untouched. This needs expected to stay shorter than
    // the 16 entries of anglesOut; with no projections it checks entry 0.
    EXPECT_EQ(call.anglesOut[c.expected.size()], kSentinel);
}

// In OneAngleTwice the first and last angle are both 0.7, so the offset is 0.7 − π/2 and both
// entries land on π/2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PPPAngles,
    ::testing::Values(
        // As many angles as projections: returned as given, no offset taken off.
        AngleCase{"FiveOfFive", {0.1, 0.5, 0.9, 1.3, 1.7}, 5, {0.1, 0.5, 0.9, 1.3, 1.7}},
        // An odd count becomes even; spread from π/2 to 3π/2, then centred on π/2.
        AngleCase{"TwoSpreadOverThree", {M_PI / 2, 3 * M_PI / 2}, 3, {0, M_PI / 3, 2 * M_PI / 3, M_PI}},
        AngleCase{"OneAngleTwice", {0.7}, 2, {M_PI / 2, M_PI / 2}},
        AngleCase{"NoProjections", {0.2, 1.0}, 0, {}}),
    [](const ::testing::TestParamInfo<AngleCase>& info) { return std::string(info.param.name); });

// Only the first and last given angles shape the grid: from 0.2 to 2.0 in steps of 0.36, which
// never hits the middle angle 1.0.
TEST(PPPAngles, SpreadGridIsCentredOnHalfPi) {
    Call call;
    call.angles = {0.2, 1.0, 2.0};
    call.nAngles = 3;
    call.nProjections = 6;
    ASSERT_EQ(call.Run(), 0);
    // The midpoint 1.1 less π/2, about −0.47; subtracting it moves the ends to about 0.67 and
    // 2.47, whose sum is π.
    const double offset = (2.0 + 0.2) * 0.5 - M_PI / 2;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(call.anglesOut[k], 0.2 + k * (2.0 - 0.2) / 5 - offset);
    // The mirror relation θ[5 − k] = π − θ[k], on which the half forms of the blocked build rest.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(call.anglesOut[5 - k], M_PI - call.anglesOut[k], 1e-15);
}

// A return of 1 with both counts filled in tells the caller what sizes to allocate; no other
// output may change.
TEST(PPP, TooSmallArraysGetTheCountsOnly) {
    struct Case {
        const char* name;
        std::function<void(Call&)> setUp;
    };
    // Clearing a vector stands for a null array whose stated capacity is still large enough, so
    // the pointer alone must cause the refusal.
    const Case cases[] = {
        {"NoTimeCapacity", [](Call& c) { c.timeCount = 0; }},
        {"OneTimeTooFew", [](Call& c) { c.timeCount = 279; }},
        {"NegativeCapacity", [](Call& c) { c.timeCount = -5; }},
        {"OneAngleTooFew", [](Call& c) { c.angleCount = 3; c.angles = {M_PI / 2, 3 * M_PI / 2}; c.nAngles = 2; c.nProjections = 3; }},
        {"NullTimes", [](Call& c) { c.times.clear(); }},
        {"NullAngles", [](Call& c) { c.anglesOut.clear(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Call call;
        k.setUp(call);
        // Only OneAngleTooFew sets two angles; its 3 projections round up to 4 angles, while the
        // other cases keep the default 5.
        const bool anglesGiven = call.nAngles == 2;
        // data() of an empty vector need not be null, so null is passed explicitly. That is also
        // why this test does not use Run().
        double* times = call.times.empty() ? nullptr : call.times.data();
        double* angles = call.anglesOut.empty() ? nullptr : call.anglesOut.data();
        EXPECT_EQ(PPP(&call.first, &call.last, times, &call.timeCount, &call.width, angles, &call.angleCount, call.range,
                      call.nProjections, call.q, call.fs, call.n, call.c, call.angles.data(), call.nAngles),
                  1);
        // Both counts are reported, even when just one of the arrays is too small.
        EXPECT_EQ(call.timeCount, 280);
        EXPECT_EQ(call.angleCount, anglesGiven ? 4 : 5);
        EXPECT_EQ(call.first, kIntSentinel);
        EXPECT_EQ(call.last, kIntSentinel);
        EXPECT_EQ(call.width, kSentinel);
        for (double v : call.times) ASSERT_EQ(v, kSentinel);
        for (double v : call.anglesOut) ASSERT_EQ(v, kSentinel);
    }
}

struct Refusal {
    const char* name;
    std::function<void(Call&)> change;
    int nullArgument;  // 0: none; else the PPP argument (1-based) passed as NULL
};

class PPPRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(PPPRefuses, UnusableInputWritesNothing) {
    const Refusal& r = GetParam();
    Call call;
    r.change(call);
    // Replaces argument k by null when the case asks for it. times and anglesOut are passed
    // without it, because null there still yields the counts, as tested above.
    const auto pick = [&](int k, auto* p) { return r.nullArgument == k ? nullptr : p; };
    const std::string out = Captured([&] {
        EXPECT_EQ(PPP(pick(1, &call.first), pick(2, &call.last), call.times.data(), pick(4, &call.timeCount),
                      pick(5, &call.width), call.anglesOut.data(), pick(7, &call.angleCount), pick(8, call.range),
                      call.nProjections, call.q, call.fs, call.n, call.c, pick(14, call.angles.data()), call.nAngles),
                  1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(call.first, kIntSentinel);
    EXPECT_EQ(call.last, kIntSentinel);
    // Unlike the case of too small arrays, the capacities must keep their values here.
    EXPECT_EQ(call.timeCount, 400);
    EXPECT_EQ(call.angleCount, 16);
    EXPECT_EQ(call.width, kSentinel);
    for (double v : call.times) ASSERT_EQ(v, kSentinel);
    for (double v : call.anglesOut) ASSERT_EQ(v, kSentinel);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// In WindowBeyondTheRecording, 1 m at 1500 m/s and 40 MHz is about raw sample 26,667. In
// ProjectionsBeyond32Bits, rounding the odd count 0xFFFFFFFF up to even would wrap to 0 in 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PPPRefuses,
    ::testing::Values(Refusal{"FsNaN", [](Call& c) { c.fs = kNaN; }, 0}, Refusal{"FsZero", [](Call& c) { c.fs = 0; }, 0},
                      Refusal{"FsNegative", [](Call& c) { c.fs = -40e6; }, 0},
                      Refusal{"SpeedNaN", [](Call& c) { c.c = kNaN; }, 0},
                      Refusal{"SpeedZero", [](Call& c) { c.c = 0; }, 0},
                      Refusal{"QZero", [](Call& c) { c.q = 0; }, 0},
                      Refusal{"QInfinite", [](Call& c) { c.q = std::numeric_limits<double>::infinity(); }, 0},
                      Refusal{"OnePixel", [](Call& c) { c.n = 1; }, 0},
                      Refusal{"NoPixels", [](Call& c) { c.n = 0; }, 0},
                      Refusal{"SideBeyond32Bits", [](Call& c) { c.n = 0x80000000u; }, 0},
                      Refusal{"NearEqualsFar", [](Call& c) { c.range[1] = c.range[0]; }, 0},
                      Refusal{"NearBeyondFar", [](Call& c) { std::swap(c.range[0], c.range[1]); }, 0},
                      Refusal{"NearNaN", [](Call& c) { c.range[0] = kNaN; }, 0},
                      Refusal{"NoAngles", [](Call& c) { c.nAngles = 0; }, 0},
                      Refusal{"NegativeAngleCount", [](Call& c) { c.nAngles = -3; }, 0},
                      Refusal{"ProjectionsBeyond32Bits", [](Call& c) { c.nProjections = 0xFFFFFFFFu; }, 0},
                      // The window lies beyond the 2048 recorded samples: no sample in it.
                      Refusal{"WindowBeyondTheRecording", [](Call& c) { c.range[0] = 1.0; c.range[1] = 1.04; }, 0},
                      // Steps of 5e-12 raw samples would make billions of samples.
                      Refusal{"TinySteps", [](Call& c) { c.q = 1e12; }, 0},
                      Refusal{"HugeSteps", [](Call& c) { c.q = 1e-300; }, 0},
                      Refusal{"FarBeyond32BitSamples", [](Call& c) { c.range[1] = 1e12; }, 0},
                      Refusal{"NullFirst", [](Call&) {}, 1}, Refusal{"NullLast", [](Call&) {}, 2},
                      Refusal{"NullTimeCount", [](Call&) {}, 4}, Refusal{"NullWidth", [](Call&) {}, 5},
                      Refusal{"NullAngleCount", [](Call&) {}, 7}, Refusal{"NullRange", [](Call&) {}, 8},
                      Refusal{"NullAngles", [](Call&) {}, 14}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The grid of a set-up record

TEST(BuildModelGrid, FromTheSetUpRecord) {
    const std::vector<double> radii = {0.04, 0.041};
    const std::vector<double> angles = {M_PI / 2, 3 * M_PI / 2};
    BPSetupParams record{};
    record.radius = radii.data();
    record.radii_count = 2;
    record.angles = angles.data();
    record.angle_count = 2;
    // Odd, so the grid gets 4 angles spread between the two given ones.
    record.sensors = 3;
    record.fs = 40e6;
    record.c = 1500.0;
    record.q = 1.0;
    record.near_distance = 0.02;
    record.far_distance = 0.06;
    record.n = 200;
    ModelGrid grid;
    EXPECT_EQ(Captured([&] { ASSERT_TRUE(BuildModelGrid(grid, record)); }), "");
    EXPECT_EQ(grid.window.count, 280);
    EXPECT_EQ(grid.times.size(), 280u);
    EXPECT_EQ(grid.angles.size(), 4u);
    EXPECT_NEAR(grid.angles[3], M_PI, 1e-15);
    // The midpoint of π/2 and 3π/2 is π; less asin(1) = π/2, this leaves an offset of π/2.
    EXPECT_EQ(grid.angleOffset, M_PI - std::asin(1.0));
    // The offset is also written back into the record, so the call modifies its input.
    EXPECT_EQ(record.angle_offset, grid.angleOffset);
    EXPECT_EQ(grid.radii, radii);

    // The same grid through PPP.
    Call call;
    call.angles = angles;
    call.nAngles = 2;
    call.nProjections = 3;
    ASSERT_EQ(call.Run(), 0);
    // Exact equality: both routes must produce identical doubles. Just the filled part of PPP's
    // longer arrays is compared.
    EXPECT_EQ(std::vector<double>(call.times.begin(), call.times.begin() + 280), grid.times);
    EXPECT_EQ(std::vector<double>(call.anglesOut.begin(), call.anglesOut.begin() + 4), grid.angles);

    record.n = 1;
    // Overwrites the offset left by the successful call, so that a write by the failing call would
    // show.
    record.angle_offset = kSentinel;
    const std::string out = Captured([&] { EXPECT_FALSE(BuildModelGrid(grid, record)); });
    // PPP refuses one pixel silently; BuildModelGrid reports it in one line.
    EXPECT_EQ(out, "Error: PrepareMBR: the image side 1 is not 2 or more.\n");
    EXPECT_EQ(record.angle_offset, kSentinel);
}

}  // namespace
