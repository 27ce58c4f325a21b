// The device wavelet decompositions (clDWT2, clWAVEDEC2, clWAVEDEC2m) and the time-to-wavelet
// transform (clT2WL2, clT2WL) against PyWavelets, with the tolerance the oracle derives from
// float rounding; reuse of the device objects; refusals before any device work; the report
// texts through the fault injector.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CLDWT2D.h"
#include "CLDWT2D8.h"
#include "ClFault.h"
#include "DestroyOperation.h"
#include "FaultCases.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "WaveletFilters.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::FilterBank;
using testsupport::ReadRaw;
using testsupport::ReportRegex;
using testsupport::WriteRaw;

namespace {

// Marks float outputs before a call. Integers of this size are exact in float, so == tells an
// untouched slot from a written one, and the random inputs, below 1 in size, stay far from it.
constexpr float kSentinel = 12345.0f;

// Filters finds only the names listed here. A new case with another wavelet needs its name added,
// or its test stops at the check of taps().
const char* const kWavelets[] = {"db1",  "db2",  "db3",  "db4",  "db5",  "db6",   "db7",   "db8",  "db9",
                                 "db10", "sym2", "sym4", "sym5", "sym8", "coif1", "coif3", "coif5"};

// The decomposition filters of PyWavelets, fetched once per binary.
const FilterBank& Filters(const std::string& name) {
    // Filled at the first call and only looked up afterwards. The map is static and const, so the
    // references handed out stay valid for the rest of the run.
    static const std::map<std::string, FilterBank> banks =
        testsupport::PyWaveletsFilters({std::begin(kWavelets), std::end(kWavelets)});
    // Returned for a name the table lacks. The tests check taps() before they use the filters, so
    // such a name ends in a failed assertion and no device call.
    static const FilterBank missing;
    const auto found = banks.find(name);
    return found == banks.end() ? missing : found->second;
}

// The same seed repeats the same data within one build. The standard fixes the sequence of mt19937
// but not how the distribution maps it to floats, so no test here hard-codes expected
// coefficients; they come from the oracle or from another run.
std::vector<float> Random(size_t count, unsigned seed) {
    std::vector<float> v(count);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& x : v) x = u(rng);
    return v;
}

// Used for float and int32_t values, both of which double holds exactly. Comparing the converted
// vectors with EXPECT_EQ is therefore as strict as comparing the originals.
template <class T>
std::vector<double> AsDouble(const std::vector<T>& v) {
    return {v.begin(), v.end()};
}

// Every |actual - expected| within the oracle's bound for that value.
void ExpectWithinBounds(const std::vector<double>& actual, const std::vector<double>& expected,
                        const std::vector<double>& bound, const std::string& label) {
    // The loop indexes expected and bound by the size of actual, so all three lengths must agree
    // first. A failed ASSERT leaves only this helper; the calling test goes on with its next
    // statement.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    ASSERT_EQ(bound.size(), expected.size()) << label;
    double worst = 0.0;
    size_t where = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // Dividing by the value's own bound puts large and small coefficients on one scale: an
        // error of 3e-7 under a bound of 1e-6 gives 0.3, and 1 is the limit.
        const double ratio = std::fabs(actual[i] - expected[i]) / bound[i];
        if (!(ratio <= worst)) {
            worst = ratio;
            where = i;
        }
    }
    // The streamed text indexes the vectors at where, but it is evaluated only on failure. Empty
    // vectors of equal length leave worst at 0 and pass, so a caller has to know that its own
    // result is not empty.
    EXPECT_LE(worst, 1.0) << label << ": value " << where << " is " << actual[where] << ", PyWavelets "
                          << expected[where] << ", bound " << bound[where];
}

// bound runs parallel to values, one tolerance for each value. S is filled only for wavedec2 and
// stays empty for a tree.
struct Reference {
    std::vector<double> values, bound, S;
};

// pywt.wavedec2 of x (Height x Width, column-major) with the given filters.
Reference OracleWavedec2(const std::vector<double>& x, int32_t h, int32_t w, int32_t levels, const FilterBank& f) {
    testsupport::ScratchDir dir;
    // The files are raw numbers without a header, so the sizes travel separately as text
    // arguments, and the order of those arguments is the contract with the script.
    WriteRaw(dir.File("x.f64"), x);
    WriteRaw(dir.File("lo.f64"), f.lo);
    WriteRaw(dir.File("hi.f64"), f.hi);
    Reference r;
    // When the oracle fails, the empty Reference is returned. Its size cannot match a real result,
    // so the size checks in the callers turn the failure into a failed test.
    if (!testsupport::RunOracle("wavelet.py", {"wavedec2", dir.File("x.f64"), std::to_string(h), std::to_string(w),
                                               std::to_string(levels), dir.File("lo.f64"), dir.File("hi.f64"),
                                               dir.File("c.f64"), dir.File("bound.f64"), dir.File("s.f64")}))
        return r;
    r.values = ReadRaw<double>(dir.File("c.f64"));
    r.bound = ReadRaw<double>(dir.File("bound.f64"));
    r.S = ReadRaw<double>(dir.File("s.f64"));
    return r;
}

// The first L values of the packet tree of each slice, by a host recursion of pywt.dwt2.
Reference OracleTree(const std::vector<double>& x, int32_t count, int32_t h, int32_t w, int32_t depth,
                     const FilterBank& f) {
    testsupport::ScratchDir dir;
    WriteRaw(dir.File("x.f64"), x);
    WriteRaw(dir.File("lo.f64"), f.lo);
    WriteRaw(dir.File("hi.f64"), f.hi);
    Reference r;
    // The tree mode takes the slice count before the height and names the output and bound files
    // last. It produces no size table, so S is left empty.
    if (!testsupport::RunOracle("wavelet.py", {"tree", dir.File("x.f64"), std::to_string(count), std::to_string(h),
                                               std::to_string(w), std::to_string(depth), dir.File("lo.f64"),
                                               dir.File("hi.f64"), dir.File("out.f64"), dir.File("bound.f64")}))
        return r;
    r.values = ReadRaw<double>(dir.File("out.f64"));
    r.bound = ReadRaw<double>(dir.File("bound.f64"));
    return r;
}

