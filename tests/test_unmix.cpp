// Pseudo-inverse unmixing: pinv(M) and the unmixed blocks against NumPy, recovery of synthesised
// mixtures, the block layout, and the calls that must leave the caller's arrays alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PseudoInverse.h"
#include "TestSupport.h"
#include "Unmix.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using testsupport::ReadRaw;
using testsupport::RunOracle;
using testsupport::ScratchDir;
using testsupport::WriteRaw;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Written into arrays that a call must not touch; no computation here produces it.
constexpr double kSentinel = -12345.678;

std::vector<double> Uniform(size_t n, uint64_t seed, double lo = -1.0, double hi = 1.0) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> draw(lo, hi);
    std::vector<double> v(n);
    for (double& x : v) x = draw(engine);
    return v;
}

double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return INFINITY;
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = std::fabs(a[i] - b[i]);
        if (!(e <= worst)) worst = e;  // NaN is never hidden
    }
    return worst;
}

bool AllEqual(const std::vector<double>& v, double value) {
    for (double x : v) {
        if (!(x == value)) return false;
    }
    return true;
}

// Row-major nC × nW transpose of a row-major nW × nC matrix.
std::vector<double> Transposed(const std::vector<double>& m, int nW, int nC) {
    std::vector<double> t(m.size());
    for (int w = 0; w < nW; ++w)
        for (int k = 0; k < nC; ++k) t[k * nW + w] = m[w * nC + k];
    return t;
}

// The unmixing written the plain way: block b of the input through the row-major nC × nW
// matrix p, visiting the blocks by the three counts.
std::vector<double> NaiveUnmix(const std::vector<double>& p, const std::vector<double>& in, int nW, int nC,
                               int64_t pixels, int inner, int middle, int outer) {
    std::vector<double> out(static_cast<size_t>(inner) * middle * outer * nC * pixels);
    for (int i3 = 0; i3 < outer; ++i3)
        for (int i2 = 0; i2 < middle; ++i2)
            for (int i1 = 0; i1 < inner; ++i1) {
                const int64_t b = (static_cast<int64_t>(i3) * middle + i2) * inner + i1;
                for (int k = 0; k < nC; ++k)
                    for (int64_t x = 0; x < pixels; ++x) {
                        double sum = 0.0;
                        for (int w = 0; w < nW; ++w) sum += p[k * nW + w] * in[(b * nW + w) * pixels + x];
                        out[(b * nC + k) * pixels + x] = sum;
                    }
            }
    return out;
}

std::vector<double> LibraryPinv(const std::vector<double>& m, int nW, int nC) {
    Eigen::MatrixXd working(nW, nC);
    for (int w = 0; w < nW; ++w)
        for (int k = 0; k < nC; ++k) working(w, k) = m[w * nC + k];
    const Eigen::MatrixXd p = PseudoInverse(working);
    std::vector<double> rowMajor(static_cast<size_t>(nW) * nC);
    for (int k = 0; k < nC; ++k)
        for (int w = 0; w < nW; ++w) rowMajor[k * nW + w] = p(k, w);
    return rowMajor;
}

// ---------------------------------------------------------------------------------------------
// Against NumPy: random, scaled and rank-deficient spectra.

enum class Spectra { Random, Scaled, DuplicateColumn, DuplicateRow, ZeroColumn, RankOne, RankTwo };

