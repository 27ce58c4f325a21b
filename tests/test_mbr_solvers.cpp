// The damped and the non-negative eight-frame solvers on the device product, against SciPy:
// damped LSQR's iterates against scipy.sparse.linalg.lsqr(damp=...) for eight right-hand sides
// with eight values of λ and for one right-hand side with eight values of λ, masked (zero)
// frames, the converged solution and the norms it reports against the true ones; the
// projected gradient against scipy.optimize.lsq_linear(bounds=(0, inf)) of the damped problem;
// the power-iteration estimate of ||A|| against the largest singular value.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CLVSPMV8.h"
#include "DampedEightFrameLSQR.h"
#include "EightVectorOperator.h"
#include "MirroredModel.h"
#include "ModelNorm.h"
#include "MyGpu.h"
#include "ProjectedGradient8.h"
#include "TestSupport.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::MirroredModel;

constexpr int K = 8;
using Frames = DampedEightFrameLSQR::Frames;

class MbrSolvers : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureContext(); }

    static std::vector<float> RightHandSides(const MirroredModel& m, uint64_t seed, bool sameForAll = false) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
        std::vector<float> B(size_t(K * m.SignalLength()), 0.0f);
        for (int64_t i = 0; i < int64_t(m.LAS) * m.LT; ++i) {
            const float shared = draw(engine);
            for (int k = 0; k < K; ++k) B[size_t(i) * K + k] = sameForAll ? shared : (k + 1) * draw(engine);
        }
        return B;
    }

    // SciPy's answers, frame after frame (mode as the oracle's).
    static std::vector<double> Oracle(const std::string& mode, const MirroredModel& m, const std::vector<float>& B,
                                      const Frames& damping, int iterations) {
        testsupport::ScratchDir dir;
        const int64_t M = int64_t(m.LAS) * m.LT, P = m.ImageLength();
        std::vector<double> a(size_t(M * P));
        for (int64_t i = 0; i < M; ++i)
            for (int64_t j = 0; j < P; ++j) a[size_t(i * P + j)] = m.A(i, j);
        testsupport::WriteRaw(dir.File("A.f64"), a);
        testsupport::WriteRaw(dir.File("B.f32"), B);
        testsupport::WriteRaw(dir.File("d.f64"), std::vector<double>(damping.begin(), damping.end()));
        EXPECT_TRUE(testsupport::RunOracle("damped_solutions.py",
                                           {mode, dir.File("A.f64"), std::to_string(M), std::to_string(P),
                                            dir.File("B.f32"), dir.File("d.f64"), std::to_string(iterations),
                                            dir.File("x.f64")}));
        return testsupport::ReadRaw<double>(dir.File("x.f64"));
    }

    static double FrameNorm(const std::vector<double>& x, int64_t P, int k) {
        double sum = 0.0;
        for (int64_t j = 0; j < P; ++j) sum += x[size_t(k * P + j)] * x[size_t(k * P + j)];
        return std::sqrt(sum);
    }

    struct Damped {
        std::vector<float> image;
        EightFrameOutcome outcome;
        int result = 1;
    };

    static Damped SolveDamped(MirroredModel& m, const std::vector<float>& B, const Frames& damping, float tol,
                              int32_t maxit) {
        CLVSPMV8 product(KorvexGpu, m.N, m.LAS, m.LT, &m.forms);
        Captured([&] { product.CreateDeviceObjects(); });
        DeviceModel8 model(product);
        DampedEightFrameLSQR solver;
        Damped d;
        d.image.assign(size_t(K * m.ImageLength()), NAN);
        Captured([&] { d.result = solver.Solve(model, d.image.data(), B, damping, tol, maxit, d.outcome); });
        return d;
    }
};

// λ from none to well above ||A|| (about 3 for these models), eight different ones at once.
constexpr Frames kDampings = {0.0f, 0.05f, 0.2f, 0.5f, 1.0f, 2.0f, 4.0f, 0.01f};