// Height comes before width here, as in the calls under test. For 37 x 23 with two taps and five
// levels the bands are 19 x 12, 10 x 6, 5 x 3, 3 x 2 and 2 x 1, so the count is 3 * (228 + 60 + 15
// + 6) + 4 * 2 = 935.
int64_t CountOf(int32_t h, int32_t w, int32_t levels, int32_t taps) { return CoefficientCount({h, w}, levels, taps); }

class Wavelet : public ::testing::Test {
protected:
    // A context is requested before each test because WaveletWithoutContext tears it down and the
    // order of tests is not fixed. The reset comes second, so that calls made while the context is
    // set up are not counted.
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    // An armed fault or a leftover call count must not reach the next test, even when an assertion
    // ended this one early.
    void TearDown() override { clfault::Reset(); }
};

// ---------------------------------------------------------------------------------------------
// Decompositions against pywt.wavedec2.

struct DecompositionCase {
    // Becomes part of the test name, so it has to be unique within its suite and made of letters,
    // digits and underscores only.
    const char* label;
    const char* wavelet;
    int32_t height, width, levels;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const DecompositionCase& c, std::ostream* os) { *os << c.label; }

class DecompositionAgainstPyWavelets : public Wavelet, public ::testing::WithParamInterface<DecompositionCase> {};

TEST_P(DecompositionAgainstPyWavelets, CoefficientsSizesAndTheDoubleInterface) {
    const DecompositionCase& c = GetParam();
    const FilterBank& f = Filters(c.wavelet);
    ASSERT_GT(f.taps(), 0) << "no filters from PyWavelets for " << c.wavelet;
    const int32_t N = c.levels;
    // The seed comes from the size, so differently shaped cases get different data while a failing
    // case can be repeated. The cast comes first so that the product is formed in size_t.
    const std::vector<float> x = Random(static_cast<size_t>(c.height) * c.width, 100 + c.height * 7 + c.width);
    const std::vector<float> lo = f.LoFloat(), hi = f.HiFloat();

    const int64_t L = CountOf(c.height, c.width, N, f.taps());
    // Three extra slots after the L coefficients act as a guard zone; the loop over them below
    // shows whether the call wrote past its end.
    std::vector<float> C(L + 3, kSentinel);
    // S holds N + 2 heights followed by N + 2 widths, so the first width is at index N + 2. One
    // level needs 6 entries, five levels need 14; the last three here are again a guard.
    std::vector<int32_t> S(2 * (N + 2) + 3, -7);
    ASSERT_EQ(clWAVEDEC2(C.data(), S.data(), x.data(), c.height, c.width, N, lo.data(), hi.data(), f.taps()), 0);
    for (size_t i = L; i < C.size(); ++i) ASSERT_EQ(C[i], kSentinel) << "written beyond L";
    for (size_t i = 2 * (N + 2); i < S.size(); ++i) ASSERT_EQ(S[i], -7) << "written beyond S";
    // Drops the guard slots so that whole vectors can be compared from here on.
    C.resize(L);
    S.resize(2 * (N + 2));

    // The oracle gets the rounded filters because the float call above was given float filters.
    // With the original doubles, the rounding of the filters would show up as an error of the
    // device.
    const Reference ref = OracleWavedec2(AsDouble(x), c.height, c.width, N, f.Rounded());
    ASSERT_EQ(ref.values.size(), static_cast<size_t>(L)) << "L differs from the length of pywt's C";
    ExpectWithinBounds(AsDouble(C), ref.values, ref.bound, c.label);
    // Sizes are integers, so they have to match exactly, with no bound.
    EXPECT_EQ(AsDouble(S), ref.S);

    // The double interface converts data and filters to float first: on float-exact values it
    // gives exactly the float interface's results.
    const std::vector<double> xd = AsDouble(x), lod = AsDouble(lo), hid = AsDouble(hi);
    std::vector<double> Cm(L), Sm(2 * (N + 2));
    ASSERT_EQ(clWAVEDEC2m(Cm.data(), Sm.data(), xd.data(), c.height, c.width, N, lod.data(), hid.data(), f.taps()), 0);
    EXPECT_EQ(Cm, AsDouble(C));
    EXPECT_EQ(Sm, AsDouble(S));

    // One level: clDWT2's four bands are the level's blocks, as clWAVEDEC2 delivers them.
    if (N == 1) {
        // One level consists of four bands of equal size, so the division is exact: 64 x 48 with
        // two taps gives bands of 32 x 24 = 768 values and L = 3072.
        const size_t band = static_cast<size_t>(L) / 4;
        std::vector<float> b[4];
        // One slot more than the band needs, again to catch a write past the end.
        for (auto& v : b) v.assign(band + 1, kSentinel);
        // -1 is no possible size, so the checks of rows and cols below prove that the call set
        // them. The pointers stand in the order in which the bands follow each other in C, which
        // the loop relies on.
        DWT2Bands out{b[0].data(), b[1].data(), b[2].data(), b[3].data(), -1, -1};
        ASSERT_EQ(clDWT2(&out, x.data(), c.height, c.width, lo.data(), hi.data(), f.taps()), 0);
        EXPECT_EQ(out.rows, S[0]);
        EXPECT_EQ(out.cols, S[N + 2]);
        EXPECT_EQ(S[1], S[0]);
        EXPECT_EQ(S[N + 3], S[N + 2]);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(b[k][band], kSentinel) << "band " << k << " written beyond h' w'";
            b[k].resize(band);
            // Band k occupies the values from k * band up to (k + 1) * band of C. Equality is
            // exact because both entry points are expected to give identical floats, not merely
            // close ones.
            EXPECT_EQ(b[k], std::vector<float>(C.begin() + k * band, C.begin() + (k + 1) * band)) << "band " << k;
        }
    }
}