struct OracleCase {
    const char* name;
    Spectra kind;
    int nW, nC;
    int d1, d2, d3, d4;
    int inner, middle, outer;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> MakeSpectra(const OracleCase& c, uint64_t seed) {
    std::vector<double> m = Uniform(static_cast<size_t>(c.nW) * c.nC, seed);
    auto at = [&](int w, int k) -> double& { return m[w * c.nC + k]; };
    switch (c.kind) {
        case Spectra::Random:
            break;
        case Spectra::Scaled:  // the tolerance scales with sigma_max, so the rank must not change
            for (double& x : m) x *= 1e9;
            break;
        case Spectra::DuplicateColumn:  // two absorbers with one spectrum
            for (int w = 0; w < c.nW; ++w) at(w, c.nC - 1) = at(w, 0);
            break;
        case Spectra::DuplicateRow:  // two wavelengths that see the same mixture
            for (int k = 0; k < c.nC; ++k) at(c.nW - 1, k) = at(0, k);
            break;
        case Spectra::ZeroColumn:  // an absorber no wavelength sees
            for (int w = 0; w < c.nW; ++w) at(w, 1) = 0.0;
            break;
        case Spectra::RankOne: {
            const std::vector<double> u = Uniform(c.nW, seed + 1), v = Uniform(c.nC, seed + 2);
            for (int w = 0; w < c.nW; ++w)
                for (int k = 0; k < c.nC; ++k) at(w, k) = u[w] * v[k];
            break;
        }
        case Spectra::RankTwo: {
            const std::vector<double> a = Uniform(c.nW * 2, seed + 1), b = Uniform(2 * c.nC, seed + 2);
            for (int w = 0; w < c.nW; ++w)
                for (int k = 0; k < c.nC; ++k) at(w, k) = a[w * 2] * b[k] + a[w * 2 + 1] * b[c.nC + k];
            break;
        }
    }
    return m;
}

class UnmixOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(UnmixOracle, MatchesNumpy) {
    const OracleCase& c = GetParam();
    const int64_t pixels = static_cast<int64_t>(c.d1) * c.d2 * c.d3 * c.d4;
    const int blocks = c.inner * c.middle * c.outer;
    const std::vector<double> m = MakeSpectra(c, 1000 + c.nW * 10 + c.nC);
    const std::vector<double> in = Uniform(static_cast<size_t>(blocks) * c.nW * pixels, 7, 0.0, 2.0);

    ScratchDir dir;
    WriteRaw(dir.File("M.bin"), m);
    WriteRaw(dir.File("in.bin"), in);
    ASSERT_TRUE(RunOracle("unmix_pinv.py", {dir.path(), std::to_string(c.nW), std::to_string(c.nC),
                                            std::to_string(pixels), std::to_string(blocks)}));
    const std::vector<double> refPinv = ReadRaw<double>(dir.File("pinv.bin"));
    const std::vector<double> refOut = ReadRaw<double>(dir.File("out.bin"));
    const std::vector<double> bounds = ReadRaw<double>(dir.File("bounds.bin"));
    ASSERT_EQ(bounds.size(), 6u);
    const double kappa = bounds[0], normPinv = bounds[1], pixelNorm = bounds[2];
    // A case whose singular values sit near the tolerance would let rounding pick the rank;
    // these cases must be clear of it by far.
    ASSERT_FALSE(bounds[4] > 0.5) << "a dropped singular value is near the tolerance";
    ASSERT_GT(bounds[5], 1e6) << "a kept singular value is near the tolerance";

    // Both sides are backward-stable decompositions (backward error ~ n·eps·|M|) that keep the
    // same rank, so by the perturbation bound of the pseudo-inverse their results differ by about
    // kappa · n · eps · |pinv|; a pixel's output by that times the pixel's norm.  The factor 64
    // covers the constants of the bound and the rounding of both products.
    const int n = std::max(c.nW, c.nC);
    const double pinvTolerance = 64.0 * n * kappa * kEps * normPinv;
    EXPECT_LE(MaxAbsDiff(LibraryPinv(m, c.nW, c.nC), refPinv), pinvTolerance);

    std::vector<double> out(static_cast<size_t>(blocks) * c.nC * pixels, kSentinel);
    std::vector<double> mt(m.size(), kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), c.d1, c.d2, c.d3, c.d4, c.nW, c.inner, c.middle,
                  c.outer, c.nC);
    EXPECT_LE(MaxAbsDiff(out, refOut), pinvTolerance * pixelNorm);
    EXPECT_EQ(mt, Transposed(m, c.nW, c.nC));  // a copy: exact
}