// With no stopping test that can pass, the solver's x after k iterations is damped LSQR's x_k
// for every frame and λ.  Single against double precision: the recurrences (one more rotation
// than without damping) lose a few ulps per step, so 1e-4 of ||x_k|| is ample and far below
// the change of one iteration.  Both eight right-hand sides with eight λ, and one right-hand
// side with eight λ (the L-curve's case); the second model pads 42 samples to 44.
TEST_F(MbrSolvers, DampedIteratesEqualSciPys) {
    for (const bool sameForAll : {false, true})
        for (const int LT : {10, 7}) {
            MirroredModel m(8, 6, LT, 0.35, 51);
            const std::vector<float> B = RightHandSides(m, 52, sameForAll);
            const int64_t P = m.ImageLength();
            for (int iterations : {1, 2, 4, 6}) {
                const Damped d = SolveDamped(m, B, kDampings, FLT_EPSILON, iterations);
                ASSERT_EQ(d.result, 0);
                const std::vector<double> expected = Oracle("lsqr", m, B, kDampings, iterations);
                ASSERT_EQ(expected.size(), size_t(K * P));
                for (int k = 0; k < K; ++k) {
                    EXPECT_EQ(d.outcome.flag[k], 1) << iterations;
                    EXPECT_EQ(d.outcome.iterations[k], iterations);
                    const double scale = FrameNorm(expected, P, k);
                    for (int64_t j = 0; j < P; ++j)
                        ASSERT_NEAR(d.image[size_t(k * P + j)], expected[size_t(k * P + j)], 1e-4 * scale)
                            << iterations << " iterations, frame " << k << ", pixel " << j << ", same b "
                            << sameForAll << ", LT " << LT;
                }
            }
        }
}

// A frame whose right-hand side is zero is finished before the first product (x = 0, flag 0,
// no iterations) and the others go on as if it were not there: each equals its own solve.
TEST_F(MbrSolvers, DampedMaskedFramesLeaveTheOthersAlone) {
    MirroredModel m(8, 6, 10, 0.35, 53);
    std::vector<float> B = RightHandSides(m, 54);
    for (size_t j = 3; j < B.size(); j += K) B[j] = 0.0f;
    const Damped together = SolveDamped(m, B, kDampings, 1e-4f, 40);
    const int64_t P = m.ImageLength();
    EXPECT_EQ(together.outcome.flag[3], 0);
    EXPECT_EQ(together.outcome.iterations[3], 0);
    for (int64_t j = 0; j < P; ++j) EXPECT_EQ(together.image[size_t(3 * P + j)], 0.0f);
    for (int k : {0, 6}) {
        std::vector<float> alone(B.size(), 0.0f);
        for (size_t j = size_t(k); j < B.size(); j += K) alone[j] = B[j];
        const Damped single = SolveDamped(m, alone, kDampings, 1e-4f, 40);
        EXPECT_EQ(single.outcome.flag[k], together.outcome.flag[k]);
        EXPECT_EQ(single.outcome.iterations[k], together.outcome.iterations[k]);
        for (int64_t j = 0; j < P; ++j) EXPECT_EQ(single.image[size_t(k * P + j)], together.image[size_t(k * P + j)]);
    }
}

// Run to its tolerance, each frame stops with flag 0 well before the limit at the damped
// problem's solution (A'A + λ²I)⁻¹ A'b, and reports the norms of the x it returns: the
// residual to 1e-4 relative (float sums of 48 terms), ||x|| likewise.  The solution agrees to
// 1e-3 of its norm: the tolerance 1e-5 times the condition of the damped normal equations.
TEST_F(MbrSolvers, DampedSolutionAndItsNorms) {
    MirroredModel m(6, 4, 12, 0.4, 55);  // 48 equations, 36 unknowns
    const std::vector<float> B = RightHandSides(m, 56);
    const Frames damping = {0.1f, 0.3f, 0.5f, 1.0f, 0.2f, 0.7f, 1.5f, 3.0f};
    const Damped d = SolveDamped(m, B, damping, 1e-5f, 500);
    const int64_t M = int64_t(m.LAS) * m.LT, P = m.ImageLength();
    for (int k = 0; k < K; ++k) {
        EXPECT_EQ(d.outcome.flag[k], 0) << k;
        EXPECT_LT(d.outcome.iterations[k], 500) << k;
        Eigen::VectorXd x(P), b(M);
        for (int64_t j = 0; j < P; ++j) x[j] = d.image[size_t(k * P + j)];
        for (int64_t i = 0; i < M; ++i) b[i] = B[size_t(i) * K + k];
        const Eigen::MatrixXd normal =
            m.A.transpose() * m.A + double(damping[k]) * damping[k] * Eigen::MatrixXd::Identity(P, P);
        const Eigen::VectorXd exact = normal.ldlt().solve(m.A.transpose() * b);
        EXPECT_LE((x - exact).norm(), 1e-3 * exact.norm()) << k;
        const double residual = (m.A * x - b).norm();
        EXPECT_NEAR(d.outcome.residualNorm[k], residual, 1e-4 * residual) << k;
        EXPECT_NEAR(d.outcome.relativeResidual[k], residual / b.norm(), 1e-4 * residual / b.norm()) << k;
        EXPECT_NEAR(d.outcome.solutionNorm[k], x.norm(), 1e-4 * x.norm()) << k;
    }
}