// Besides ordinary even and odd images, the cases cover images shorter than the filter, where most
// of the input comes from the border extension. Such images grow: 1 x 1 with the eight taps of db4
// becomes 4 x 4, 5 x 5, then 6 x 6 and stays there, so db4_1x1_5 yields 3 * (16 + 25 + 36 + 36) +
// 4 * 36 = 483 values.
INSTANTIATE_TEST_SUITE_P(
    Filters, DecompositionAgainstPyWavelets,
    ::testing::Values(
        DecompositionCase{"db1_even_1", "db1", 64, 48, 1}, DecompositionCase{"db1_odd_5", "db1", 37, 23, 5},
        DecompositionCase{"db2_odd_3", "db2", 37, 23, 3}, DecompositionCase{"db3_1x1_2", "db3", 1, 1, 2},
        DecompositionCase{"db4_1x1_1", "db4", 1, 1, 1}, DecompositionCase{"db4_1x1_5", "db4", 1, 1, 5},
        DecompositionCase{"db4_even_3", "db4", 64, 48, 3}, DecompositionCase{"db5_2x3_4", "db5", 2, 3, 4},
        DecompositionCase{"db6_17x16_2", "db6", 17, 16, 2}, DecompositionCase{"db7_9x40_3", "db7", 9, 40, 3},
        DecompositionCase{"db8_even_5", "db8", 64, 48, 5}, DecompositionCase{"db9_5x1_1", "db9", 5, 1, 1},
        DecompositionCase{"db10_odd_2", "db10", 37, 23, 2}, DecompositionCase{"db10_1x1_3", "db10", 1, 1, 3},
        DecompositionCase{"sym2_even_4", "sym2", 64, 48, 4}, DecompositionCase{"sym5_odd_3", "sym5", 23, 37, 3},
        DecompositionCase{"sym8_128x5_2", "sym8", 128, 5, 2}, DecompositionCase{"coif1_odd_5", "coif1", 37, 23, 5},
        DecompositionCase{"coif3_16x16_1", "coif3", 16, 16, 1}, DecompositionCase{"coif5_48x64_2", "coif5", 48, 64, 2},
        DecompositionCase{"db2_300x257_1", "db2", 300, 257, 1}),
    [](const ::testing::TestParamInfo<DecompositionCase>& info) { return std::string(info.param.label); });

TEST_F(Wavelet, DoubleInterfaceOnDoubleData) {
    // Data and filters that float cannot hold: the oracle's bound includes their rounding.
    const FilterBank& f = Filters("sym4");
    ASSERT_GT(f.taps(), 0);
    const int32_t h = 45, w = 30, N = 3;
    std::vector<double> x(static_cast<size_t>(h) * w);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : x) v = u(rng);
    // The bands are 26 x 18, 16 x 12 and 11 x 9, so L = 3 * (468 + 192) + 4 * 99 = 2376.
    const int64_t L = CountOf(h, w, N, f.taps());
    std::vector<double> C(L), S(2 * (N + 2));
    ASSERT_EQ(clWAVEDEC2m(C.data(), S.data(), x.data(), h, w, N, f.lo.data(), f.hi.data(), f.taps()), 0);
    // Unlike the parameterized test, this hands the oracle the unrounded image and filters, the
    // same doubles the device call received.
    const Reference ref = OracleWavedec2(x, h, w, N, f);
    ExpectWithinBounds(C, ref.values, ref.bound, "sym4 double");
    EXPECT_EQ(S, ref.S);
}

TEST_F(Wavelet, DeviceObjectsAndFiltersAreReusedWhileTheSizeStays) {
    const FilterBank& db4 = Filters("db4");
    const FilterBank& sym4 = Filters("sym4");
    // Both filters need the same length, so that switching between them changes only the content
    // of the filter buffer. The literal 8 in the calls below also depends on this.
    ASSERT_EQ(db4.taps(), 8);
    ASSERT_EQ(sym4.taps(), 8);
    const int32_t h = 40, w = 31;
    const std::vector<float> x = Random(static_cast<size_t>(h) * w, 9);
    // 40 x 31 with eight taps gives 23 x 19 = 437 values per band, which also leaves room for the
    // smaller image used further down.
    const size_t band = static_cast<size_t>(BandSize({h, w}, 8).values());
    std::vector<float> b[4];
    for (auto& v : b) v.assign(band, 0.0f);
    DWT2Bands out{b[0].data(), b[1].data(), b[2].data(), b[3].data(), 0, 0};
    const std::vector<float> dlo = db4.LoFloat(), dhi = db4.HiFloat(), slo = sym4.LoFloat(), shi = sym4.HiFloat();
    ASSERT_EQ(clDWT2(&out, x.data(), h, w, dlo.data(), dhi.data(), 8), 0);

    // The same size and filters: only the image is uploaded.
    clfault::Reset();
    ASSERT_EQ(clDWT2(&out, x.data(), h, w, dlo.data(), dhi.data(), 8), 0);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 0);
    // A kernel keeps its arguments between runs, so with unchanged buffers and sizes there is
    // nothing to set again.
    EXPECT_EQ(clfault::Calls("clSetKernelArg"), 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 1);

    // Other filters of the same length are uploaded, and their own results come out: the same
    // values as after a fresh set-up of the device objects (a size change in between).
    clfault::Reset();
    ASSERT_EQ(clDWT2(&out, x.data(), h, w, slo.data(), shi.data(), 8), 0);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 0);
    // One write for the image and one for the new filters; the buffers themselves stay.
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 2);
    // Copied because the next two calls write into the same band vectors.
    const std::vector<float> reused = b[3];
    const std::vector<float> other = Random(5 * 6, 10);
    // The results of this call do not matter. Its 5 x 6 size replaces the device objects, so that
    // the call after it has to build those for 40 x 31 anew.
    ASSERT_EQ(clDWT2(&out, other.data(), 5, 6, slo.data(), shi.data(), 8), 0);
    ASSERT_EQ(clDWT2(&out, x.data(), h, w, slo.data(), shi.data(), 8), 0);
    EXPECT_EQ(b[3], reused);
    EXPECT_EQ(out.rows, (h + 7) / 2);
    EXPECT_EQ(out.cols, (w + 7) / 2);

    // A decomposition re-creates the device objects at each level whose size differs from the
    // previous level's: here the second and the third (40 x 31 -> 23 x 19 -> 15 x 13), while the
    // first reuses those of the last call.
    std::vector<float> C(CountOf(h, w, 3, 8));
    // Three levels need 2 * (3 + 2) = 10 sizes.
    std::vector<int32_t> S(10);
    clfault::Reset();
    ASSERT_EQ(clWAVEDEC2(C.data(), S.data(), x.data(), h, w, 3, dlo.data(), dhi.data(), 8), 0);
    // Each rebuilt level makes four buffers, for the filters, the source, the row result and the
    // output, and two of the three levels are rebuilt.
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 4 * 2);
    // One read per level fetches its four bands together.
    EXPECT_EQ(clfault::Calls("clEnqueueReadBuffer"), 3);
}