INSTANTIATE_TEST_SUITE_P(
    Spectra, UnmixOracle,
    ::testing::Values(OracleCase{"Square4x4", Spectra::Random, 4, 4, 5, 3, 2, 1, 2, 1, 3},
                      OracleCase{"Over4x3", Spectra::Random, 4, 3, 7, 6, 1, 1, 1, 2, 2},
                      OracleCase{"Over8x2", Spectra::Random, 8, 2, 4, 4, 4, 2, 3, 1, 1},
                      OracleCase{"Under2x3", Spectra::Random, 2, 3, 9, 5, 1, 1, 2, 2, 1},
                      OracleCase{"Square8x8", Spectra::Random, 8, 8, 11, 3, 1, 1, 1, 1, 2},
                      OracleCase{"Scaled6x4", Spectra::Scaled, 6, 4, 6, 6, 1, 1, 3, 1, 1},
                      OracleCase{"DuplicateColumn5x3", Spectra::DuplicateColumn, 5, 3, 8, 4, 1, 1, 1, 3, 1},
                      OracleCase{"DuplicateRow3x3", Spectra::DuplicateRow, 3, 3, 5, 5, 1, 1, 2, 1, 2},
                      OracleCase{"ZeroColumn4x3", Spectra::ZeroColumn, 4, 3, 6, 5, 1, 1, 1, 1, 3},
                      OracleCase{"RankOne6x4", Spectra::RankOne, 6, 4, 5, 4, 1, 1, 2, 2, 1},
                      OracleCase{"RankTwo6x5", Spectra::RankTwo, 6, 5, 3, 3, 3, 1, 1, 1, 2}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Images synthesised as M · c come back as c.

struct RecoveryCase {
    const char* name;
    int nW, nC;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class UnmixRecovers : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(UnmixRecovers, SynthesisedMixture) {
    const RecoveryCase& c = GetParam();
    // 2 on the diagonal of the top square, every other entry within ±0.3/nC: the perturbation of
    // 2·I has norm at most 0.3 per block of rows, so sigma_min >= 1.7, sigma_max <= 2.5, kappa < 1.5.
    std::vector<double> m = Uniform(static_cast<size_t>(c.nW) * c.nC, 99, -0.3 / c.nC, 0.3 / c.nC);
    for (int k = 0; k < c.nC; ++k) m[k * c.nC + k] += 2.0;
    const int pixels = 40, blocks = 3;
    const std::vector<double> truth = Uniform(static_cast<size_t>(blocks) * c.nC * pixels, 5, -4.0, 4.0);
    std::vector<double> in(static_cast<size_t>(blocks) * c.nW * pixels, 0.0);
    for (int b = 0; b < blocks; ++b)
        for (int w = 0; w < c.nW; ++w)
            for (int x = 0; x < pixels; ++x)
                for (int k = 0; k < c.nC; ++k)
                    in[(b * c.nW + w) * pixels + x] += m[w * c.nC + k] * truth[(b * c.nC + k) * pixels + x];

    std::vector<double> out(truth.size(), kSentinel), mt(m.size());
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), 8, 5, 1, 1, c.nW, 1, 3, 1, c.nC);
    // Consistent data: the least-squares solution is c itself, up to about kappa · n · eps · |c|,
    // some 1e-14 here with |c| <= 4.
    EXPECT_LE(MaxAbsDiff(out, truth), 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Mixtures, UnmixRecovers,
                         ::testing::Values(RecoveryCase{"Square4x4", 4, 4}, RecoveryCase{"Overdetermined6x3", 6, 3}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Degenerate spectra.

TEST(UnmixEdges, ZeroSpectraGiveZeros) {
    const std::vector<double> m(12, 0.0);
    const std::vector<double> in = Uniform(2 * 4 * 30, 3);
    std::vector<double> out(2 * 3 * 30, kSentinel), mt(12, kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), 5, 6, 1, 1, 4, 2, 1, 1, 3);
    EXPECT_TRUE(AllEqual(out, 0.0));
    EXPECT_TRUE(AllEqual(mt, 0.0));
}

TEST(UnmixEdges, SingleWavelengthSingleComponentDivides) {
    const std::vector<double> in = Uniform(3 * 17, 11, -5.0, 5.0);
    for (double value : {2.0, -3.0, 0.1, -7.5, 1e-200, 3e250}) {
        SCOPED_TRACE(value);
        const std::vector<double> m{value};
        std::vector<double> out(in.size(), kSentinel), mt(1, kSentinel);
        cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), 17, 1, 1, 1, 1, 3, 1, 1, 1);
        EXPECT_EQ(mt[0], value);
        // pinv = ±1 · (1/|m|) · ±1 rounds once more than in / m: two ulps at most.
        for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i] / value, 2 * kEps * std::fabs(in[i] / value));
    }
    const std::vector<double> zero{0.0};
    std::vector<double> out(in.size(), kSentinel), mt(1, kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), zero.data(), 17, 1, 1, 1, 1, 3, 1, 1, 1);
    EXPECT_TRUE(AllEqual(out, 0.0));
}

