// ReconMBRWithOptions on a simulated 32-sensor ring at 32 x 32 pixels: LSQR as ReconMBR's through
// the options gives ReconMBR's images, and ReconMBR's own images are the same after a call on
// other spectra; one frame in eight lanes with eight values of λ traces an L-curve (the residual
// grows and the solution shrinks with λ, as the damped problem's solutions must); the default
// damping is the documented fraction of the norm estimate; the non-negative solution has no
// negative pixel and a damped objective no lower than the unconstrained minimum; the lines each
// solver prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "CLDIMBR8.h"
#include "MbrScenario.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"
#include "TestAccess.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::CountOf;

constexpr int K = 8;

class MbrOptions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::EnsureContext();
        scenario = new MbrScenario(MakeMbrScenario(32, 32));
        Captured([] { ASSERT_EQ(PrepareMBR(&scenario->setup, nullptr), 0); });
    }
    static void TearDownTestSuite() {
        Captured([] { ReleaseMBR(); });
        delete scenario;
        scenario = nullptr;
    }

    static MBRSolveOptions Options(int32_t solver, int32_t band) {
        MBRSolveOptions o = {};
        o.size = sizeof(MBRSolveOptions);
        o.solver = solver;
        o.frame_band = band;
        return o;
    }
    static std::vector<float> Solve(MBRSolveOptions& o, const std::vector<uint16_t>& raw, const ReconParams& p,
                                    std::string* out = nullptr) {
        std::vector<float> images(size_t(K) * p.n * p.n, NAN);
        int result = 1;
        const std::string text = Captured([&] { result = ReconMBRWithOptions(images.data(), raw.data(), &p, &o); });
        EXPECT_EQ(result, 0) << text;
        if (out) *out = text;
        return images;
    }
    static std::vector<float> Described(std::string* out = nullptr) {
        std::vector<float> images(size_t(K) * scenario->n * scenario->n, NAN);
        int result = 1;
        const std::string text =
            Captured([&] { result = ReconMBR(images.data(), scenario->raw.data(), &scenario->params); });
        EXPECT_EQ(result, 0) << text;
        if (out) *out = text;
        return images;
    }
    // Frame 0 in all eight lanes, at frame 0's speed of sound and power.
    static void OneFrameEightTimes(std::vector<uint16_t>& raw, ReconParams& p) {
        const size_t frame = scenario->raw.size() / K;
        raw.resize(scenario->raw.size());
        for (int f = 0; f < K; ++f) std::copy(scenario->raw.begin(), scenario->raw.begin() + frame, raw.begin() + f * frame);
        p = scenario->params;
        for (int f = 0; f < K; ++f) p.c[f] = p.c[0], p.power[f] = p.power[0];
    }

    static MbrScenario* scenario;
};

MbrScenario* MbrOptions::scenario = nullptr;

// Solver 0 is ReconMBR's solver on ReconMBR's frames: the same images bit for bit and the same
// iteration lines; and a call on the frames of another band (other spectra on the device, and
// for the model's band other windows) leaves ReconMBR's next images as they were.
TEST_F(MbrOptions, LsqrAsDescribedAndReconMBRUnchanged) {
    std::string described;
    const std::vector<float> before = Described(&described);
    MBRSolveOptions o = Options(0, 0);
    o.maxit = scenario->params.maxit;
    std::string out;
    EXPECT_EQ(Solve(o, scenario->raw, scenario->params, &out), before);
    EXPECT_EQ(CountOf(out, "Starting iteration "), CountOf(described, "Starting iteration "));
    EXPECT_GT(CountOf(out, "Starting iteration "), 0);

    // The other bands bring other spectra, and the model's band its own windows and steps.
    for (int32_t band : {1, 2}) {
        MBRSolveOptions other = Options(0, band);
        other.maxit = scenario->params.maxit;
        EXPECT_NE(Solve(other, scenario->raw, scenario->params), before) << "band " << band << " makes no difference";
        EXPECT_EQ(Described(), before) << "after band " << band;
    }
}