// A plain TEST, because the Wavelet fixture would set up the context that has to be absent here.
TEST(WaveletWithoutContext, ReturnsOneAndWritesNothing) {
    CleanUpCL();
    const std::vector<float> x(16, 1.0f), f(2, 0.5f);
    const std::vector<double> xd(16, 1.0), fd(2, 0.5);
    std::vector<float> C(64, kSentinel), band(16, kSentinel);
    std::vector<int32_t> S(8, -7);
    std::vector<double> Cd(64, 3.0), Sd(8, 3.0);
    // The four bands may share one vector because no call here is expected to write. The arrays
    // are larger than a 4 x 4 image with two taps needs, so even a call that did run would stay
    // within them.
    DWT2Bands out{band.data(), band.data(), band.data(), band.data(), -1, -1};
    EXPECT_EQ(clDWT2(&out, x.data(), 4, 4, f.data(), f.data(), 2), 1);
    EXPECT_EQ(clWAVEDEC2(C.data(), S.data(), x.data(), 4, 4, 1, f.data(), f.data(), 2), 1);
    EXPECT_EQ(clWAVEDEC2m(Cd.data(), Sd.data(), xd.data(), 4, 4, 1, fd.data(), fd.data(), 2), 1);
    EXPECT_EQ(clT2WL2(Cd.data(), x.data(), 1, 4, 4, 1, fd.data(), fd.data(), 2), 1);
    EXPECT_EQ(clT2WL(Cd.data(), xd.data(), 1, 4, 4, 1, fd.data(), fd.data(), 2), 1);
    EXPECT_EQ(out.rows, -1);
    EXPECT_EQ(band, std::vector<float>(16, kSentinel));
    EXPECT_EQ(C, std::vector<float>(64, kSentinel));
    EXPECT_EQ(S, std::vector<int32_t>(8, -7));
    EXPECT_EQ(Cd, std::vector<double>(64, 3.0));
}

// ---------------------------------------------------------------------------------------------
// The time-to-wavelet transform against a host recursion of pywt.dwt2.

struct TreeCase {
    // Part of the test name, with the same limits on its characters as in DecompositionCase.
    const char* label;
    const char* wavelet;
    // A depth of 0 or below is a valid case: it gives the same record length as depth 1.
    int32_t count, height, width, depth;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class TreeAgainstPyWavelets : public Wavelet, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(TreeAgainstPyWavelets, RecordsOfEverySlice) {
    const TreeCase& c = GetParam();
    const FilterBank& f = Filters(c.wavelet);
    ASSERT_GT(f.taps(), 0);
    const size_t slice = static_cast<size_t>(c.height) * c.width;
    const std::vector<float> x = Random(slice * c.count, 200 + c.depth + c.height);
    // The transform takes double filters. Passing values already rounded to float means that the
    // device and the oracle work with the same numbers, and the bound need not cover filter
    // rounding.
    const FilterBank rounded = f.Rounded();
    // Values per slice. For 37 x 23 with four taps and depth 3 the bands are 20 x 13, 11 x 8 and 7
    // x 5, so L = 3 * (260 + 88) + 4 * 35 = 1184, and the three slices of that case fill 3552
    // values.
    const int64_t L = CountOf(c.height, c.width, c.depth, f.taps());
    // The records of the slices lie one after another, L values each. The slots behind them hold
    // 9.0, and the first of these is checked after the call.
    std::vector<double> out(L * c.count + 2, 9.0);
    ASSERT_EQ(clT2WL2(out.data(), x.data(), c.count, c.height, c.width, c.depth, rounded.lo.data(), rounded.hi.data(),
                      f.taps()),
              0);
    EXPECT_EQ(out[L * c.count], 9.0) << "written beyond count x L";
    out.resize(L * c.count);
    const Reference ref = OracleTree(AsDouble(x), c.count, c.height, c.width, c.depth, rounded);
    ExpectWithinBounds(out, ref.values, ref.bound, c.label);

    // The double slices, rounded to float first, give the same records.
    std::vector<double> fromDouble(L * c.count);
    const std::vector<double> xd = AsDouble(x);
    ASSERT_EQ(clT2WL(fromDouble.data(), xd.data(), c.count, c.height, c.width, c.depth, rounded.lo.data(),
                     rounded.hi.data(), f.taps()),
              0);
    // The slices in xd came from floats, so rounding them back loses nothing and the two entry
    // points must agree exactly.
    EXPECT_EQ(fromDouble, out);
}

// The counts are chosen for the way slices are grouped: 8 is one full batch, 9 is 8 + 1, 11 is 8 +
// 3 and 19 is 8 + 8 + 3. If the batch size changes, these counts have to change with it.
INSTANTIATE_TEST_SUITE_P(Trees, TreeAgainstPyWavelets,
                         ::testing::Values(TreeCase{"db4_64x64_depth2", "db4", 1, 64, 64, 2},
                                           TreeCase{"db2_three_slices_depth3", "db2", 3, 37, 23, 3},
                                           TreeCase{"db1_depth1", "db1", 2, 16, 12, 1},
                                           TreeCase{"db3_depth0", "db3", 2, 15, 9, 0},
                                           TreeCase{"sym2_negative_depth", "sym2", 1, 8, 8, -3},
                                           TreeCase{"sym5_1x1_depth3", "sym5", 2, 1, 1, 3},
                                           TreeCase{"coif1_depth4", "coif1", 2, 40, 33, 4},
                                           TreeCase{"db8_280x16_depth2", "db8", 4, 280, 16, 2},
                                           // Batches of eight slices, a last slice alone, a
                                           // last partial batch.
                                           TreeCase{"db4_eight_slices_depth2", "db4", 8, 30, 21, 2},
                                           TreeCase{"db2_nine_slices_depth3", "db2", 9, 26, 17, 3},
                                           TreeCase{"coif1_eleven_slices_depth1", "coif1", 11, 19, 24, 1},
                                           TreeCase{"sym4_nineteen_slices_depth2", "sym4", 19, 14, 33, 2}),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.label); });

