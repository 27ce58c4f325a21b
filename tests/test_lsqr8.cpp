// The eight-frame LSQR on the device product: its iterates against SciPy's lsqr (one solve per
// frame), eight right-hand sides at once against eight separate solves, zero right-hand sides,
// the parameter defaults, a frame whose Krylov space is exhausted inside the loop, and the
// estimated relative residual against the true one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CLVSPMV8.h"
#include "ClFault.h"
#include "EightFrameLSQR.h"
#include "MirroredModel.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::CountOf;
using testsupport::MirroredModel;

constexpr int K = 8;

struct Outcome {
    std::vector<float> image;
    int32_t flag[K], iter[K];
    float relres[K];
    int result;
    std::string out;
};

class LSQR8 : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureContext(); }

    // The right-hand sides: frame k random, scaled by k + 1; padded entries zero.
    static std::vector<float> RightHandSides(const MirroredModel& m, uint64_t seed) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
        std::vector<float> B(size_t(K * m.SignalLength()), 0.0f);
        for (int64_t i = 0; i < int64_t(m.LAS) * m.LT; ++i)
            for (int k = 0; k < K; ++k) B[size_t(i) * K + k] = (k + 1) * draw(engine);
        return B;
    }

    static Outcome Solve(MirroredModel& m, const std::vector<float>& B, float tol, int32_t maxit) {
        CLVSPMV8 product(KorvexGpu, m.N, m.LAS, m.LT, &m.forms);
        Captured([&] { product.CreateDeviceObjects(); });
        EightFrameLSQR solver;
        Outcome o;
        o.image.assign(size_t(K * m.ImageLength()), NAN);
        for (int k = 0; k < K; ++k) o.relres[k] = -1.0f;
        o.out = Captured([&] { o.result = solver.Solve(product, o.image.data(), o.flag, o.relres, o.iter, B, tol, maxit); });
        return o;
    }

    // SciPy's iterate after `iterations` steps, frame after frame.
    static std::vector<double> SciPyIterates(const MirroredModel& m, const std::vector<float>& B, int iterations) {
        testsupport::ScratchDir dir;
        const int64_t M = int64_t(m.LAS) * m.LT, P = m.ImageLength();
        std::vector<double> a(size_t(M * P));
        for (int64_t i = 0; i < M; ++i)
            for (int64_t j = 0; j < P; ++j) a[size_t(i * P + j)] = m.A(i, j);
        testsupport::WriteRaw(dir.File("A.f64"), a);
        testsupport::WriteRaw(dir.File("B.f32"), B);
        EXPECT_TRUE(testsupport::RunOracle("lsqr_iterates.py", {dir.File("A.f64"), std::to_string(M), std::to_string(P),
                                                                 dir.File("B.f32"), std::to_string(iterations),
                                                                 dir.File("x.f64")}));
        return testsupport::ReadRaw<double>(dir.File("x.f64"));
    }

    static double FrameNorm(const std::vector<double>& x, int64_t P, int k) {
        double sum = 0.0;
        for (int64_t j = 0; j < P; ++j) sum += x[size_t(k * P + j)] * x[size_t(k * P + j)];
        return std::sqrt(sum);
    }
};

// Without a stopping test that can pass (tol at its floor, few iterations), the solver's x after
// k iterations is LSQR's x_k for every frame.  Float against double: the recurrences lose a few
// ulps per step, so 1e-4 of ||x_k|| is ample and far below the change of one iteration.
// The second model has 6 x 7 = 42 signal samples: the forms pad them to 44 with zero rows and
// the right-hand sides with zeros, and SciPy solves the unpadded problem.
TEST_F(LSQR8, IteratesEqualSciPysForEightRightHandSides) {
  for (const int LT : {10, 7}) {
    MirroredModel m(8, 6, LT, 0.35, 31);
    const std::vector<float> B = RightHandSides(m, 32);
    const int64_t P = m.ImageLength();
    if (LT == 7) {
        ASSERT_EQ(m.SignalLength(), 44);
    }
    for (int iterations : {1, 2, 4, 6}) {
        const Outcome o = Solve(m, B, FLT_EPSILON, iterations);
        ASSERT_EQ(o.result, 0);
        const std::vector<double> expected = SciPyIterates(m, B, iterations);
        ASSERT_EQ(expected.size(), size_t(K * P));
        for (int k = 0; k < K; ++k) {
            EXPECT_EQ(o.flag[k], 1) << iterations;
            EXPECT_EQ(o.iter[k], iterations);
            const double scale = FrameNorm(expected, P, k);
            for (int64_t j = 0; j < P; ++j)
                ASSERT_NEAR(o.image[size_t(k * P + j)], expected[size_t(k * P + j)], 1e-4 * scale)
                    << iterations << " iterations, frame " << k << ", pixel " << j;
        }
        EXPECT_EQ(CountOf(o.out, "Starting iteration "), iterations);
    }
  }
}