// One frame in eight lanes, λ from 0 to ||A||, solved to 1e-6: the damped problem's residual
// ||A x_λ - b|| rises with λ and ||x_λ|| falls (both monotone for its exact solutions; here to
// the solver's tolerance, 1e-3 relative, far below the steps of these λ).  λ = 0 is plain least
// squares on these frames: its residual lies below LSQR's at the demo's ten iterations.
TEST_F(MbrOptions, EightDampingsOfOneFrameTraceAnLCurve) {
    std::vector<uint16_t> raw;
    ReconParams p;
    OneFrameEightTimes(raw, p);
    MBRSolveOptions probe = Options(1, 1);
    probe.damping[0] = -1.0f;
    probe.maxit = 1;
    Solve(probe, raw, p);
    const float norm = probe.model_norm;
    ASSERT_GT(norm, 0.0f);
    const float fractions[K] = {0.0f, 0.003f, 0.01f, 0.03f, 0.1f, 0.2f, 0.5f, 1.0f};
    MBRSolveOptions o = Options(1, 1);
    o.maxit = 2000;
    o.tol = 1e-6f;
    for (int k = 0; k < K; ++k) o.damping[k] = fractions[k] * norm;
    Solve(o, raw, p);
    for (int k = 0; k < K; ++k) {
        EXPECT_EQ(o.damping_used[k], o.damping[k]) << k;
        EXPECT_NE(o.flags[k], 1) << "lane " << k << " stopped at its limit";
    }
    for (int k = 1; k < K; ++k) {
        EXPECT_GE(o.residual_norm[k], o.residual_norm[k - 1] * (1 - 1e-3f)) << k;
        EXPECT_LE(o.solution_norm[k], o.solution_norm[k - 1] * (1 + 1e-3f)) << k;
    }
    EXPECT_GT(o.residual_norm[K - 1], 1.5f * o.residual_norm[0]);
    EXPECT_LT(o.solution_norm[K - 1], 0.5f * o.solution_norm[0]);
}

// A negative damping asks for KORVEX_MBR_DEFAULT_DAMPING ||A||; the norm is estimated once per
// model (the same value on every call); given values are used as given.
TEST_F(MbrOptions, DefaultDampingIsTheFractionOfTheNorm) {
    MBRSolveOptions o = Options(1, 1);
    for (int k = 0; k < K; ++k) o.damping[k] = k % 2 == 0 ? -1.0f : 0.25f * k;
    std::string out;
    Solve(o, scenario->raw, scenario->params, &out);
    ASSERT_GT(o.model_norm, 0.0f);
    for (int k = 0; k < K; ++k)
        EXPECT_EQ(o.damping_used[k], k % 2 == 0 ? KORVEX_MBR_DEFAULT_DAMPING * o.model_norm : 0.25f * k) << k;
    MBRSolveOptions again = o;
    Solve(again, scenario->raw, scenario->params);
    EXPECT_EQ(again.model_norm, o.model_norm);
    // One summary line per frame and one for the call; no iteration lines.
    EXPECT_EQ(CountOf(out, "Frame "), K);
    EXPECT_EQ(CountOf(out, "MBR damped LSQR of 8 frames in "), 1);
    EXPECT_EQ(CountOf(out, "Starting iteration"), 0);
}

// The non-negative images have no negative pixel, and their damped objective
// ||A x - b||² + λ²||x||² is at least the unconstrained minimum's (damped LSQR run long): the
// constraint can only raise it (1e-3: the float norms of both).
TEST_F(MbrOptions, NonNegativeFrames) {
    MBRSolveOptions damped = Options(1, 1), positive = Options(2, 1);
    for (MBRSolveOptions* o : {&damped, &positive}) {
        for (float& lambda : o->damping) lambda = -1.0f;
        o->maxit = 2000;
        o->tol = 1e-6f;
    }
    positive.nn_maxit = 3000;
    positive.nn_tol = 1e-6f;
    Solve(damped, scenario->raw, scenario->params);
    std::string out;
    const std::vector<float> images = Solve(positive, scenario->raw, scenario->params, &out);
    for (float v : images) ASSERT_GE(v, 0.0f);
    for (int k = 0; k < K; ++k) {
        const auto objective = [&](const MBRSolveOptions& o) {
            return double(o.residual_norm[k]) * o.residual_norm[k] +
                   double(o.damping_used[k]) * o.damping_used[k] * o.solution_norm[k] * o.solution_norm[k];
        };
        EXPECT_GE(objective(positive), objective(damped) * (1 - 1e-3)) << k;
        EXPECT_LE(positive.nn_iterations[k], 3000) << k;
    }
    EXPECT_EQ(CountOf(out, "MBR non-negative of 8 frames in "), 1);
    EXPECT_EQ(CountOf(out, " non-negative, "), K);
}