// No wavelengths: the least-squares solution of no equations with least norm is zero.  No
// components: nothing to write.
TEST(UnmixEdges, EmptySpectra) {
    std::vector<double> out(2 * 3 * 10, kSentinel), mt(4, kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), nullptr, nullptr, 10, 1, 1, 1, 0, 2, 1, 1, 3);
    EXPECT_TRUE(AllEqual(out, 0.0));
    EXPECT_TRUE(AllEqual(mt, kSentinel));
    const std::vector<double> in = Uniform(2 * 4 * 10, 8);
    std::fill(out.begin(), out.end(), kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), nullptr, 10, 1, 1, 1, 4, 2, 1, 1, 0);
    EXPECT_TRUE(AllEqual(out, kSentinel));
    EXPECT_TRUE(AllEqual(mt, kSentinel));
}

// A spectral matrix with NaN or infinity has no decomposition; the result says so instead of
// holding whatever the decomposition left behind.
TEST(UnmixEdges, NonFiniteSpectraGiveNaN) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        std::vector<double> m = Uniform(6, 4);
        m[3] = bad;
        const std::vector<double> in = Uniform(3 * 10, 5);
        std::vector<double> out(2 * 10, kSentinel), mt(6, kSentinel);
        cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), 10, 1, 1, 1, 3, 1, 1, 1, 2);
        for (double v : out) EXPECT_TRUE(std::isnan(v));
        const std::vector<double> expected = Transposed(m, 3, 2);
        for (size_t i = 0; i < mt.size(); ++i) {
            EXPECT_TRUE(mt[i] == expected[i] || (std::isnan(mt[i]) && std::isnan(expected[i]))) << "Mt at " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Block layout: the three counts together address in block b and out block b with
// b = (i3·middle + i2)·inner + i1.  Blocks are independent, so only the addressing can show: each
// block holds different data, so that an output taken from another block's input, a block
// visited twice or one left out all fail, as does a write past the last block.

TEST(UnmixBlocks, ThreeNestedCountsKeepTheirOrder) {
    const int nW = 3, nC = 2, inner = 2, middle = 3, outer = 4, pixels = 6;
    const int blocks = inner * middle * outer;
    const std::vector<double> m = Uniform(nW * nC, 21);
    std::vector<double> in = Uniform(static_cast<size_t>(blocks) * nW * pixels, 22);
    for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < nW * pixels; ++i) in[b * nW * pixels + i] += 10.0 * b;

    const size_t outCount = static_cast<size_t>(blocks) * nC * pixels;
    std::vector<double> out(outCount + 16, kSentinel), mt(nW * nC + 4, kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), 3, 1, 2, 1, nW, inner, middle, outer, nC);

    const std::vector<double> expected =
        NaiveUnmix(LibraryPinv(m, nW, nC), in, nW, nC, pixels, inner, middle, outer);
    const std::vector<double> written(out.begin(), out.begin() + outCount);
    double largest = 0.0;
    for (double v : LibraryPinv(m, nW, nC)) largest = std::max(largest, std::fabs(v));
    // Inputs below 10 · blocks: sums of nW products round within nW · eps of their magnitude, while
    // a block taken from the wrong place is off by at least 10 · (its smallest coefficient).
    EXPECT_LE(MaxAbsDiff(written, expected), 4 * nW * kEps * largest * nW * 10.0 * blocks);
    for (size_t i = outCount; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel) << "written past out at " << i;
    for (size_t i = nW * nC; i < mt.size(); ++i) EXPECT_EQ(mt[i], kSentinel) << "written past Mt at " << i;
}