// Eight right-hand sides solved together give what each gives alone (the lock step changes no
// frame's arithmetic): frame k alone is run with the other seven zero.
TEST_F(LSQR8, LockStepEqualsSeparateSolves) {
    MirroredModel m(8, 6, 10, 0.35, 33);
    const std::vector<float> B = RightHandSides(m, 34);
    const Outcome together = Solve(m, B, 1e-3f, 15);
    for (int k : {0, 5}) {
        std::vector<float> alone(B.size(), 0.0f);
        for (size_t j = size_t(k); j < B.size(); j += K) alone[j] = B[j];
        const Outcome single = Solve(m, alone, 1e-3f, 15);
        EXPECT_EQ(single.flag[k], together.flag[k]);
        EXPECT_EQ(single.iter[k], together.iter[k]);
        EXPECT_EQ(single.relres[k], together.relres[k]);
        const int64_t P = m.ImageLength();
        for (int64_t j = 0; j < P; ++j) EXPECT_EQ(single.image[size_t(k * P + j)], together.image[size_t(k * P + j)]);
    }
}

// A frame that stops on its tolerance reports the residual estimate of the solution it records.
TEST_F(LSQR8, RelativeResidualMatchesTheRecordedSolution) {
    MirroredModel m(6, 4, 12, 0.4, 35);  // 48 equations, 36 unknowns: an inconsistent system
    const std::vector<float> B = RightHandSides(m, 36);
    const Outcome o = Solve(m, B, 1e-3f, 200);
    const int64_t M = int64_t(m.LAS) * m.LT, P = m.ImageLength();
    for (int k = 0; k < K; ++k) {
        EXPECT_NE(o.flag[k], 1) << "frame " << k << " stops before the limit of " << o.iter[k];
        Eigen::VectorXd x(P), b(M);
        for (int64_t j = 0; j < P; ++j) x[j] = o.image[size_t(k * P + j)];
        for (int64_t i = 0; i < M; ++i) b[i] = B[size_t(i) * K + k];
        const double trueRelres = (m.A * x - b).norm() / b.norm();
        EXPECT_NEAR(o.relres[k], trueRelres, 1e-3 * trueRelres + 1e-5) << "frame " << k;
    }
}