TEST_F(Wavelet, TreeRecordsStopAtTheCoefficientCount) {
    // 64 x 64, eight taps, depth 2: 35 x 35 bands, then 21 x 21; L = 3 * 35 * 35 + 4 * 21 * 21 =
    // 5439 of the tree's 16 * 21 * 21 = 7056 values.
    EXPECT_EQ(CountOf(64, 64, 2, 8), 5439);
    // A side of n values becomes (n + taps - 1) / 2, rounded down: (64 + 7) / 2 = 35, then (35 +
    // 7) / 2 = 21.
    EXPECT_EQ(BandSize({64, 64}, 8), (LevelSize{35, 35}));
    EXPECT_EQ(BandSize({35, 35}, 8), (LevelSize{21, 21}));
    // Depth 1 and below: the whole level output record.
    for (int32_t depth : {1, 0, -5}) EXPECT_EQ(CountOf(64, 64, depth, 8), 4 * 35 * 35);
    // In the packet tree each level splits every band into four, so depth 2 has 4 * 4 = 16 bands
    // of 21 x 21. CoefficientCount splits only one band further, which is why its total is
    // smaller.
    EXPECT_EQ(PacketTreeValues({64, 64}, 2, 8), 7056);
    // The level sizes of the packet tree and of wavedec2 agree with pywt's for 1 x 1 images too.
    EXPECT_EQ(BandSize({1, 1}, 8), (LevelSize{4, 4}));
    // Filters of two taps or more keep at least half of each side, so a tree always holds a
    // record; deep trees saturate instead of overflowing.
    for (int32_t taps : {2, 3, 8, 32})
        for (int32_t side : {1, 2, 7, 64, 281})
            for (int32_t depth = 1; depth <= 6; ++depth)
                EXPECT_GE(PacketTreeValues({side, side + 3}, depth, taps), CountOf(side, side + 3, depth, taps))
                    << taps << " taps, " << side << ", depth " << depth;
    // With two taps 64 shrinks to 32, 16, 8, 4, 2 and 1 and then stays at 1, so the bands never
    // become empty and the total keeps growing by a factor of four per level, far beyond what
    // int64_t can hold.
    EXPECT_EQ(PacketTreeValues({64, 64}, 1000, 2), INT64_MAX);
}