// The frames each band gives, against the simulator's exact pressure at the sensors: frame 0 of
// a noise-free 64-sensor recording at 64 x 64 pixels, the pressure taken on the model's time grid
// (model time t meets raw time t c / c0 at the frame's speed c0) by linear interpolation, both
// compared bin by bin through the transfer sum_q B_q(k) conj(P_q(k)) / sum_q |P_q(k)|^2 over the
// projections q.  The model's band (2) is flat, with no delay, up to most of its cut-off (0.8 of
// the grid's Nyquist frequency): the pressure the model predicts is what the frames hold.  The
// set-up's low-pass (band 1) makes the gain swing by a factor of several across the same bins.
TEST(MbrFrameBands, TheModelsBandHoldsThePressure) {
    testsupport::EnsureContext();
    korvexsim::Phantom phantom = MbrPhantom();
    MbrScenario s = MakeMbrScenario(256, 200, phantom, 1.0, 1, std::numeric_limits<double>::infinity());
    Captured([&] { ASSERT_EQ(PrepareMBR(&s.setup, nullptr), 0); });
    const CLDIMBR8& mbr = *KorvexGpu->mbr;
    const int32_t LT = TestAccess::TimeSamples(mbr), LAS = TestAccess::Projections(mbr);
    const std::vector<double>& t = TestAccess::Grid(mbr).times;
    const std::vector<float>& B = TestAccess::RightHandSides(mbr);  // refilled by every call
    const double step = t[1] - t[0];  // us
    const double cutOff = 0.8 * 0.5 / step;

    korvexsim::RingArray frameArray = s.array;
    frameArray.c = s.frameC[0];
    for (korvexsim::Sphere& sphere : phantom.spheres) sphere.p0 *= s.frameStrength[0];
    const std::vector<double> pressure = korvexsim::OaSimulator(frameArray).Pressure(phantom);
    const int samples = s.array.samples;
    std::vector<double> P(size_t(LAS) * LT);
    for (int q = 0; q < LAS; ++q)
        for (int j = 0; j < LT; ++j) {
            const double position = t[j] * (s.setup.c / s.params.c[0]) * s.setup.fs;
            const int k = static_cast<int>(std::floor(position));
            const double a = position - k;
            const double* column = pressure.data() + size_t(q) * samples;
            P[size_t(q) * LT + j] = (1 - a) * column[k] + a * column[k + 1];
        }

    const auto transfer = [&](int band) {
        MBRSolveOptions o = {};
        o.size = sizeof(MBRSolveOptions);
        o.solver = 1;
        o.frame_band = band;
        o.maxit = 1;
        std::vector<float> images(size_t(K) * s.n * s.n);
        Captured([&] { EXPECT_EQ(ReconMBRWithOptions(images.data(), s.raw.data(), &s.params, &o), 0); });
        std::vector<std::complex<double>> H;
        for (int k = 1; k < LT / 2; ++k) {
            std::complex<double> cross = 0.0;
            double power = 0.0;
            for (int q = 0; q < LAS; ++q) {
                std::complex<double> b = 0.0, p = 0.0;
                for (int j = 0; j < LT; ++j) {
                    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI * k * j / LT);
                    b += double(B[(size_t(q) * LT + j) * K]) * w;
                    p += P[size_t(q) * LT + j] * w;
                }
                cross += b * std::conj(p);
                power += std::norm(p);
            }
            H.push_back(cross / power);
        }
        return H;
    };
    const auto swing = [&](const std::vector<std::complex<double>>& H, double* largestPhase) {
        double low = INFINITY, high = 0.0;
        *largestPhase = 0.0;
        for (int k = 1; k < LT / 2; ++k) {
            const double f = k / (LT * step);
            if (f < 0.15 || f > 0.6 * cutOff) continue;

            low = std::min(low, std::abs(H[k - 1]));
            high = std::max(high, std::abs(H[k - 1]));
            *largestPhase = std::max(*largestPhase, std::fabs(std::arg(H[k - 1])));
        }
        return high / low;
    };
    double phase2 = 0.0, phase1 = 0.0;
    const double swing2 = swing(transfer(2), &phase2);
    const double swing1 = swing(transfer(1), &phase1);
    // Flat within 30 % and 0.2 rad (a tenth of a model step's delay at the top bin): the rounding
    // to 16-bit counts, which the deconvolution lifts most at the lowest frequencies (where the
    // sensor is weak), moves single bins by up to 15 % here.  The set-up's band swings by 6.
    EXPECT_LT(swing2, 1.3);
    EXPECT_LT(phase2, 0.2);
    EXPECT_GT(swing1, 3.0);
    Captured([] { ReleaseMBR(); });
}

}  // namespace