TEST_F(LSQR8, ZeroRightHandSides) {
    MirroredModel m(8, 6, 10, 0.35, 37);
    std::vector<float> B = RightHandSides(m, 38);
    for (size_t j = 2; j < B.size(); j += K) B[j] = 0.0f;
    Outcome o = Solve(m, B, 0.0f, 0);
    EXPECT_EQ(o.flag[2], 0);
    EXPECT_EQ(o.iter[2], 0);
    EXPECT_EQ(o.relres[2], 0.0f);
    const int64_t P = m.ImageLength();
    for (int64_t j = 0; j < P; ++j) EXPECT_EQ(o.image[size_t(2 * P + j)], 0.0f);
    EXPECT_EQ(CountOf(o.out, "[LSQR] All ZERO solution for frame 2 in line "), 1);
    EXPECT_EQ(CountOf(o.out, "All ZERO"), 1);
    EXPECT_GT(o.iter[0], 0);

    std::fill(B.begin(), B.end(), 0.0f);
    o = Solve(m, B, 0.0f, 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(CountOf(o.out, "All ZERO solution"), 8);
    EXPECT_EQ(CountOf(o.out, "[LSQR] END because (mask == 1).all() in line "), 1);
    for (float v : o.image) EXPECT_EQ(v, 0.0f);
    for (int k = 0; k < K; ++k) EXPECT_EQ(o.flag[k], 0);
}

TEST_F(LSQR8, DefaultsOfTheToleranceAndTheIterationLimit) {
    // maxit 0 with N = 2: at most N² = 4 iterations.
    MirroredModel tiny(2, 2, 6, 0.8, 39);
    Outcome o = Solve(tiny, RightHandSides(tiny, 40), FLT_EPSILON, 0);
    for (int k = 0; k < K; ++k) EXPECT_LE(o.iter[k], 4);
    EXPECT_LE(CountOf(o.out, "Starting iteration "), 4);

    MirroredModel m(8, 6, 10, 0.35, 41);
    const std::vector<float> B = RightHandSides(m, 42);
    o = Solve(m, B, FLT_EPSILON, 0);
    EXPECT_LE(CountOf(o.out, "Starting iteration "), 20);
    for (int k = 0; k < K; ++k) EXPECT_LE(o.iter[k], 20);

    // Equivalent tolerances give identical results.
    const std::pair<float, float> same[] = {{0.0f, 1e-6f}, {2.0f, 1.0f - FLT_EPSILON}, {-1.0f, FLT_EPSILON}};
    for (const auto& [given, meant] : same) {
        const Outcome a = Solve(m, B, given, 12), b = Solve(m, B, meant, 12);
        EXPECT_EQ(a.image, b.image) << given;
        for (int k = 0; k < K; ++k) EXPECT_EQ(a.iter[k], b.iter[k]) << given;
    }
}

// A model whose rows each hold one entry 1 at distinct pixels (A A' = I) and right-hand sides of
// one nonzero sample: A v1 - alpha1 u1 is exactly zero in the first iteration.  The frame has
// converged: its solution (3 at the sample's pixel) is recorded with flag 0 at iteration 1,
// not left as a zero image with flag 1.
TEST_F(LSQR8, AFrameExhaustedInsideTheLoopRecordsItsSolution) {
    const int32_t N = 4, LAS = 2, LT = 4;
    BlockTable table;
    table.Resize(N * (LAS / 2));
    for (int a = 0; a < N; ++a) {
        auto* block = new SparseColsF(N, LT);
        // projection 0: sample t at pixel (row t, column 0); its mirror, projection 1, at column 3
        if (a == 0) {
            std::vector<Eigen::Triplet<float>> entries;
            for (int t = 0; t < LT; ++t) entries.emplace_back(t, t, 1.0f);
            block->setFromTriplets(entries.begin(), entries.end());
        }
        table.Set(a, block);
    }
    MirroredModel m(N, LAS, LT, 0.0, 1);  // its random part is empty: the forms are rebuilt below
    Captured([&] { m.forms.BuildFromBlocks(table, N); });
    std::vector<float> B(size_t(K * m.SignalLength()), 0.0f);
    for (int k = 0; k < K; ++k) B[size_t(k) * K + k] = 3.0f;  // frame k: sample k
    const Outcome o = Solve(m, B, 1e-6f, 10);
    ASSERT_EQ(o.result, 0);
    for (int k = 0; k < K; ++k) {
        EXPECT_EQ(o.flag[k], 0) << k;
        EXPECT_EQ(o.iter[k], 1) << k;
        EXPECT_EQ(o.relres[k], 0.0f) << k;
        // sample k = p LT + t lies at pixel t + N a, a = 0 for projection 0 and 3 for projection 1
        const int p = k / LT, t = k % LT, pixel = t + N * (p == 0 ? 0 : N - 1);
        for (int64_t j = 0; j < m.ImageLength(); ++j)
            EXPECT_FLOAT_EQ(o.image[size_t(k * m.ImageLength() + j)], j == pixel ? 3.0f : 0.0f) << k << ", " << j;
    }
}

}  // namespace