// The same two slices are transformed in both orders. State carried over from one slice to the
// next would make a record depend on its position.
TEST_F(Wavelet, RecordsDoNotDependOnOtherSlices) {
    const FilterBank& f = Filters("db3");
    ASSERT_GT(f.taps(), 0);
    const int32_t h = 20, w = 18, depth = 2;
    const size_t slice = static_cast<size_t>(h) * w;
    const std::vector<float> a = Random(slice, 31), b = Random(slice, 32);
    std::vector<float> ab(a), ba(b);
    ab.insert(ab.end(), b.begin(), b.end());
    ba.insert(ba.end(), a.begin(), a.end());
    const int64_t L = CountOf(h, w, depth, f.taps());
    std::vector<double> outAB(2 * L), outBA(2 * L);
    ASSERT_EQ(clT2WL2(outAB.data(), ab.data(), 2, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 0);
    ASSERT_EQ(clT2WL2(outBA.data(), ba.data(), 2, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 0);
    // The record of slice a is first in outAB and second in outBA. The comparison is exact because
    // the same input should run through the same arithmetic in either position.
    EXPECT_TRUE(std::equal(outAB.begin(), outAB.begin() + L, outBA.begin() + L));
    EXPECT_TRUE(std::equal(outAB.begin() + L, outAB.end(), outBA.begin()));
}

TEST_F(Wavelet, NoSlicesWritesNothingAndNeedsNoArrays) {
    const FilterBank& f = Filters("db2");
    ASSERT_GT(f.taps(), 0);
    clfault::Reset();
    // With a count of 0 there is nothing to read or write, so null arrays are accepted; with a
    // count of 1 a null output is refused, as the null_output case shows. The filters and sizes
    // passed here are valid.
    EXPECT_EQ(clT2WL2(nullptr, nullptr, 0, 10, 10, 2, f.lo.data(), f.hi.data(), f.taps()), 0);
    EXPECT_EQ(clT2WL(nullptr, nullptr, 0, 10, 10, 2, f.lo.data(), f.hi.data(), f.taps()), 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 0);
}

// Slices go through the device eight at a time, the last one or two alone.  Depth 2 runs five
// levels per batch or slice: the seventh read is the second level of the second batch (11
// slices: 8, then 3 together) or of the ninth slice (9 slices: 8, then 1 alone).  The records of
// the first eight slices stay; none of the failed batch or slice, or later, is written.
class WaveletFailedBatch : public Wavelet, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WaveletFailedBatch, LeavesEarlierRecordsAndWritesNoLaterOne) {
    const FilterBank& f = Filters("db2");
    ASSERT_GT(f.taps(), 0);
    const int32_t h = 12, w = 10, depth = 2, count = GetParam();
    const std::vector<float> x = Random(static_cast<size_t>(h) * w * count, 41);
    // Four taps give bands of 7 x 6 and 5 x 4, so L = 3 * 42 + 4 * 20 = 206, and the first eight
    // records take 1648 values.
    const int64_t L = CountOf(h, w, depth, f.taps());
    // expected comes from an undisturbed run of the same input, while out starts at 9.0 so that
    // untouched records can be recognized.
    std::vector<double> expected(L * count), out(L * count, 9.0);
    ASSERT_EQ(clT2WL2(expected.data(), x.data(), count, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 0);
    clfault::Reset();
    // Five levels per batch are the first level and one for each of its four bands. Reads 1 to 5
    // belong to the first batch and read 6 to the first level of the next group, so the fault at
    // read 7 hits when that group is already partly computed.
    clfault::Arm("clEnqueueReadBuffer", 7, CL_OUT_OF_RESOURCES);
    // The call runs inside Captured so that its printed report can be compared as a whole with the
    // expected text.
    const std::string text = Captured(
        [&] { EXPECT_EQ(clT2WL2(out.data(), x.data(), count, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 1); });
    EXPECT_TRUE(std::regex_match(text, ReportRegex("Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
                                                   "OUT_OF_RESOURCES (-5)", "korvexct_setup")))
        << text;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8 * L, expected.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 8 * L, out.end(), [](double v) { return v == 9.0; }));
    // The context is still usable.
    clfault::Reset();
    // Reuses the same out, so the records left at 9.0 must now be filled and the earlier ones
    // reproduced.
    ASSERT_EQ(clT2WL2(out.data(), x.data(), count, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 0);
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Stacks, WaveletFailedBatch, ::testing::Values(11, 9),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::to_string(info.param) + "_slices";
                         });

// The batches run on an eight-lane level of their own with the transform's filters: the filters
// the wavelet-model reconstruction set (clSetFiltersD) stay as they were, and a transform without
// them sets none.
TEST_F(Wavelet, BatchesLeaveTheModelsFiltersAlone) {
    const FilterBank& f = Filters("db3");
    const FilterBank& model = Filters("db1");
    ASSERT_GT(f.taps(), 0);
    ASSERT_GT(model.taps(), 0);
    // Eight slices make a full batch, so the transform runs on the eight-lane path, the one that
    // could interfere with the model's level.
    const int32_t h = 16, w = 12, depth = 2, count = 8;
    const std::vector<float> x = Random(static_cast<size_t>(h) * w * count, 43);
    std::vector<double> out(CountOf(h, w, depth, f.taps()) * count);
    // An earlier user of the context may have created the model level. Removing it first gives the
    // nullptr check after the transform its meaning.
    DestroyOperation(KorvexGpu->dwt2D8);
    ASSERT_EQ(clT2WL2(out.data(), x.data(), count, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 0);
    EXPECT_EQ(KorvexGpu->dwt2D8, nullptr) << "the transform makes no model level";
    ASSERT_EQ(clSetFiltersD(model.lo.data(), model.hi.data(), model.taps()), 0);
    // An ASSERT, because the level is dereferenced below.
    ASSERT_NE(KorvexGpu->dwt2D8, nullptr);
    // The transform runs again now that the model level exists, this time to show that it does not
    // overwrite that level's filters.
    ASSERT_EQ(clT2WL2(out.data(), x.data(), count, h, w, depth, f.lo.data(), f.hi.data(), f.taps()), 0);
    const CLDWT2D8& level = *KorvexGpu->dwt2D8;
    // The transform's db3 filters have six taps and the model's db1 filters two, so an overwrite
    // would already show in the length.
    EXPECT_EQ(level.WaveletSize, model.taps());
    for (int32_t i = 0; i < model.taps(); ++i) {
        // Each pair holds the low-pass tap in s[0] and the high-pass tap in s[1], both rounded to
        // float.
        EXPECT_EQ(level.filterPairs[i].s[0], static_cast<float>(model.lo[i])) << i;
        EXPECT_EQ(level.filterPairs[i].s[1], static_cast<float>(model.hi[i])) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals: one line, result 1, no device work, nothing written.

struct Refusal {
    const char* label;
    // A callable without arguments, so that one test body can drive all five entry points,
    // including the cases that pass a null pointer directly.
    std::function<int()> call;
    // The test appends the newline and matches the whole output, so a second line fails it.
    // Parentheses in the message have to be escaped.
    const char* line;  // the whole output, a regular expression
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class WaveletRefusals : public Wavelet, public ::testing::WithParamInterface<Refusal> {};

// The refusal cases share these arrays, and each test checks that the outputs still hold their
// initial values. A stray write therefore also fails the refusals that run after it. The inputs
// hold just 64 values, far fewer than the largest cases claim, so those calls must be refused
// before the image is read.
std::vector<float> gInput(64, 1.0f), gOutput(4096, kSentinel);
// The filters hold 40 values, enough for the 33 taps of the case just beyond the limit.
std::vector<double> gInputD(64, 1.0), gOutputD(4096, 3.0), gFilterD(40, 0.25);
std::vector<float> gFilter(40, 0.25f);
std::vector<int32_t> gS(64, -7);
std::vector<double> gSD(64, 3.0);
// Points into gOutput at quarters of its 4096 values. It has to be defined after gOutput, since
// globals of one source file are initialized in the order of their definition, and gOutput must
// not be resized later.
DWT2Bands gBands{gOutput.data(), gOutput.data() + 1024, gOutput.data() + 2048, gOutput.data() + 3072, -1, -1};

// This and the next four wrappers fix the arrays and leave the numbers open, so that each refusal
// case shows only the values that matter.
int Dwt2(int32_t h, int32_t w, int32_t taps) {
    return clDWT2(&gBands, gInput.data(), h, w, gFilter.data(), gFilter.data(), taps);
}
int Wavedec(int32_t h, int32_t w, int32_t N, int32_t taps) {
    return clWAVEDEC2(gOutput.data(), gS.data(), gInput.data(), h, w, N, gFilter.data(), gFilter.data(), taps);
}
int WavedecM(int32_t h, int32_t w, int32_t N, int32_t taps) {
    return clWAVEDEC2m(gOutputD.data(), gSD.data(), gInputD.data(), h, w, N, gFilterD.data(), gFilterD.data(), taps);
}
// The slices are float here, but the filters and the output are double; Tree below differs only in
// taking double slices.
int Tree2(int32_t count, int32_t h, int32_t w, int32_t depth, int32_t taps) {
    return clT2WL2(gOutputD.data(), gInput.data(), count, h, w, depth, gFilterD.data(), gFilterD.data(), taps);
}
int Tree(int32_t count, int32_t h, int32_t w, int32_t depth, int32_t taps) {
    return clT2WL(gOutputD.data(), gInputD.data(), count, h, w, depth, gFilterD.data(), gFilterD.data(), taps);
}

TEST_P(WaveletRefusals, OneLineNoDeviceWorkNothingWritten) {
    const Refusal& r = GetParam();
    clfault::Reset();
    int result = 0;
    const std::string text = Captured([&] { result = r.call(); });
    // The fixture provides a context, so the result 1 does not stem from a missing one; the text
    // below confirms which check refused the call.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(r.line) + "\n"))) << text;
    // The calls are counted from the reset at the start of the test, so zero means that the
    // refusal came before any buffer, upload, run or read.
    for (const char* f : {"clCreateBuffer", "clEnqueueWriteBuffer", "clEnqueueNDRangeKernel", "clEnqueueReadBuffer"})
        EXPECT_EQ(clfault::Calls(f), 0) << f;
    EXPECT_TRUE(std::all_of(gOutput.begin(), gOutput.end(), [](float v) { return v == kSentinel; }));
    EXPECT_TRUE(std::all_of(gOutputD.begin(), gOutputD.end(), [](double v) { return v == 3.0; }));
    EXPECT_TRUE(std::all_of(gS.begin(), gS.end(), [](int32_t v) { return v == -7; }));
    EXPECT_TRUE(std::all_of(gSD.begin(), gSD.end(), [](double v) { return v == 3.0; }));
    EXPECT_EQ(gBands.rows, -1);
}

// The size limits are tested as products: 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits,
// and 46341 is the smallest side whose square, 2147488281, exceeds 2147483647. The one-tap cases
// follow the halving of the sides: 4 becomes 2, 1 and then 0, so level 3 is empty, while 7 becomes
// 3 and then 1, which leaves 16 bands of one value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WaveletRefusals,
    ::testing::Values(
        Refusal{"taps_0", [] { return Dwt2(4, 4, 0); }, "Error: clDWT2: WaveletSize must be at least 1 \\(got 0\\)"},
        Refusal{"taps_33", [] { return Wavedec(4, 4, 1, 33); },
                "Error: clWAVEDEC2: WaveletSize must be at most 32 \\(got 33\\)"},
        Refusal{"taps_negative", [] { return Tree2(1, 4, 4, 1, -2); },
                "Error: clT2WL2: WaveletSize must be at least 1 \\(got -2\\)"},
        Refusal{"height_0", [] { return Dwt2(0, 4, 2); }, "Error: clDWT2: Height must be at least 1 \\(got 0\\)"},
        Refusal{"width_negative", [] { return WavedecM(4, -3, 2, 2); },
                "Error: clWAVEDEC2m: Width must be at least 1 \\(got -3\\)"},
        Refusal{"levels_0", [] { return Wavedec(4, 4, 0, 2); },
                "Error: clWAVEDEC2: N \\(levels\\) must be at least 1 \\(got 0\\)"},
        Refusal{"levels_negative", [] { return WavedecM(4, 4, -1, 2); },
                "Error: clWAVEDEC2m: N \\(levels\\) must be at least 1 \\(got -1\\)"},
        Refusal{"count_negative", [] { return Tree(-1, 4, 4, 1, 2); },
                "Error: clT2WL: count must be at least 0 \\(got -1\\)"},
        // A one-tap filter halves the image: 1 x 1 has nothing at the first level, 4 x 4 at the third.
        Refusal{"empty_first_level", [] { return Dwt2(1, 1, 1); },
                "Error: clDWT2: level 1 of a 1 x 1 image has no values with 1 filter taps"},
        Refusal{"empty_third_level", [] { return Wavedec(4, 4, 3, 1); },
                "Error: clWAVEDEC2: level 3 of a 4 x 4 image has no values with 1 filter taps"},
        Refusal{"empty_tree_level", [] { return Tree2(1, 4, 8, 3, 1); },
                "Error: clT2WL2: level 3 of a 4 x 8 image has no values with 1 filter taps"},
        // A one-tap filter on 7 x 7 leaves a tree of 16 values at depth 2, while L = 3 * 9 + 4 = 31.
        Refusal{"tree_shorter_than_record", [] { return Tree(1, 7, 7, 2, 1); },
                "Error: clT2WL: the packet tree of depth 2 of a 7 x 7 image holds 16 values, fewer than the 31 of a "
                "record, with 1 filter taps"},
        Refusal{"image_too_large", [] { return Dwt2(65536, 65536, 2); },
                "Error: clDWT2: the level input exceeds 2147483647 elements"},
        Refusal{"slice_too_large", [] { return Tree2(1, 46341, 46341, 1, 2); },
                "Error: clT2WL2: the level input exceeds 2147483647 elements"},
        Refusal{"null_bands", [] { return clDWT2(nullptr, gInput.data(), 4, 4, gFilter.data(), gFilter.data(), 2); },
                "Error: clDWT2: out is NULL"},
        Refusal{
            "null_image",
            [] { return clWAVEDEC2(gOutput.data(), gS.data(), nullptr, 4, 4, 1, gFilter.data(), gFilter.data(), 2); },
            "Error: clWAVEDEC2: X is NULL"},
        Refusal{"null_filter",
                [] { return clT2WL(gOutputD.data(), gInputD.data(), 1, 4, 4, 1, nullptr, gFilterD.data(), 2); },
                "Error: clT2WL: Lo_D is NULL"},
        Refusal{"null_output",
                [] { return clT2WL2(nullptr, gInput.data(), 1, 4, 4, 1, gFilterD.data(), gFilterD.data(), 2); },
                "Error: clT2WL2: out is NULL"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Report texts.

using Fault = testsupport::FaultCase;
// The name expected in reports about building the device objects and uploading to them. Reports
// about kernel runs and reads carry korvexct_setup instead, as the table below shows.
constexpr const char* kDwt = "korvexct_DWT2";

class WaveletReports : public Wavelet, public ::testing::WithParamInterface<Fault> {};

TEST_P(WaveletReports, OneReportThenRecovery) {
    const Fault& f = GetParam();
    // Static, so it keeps counting across the cases of the suite: 11, 12 and so on. With a
    // repeated size the buffers and arguments would be reused, and a fault armed on their creation
    // would never be reached.
    static int32_t height = 10;
    ++height;  // a new size each time, so the call builds its device objects
    const std::vector<float> x = Random(static_cast<size_t>(height) * 9, 51);
    // Arbitrary taps, not those of a wavelet: only the report and the recovery matter here, not
    // the coefficients.
    const std::vector<float> lo{0.5f, 0.5f, 0.25f, 0.1f}, hi{0.5f, -0.5f, 0.2f, 0.3f};
    const size_t band = static_cast<size_t>(BandSize({height, 9}, 4).values());
    std::vector<float> b[4];
    for (auto& v : b) v.assign(band, 0.0f);
    DWT2Bands out{b[0].data(), b[1].data(), b[2].data(), b[3].data(), 0, 0};
    // The call is passed as a lambda because the helper has to run it more than once, with the
    // fault and again for the recovery.
    testsupport::ExpectReportThenRecovery(f,
                                          [&] { return clDWT2(&out, x.data(), height, 9, lo.data(), hi.data(), 4); });
}

// The number in each case says which call of that function fails, so the table also fixes the
// order of the set-up: the filter, source, target and output buffers, then six arguments for the
// row kernel and six for the column kernel. obj_Target appears in both groups because the row pass
// writes it and the column pass reads it. Reordering or adding a call in the set-up shifts these
// numbers.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, WaveletReports,
    ::testing::Values(
        Fault{"filter_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_Wavelet)\n", kDwt},
        Fault{"source_buffer", "clCreateBuffer", 2, "clCreateImage failed. (obj_Source)\n", kDwt},
        Fault{"target_buffer", "clCreateBuffer", 3, "clCreateImage failed. (obj_Target)\n", kDwt},
        Fault{"output_buffer", "clCreateBuffer", 4, "clCreateImage failed. (obj_Out)\n", kDwt},
        Fault{"rows_arg_0", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_Source)\n", kDwt},
        Fault{"rows_arg_1", "clSetKernelArg", 2, "Error: Setting kernel argument. (Height)\n", kDwt},
        Fault{"rows_arg_2", "clSetKernelArg", 3, "Error: Setting kernel argument. (Width)\n", kDwt},
        Fault{"rows_arg_3", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_Wavelet)\n", kDwt},
        Fault{"rows_arg_4", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_Target)\n", kDwt},
        Fault{"rows_arg_5", "clSetKernelArg", 6, "Error: Setting kernel argument. (WaveletSize)\n", kDwt},
        Fault{"cols_arg_0", "clSetKernelArg", 7, "Error: Setting kernel argument. (obj_Target)\n", kDwt},
        Fault{"cols_arg_1", "clSetKernelArg", 8, "Error: Setting kernel argument. (Height)\n", kDwt},
        Fault{"cols_arg_2", "clSetKernelArg", 9, "Error: Setting kernel argument. (Width)\n", kDwt},
        Fault{"cols_arg_3", "clSetKernelArg", 10, "Error: Setting kernel argument. (obj_Wavelet)\n", kDwt},
        Fault{"cols_arg_4", "clSetKernelArg", 11, "Error: Setting kernel argument. (obj_Out)\n", kDwt},
        Fault{"cols_arg_5", "clSetKernelArg", 12, "Error: Setting kernel argument. (WaveletSize)\n", kDwt},
        Fault{"upload_image", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_Source)\n", kDwt},
        Fault{"upload_filters", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_Wavelet)\n", kDwt},
        Fault{"rows_pass", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"columns_pass", "clEnqueueNDRangeKernel", 2, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
    testsupport::FaultCaseName);

TEST_F(Wavelet, ReleaseReportsNameEachObjectAndTheRestIsStillReleased) {
    // Listed in the order of release, so that names[k - 1] is the object whose release the k-th
    // call attempts.
    const char* names[] = {"obj_Out", "obj_Wavelet", "obj_Source", "obj_Target"};
    const std::vector<float> x = Random(30 * 20, 61);
    const std::vector<float> lo{0.7f, 0.7f}, hi{0.7f, -0.7f};
    std::vector<float> b[4];
    // Two taps turn 30 x 20 into 15 x 10. The 29 x 20 image used below gives 15 x 10 as well, so
    // the same vectors serve both sizes.
    for (auto& v : b) v.assign(15 * 10, 0.0f);
    DWT2Bands out{b[0].data(), b[1].data(), b[2].data(), b[3].data(), 0, 0};
    for (int k = 1; k <= 4; ++k) {
        // Brings the device objects to 30 x 20. From the second round on this replaces those left
        // at 29 x 20, which is why the counters are reset only afterwards.
        ASSERT_EQ(clDWT2(&out, x.data(), 30, 20, lo.data(), hi.data(), 2), 0);
        // The next size releases the four objects; the k-th release fails, the others go on.
        clfault::Reset();
        // One row less is enough to make the next call replace its objects, although the bands
        // keep their size.
        clfault::Arm("clReleaseMemObject", k, CL_INVALID_MEM_OBJECT);
        int result = 0;
        const std::string text = Captured([&] { result = clDWT2(&out, x.data(), 29, 20, lo.data(), hi.data(), 2); });
        EXPECT_EQ(result, 1) << names[k - 1];
        // Four attempts although one of them failed: an early return at the first error would give
        // k instead.
        EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 4) << names[k - 1];
        const std::string message = std::string("Error: In clReleaseMemObject (") + names[k - 1] + ")\n";
        EXPECT_TRUE(std::regex_match(text, ReportRegex(message, "INVALID_MEM_OBJECT (-38)", kDwt))) << text;
        clfault::Reset();
        EXPECT_EQ(clDWT2(&out, x.data(), 29, 20, lo.data(), hi.data(), 2), 0) << names[k - 1];
        // The object whose release failed is not tried a second time, so the repeated call only
        // builds the new objects and succeeds.
        EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 0) << "nothing was left to release";
    }
}

}  // namespace