// The power iterations approach ||A|| from below: after the driver's 30 rounds the estimate
// lies within the 5 % margin the driver adds for the step of the projected gradient (so that
// its step stays below 1 / ||A||²), and never above ||A|| by more than float rounding.  These
// random models, with entries of both signs, have close leading singular values, the slowest
// case for the method; the model of a ring, all of whose entries are positive, has a gap.
TEST_F(MbrSolvers, ModelNormEstimate) {
    for (const uint64_t seed : {57u, 58u}) {
        MirroredModel m(8, 6, 10, 0.35, seed);
        CLVSPMV8 product(KorvexGpu, m.N, m.LAS, m.LT, &m.forms);
        Captured([&] { product.CreateDeviceObjects(); });
        DeviceModel8 model(product);
        float estimate = 0.0f;
        Captured([&] { estimate = EstimateModelNorm(model, m.SignalLength(), 30); });
        const double exact = Oracle("norm", m, RightHandSides(m, 1), kDampings, 0).at(0);
        EXPECT_GE(estimate * 1.05, exact) << seed;
        EXPECT_LE(estimate, exact * (1 + 1e-5)) << seed;
    }
}

// The projected gradient, run long from zero, reaches the non-negative damped least-squares
// solution of lsq_linear for every frame: no negative pixel, and within 2e-3 of its norm (the
// method's tolerance 1e-7 on the step, in single precision, on problems whose damped
// conditioning is at most a few hundred).  Its reported norms are those of its x.
TEST_F(MbrSolvers, NonNegativeSolutionEqualsLsqLinear) {
    MirroredModel m(6, 4, 12, 0.4, 59);
    const std::vector<float> B = RightHandSides(m, 60);
    const Frames damping = {0.0f, 0.1f, 0.3f, 0.5f, 1.0f, 0.2f, 2.0f, 0.05f};
    CLVSPMV8 product(KorvexGpu, m.N, m.LAS, m.LT, &m.forms);
    Captured([&] { product.CreateDeviceObjects(); });
    DeviceModel8 model(product);
    float norm = 0.0f;
    Captured([&] { norm = EstimateModelNorm(model, m.SignalLength(), 30); });
    ProjectedGradient8::Frames lipschitz;
    for (int k = 0; k < K; ++k) lipschitz[k] = 1.05f * 1.05f * norm * norm + damping[k] * damping[k];
    ProjectedGradient8 solver;
    const int64_t M = int64_t(m.LAS) * m.LT, P = m.ImageLength();
    std::vector<float> image(size_t(K * P), NAN), start(size_t(K * P), 0.0f);
    EightFrameOutcome outcome;
    int result = 1;
    Captured([&] { result = solver.Solve(model, image.data(), B, start, damping, lipschitz, 1e-7f, 20000, outcome); });
    ASSERT_EQ(result, 0);
    const std::vector<double> expected = Oracle("nonnegative", m, B, damping, 0);
    for (int k = 0; k < K; ++k) {
        EXPECT_EQ(outcome.flag[k], 0) << k;
        Eigen::VectorXd x(P), b(M), reference(P);
        for (int64_t j = 0; j < P; ++j) {
            x[j] = image[size_t(k * P + j)];
            reference[j] = expected[size_t(k * P + j)];
            EXPECT_GE(x[j], 0.0) << k << ", " << j;
        }
        for (int64_t i = 0; i < M; ++i) b[i] = B[size_t(i) * K + k];
        EXPECT_LE((x - reference).norm(), 2e-3 * reference.norm()) << "frame " << k;
        const double residual = (m.A * x - b).norm();
        EXPECT_NEAR(outcome.residualNorm[k], residual, 1e-4 * residual) << k;
        EXPECT_NEAR(outcome.solutionNorm[k], x.norm(), 1e-4 * x.norm()) << k;
    }
}

}  // namespace