// Blocks large enough for the worker team, with pixel counts that leave a partial last tile; the
// large case also takes the non-temporal store path (16 MB of output and more), with odd rows
// and an output that starts off the 16-byte grid, so that every row has an unaligned head.
struct LargeCase {
    const char* name;
    int d1, d2, nW, nC, middle, outer;
    size_t outOffset;  // elements between the vector's start and the output handed over
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class UnmixLarge : public ::testing::TestWithParam<LargeCase> {};

TEST_P(UnmixLarge, MatchesThePlainProduct) {
    const LargeCase& c = GetParam();
    const int64_t pixels = int64_t(c.d1) * c.d2;
    const int blocks = c.middle * c.outer;
    const std::vector<double> m = Uniform(c.nW * c.nC, 31, 0.0, 1.0);
    const std::vector<double> in = Uniform(static_cast<size_t>(blocks) * c.nW * pixels, 32, 0.0, 1.0);
    const size_t outCount = static_cast<size_t>(blocks) * c.nC * pixels;
    std::vector<double> storage(outCount + c.outOffset + 8, kSentinel), mt(c.nW * c.nC);
    cUnmix_M_pinv(storage.data() + c.outOffset, mt.data(), in.data(), m.data(), c.d1, c.d2, 1, 1, c.nW, 1, c.middle,
                  c.outer, c.nC);
    const std::vector<double> out(storage.begin() + c.outOffset, storage.begin() + c.outOffset + outCount);
    const std::vector<double> p = LibraryPinv(m, c.nW, c.nC);
    double largest = 0.0;
    for (double v : p) largest = std::max(largest, std::fabs(v));
    // Same coefficients, inputs in [0, 1): only the order of nW additions may differ.
    EXPECT_LE(MaxAbsDiff(out, NaiveUnmix(p, in, c.nW, c.nC, pixels, 1, c.middle, c.outer)),
              8 * c.nW * kEps * largest);
    for (size_t i = 0; i < c.outOffset; ++i) EXPECT_EQ(storage[i], kSentinel);
    for (size_t i = c.outOffset + outCount; i < storage.size(); ++i) EXPECT_EQ(storage[i], kSentinel);
}

INSTANTIATE_TEST_SUITE_P(Team, UnmixLarge,
                         ::testing::Values(LargeCase{"PartialTile", 37, 1000, 4, 3, 2, 2, 0},
                                           LargeCase{"StreamedOddRows", 1001, 701, 4, 3, 1, 1, 1},
                                           LargeCase{"StreamedBlocks", 512, 512, 2, 5, 2, 1, 0}),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Calls that leave out alone (counts of zero) or leave both out and Mt alone (refused shapes).

struct Dims {
    const char* name;
    int32_t d1, d2, d3, d4, nW, inner, middle, outer, nC;
};

void PrintTo(const Dims& c, std::ostream* os) { *os << c.name; }

class UnmixZeroCounts : public ::testing::TestWithParam<Dims> {};

TEST_P(UnmixZeroCounts, LeaveOutUnchangedAndWriteMt) {
    const Dims& d = GetParam();
    const std::vector<double> m = Uniform(d.nW * d.nC, 41);
    const std::vector<double> in = Uniform(256, 42);
    std::vector<double> out(256, kSentinel), mt(m.size(), kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), d.d1, d.d2, d.d3, d.d4, d.nW, d.inner, d.middle,
                  d.outer, d.nC);
    EXPECT_TRUE(AllEqual(out, kSentinel));
    EXPECT_EQ(mt, Transposed(m, d.nW, d.nC));
}

INSTANTIATE_TEST_SUITE_P(Counts, UnmixZeroCounts,
                         ::testing::Values(Dims{"InnerZero", 4, 2, 1, 1, 4, 0, 2, 2, 3},
                                           Dims{"MiddleZero", 4, 2, 1, 1, 4, 2, 0, 2, 3},
                                           Dims{"OuterZero", 4, 2, 1, 1, 4, 2, 2, 0, 3},
                                           Dims{"AllZero", 4, 2, 1, 1, 4, 0, 0, 0, 3},
                                           Dims{"NoPixels", 4, 0, 1, 1, 4, 2, 2, 2, 3}),
                         [](const ::testing::TestParamInfo<Dims>& info) { return std::string(info.param.name); });

class UnmixRefused : public ::testing::TestWithParam<Dims> {};

TEST_P(UnmixRefused, WritesNothing) {
    const Dims& d = GetParam();
    // Small arrays on purpose: an accepted call would write far past them.
    const std::vector<double> m = Uniform(64, 51), in = Uniform(256, 52);
    std::vector<double> out(256, kSentinel), mt(64, kSentinel);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), m.data(), d.d1, d.d2, d.d3, d.d4, d.nW, d.inner, d.middle,
                  d.outer, d.nC);
    EXPECT_TRUE(AllEqual(out, kSentinel));
    EXPECT_TRUE(AllEqual(mt, kSentinel));
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Shapes, UnmixRefused,
    ::testing::Values(Dims{"NegativeD1", -1, 2, 1, 1, 4, 1, 1, 1, 3}, Dims{"NegativeD2", 4, -2, 1, 1, 4, 1, 1, 1, 3},
                      Dims{"NegativeD3", 4, 2, -1, 1, 4, 1, 1, 1, 3}, Dims{"NegativeD4", 4, 2, 1, kMin, 4, 1, 1, 1, 3},
                      Dims{"NegativeWavelengths", 4, 2, 1, 1, -4, 1, 1, 1, 3},
                      Dims{"NegativeComponents", 4, 2, 1, 1, 4, 1, 1, 1, -3},
                      Dims{"NegativeInner", 4, 2, 1, 1, 4, -1, 1, 1, 3},
                      Dims{"NegativeMiddle", 4, 2, 1, 1, 4, 1, -1, 1, 3},
                      Dims{"NegativeOuter", 4, 2, 1, 1, 4, 1, 1, -1, 3},
                      // Two negative factors make a positive 32-bit product.
                      Dims{"TwoNegativeDims", -4, -2, 1, 1, 4, 1, 1, 1, 3},
                      Dims{"TwoNegativeCounts", 4, 2, 1, 1, 4, -1, -1, 1, 3},
                      // 65537 · 65536 wraps to 65536 in 32 bits.
                      Dims{"PixelsWrapSmall", 65537, 65536, 1, 1, 1, 1, 1, 1, 1},
                      // 256^4 wraps to 0 in 32 bits.
                      Dims{"PixelsWrapToZero", 256, 256, 256, 256, 1, 1, 1, 1, 1},
                      // 2^30 pixels are fine alone; two wavelengths reach 2^31 input elements.
                      Dims{"InputReachesLimit", 32768, 32768, 1, 1, 2, 1, 1, 1, 1},
                      Dims{"OutputReachesLimit", 32768, 32768, 1, 1, 1, 1, 1, 1, 2},
                      Dims{"BlocksReachLimit", 1024, 1024, 1, 1, 1, 1024, 2, 1, 1},
                      Dims{"CountsOverflow", 1, 1, 1, 1, 1, 65536, 65536, 65536, 1},
                      Dims{"SpectraReachLimit", 1, 1, 1, 1, 65536, 1, 1, 1, 32768}),
    [](const ::testing::TestParamInfo<Dims>& info) { return std::string(info.param.name); });

