// The model matrix builder: the bilinear spreading of one arc point, the arc angles, the full
// matrix against an independent NumPy implementation of the model, the blocked build against
// the full build (directly and through the mirror relation of the half forms, over image sides
// that fill the row marks of the build's time slices in different ways), the blocked build on
// one thread and on many, degenerate geometry, and a blocked build whose blocks cannot be
// allocated.
#include <gtest/gtest.h>
#include <omp.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ArcDeposit.h"
#include "CModelMatrixComputer.h"
#include "CModelMatrixComputer2.h"
#include "HalfFormChecks.h"
#include "MySPARSEFORM2.h"
#include "TestSupport.h"

using namespace korvex;

extern char** environ;

namespace {

using testsupport::Captured;
using testsupport::Cleared;
using testsupport::CountOf;
using testsupport::DenseOfForm;
using testsupport::SameForm;

// ---------------------------------------------------------------------------------------------
// One arc point

struct Weight {
    int a, b;  // zero-based column, row
    double w;
};

struct DepositCase {
    const char* name;
    double u, v;
    std::vector<Weight> expected;  // the nonzero weights; every other pixel gets 0
    int calls;                     // neighbours inside the image (zero weights included)
};

class ArcPointDeposit : public ::testing::TestWithParam<DepositCase> {};

TEST_P(ArcPointDeposit, SpreadsBilinearlyOverTheNeighboursInside) {
    constexpr int N = 4;
    const DepositCase& c = GetParam();
    for (double sigma : {1.0, -1.0}) {
        std::vector<double> image(N * N, 0.0);
        int calls = 0;
        DepositPoint(c.u, c.v, N, sigma, [&](int32_t a, int32_t b, double w) {
            ASSERT_TRUE(a >= 0 && a < N && b >= 0 && b < N) << a << ", " << b;
            image[b + N * a] += w;
            ++calls;
        });
        EXPECT_EQ(calls, c.calls);
        std::vector<double> expected(N * N, 0.0);
        for (const Weight& w : c.expected) expected[w.b + N * w.a] = sigma * w.w;
        EXPECT_EQ(image, expected) << "sigma " << sigma;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcPointDeposit,
    ::testing::Values(DepositCase{"OnPixelCentre", 2.0, 3.0, {{1, 2, 1.0}}, 4},
                      DepositCase{"Inside", 2.25, 3.5, {{1, 2, 0.375}, {1, 3, 0.375}, {2, 2, 0.125}, {2, 3, 0.125}}, 4},
                      DepositCase{"LeftOfTheFirstColumn", 0.5, 2.0, {{0, 1, 0.5}}, 2},
                      DepositCase{"RightOfTheLastColumn", 4.25, 2.0, {{3, 1, 0.75}}, 2},
                      DepositCase{"AboveTheFirstRow", 2.0, 0.5, {{1, 0, 0.5}}, 2},
                      DepositCase{"Corner", 0.5, 4.5, {{0, 3, 0.25}}, 1},
                      DepositCase{"BelowZero", -0.01, 2.0, {}, 0},
                      DepositCase{"AtNPlusOne", 5.0, 2.0, {}, 0},
                      DepositCase{"BeyondNPlusOne", 2.0, 5.5, {}, 0},
                      DepositCase{"FarAway", 1e300, 2.0, {}, 0},
                      DepositCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 2.0, {}, 0}),
    [](const ::testing::TestParamInfo<DepositCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Geometry of the small cases

struct Geometry {
    double c = 1500.0;
    int32_t N = 8;
    double FOV = 0.04;
    std::vector<double> t;
    std::vector<double> radii{0.04};
    std::vector<double> theta{0.3, 1.1, M_PI - 1.1, M_PI - 0.3};  // θ[LAS − 1 − p] = π − θ[p]
};

// 20 samples over the distances at which arcs from a detector at 40 mm cross the image.
Geometry SmallGeometry() {
    Geometry g;
    for (int k = 0; k < 20; ++k) g.t.push_back((0.008 + k * 0.064 / 19) / g.c);
    return g;
}

// AMAT dense, measurement by measurement: element (m, q) at m·N² + q.
std::vector<double> DenseAmat(const SparseColsD& amat) {
    std::vector<double> dense(size_t(amat.rows()) * amat.cols(), 0.0);
    for (int m = 0; m < amat.cols(); ++m)
        for (SparseColsD::InnerIterator it(amat, m); it; ++it) dense[size_t(m) * amat.rows() + it.index()] = it.value();
    return dense;
}

double MaxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// An entry is a sum of at most 2K bilinear weights (magnitude ≤ 1) taken at pixel coordinates
// below N + 1.  Computed twice with differently rounded cos, sin and coordinate arithmetic (a
// few ulps of N + 1 each) and summed in another order (partial sums below 2K), each entry can
// differ by about 2K · 8 · (N + 1) · eps ≈ 5e-12 for N = 8, K = 16; entries are of order 1e-7.
constexpr double kModelAtol = 1e-11;

// ---------------------------------------------------------------------------------------------
// Arc angles

TEST(ArcAngles, HalfAngleFromTheCircumcircleOrFullCircles) {
    const Geometry g = SmallGeometry();
    CModelMatrixComputer computer(g.c, g.N, g.FOV, g.t, g.radii, g.theta, 2 * g.N);
    const double dx = g.FOV / (g.N - 1);
    const double circumradius = (g.N + 1) * dx / std::sqrt(2.0);  // 36.4 mm
    for (double R : {0.08, 0.04, circumradius * 1.001, circumradius * 0.999, 0.02, 0.0}) {
        SCOPED_TRACE(R);
        computer.SetPointSets(R);
        const Eigen::VectorXd& phi = computer.ArcAngles();
        const double phiMax = R > circumradius ? std::asin(circumradius / R) : M_PI;
        ASSERT_EQ(phi.size(), 2 * g.N);
        // asin is steep near 1: a rounding of its argument moves φmax by a few 1e-15.
        EXPECT_NEAR(phi[0], -phiMax, 1e-13);
        EXPECT_NEAR(phi[phi.size() - 1], phiMax, 1e-13);
        EXPECT_EQ(phi[0], -phi[phi.size() - 1]);
        for (int k = 1; k < phi.size(); ++k) EXPECT_NEAR(phi[k] - phi[k - 1], 2 * phiMax / (phi.size() - 1), 1e-15);
    }
}

// ---------------------------------------------------------------------------------------------
// The full matrix against NumPy

struct OracleCase {
    const char* name;
    std::vector<double> radii;
};

class FullModel : public ::testing::TestWithParam<OracleCase> {};

TEST_P(FullModel, EqualsTheNumpyArcModel) {
    Geometry g = SmallGeometry();
    g.radii = GetParam().radii;
    const int32_t K = 2 * g.N;
    CModelMatrixComputer computer(g.c, g.N, g.FOV, g.t, g.radii, g.theta, K);
    const std::string out = Captured([&] { ASSERT_TRUE(computer.Build()); });
    const int LAS = int(g.theta.size()), LT = int(g.t.size());
    for (int p = 1; p <= LAS; ++p) EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Projection nr. " + std::to_string(p) + "\n"), 1);
    EXPECT_EQ(CountOf(out, "\n\n\n[BUILDING-MODEL] N = 8, LAS = 4, LT = 20\n-----------------\n"), 1);
    EXPECT_EQ(CountOf(out, "AMAT Cols       = 80\n"), 1);
    EXPECT_EQ(CountOf(out, "AMAT Rows       = 64\n"), 1);
    EXPECT_EQ(CountOf(out, "AMAT NonZeros   = " + std::to_string(computer.Amat().nonZeros()) + "\n"), 1);
    EXPECT_EQ(out.rfind("\n[BUILDING-MODEL] Projection nr. 1\n", 0), 0u);

    testsupport::ScratchDir dir;
    std::vector<double> geometry = {g.c, double(g.N), g.FOV, double(K), double(LT), double(LAS), double(g.radii.size())};
    geometry.insert(geometry.end(), g.t.begin(), g.t.end());
    geometry.insert(geometry.end(), g.radii.begin(), g.radii.end());
    geometry.insert(geometry.end(), g.theta.begin(), g.theta.end());
    testsupport::WriteRaw(dir.File("geometry.bin"), geometry);
    ASSERT_TRUE(testsupport::RunOracle("arc_model.py", {dir.path()}));
    const std::vector<double> expected = testsupport::ReadRaw<double>(dir.File("amat.bin"));
    const std::vector<double> actual = DenseAmat(computer.Amat());
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_GT(MaxAbs(expected), 1e5 * kModelAtol);  // the comparison is not among rounding noise
    int mismatches = 0;
    for (size_t k = 0; k < actual.size(); ++k)
        if (!(std::fabs(actual[k] - expected[k]) <= kModelAtol) && ++mismatches <= 5)
            ADD_FAILURE() << "measurement " << k / 64 << ", pixel " << k % 64 << ": " << actual[k] << " vs " << expected[k];
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullModel,
                         ::testing::Values(OracleCase{"OneRadius", {0.04}},
                                           // 20 mm lies inside the circumcircle: full circles
                                           OracleCase{"RadiusPerProjection", {0.04, 0.02, 0.05, 0.045}}),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The blocked build against the full build

class BlockedModel : public ::testing::TestWithParam<double> {};

TEST_P(BlockedModel, EqualsTheFullBuildAndItsMirror) {
    Geometry g = SmallGeometry();
    g.radii = {GetParam()};
    const int32_t N = g.N, LT = int32_t(g.t.size()), LAS = int32_t(g.theta.size()), N2 = N * N;
    CModelMatrixComputer full(g.c, N, g.FOV, g.t, g.radii, g.theta, 2 * N);
    Captured([&] { ASSERT_TRUE(full.Build()); });
    const std::vector<double> amat = DenseAmat(full.Amat());
    const auto A = [&](int m, int q) { return amat[size_t(m) * N2 + q]; };

    MySPARSEFORM2 forms;
    CModelMatrixComputer2 blocked(g.c, N, g.FOV, g.t, g.radii, g.theta, &forms);
    const std::string out = Captured([&] { ASSERT_TRUE(blocked.Build()); });
    EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Projection nr. 1\n"), 1);
    EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Projection nr. 2\n"), 1);
    EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Projection nr. "), LAS / 2);
    EXPECT_EQ(CountOf(out, "CRS4 InnerDim   = 64\n"), 1);

    // The blocks: the same deposits in the same order, both summed in double, so each block
    // entry is the full build's entry rounded to float; no stored entry is zero.
    const BlockTable& P = blocked.Blocks();
    ASSERT_EQ(P.length, int64_t(N) * (LAS / 2));
    for (int p = 0; p < LAS / 2; ++p)
        for (int a = 0; a < N; ++a) {
            const SparseColsF& block = *P.At(a + int64_t(N) * p);
            ASSERT_EQ(block.rows(), N);
            ASSERT_EQ(block.cols(), LT);
            const Eigen::MatrixXf dense = Eigen::MatrixXf(block);
            for (int t = 0; t < LT; ++t)
                for (int b = 0; b < N; ++b)
                    ASSERT_EQ(dense(b, t), static_cast<float>(A(p * LT + t, b + N * a))) << p << " " << a << " " << t << " " << b;
            for (int k = 0; k < block.nonZeros(); ++k) EXPECT_NE(block.valuePtr()[k], 0.0f);
        }

    // The forms' implied full matrix: CRS4 rows and CCS4 columns hold the first halves; the
    // others follow from A[(LAS − 1 − p, t), b + N·a] = A[(p, t), b + N·(N − 1 − a)].  Where
    // the mirror stands in for the full build's own projection (θ' = π − θ computed in
    // floating point), the entries agree to the model's rounding plus float storage.
    ASSERT_EQ(forms.CRS4.NumOuter, uint32_t(LAS / 2 * LT));
    ASSERT_EQ(forms.CCS4.NumOuter, uint32_t(N2 / 2));
    ASSERT_EQ(forms.CCS4.InnerDimension, uint32_t(LAS * LT));
    const std::vector<float> rows = DenseOfForm(forms.CRS4), columns = DenseOfForm(forms.CCS4);
    const auto mirrorRow = [&](int m) { return (LAS - 1 - m / LT) * LT + m % LT; };
    const auto mirrorPixel = [&](int q) { return q % N + N * (N - 1 - q / N); };
    const auto fromRows = [&](int m, int q) {
        return m < LAS / 2 * LT ? rows[size_t(m) * N2 + q] : rows[size_t(mirrorRow(m)) * N2 + mirrorPixel(q)];
    };
    const auto fromColumns = [&](int m, int q) {
        const int M = LAS * LT;
        return q < N2 / 2 ? columns[size_t(q) * M + m] : columns[size_t(mirrorPixel(q)) * M + mirrorRow(m)];
    };
    int mismatches = 0;
    for (int m = 0; m < LAS * LT; ++m)
        for (int q = 0; q < N2; ++q) {
            const double expected = A(m, q);
            const double tolerance = kModelAtol + std::ldexp(std::fabs(expected), -23);
            for (float value : {fromRows(m, q), fromColumns(m, q)})
                if (!(std::fabs(value - expected) <= tolerance) && ++mismatches <= 5)
                    ADD_FAILURE() << "measurement " << m << ", pixel " << q << ": " << value << " vs " << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

// 40 mm: arcs of limited angle; 25 mm: inside the circumcircle, full circles.
INSTANTIATE_TEST_SUITE_P(Radii, BlockedModel, ::testing::Values(0.04, 0.025));

TEST(BlockedModelOddProjections, BuildsTheFirstHalfRoundedDown) {
    Geometry g = SmallGeometry();
    g.theta = {0.2, 0.9, M_PI / 2, M_PI - 0.9, M_PI - 0.2};
    CModelMatrixComputer2 blocked(g.c, g.N, g.FOV, g.t, g.radii, g.theta, nullptr);
    const std::string out = Captured([&] { ASSERT_TRUE(blocked.Build()); });
    EXPECT_EQ(blocked.Blocks().length, 2 * g.N);
    for (int64_t k = 0; k < blocked.Blocks().length; ++k) EXPECT_NE(blocked.Blocks().At(k), nullptr);
    std::multiset<int> numbers;
    const std::regex line(R"(\[BUILDING-MODEL\] Projection nr\. (\d+)\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        numbers.insert(std::stoi((*it)[1]));
    EXPECT_EQ(numbers, (std::multiset<int>{1, 2}));
}

// ---------------------------------------------------------------------------------------------
// Blocks against the full build over image sides and sample counts

// Block (a, p), column t, must hold the full build's entries of measurement (p, t) in image
// column a, each rounded to float, those that round to zero left out, in increasing row: the
// same deposits in the same order, both summed in double.  Compared exactly.
::testing::AssertionResult BlocksEqualTheFullBuild(const BlockTable& P, const SparseColsD& amat, int32_t N,
                                                   int32_t LT, int32_t half) {
    if (P.length != int64_t(N) * half) return ::testing::AssertionFailure() << P.length << " blocks";
    for (int32_t p = 0; p < half; ++p) {
        for (int32_t a = 0; a < N; ++a) {
            const SparseColsF* block = P.At(a + int64_t(N) * p);
            if (block == nullptr || block->rows() != N || block->cols() != LT || !block->isCompressed())
                return ::testing::AssertionFailure() << "block (" << a << ", " << p << ") missing, misshapen or not compressed";
        }
        for (int32_t t = 0; t < LT; ++t) {
            std::vector<std::vector<std::pair<int32_t, float>>> expected(N);
            for (SparseColsD::InnerIterator it(amat, p * LT + t); it; ++it) {
                const float value = static_cast<float>(it.value());
                if (value != 0.0f) expected[it.index() / N].emplace_back(int32_t(it.index() % N), value);
            }
            for (int32_t a = 0; a < N; ++a) {
                std::vector<std::pair<int32_t, float>> actual;
                for (SparseColsF::InnerIterator it(*P.At(a + int64_t(N) * p), t); it; ++it)
                    actual.emplace_back(it.index(), it.value());
                if (actual != expected[a])
                    return ::testing::AssertionFailure() << "block (" << a << ", " << p << "), time sample " << t << ": "
                                                         << actual.size() << " entries, the full build "
                                                         << expected[a].size();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

struct SideCase {
    const char* name;
    int32_t N;
    int32_t LT;
    double radius;
};

class BlockedModelSides : public ::testing::TestWithParam<SideCase> {};

TEST_P(BlockedModelSides, BlocksEqualTheFullBuildRoundedToFloat) {
    const SideCase& c = GetParam();
    Geometry g = SmallGeometry();
    g.N = c.N;
    g.radii = {c.radius};
    g.t.clear();
    // One sample: the arc through the image centre.  More: arcs from 8 mm to 72 mm.
    for (int k = 0; k < c.LT; ++k) g.t.push_back((c.LT == 1 ? c.radius : 0.008 + k * 0.064 / (c.LT - 1)) / g.c);
    const int32_t LAS = int32_t(g.theta.size());
    CModelMatrixComputer full(g.c, g.N, g.FOV, g.t, g.radii, g.theta, 2 * g.N);
    Captured([&] { ASSERT_TRUE(full.Build()); });
    // Odd sides have no half forms; the blocks are built all the same.
    CModelMatrixComputer2 blocked(g.c, g.N, g.FOV, g.t, g.radii, g.theta, nullptr);
    Captured([&] { ASSERT_TRUE(blocked.Build()); });
    ASSERT_GT(full.Amat().nonZeros(), 0);
    EXPECT_TRUE(BlocksEqualTheFullBuild(blocked.Blocks(), full.Amat(), g.N, c.LT, LAS / 2));
}

// The build marks deposited rows in words of 64 per image column: sides below, at, just above
// and well beyond a word, odd and even; a single time sample; a detector inside the image's
// circumcircle, whose full circles cross an image column twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedModelSides,
    ::testing::Values(SideCase{"Side63", 63, 20, 0.04}, SideCase{"Side64", 64, 20, 0.04},
                      SideCase{"Side65", 65, 20, 0.04}, SideCase{"Side130FullCircles", 130, 9, 0.025},
                      SideCase{"Side67OneTimeSample", 67, 1, 0.04},
                      SideCase{"Side130OneTimeSampleFullCircles", 130, 1, 0.025}),
    [](const ::testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Threads

// The team divides the projections among its threads; blocks and forms must not depend on how.
TEST(BlockedModelThreads, OneThreadAndAllGiveTheSameBlocksAndForms) {
    Geometry g = SmallGeometry();
    g.N = 66;
    g.t.resize(0);
    for (int k = 0; k < 25; ++k) g.t.push_back((0.008 + k * 0.064 / 24) / g.c);
    // 38 projections: 19 built, more than some teams have threads and not a multiple of most.
    constexpr int LAS = 38;
    g.theta.resize(LAS);
    for (int p = 0; p < LAS; ++p) g.theta[p] = M_PI / 2 - M_PI + (p + 0.5) * 2 * M_PI / LAS;
    const int all = std::max(4, omp_get_num_procs());
    const int before = omp_get_max_threads();

    MySPARSEFORM2 formsOne, formsAll;
    CModelMatrixComputer2 one(g.c, g.N, g.FOV, g.t, g.radii, g.theta, &formsOne);
    CModelMatrixComputer2 many(g.c, g.N, g.FOV, g.t, g.radii, g.theta, &formsAll);
    omp_set_num_threads(1);
    Captured([&] { EXPECT_TRUE(one.Build()); });
    omp_set_num_threads(all);
    const std::string out = Captured([&] { EXPECT_TRUE(many.Build()); });
    omp_set_num_threads(before);
    EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Projection nr. "), LAS / 2);
    EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Projection nr. " + std::to_string(LAS / 2) + "\n"), 1);

    ASSERT_EQ(one.Blocks().length, many.Blocks().length);
    for (int64_t k = 0; k < one.Blocks().length; ++k) {
        const SparseColsF& a = *one.Blocks().At(k);
        const SparseColsF& b = *many.Blocks().At(k);
        ASSERT_EQ(a.nonZeros(), b.nonZeros()) << "block " << k;
        ASSERT_TRUE(std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.cols() + 1, b.outerIndexPtr())) << "block " << k;
        ASSERT_TRUE(std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), b.innerIndexPtr())) << "block " << k;
        ASSERT_EQ(std::memcmp(a.valuePtr(), b.valuePtr(), sizeof(float) * size_t(a.nonZeros())), 0) << "block " << k;
    }
    EXPECT_TRUE(SameForm(formsOne.CRS4, formsAll.CRS4));
    EXPECT_TRUE(SameForm(formsOne.CCS4, formsAll.CCS4));
}

// ---------------------------------------------------------------------------------------------
// Degenerate geometry

struct DegenerateCase {
    const char* name;
    std::function<void(Geometry&)> change;
    const char* reason;
};

class DegenerateGeometry : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateGeometry, FailsWithOneLineAndNoMatrix) {
    const DegenerateCase& c = GetParam();
    Geometry g = SmallGeometry();
    c.change(g);
    const std::string prefix = "[BUILDING-MODEL] Model not built: ";
    // A full build models these; the half forms cannot hold them.
    const bool halfFormsOnly = g.N == 7 || g.theta.size() == 1;

    CModelMatrixComputer full(g.c, g.N, g.FOV, g.t, g.radii, g.theta, 2 * std::max(g.N, 1));
    if (!halfFormsOnly) {
        const std::string out = Captured([&] { EXPECT_FALSE(full.Build()); });
        EXPECT_EQ(CountOf(out, "\n"), 1) << out;
        EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(full.Amat().nonZeros(), 0);
    }

    MySPARSEFORM2 forms;
    Captured([&] { forms.BuildFromMatrix(SparseRowsF(Eigen::MatrixXf::Ones(4, 4).sparseView())); });
    CModelMatrixComputer2 blocked(g.c, g.N, g.FOV, g.t, g.radii, g.theta, &forms);
    const std::string out = Captured([&] { EXPECT_FALSE(blocked.Build()); });
    EXPECT_EQ(CountOf(out, "\n"), 1) << out;
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(blocked.Blocks().length, 0);
    EXPECT_TRUE(Cleared(forms.CRS4));
    EXPECT_TRUE(Cleared(forms.CCS4));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateGeometry,
    ::testing::Values(DegenerateCase{"OnePixel", [](Geometry& g) { g.N = 1; }, "N = 1"},
                      DegenerateCase{"NoPixels", [](Geometry& g) { g.N = 0; }, "N = 0"},
                      DegenerateCase{"OddSideWithHalfForms", [](Geometry& g) { g.N = 7; }, "N = 7 is odd"},
                      DegenerateCase{"NoTimes", [](Geometry& g) { g.t.clear(); }, "no sample times"},
                      DegenerateCase{"NoAngles", [](Geometry& g) { g.theta.clear(); }, "no projection angles"},
                      DegenerateCase{"OneProjectionWithHalfForms", [](Geometry& g) { g.theta = {0.3}; },
                                     "LAS = 1; the half forms need at least 2 projections"},
                      DegenerateCase{"NoRadius", [](Geometry& g) { g.radii.clear(); }, "no detector distance"},
                      DegenerateCase{"ZeroFieldOfView", [](Geometry& g) { g.FOV = 0.0; }, "field of view 0"},
                      DegenerateCase{"NegativeFieldOfView", [](Geometry& g) { g.FOV = -0.04; }, "field of view"},
                      DegenerateCase{"FieldOfViewNaN", [](Geometry& g) { g.FOV = kNaN; }, "field of view"},
                      DegenerateCase{"SpeedNaN", [](Geometry& g) { g.c = kNaN; }, "speed of sound"},
                      DegenerateCase{"SpeedInfinite", [](Geometry& g) { g.c = kInf; }, "speed of sound"},
                      DegenerateCase{"TimeNaN", [](Geometry& g) { g.t[3] = kNaN; }, "sample time"},
                      DegenerateCase{"AngleNaN", [](Geometry& g) { g.theta[1] = kNaN; }, "projection angle"},
                      DegenerateCase{"RadiusInfinite", [](Geometry& g) { g.radii[0] = kInf; }, "detector distance is"},
                      DegenerateCase{"RadiiNeitherOneNorPerProjection",
                                     [](Geometry& g) { g.radii = {0.04, 0.05, 0.06}; }, "3 detector distances for 4"}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Blocks that cannot be allocated

// The blocks of 512 projections at N = 400, LT = 280 take about 780 MB.  In a child with two
// threads and 300 MB of address space to spare, an allocation fails inside the parallel region
// part way: the build must come back false with its one line, not terminate.
TEST(BlockedModelMemory, BlocksThatCannotBeAllocatedFailTheBuild) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot bound a process under ASan";
    if (std::getenv("KORVEX_SCRATCH_CHILD") != nullptr) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        ASSERT_GT(pages, 0);
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(300) << 20);
        const rlimit bound = {limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &bound), 0);
        std::vector<double> t(280);
        for (int k = 0; k < 280; ++k) t[k] = (0.01 + k * 1e-4) / 1500.0;
        std::vector<double> theta(1024);
        for (size_t p = 0; p < theta.size(); ++p) theta[p] = M_PI / 2 - M_PI + (p + 0.5) * 2 * M_PI / theta.size();
        MySPARSEFORM2 forms;
        CModelMatrixComputer2 blocked(1500.0, 400, 0.04, t, {0.04}, theta, &forms);
        EXPECT_FALSE(blocked.Build());
        EXPECT_EQ(blocked.Blocks().length, 0);
        EXPECT_TRUE(Cleared(forms.CRS4));
        return;
    }
    testsupport::ScratchDir dir;
    const std::string log = dir.File("child.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> environment = {"KORVEX_SCRATCH_CHILD=1", "OMP_NUM_THREADS=2"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("OMP_NUM_THREADS=", 0) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=BlockedModelMemory.BlocksThatCannotBeAllocatedFailTheBuild";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string out = testsupport::ReadTextFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(CountOf(out, "[BUILDING-MODEL] Model not built: not enough host memory for the blocks.\n"), 1) << out;
}

}  // namespace