TEST(UnmixRefusedPointers, NullArraysThatWouldBeUsed) {
    const std::vector<double> m = Uniform(12, 61), in = Uniform(2 * 4 * 10, 62);
    std::vector<double> out(2 * 3 * 10, kSentinel), mt(12, kSentinel);
    cUnmix_M_pinv(nullptr, mt.data(), in.data(), m.data(), 10, 1, 1, 1, 4, 2, 1, 1, 3);
    cUnmix_M_pinv(out.data(), nullptr, in.data(), m.data(), 10, 1, 1, 1, 4, 2, 1, 1, 3);
    cUnmix_M_pinv(out.data(), mt.data(), nullptr, m.data(), 10, 1, 1, 1, 4, 2, 1, 1, 3);
    cUnmix_M_pinv(out.data(), mt.data(), in.data(), nullptr, 10, 1, 1, 1, 4, 2, 1, 1, 3);
    EXPECT_TRUE(AllEqual(out, kSentinel));
    EXPECT_TRUE(AllEqual(mt, kSentinel));
    // Arrays of no elements need no storage.
    cUnmix_M_pinv(nullptr, mt.data(), nullptr, m.data(), 10, 1, 1, 1, 4, 0, 1, 1, 3);
    EXPECT_EQ(std::vector<double>(mt.begin(), mt.end()), Transposed(m, 4, 3));
}

// The limit itself: one element below 2^31 is accepted, 2^31 is not.
TEST(UnmixShapeLimit, LastAcceptedElementCount) {
    UnmixShape shape;
    EXPECT_TRUE(MakeUnmixShape(std::numeric_limits<int32_t>::max(), 1, 1, 1, 1, 1, 1, 1, 1, &shape));
    EXPECT_EQ(shape.pixels, (int64_t(1) << 31) - 1);
    EXPECT_TRUE(MakeUnmixShape(1, 1, 1, 1, 1, 1, 1, std::numeric_limits<int32_t>::max(), 1, &shape));
    EXPECT_EQ(shape.blocks, (int64_t(1) << 31) - 1);
    EXPECT_FALSE(MakeUnmixShape(1 << 30, 2, 1, 1, 1, 1, 1, 1, 1, &shape));
    EXPECT_FALSE(MakeUnmixShape(1 << 15, 1 << 15, 1, 1, 1, 1, 1, 1, 2, &shape));
    // Huge factors around an empty array describe no elements at all.
    EXPECT_TRUE(MakeUnmixShape(65536, 65536, 65536, 65536, 8, 0, 1, 1, 8, &shape));
    EXPECT_EQ(shape.blocks, 0);
}

}  // namespace
