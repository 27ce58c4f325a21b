// The wavelet-model reconstruction (clSetFiltersS, clSetFiltersD, clWLLoadModel, clReconWL):
// images of models written by the Python writer against the host evaluation over the PyWavelets
// packet tree of each slice, within the bound the oracle derives from float rounding; batches of
// eight against single slices; the messages and refusals; damaged model files; the report texts
// through the fault injector; the release of every device object.
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CLDWT2D8.h"
#include "ClFault.h"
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

// Random draws its values from [-1, 1), and the tests expect this one back unchanged wherever the
// library must not write. It is a whole number that float holds exactly, so comparing with == is
// sound.
constexpr float kSentinel = 12345.0f;
// The source names handed to ReportRegex as its last argument. A step is expected under the name
// its own code reports, so the recon cases mix these two with "korvexct_setup".
constexpr const char* kModelSource = "korvexct_WLMODEL";
constexpr const char* kLevelSource = "korvexct_DWT2x";
// Compared as the whole captured output, newline included, so one extra line of output fails the
// test as well.
constexpr const char* kNotLoaded = "Error: ReconWL: WLR Model not loaded!\n";
constexpr const char* kSizeDiffers = "Error: ReconWL: WLR Model Reconstruction Size differs!\n";

// Filters looks names up in what was fetched for this list. A test that uses another wavelet needs
// it added here, or it gets an empty bank.
const char* const kWavelets[] = {"db1", "db2", "db4", "sym4", "sym5", "coif1"};

// PyWavelets' decomposition filters, fetched once; "tap1" and "tap3" are banks of one and three
// coefficients (odd lengths, and a one-tap filter whose rows pass outgrows the level output).
FilterBank Filters(const std::string& name) {
    // The static local runs the fetch on the first call and shares the map with later ones. A
    // fetch that fails is not tried again in the same process.
    static const std::map<std::string, FilterBank> banks = [] {
        std::map<std::string, FilterBank> result =
            testsupport::PyWaveletsFilters({std::begin(kWavelets), std::end(kWavelets)});
        // Without the fetched banks even "tap1" and "tap3" are left out, so their cases stop at
        // the taps check of ImagesOfEverySlice instead of passing on their own.
        if (result.empty()) return result;
        result["tap1"] = {{0.75}, {-0.5}};
        result["tap3"] = {{0.25, 0.5, 0.25}, {-0.25, 0.5, -0.25}};
        return result;
    }();
    const auto found = banks.find(name);
    // An unknown name gives a bank with no taps, which callers can test for. Known banks are
    // rounded to float values, so that the oracle, which reads them as doubles, works with the
    // same coefficients the library receives.
    return found == banks.end() ? FilterBank{} : found->second.Rounded();
}

std::vector<float> Random(size_t count, unsigned seed) {
    // The generator is seeded by the caller, so the same count and seed give the same values again
    // and a failure can be repeated.
    std::vector<float> v(count);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& x : v) x = u(rng);
    return v;
}

// A random model from the oracle for slices of h x w, `depth` levels of `taps`-tap filters.
bool WriteModel(const std::string& path, int32_t h, int32_t w, int32_t depth, int32_t taps, int32_t n, int32_t parts,
                int32_t seed) {
    // The arguments are positional and must keep the order the script reads them in. The slice
    // size, depth and taps matter because the model's places point into the coefficient tree they
    // define; a smaller tree can leave places outside it.
    return testsupport::RunOracle("wavelet_recon.py",
                                  {"model", path, std::to_string(h), std::to_string(w), std::to_string(depth),
                                   std::to_string(taps), std::to_string(n), std::to_string(parts),
                                   std::to_string(seed)});
}

struct HostImages {
    // One entry per pixel in both vectors, image after image. Both stay empty when the oracle
    // fails.
    std::vector<double> images, bound;
};

// The model's images of the slices over the PyWavelets tree, and the bound of each pixel.
HostImages HostEvaluation(const std::string& model, const std::vector<float>& slices, int32_t count, int32_t h,
                          int32_t w, int32_t depth, const FilterBank& f) {
    // A folder of its own keeps the fixed file names apart from those of the calling test. The
    // results are read into vectors before it goes out of scope.
    testsupport::ScratchDir dir;
    WriteRaw(dir.File("in.f32"), slices);
    WriteRaw(dir.File("lo.f64"), f.lo);
    WriteRaw(dir.File("hi.f64"), f.hi);
    HostImages r;
    // The empty result on failure makes the size check in ExpectWithinBounds fail, so a broken
    // oracle cannot pass for a match.
    if (!testsupport::RunOracle("wavelet_recon.py", {"recon", dir.path(), model, std::to_string(h), std::to_string(w),
                                                     std::to_string(count), std::to_string(depth)}))
        return r;
    r.images = ReadRaw<double>(dir.File("images.f64"));
    r.bound = ReadRaw<double>(dir.File("bound.f64"));
    return r;
}

void ExpectWithinBounds(const std::vector<float>& actual, const HostImages& host, const std::string& label) {
    // An ASSERT in a helper leaves the helper alone, not the test that called it. The sizes must
    // agree before the loop indexes three vectors with one counter.
    ASSERT_EQ(actual.size(), host.images.size()) << label;
    ASSERT_EQ(host.bound.size(), host.images.size()) << label;
    double worst = 0.0;
    size_t where = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // The error as a share of what rounding allows at this pixel: an error of 3e-7 against a
        // bound of 6e-7 gives 0.5. Bounds differ between pixels, so the errors themselves could
        // not be compared with one another.
        const double ratio = std::fabs(actual[i] - host.images[i]) / host.bound[i];
        if (!(ratio <= worst)) {
            worst = ratio;
            where = i;
        }
    }
    // The message names the pixel with its value, the host's value and its bound, which is enough
    // to look at one failure without running the oracle by hand.
    EXPECT_LE(worst, 1.0) << label << ": pixel " << where << " is " << actual[where] << ", the host gives "
                          << host.images[where] << ", bound " << host.bound[where];
}

int SetFilters(const FilterBank& f) {
    // These vectors die when the function returns, while the filters are used by later clReconWL
    // calls. The tests therefore depend on the library holding its own copy.
    const std::vector<float> lo = f.LoFloat(), hi = f.HiFloat();
    return clSetFiltersS(lo.data(), hi.data(), f.taps());
}

std::string Loaded(const std::string& path) {
    // Loads the model and hands back what was printed, so callers compare the result with an empty
    // string. The return code is checked inside with EXPECT, which lets the test go on after a
    // failed load.
    return Captured([&] { EXPECT_EQ(clWLLoadModel(path.c_str()), 0) << path; });
}

class WaveletModel : public ::testing::Test {
protected:
    // The context outlives a single test, and with it the filters and the model that an earlier
    // test left behind. Tests that need a library with nothing set call CleanUpCL first. The reset
    // clears the call counts that several tests compare with exact numbers.
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    // Runs even when an ASSERT has ended the test early, so an armed fault is not carried into the
    // next one.
    void TearDown() override { clfault::Reset(); }

    // GoogleTest builds a new fixture object for each test, so files of the same name in two tests
    // do not meet.
    testsupport::ScratchDir dir;
};

// ---------------------------------------------------------------------------------------------
// Images against the host evaluation.

struct ReconCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores and must
    // differ from the other labels.
    const char* label;
    const char* wavelet;
    // The call reconstructs `count` slices of height x width through `depth` filter levels into
    // images of n x n. `parts` is used in writing the model alone; clReconWL is not told about it.
    int32_t count, height, width, depth, n, parts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReconCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const ReconCase& c, std::ostream* os) { *os << c.label; }

class ReconAgainstHost : public WaveletModel, public ::testing::WithParamInterface<ReconCase> {};

TEST_P(ReconAgainstHost, ImagesOfEverySlice) {
    const ReconCase& c = GetParam();
    const FilterBank f = Filters(c.wavelet);
    // Stops before a model is written for zero taps, and names the wavelet that is missing.
    ASSERT_GT(f.taps(), 0) << "no filters for " << c.wavelet;
    const std::string model = dir.File("model.mrp1");
    // The model is written for this slice size and tap count; the seed depends on the height, so a
    // case gets the same model in each run.
    ASSERT_TRUE(WriteModel(model, c.height, c.width, c.depth, f.taps(), c.n, c.parts, 17 + c.height));
    ASSERT_EQ(SetFilters(f), 0);
    EXPECT_EQ(Loaded(model), "");

    const size_t pixels = static_cast<size_t>(c.n) * c.n;
    const std::vector<float> slices = Random(static_cast<size_t>(c.count) * c.height * c.width, 300 + c.count);
    // The three extra floats stand guard behind the last image. For 13 slices with n = 6 the
    // library may fill 468 values, and the vector holds 471.
    std::vector<float> out(c.count * pixels + 3, kSentinel);
    EXPECT_EQ(Captured([&] {
                  EXPECT_EQ(clReconWL(out.data(), slices.data(), c.count, c.height, c.width, c.depth, c.n), 0);
              }),
              "");
    for (size_t i = c.count * pixels; i < out.size(); ++i) ASSERT_EQ(out[i], kSentinel) << "written beyond count n n";
    // The guard goes before the comparison, because ExpectWithinBounds wants as many values as the
    // host produced.
    out.resize(c.count * pixels);
    ExpectWithinBounds(out, HostEvaluation(model, slices, c.count, c.height, c.width, c.depth, f), c.label);
}

// The counts cover the batch of eight from several sides: 8 and 16 fill their batches, 9 leaves
// one slice over, 13 leaves five, and 1, 3, 4 and 5 do not fill a single one. Depths run from 0,
// where the tree is the slice itself, to 3. Slices go down to 1 x 1, which is shorter than the six
// taps of coif1.
INSTANTIATE_TEST_SUITE_P(
    Models, ReconAgainstHost,
    ::testing::Values(ReconCase{"db2_13_slices_depth2", "db2", 13, 37, 23, 2, 6, 5},
                      ReconCase{"db4_depth1", "db4", 3, 20, 16, 1, 5, 3},
                      ReconCase{"db1_one_slice_depth3", "db1", 1, 33, 18, 3, 4, 4},
                      ReconCase{"sym5_eight_slices_depth0", "sym5", 8, 12, 30, 0, 7, 2},
                      ReconCase{"coif1_1x1_depth2", "coif1", 9, 1, 1, 2, 3, 2},
                      ReconCase{"tap3_odd_filter_depth2", "tap3", 5, 17, 11, 2, 4, 3},
                      ReconCase{"tap1_odd_height_depth2", "tap1", 4, 9, 14, 2, 3, 2},
                      ReconCase{"db4_280x16_depth2", "db4", 16, 280, 16, 2, 8, 6}),
    [](const ::testing::TestParamInfo<ReconCase>& info) { return std::string(info.param.label); });

// A prepared model with its slices, for the tests that compare the library with itself.
struct Prepared {
    // The path stays usable after Prepare, so a test can load the same model again after a
    // clean-up.
    std::string model;
    FilterBank f;
    // The tests below take sizes from here instead of repeating them. The depth is not free to
    // change: AFailedBatchLeavesEarlierImagesAndWritesNoLaterOne counts device reads that follow
    // from depth 2.
    int32_t h = 21, w = 19, depth = 2, n = 5;
    std::vector<float> slices;
    // Widened before the product, so the multiplication is done in size_t and not in 32 bits.
    size_t pixels() const { return static_cast<size_t>(n) * n; }
    size_t sliceValues() const { return static_cast<size_t>(h) * w; }
};

// Returns with the filters set and the model loaded in the library, so the caller can go straight
// to clReconWL. The file name is fixed: a second call with the same folder would overwrite the
// first model.
Prepared Prepare(const testsupport::ScratchDir& dir, const char* wavelet, int32_t count) {
    Prepared p;
    p.model = dir.File("prepared.mrp1");
    p.f = Filters(wavelet);
    // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(WriteModel(p.model, p.h, p.w, p.depth, p.f.taps(), p.n, 4, 5));
    p.slices = Random(static_cast<size_t>(count) * p.sliceValues(), 77);
    EXPECT_EQ(SetFilters(p.f), 0);
    EXPECT_EQ(Loaded(p.model), "");
    return p;
}

TEST_F(WaveletModel, ThirteenSlicesEqualThirteenSingleCalls) {
    const int32_t count = 13;  // a batch of eight and one of five
    const Prepared p = Prepare(dir, "db2", count);
    std::vector<float> together(count * p.pixels());
    // This call carries slices 0 to 7 in its first batch and 8 to 12 in its second; the single
    // calls below run each slice in a batch of its own.
    ASSERT_EQ(clReconWL(together.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    // Each lane is computed alone, in the same order of operations: equal to the last bit.
    for (int32_t k = 0; k < count; ++k) {
        std::vector<float> single(p.pixels(), kSentinel);
        ASSERT_EQ(clReconWL(single.data(), p.slices.data() + k * p.sliceValues(), 1, p.h, p.w, p.depth, p.n), 0);
        // Exact equality, with no tolerance: a value leaking from a neighbouring lane, or an order
        // of operations that depends on the count, would show here.
        EXPECT_TRUE(std::equal(single.begin(), single.end(), together.begin() + k * p.pixels())) << "slice " << k;
    }
    // The slices in reverse order give the images in reverse order.
    std::vector<float> reversed(p.slices.size());
    // Slice k moves to place 12 - k. Slice 0 goes from the first lane of the full batch to the
    // fifth lane of the short one, while slice 6 stays where it was. An image tied to its lane and
    // not to its slice would fail the comparison below.
    for (int32_t k = 0; k < count; ++k)
        std::copy_n(p.slices.begin() + k * p.sliceValues(), p.sliceValues(),
                    reversed.begin() + (count - 1 - k) * p.sliceValues());
    std::vector<float> images(count * p.pixels());
    ASSERT_EQ(clReconWL(images.data(), reversed.data(), count, p.h, p.w, p.depth, p.n), 0);
    for (int32_t k = 0; k < count; ++k)
        EXPECT_TRUE(std::equal(images.begin() + k * p.pixels(), images.begin() + (k + 1) * p.pixels(),
                               together.begin() + (count - 1 - k) * p.pixels()))
            << "slice " << k;
}

TEST_F(WaveletModel, FloatAndDoubleFiltersGiveTheSameImages) {
    const int32_t count = 3;
    const Prepared p = Prepare(dir, "sym4", count);
    // Three results of the same slices and model. Only the way the filters are handed over
    // differs, so they must agree to the last bit.
    std::vector<float> fromFloat(count * p.pixels()), fromDouble(count * p.pixels()), fromUnrounded(count * p.pixels());
    ASSERT_EQ(clReconWL(fromFloat.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    // The float values in double, and filters that float cannot hold, which are rounded as stored.
    ASSERT_EQ(clSetFiltersD(p.f.lo.data(), p.f.hi.data(), p.f.taps()), 0);
    ASSERT_EQ(clReconWL(fromDouble.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    EXPECT_EQ(fromDouble, fromFloat);
    std::vector<double> lo(p.f.lo), hi(p.f.hi);
    // The bank holds exact float values, so a tiny shift cannot reach the midpoint to the next
    // float. At 0.5 the shift is about 5e-13, while the next float up is about 6e-8 away, so
    // rounding returns 0.5.
    for (double& v : lo) v = std::nextafter(v, 1.0) + 1e-12 * v;
    // Shifted towards the other side than the low-pass values, so that rounding is tried from both
    // directions.
    for (double& v : hi) v = std::nextafter(v, -1.0) - 1e-12 * v;
    ASSERT_EQ(clSetFiltersD(lo.data(), hi.data(), p.f.taps()), 0);
    ASSERT_EQ(clReconWL(fromUnrounded.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    // Equality here means the doubles were rounded to the nearest float before use. Cutting them
    // off, or calculating with the unrounded doubles, could change the last bits.
    EXPECT_EQ(fromUnrounded, fromFloat);
}

TEST_F(WaveletModel, NewFiltersOfTheSameLengthGiveTheirOwnImages) {
    const int32_t count = 2;
    const Prepared p = Prepare(dir, "db4", count);
    // `fresh` is the reference: the sym4 images of a context that has not seen db4.
    std::vector<float> db4(count * p.pixels()), sym4(count * p.pixels()), fresh(count * p.pixels());
    ASSERT_EQ(clReconWL(db4.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    const FilterBank other = Filters("sym4");
    // The model was written for the tap count of db4. Equal lengths also leave the level sizes
    // unchanged, so the filter values are the only thing that is new.
    ASSERT_EQ(other.taps(), p.f.taps());
    ASSERT_EQ(SetFilters(other), 0);
    ASSERT_EQ(clReconWL(sym4.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    // If the old coefficients were still in use on the device, the two results would be equal.
    EXPECT_NE(sym4, db4);
    // The clean-up drops the filters and the model together with the context, so both are set
    // again before the reference call.
    EXPECT_EQ(Captured([&] { CleanUpCL(); }), "");
    testsupport::EnsureContext();
    ASSERT_EQ(SetFilters(other), 0);
    EXPECT_EQ(Loaded(p.model), "");
    ASSERT_EQ(clReconWL(fresh.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    // Equal to the last bit: a change of filters in a running context leaves nothing of the
    // earlier ones in the images.
    EXPECT_EQ(sym4, fresh);
}

// ---------------------------------------------------------------------------------------------
// Messages, refusals and damaged files.

TEST_F(WaveletModel, ModelNotLoadedAndSizeDiffers) {
    // Larger than the four values that recon(2) may write, so that the rest can be checked at the
    // end.
    std::vector<float> out(64, kSentinel);
    const std::vector<float> in(64, 1.0f);
    // A valid 8 x 8 slice at depth 1; n is the one argument that varies, so a refusal comes from n
    // or from the library's state.
    auto recon = [&](int32_t n) { return clReconWL(out.data(), in.data(), 1, 8, 8, 1, n); };
    // Earlier tests may have left filters and a model in the context, which would hide both
    // messages.
    CleanUpCL();
    testsupport::EnsureContext();
    // Before any set-up call: the first step that is missing is named.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(recon(2), 1); }),
              "Error: clReconWL: no decomposition filters are set (clSetFiltersS or clSetFiltersD)\n");
    ASSERT_EQ(SetFilters(Filters("db2")), 0);
    // With the filters in place the same call gets one check further and reports the missing
    // model.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(recon(2), 1); }), kNotLoaded);

    // A failed load leaves no model, whatever was loaded before.
    const std::string model = dir.File("m.mrp1");
    // Four taps match the db2 filters set above; n = 2 is the size that recon(2) asks for and
    // recon(3) does not.
    ASSERT_TRUE(WriteModel(model, 8, 8, 1, 4, 2, 2, 3));
    EXPECT_EQ(Loaded(model), "");
    const std::string absent = dir.File("absent.mrp1");
    EXPECT_EQ(Captured([&] { EXPECT_EQ(clWLLoadModel(absent.c_str()), 1); }),
              "File " + absent + " could not be opened\n");
    EXPECT_EQ(Captured([&] { EXPECT_EQ(recon(2), 1); }), kNotLoaded);
    // A FIFO is not opened in a way that waits for a writer, and a folder is no file.
    const std::string fifo = dir.File("fifo.mrp1"), folder = dir.File("folder.mrp1");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {fifo, folder})
        EXPECT_EQ(Captured([&] { EXPECT_EQ(clWLLoadModel(path.c_str()), 1); }),
                  "File " + path + " is not a regular file\n");

    // The refused paths leave nothing behind that hinders a good load.
    EXPECT_EQ(Loaded(model), "");
    EXPECT_EQ(Captured([&] { EXPECT_EQ(recon(2), 0); }), "");
    // Another n is refused whatever the other arguments.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(recon(3), 1); }), kSizeDiffers);
    // The size check comes before those for NULL pointers, a negative count and a zero height, so
    // its message appears although all of these are wrong too. The cases of ModelRefusals
    // therefore pass the model's own n.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(clReconWL(nullptr, nullptr, -4, 0, 0, 1, 7), 1); }), kSizeDiffers);
    // The one call that succeeded wrote a 2 x 2 image, the first four values; the refused calls
    // must not have touched the rest.
    EXPECT_TRUE(std::all_of(out.begin() + 4, out.end(), [](float v) { return v == kSentinel; }));
}

// The counterpart of the test above: here the model is present and the filters are missing. The
// load itself must succeed without filters, so the two set-up calls may come in either order.
TEST_F(WaveletModel, ReconstructionBeforeAnyFiltersAreSet) {
    CleanUpCL();
    testsupport::EnsureContext();
    const std::string model = dir.File("m.mrp1");
    ASSERT_TRUE(WriteModel(model, 8, 8, 1, 2, 2, 1, 3));
    EXPECT_EQ(Loaded(model), "");
    std::vector<float> out(4, kSentinel);
    const std::vector<float> in(64, 1.0f);
    // Clears the counts after the load, so the check below covers the refused call alone.
    clfault::Reset();
    EXPECT_EQ(Captured([&] { EXPECT_EQ(clReconWL(out.data(), in.data(), 1, 8, 8, 1, 2), 1); }),
              "Error: clReconWL: no decomposition filters are set (clSetFiltersS or clSetFiltersD)\n");
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 0);
    EXPECT_EQ(out, std::vector<float>(4, kSentinel));
}

// partCount 0: the file reads, but its empty slabs cannot be made on the device; the load fails
// with the device's report, and so does every reconstruction with it.
TEST_F(WaveletModel, ModelWithoutPartsFailsAtItsSlabs) {
    // The script takes the folder and the name of the case, and writes the file as <name>.mrp1.
    ASSERT_TRUE(testsupport::RunOracle("mrp1_cases.py", {dir.path(), "empty"}));
    const std::string empty = dir.File("empty.mrp1");  // n = 3, no parts
    ASSERT_EQ(SetFilters(Filters("db2")), 0);
    // A load creates obj_X_vec, then obj_Y_vec, then obj_O_vec. The first passes, so the report
    // names the second. OpenCL answers a buffer size of zero with code -61.
    const std::regex report = ReportRegex("Error: clCreateBuffer (obj_Y_vec)\n", "INVALID_BUFFER_SIZE (-61)",
                                          kModelSource);
    std::string text = Captured([&] { EXPECT_EQ(clWLLoadModel(empty.c_str()), 1); });
    EXPECT_TRUE(std::regex_match(text, report)) << text;
    std::vector<float> out(9, kSentinel);
    const std::vector<float> in(64, 1.0f);
    // The same device report is expected here, not kNotLoaded: a file that was read but failed at
    // its buffers is treated differently from one that was refused.
    text = Captured([&] { EXPECT_EQ(clReconWL(out.data(), in.data(), 1, 8, 8, 1, 3), 1); });
    EXPECT_TRUE(std::regex_match(text, report)) << text;
    EXPECT_EQ(out, std::vector<float>(9, kSentinel));
}

TEST_F(WaveletModel, CountZeroWritesNothing) {
    const Prepared p = Prepare(dir, "db2", 1);
    // Clears the counts of the preparation, so that the zero below belongs to the empty call.
    clfault::Reset();
    // NULL is accepted for both arrays when there is nothing to read or write. With a count of 1
    // the same pointers are refused, as the cases null_out and null_in show.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(clReconWL(nullptr, nullptr, 0, p.h, p.w, p.depth, p.n), 0); }), "");
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 0);
}

TEST_F(WaveletModel, ModelWithoutValuesGivesZeroImages) {
    // nnz0: one part whose Mi stores nothing, so its device arrays are empty.
    ASSERT_TRUE(testsupport::RunOracle("mrp1_cases.py", {dir.path(), "nnz0"}));
    ASSERT_EQ(SetFilters(Filters("db1")), 0);
    EXPECT_EQ(Loaded(dir.File("nnz0.mrp1")), "");
    // Three images of 2 x 2. Filled with the sentinel first, so zeros at the end must have been
    // written by the library.
    std::vector<float> out(3 * 4, kSentinel);
    const std::vector<float> in = Random(3 * 4 * 4, 3);
    ASSERT_EQ(clReconWL(out.data(), in.data(), 3, 4, 4, 1, 2), 0);
    // An empty product has to store its zeros; skipping it would leave whatever the device memory
    // held before.
    EXPECT_EQ(out, std::vector<float>(3 * 4, 0.0f));
}

struct Refusal {
    const char* label;
    // Run inside the test body, after the filters and the model are in place, not when the table
    // of cases is built.
    std::function<int()> call;
    // The test adds the newline itself. Brackets that belong to the message must be escaped, as in
    // \\(got -1\\).
    const char* line;  // the whole output, a regular expression
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

// At namespace scope, so that the lambdas in the table can use them without captures. gIn is far
// smaller than the slices some cases claim, so those calls must be refused before the input is
// read.
std::vector<float> gIn(4096, 1.0f), gOut(4096, kSentinel);
const std::vector<float> gLo{0.5f, 0.5f}, gHi{0.5f, -0.5f};
const std::vector<double> gLoD{0.5, 0.5}, gHiD{0.5, -0.5};

// The shared model of the refusals: n = 2, written for 8 x 8 slices, depth 2, two taps, so
// that its places reach the end of a tree of 64 coefficients.
std::string& RefusalModel() {
    // Local statics, so the file is written when a test first asks for it, not while the program
    // starts. The folder is built before the path and lives until the program ends, so later cases
    // can use the file as well.
    static testsupport::ScratchDir folder;
    static std::string path = [] {
        const std::string p = folder.File("refusals.mrp1");
        EXPECT_TRUE(WriteModel(p, 8, 8, 2, 2, 2, 2, 9));
        return p;
    }();
    return path;
}

int Recon(int32_t count, int32_t h, int32_t w, int32_t depth) {
    // n is fixed to the model's 2; with another n the size check would answer first and hide the
    // refusal a case is after.
    return clReconWL(gOut.data(), gIn.data(), count, h, w, depth, 2);
}

class ModelRefusals : public WaveletModel, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ModelRefusals, OneLineNoDeviceWorkNothingWritten) {
    const Refusal& r = GetParam();
    // Set anew for each case, so the filter refusals have known good filters to leave in place.
    ASSERT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 0);
    EXPECT_EQ(Loaded(RefusalModel()), "");
    // After the set-up calls, so the zero counts below speak of the refused call alone.
    clfault::Reset();
    int result = 0;
    const std::string text = Captured([&] { result = r.call(); });
    EXPECT_EQ(result, 1);
    // regex_match covers the whole text, so a second line or a missing newline fails too.
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(r.line) + "\n"))) << text;
    for (const char* f : {"clCreateBuffer", "clEnqueueWriteBuffer", "clEnqueueNDRangeKernel", "clEnqueueReadBuffer"})
        EXPECT_EQ(clfault::Calls(f), 0) << f;
    EXPECT_TRUE(std::all_of(gOut.begin(), gOut.end(), [](float v) { return v == kSentinel; }));
    // The model and the filters are still in place.
    std::vector<float> out(4);
    // Among other things this shows that a refused clSetFiltersS or clSetFiltersD keeps the
    // earlier filters, since no filters are set again here.
    EXPECT_EQ(clReconWL(out.data(), gIn.data(), 1, 8, 8, 2, 2), 0);
}

// The sizes sit close to their limits. 46341 squared is 2147488281, just above the 32-bit maximum,
// while 46340 squared would still fit. In places_outside_the_tree the heights go 4, 2, 1 and the
// widths 8, 4, 2, which gives 16 nodes of 1 x 2. The model is random, so that pattern leaves open
// which part and which coefficient is named.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ModelRefusals,
    ::testing::Values(
        Refusal{"count_negative", [] { return Recon(-1, 8, 8, 2); },
                "Error: clReconWL: count must be at least 0 \\(got -1\\)"},
        Refusal{"null_out", [] { return clReconWL(nullptr, gIn.data(), 1, 8, 8, 2, 2); },
                "Error: clReconWL: out is NULL"},
        Refusal{"null_in", [] { return clReconWL(gOut.data(), nullptr, 1, 8, 8, 2, 2); },
                "Error: clReconWL: in is NULL"},
        Refusal{"height_0", [] { return Recon(1, 0, 8, 2); }, "Error: clReconWL: Height must be at least 1 \\(got 0\\)"},
        Refusal{"slice_too_large", [] { return Recon(1, 46341, 46341, 1); },
                "Error: clReconWL: the level input exceeds 2147483647 elements"},
        // 2048 x 2048 at depth 1 with two taps: 4 x 1024 x 1024 coefficients per slice.
        Refusal{"tree_beyond_the_coefficient_buffer", [] { return Recon(1, 2048, 2048, 1); },
                "Error: clReconWL: the packet tree of depth 1 of a 2048 x 2048 slice holds 4194304 coefficients, more "
                "than the 2097152 per slice the coefficient buffer holds"},
        // 4 x 8 slices at depth 2: a tree of 16 x 1 x 2 = 32 coefficients; the model reads up to 63.
        Refusal{"places_outside_the_tree", [] { return Recon(1, 4, 8, 2); },
                "Error: clReconWL: places of part [12] of 2 point at coefficient [0-9]+, outside the 32 coefficients "
                "of the decomposition tree"},
        Refusal{"filters_taps_33", [] { return clSetFiltersS(gLo.data(), gHi.data(), 33); },
                "Error: clSetFiltersS: WaveletSize must be at most 32 \\(got 33\\)"},
        Refusal{"filters_taps_0", [] { return clSetFiltersD(gLoD.data(), gHiD.data(), 0); },
                "Error: clSetFiltersD: WaveletSize must be at least 1 \\(got 0\\)"},
        Refusal{"filters_null", [] { return clSetFiltersD(gLoD.data(), nullptr, 2); },
                "Error: clSetFiltersD: Hi_D is NULL"},
        Refusal{"load_null_path", [] { return clWLLoadModel(nullptr); }, "Error: clWLLoadModel: path is NULL"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(WaveletModel, EmptyLevelOfAOneTapFilterIsRefused) {
    // With one tap a length is halved at each level and rounded down: height 4 becomes 2, then 1,
    // then 0, so level 3 is the first without values.
    const std::vector<float> one{1.0f};
    ASSERT_EQ(clSetFiltersS(one.data(), one.data(), 1), 0);
    EXPECT_EQ(Loaded(RefusalModel()), "");
    // The model was written for other taps and a smaller depth, yet the expected line is about the
    // empty level, so that check comes before the one on the model's places.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(Recon(1, 4, 8, 3), 1); }),
              "Error: clReconWL: level 3 of a 4 x 8 image has no values with 1 filter taps\n");
}

// A plain TEST, because SetUp of the fixture would create the context that must be absent here.
TEST(WaveletModelWithoutContext, ReturnsOneAndWritesNothing) {
    CleanUpCL();
    std::vector<float> out(16, kSentinel);
    const std::vector<float> in(16, 1.0f);
    EXPECT_EQ(Captured([&] {
                  EXPECT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 1);
                  EXPECT_EQ(clSetFiltersD(gLoD.data(), gHiD.data(), 2), 1);
                  // No such file exists, yet no message about opening it is expected: the missing
                  // context is noticed first, and without any output.
                  EXPECT_EQ(clWLLoadModel("any.mrp1"), 1);
                  EXPECT_EQ(clReconWL(out.data(), in.data(), 1, 4, 4, 1, 2), 1);
              }),
              "");
    EXPECT_EQ(out, std::vector<float>(16, kSentinel));
}

// Every damaged file of the model-file cases fails its load with one line and no device object,
// and leaves no model behind.
TEST_F(WaveletModel, DamagedFilesFailTheirLoadCleanly) {
    // The names are the case names of the script. Each must have its file written below, or its
    // load would fail for a missing file, with a message that the pattern does not accept.
    const std::vector<std::string> damaged = {
        "tag_byte0",         "tag_byte1",        "tag_byte2",         "tag_byte3",        "tag_lower",
        "cut_tag",           "cut_header",       "negative_n",        "negative_parts",   "parts_inflated",
        "n_inflated",        "mi_negative_rows", "ri_negative_cols",  "mi_negative_nnz",  "mi_nptr",
        "mi_nnz_inflated",   "mi_nnz_beyond_int32", "mi_cols_inflated", "mi_rows_inflated", "ri_rows_inflated",
        "ri_rows",           "ri_cols",          "mi_first_start",    "mi_starts_order",  "mi_start_beyond",
        "mi_last_start",     "mi_row_high",      "mi_row_negative",   "mi_rows_unsorted", "mi_rows_repeated",
        "ri_row_high",       "places_short",     "places_negative_rows", "places_rows_inflated",
        "places_cols_inflated", "cut_ri0",       "cut_ri1_header",    "cut_ri1_starts",   "cut_ri1_values",
        "cut_places_end"};
    // The script takes the folder, then the cases to write. "example" is the intact model that is
    // loaded before each damaged one.
    std::vector<std::string> args{dir.path(), "example"};
    args.insert(args.end(), damaged.begin(), damaged.end());
    ASSERT_TRUE(testsupport::RunOracle("mrp1_cases.py", args));
    ASSERT_EQ(SetFilters(Filters("db2")), 0);
    std::vector<float> out(4, kSentinel);
    const std::vector<float> in(64, 1.0f);
    // The path goes into a regular expression, so its special characters need a backslash: m.mrp1
    // becomes m\.mrp1. Unescaped, the dot would match other characters as well.
    const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
    for (const std::string& name : damaged) {
        const std::string path = dir.File(name + ".mrp1");
        // A good model comes first in every round, so kNotLoaded at the end proves that the failed
        // load dropped it.
        EXPECT_EQ(Loaded(dir.File("example.mrp1")), "");
        clfault::Reset();
        int result = 0;
        const std::string text = Captured([&] { result = clWLLoadModel(path.c_str()); });
        EXPECT_EQ(result, 1) << name;
        // Two wordings are allowed: the file ends or fails while being read, with an optional
        // reason, or its contents are refused. Either way it is a single line.
        const std::regex line("(File " + std::regex_replace(path, special, "\\$&") +
                              " could not be read(: [^\\n]+)?|Failed: Invalid input file content!)\n");
        EXPECT_TRUE(std::regex_match(text, line)) << name << ": " << text;
        // The file must be read and checked in full before the first device buffer is made;
        // otherwise a fault near its end would show up here as a created buffer.
        EXPECT_EQ(clfault::Calls("clCreateBuffer"), 0) << name;
        EXPECT_EQ(Captured([&] { EXPECT_EQ(clReconWL(out.data(), in.data(), 1, 8, 8, 1, 2), 1); }), kNotLoaded)
            << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Report texts through the fault injector.

using Fault = testsupport::FaultCase;

// A model of two parts for 6 x 5 slices at depth 1 with two taps, n = 3.
const std::string& FaultModel() {
    // Written once on first use and kept until the program ends, since the report, release and
    // kernel tests load it many times over.
    static testsupport::ScratchDir folder;
    static std::string path = [] {
        const std::string p = folder.File("faults.mrp1");
        // The sizes fix the numbers used further down: two parts give fourteen part buffers, and n
        // = 3 gives nine values per image.
        EXPECT_TRUE(WriteModel(p, 6, 5, 1, 2, 3, 2, 11));
        return p;
    }();
    return path;
}

class LoadReports : public WaveletModel, public ::testing::WithParamInterface<Fault> {};

TEST_P(LoadReports, OneReportThenRecovery) {
    // The load needs no filters and takes the same path every time, so the call can be repeated as
    // it stands for the recovery.
    testsupport::ExpectReportThenRecovery(GetParam(), [] { return clWLLoadModel(FaultModel().c_str()); });
}

// The number is the call of that function, counted from the start of the load, that fails. A part
// takes seven buffers, so part 2 has numbers 8 to 14 and the shared vectors 15 to 17. A part also
// takes fourteen kernel arguments, seven for each product, so the sum starts at 2 x 14 + 1 = 29. A
// new buffer or argument shifts the numbers behind it.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, LoadReports,
    ::testing::Values(
        Fault{"device_limit", "clGetDeviceInfo", 1, "Error: Getting Device Info. (clGetDeviceInfo)\n", kModelSource},
        Fault{"part1_Ri", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_Ri)\n", kModelSource},
        Fault{"part1_RiIdx", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_RiIdx)\n", kModelSource},
        Fault{"part1_RiPtr", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_RiPtr)\n", kModelSource},
        Fault{"part1_Mi", "clCreateBuffer", 4, "Error: clCreateBuffer (obj_Mi)\n", kModelSource},
        Fault{"part1_MiIdx", "clCreateBuffer", 5, "Error: clCreateBuffer (obj_MiIdx)\n", kModelSource},
        Fault{"part1_MiPtr", "clCreateBuffer", 6, "Error: clCreateBuffer (obj_MiPtr)\n", kModelSource},
        Fault{"part1_Z", "clCreateBuffer", 7, "Error: clCreateBuffer (obj_Z)\n", kModelSource},
        Fault{"part2_Ri", "clCreateBuffer", 8, "Error: clCreateBuffer (obj_Ri)\n", kModelSource},
        Fault{"part2_Z", "clCreateBuffer", 14, "Error: clCreateBuffer (obj_Z)\n", kModelSource},
        Fault{"X_vec", "clCreateBuffer", 15, "Error: clCreateBuffer (obj_X_vec)\n", kModelSource},
        Fault{"Y_vec", "clCreateBuffer", 16, "Error: clCreateBuffer (obj_Y_vec)\n", kModelSource},
        Fault{"O_vec", "clCreateBuffer", 17, "Error: clCreateBuffer (obj_O_vec)\n", kModelSource},
        Fault{"mi_arg_0", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_Mi)\n", kModelSource},
        Fault{"mi_arg_1", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_PRIdx)\n", kModelSource},
        Fault{"mi_arg_2", "clSetKernelArg", 3, "Error: Setting kernel argument. (obj_MiPtr)\n", kModelSource},
        Fault{"mi_arg_3", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_X_vec)\n", kModelSource},
        Fault{"mi_arg_4", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_Z)\n", kModelSource},
        Fault{"mi_arg_5", "clSetKernelArg", 6, "Error: Setting kernel argument. (cols)\n", kModelSource},
        Fault{"mi_arg_6", "clSetKernelArg", 7, "Error: Setting kernel argument. (index)\n", kModelSource},
        Fault{"ri_arg_0", "clSetKernelArg", 8, "Error: Setting kernel argument. (obj_Ri)\n", kModelSource},
        Fault{"ri_arg_1", "clSetKernelArg", 9, "Error: Setting kernel argument. (obj_RiIdx)\n", kModelSource},
        Fault{"ri_arg_2", "clSetKernelArg", 10, "Error: Setting kernel argument. (obj_RiPtr)\n", kModelSource},
        Fault{"ri_arg_3", "clSetKernelArg", 11, "Error: Setting kernel argument. (obj_Z)\n", kModelSource},
        Fault{"ri_arg_4", "clSetKernelArg", 12, "Error: Setting kernel argument. (obj_Y_vec)\n", kModelSource},
        Fault{"ri_arg_5", "clSetKernelArg", 13, "Error: Setting kernel argument. (rows)\n", kModelSource},
        Fault{"ri_arg_6", "clSetKernelArg", 14, "Error: Setting kernel argument. (index)\n", kModelSource},
        Fault{"part2_mi_arg_0", "clSetKernelArg", 15, "Error: Setting kernel argument. (obj_Mi)\n", kModelSource},
        Fault{"sum_arg_0", "clSetKernelArg", 29, "Error: Setting kernel argument. (obj_Y_vec)\n", kModelSource},
        Fault{"sum_arg_1", "clSetKernelArg", 30, "Error: Setting kernel argument. (obj_O_vec)\n", kModelSource},
        Fault{"sum_arg_2", "clSetKernelArg", 31, "Error: Setting kernel argument. (rows)\n", kModelSource},
        Fault{"sum_arg_3", "clSetKernelArg", 32, "Error: Setting kernel argument. (partCount)\n", kModelSource}),
    testsupport::FaultCaseName);

class ReconReports : public WaveletModel, public ::testing::WithParamInterface<Fault> {};

// Depth 1, eight slices: one eight-lane level, then the model: two parts, two products each, and
// the sum.  Every case starts a new slice height, so that the level builds its device objects.
TEST_P(ReconReports, OneReportThenRecovery) {
    // Static, so it goes on growing from case to case. With a repeated height the level would keep
    // its buffers, and the faults armed on clCreateBuffer would not be reached. Growing is also
    // safe for the model: at height 6 the tree has 4 x 3 x 3 = 36 coefficients, at height 7 it has
    // 4 x 4 x 3 = 48, so the places stay inside.
    static int32_t height = 6;
    ++height;
    ASSERT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 0);
    EXPECT_EQ(Loaded(FaultModel()), "");
    // Sized from the new height, so that it holds the eight slices the call reads.
    const std::vector<float> in = Random(8 * static_cast<size_t>(height) * 5, 21);
    std::vector<float> out(8 * 9);
    testsupport::ExpectReportThenRecovery(GetParam(),
                                          [&] { return clReconWL(out.data(), in.data(), 8, height, 5, 1, 3); });
}

// Numbers count through the whole call. The rows pass takes arguments 1 to 6, so cols_arg_4 is
// number 11. Kernel runs 1 and 2 are the level, 3 to 6 the two products of both parts, 7 the sum.
// Upload 3 and read 2 belong to the model, after those of the level.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, ReconReports,
    ::testing::Values(
        Fault{"filter_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_Wavelet)\n", kLevelSource},
        Fault{"source_buffer", "clCreateBuffer", 2, "clCreateImage failed. (obj_Source)\n", kLevelSource},
        Fault{"target_buffer", "clCreateBuffer", 3, "clCreateImage failed. (obj_Target)\n", kLevelSource},
        Fault{"output_buffer", "clCreateBuffer", 4, "clCreateImage failed. (obj_Out)\n", kLevelSource},
        Fault{"rows_arg_0", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_Source)\n", kLevelSource},
        Fault{"rows_arg_1", "clSetKernelArg", 2, "Error: Setting kernel argument. (Height)\n", kLevelSource},
        Fault{"rows_arg_2", "clSetKernelArg", 3, "Error: Setting kernel argument. (Width)\n", kLevelSource},
        Fault{"rows_arg_3", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_Wavelet)\n", kLevelSource},
        Fault{"rows_arg_4", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_Target)\n", kLevelSource},
        Fault{"rows_arg_5", "clSetKernelArg", 6, "Error: Setting kernel argument. (WaveletSize)\n", kLevelSource},
        Fault{"cols_arg_0", "clSetKernelArg", 7, "Error: Setting kernel argument. (obj_Target)\n", kLevelSource},
        Fault{"cols_arg_4", "clSetKernelArg", 11, "Error: Setting kernel argument. (obj_Out)\n", kLevelSource},
        Fault{"upload_slices", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_Source)\n", kLevelSource},
        Fault{"upload_filters", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_Wavelet)\n",
              kLevelSource},
        Fault{"rows_pass", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"columns_pass", "clEnqueueNDRangeKernel", 2, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"level_read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"},
        Fault{"upload_coefficients", "clEnqueueWriteBuffer", 3, "Error: clEnqueueWriteBuffer (obj_X_vec)\n",
              kModelSource},
        Fault{"part1_mi_product", "clEnqueueNDRangeKernel", 3, "Error: clEnqueueKernel\n", kModelSource},
        Fault{"part1_ri_product", "clEnqueueNDRangeKernel", 4, "Error: clEnqueueKernel\n", kModelSource},
        Fault{"part2_ri_product", "clEnqueueNDRangeKernel", 6, "Error: clEnqueueKernel\n", kModelSource},
        Fault{"sum", "clEnqueueNDRangeKernel", 7, "Error: clEnqueueKernel\n", kModelSource},
        Fault{"image_read", "clEnqueueReadBuffer", 2, "Error: clEnqueueReadBuffer (obj_O_vec)\n", kModelSource}),
    testsupport::FaultCaseName);

TEST_F(WaveletModel, AFailedBatchLeavesEarlierImagesAndWritesNoLaterOne) {
    const int32_t count = 13;
    const Prepared p = Prepare(dir, "db2", count);
    // Filled with the sentinel, so an image that was not written can be told from a wrong one.
    std::vector<float> expected(count * p.pixels()), out(count * p.pixels(), kSentinel);
    ASSERT_EQ(clReconWL(expected.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 0);
    // Five levels and the image per batch: the twelfth read is the second batch's image.
    clfault::Reset();
    // At depth 2 the first level filters the slice and the second its four parts, 1 + 4 = 5 reads.
    // The image makes six per batch, so numbers 7 to 12 are the second batch and 12 is its last.
    clfault::Arm("clEnqueueReadBuffer", 12, CL_OUT_OF_RESOURCES);
    const std::string text =
        Captured([&] { EXPECT_EQ(clReconWL(out.data(), p.slices.data(), count, p.h, p.w, p.depth, p.n), 1); });
    EXPECT_TRUE(std::regex_match(text, ReportRegex("Error: clEnqueueReadBuffer (obj_O_vec)\n",
                                                   "OUT_OF_RESOURCES (-5)", kModelSource)))
        << text;
    // The first eight images must equal those of the undisturbed call bit for bit, although the
    // call as a whole returned 1.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8 * p.pixels(), expected.begin()));
    // The five images of the failed batch must not be written even in part.
    EXPECT_TRUE(std::all_of(out.begin() + 8 * p.pixels(), out.end(), [](float v) { return v == kSentinel; }));
}

// ---------------------------------------------------------------------------------------------
// Releases.

TEST_F(WaveletModel, LevelReleaseReportsNameEachObjectAndTheRestIsStillReleased) {
    // In the order the level releases them, so that names[k - 1] is the object of the k-th
    // release.
    const char* names[] = {"obj_Out", "obj_Wavelet", "obj_Source", "obj_Target"};
    ASSERT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 0);
    EXPECT_EQ(Loaded(FaultModel()), "");
    // Large enough for 30 x 20, and so also for the 29 x 20 slice that reads from the same vector.
    const std::vector<float> in = Random(30 * 20, 61);
    std::vector<float> out(9);
    for (int k = 1; k <= 4; ++k) {
        // Goes back to 30 rows in each round, so that the 29-row call meets a level of another
        // size and has to replace its buffers.
        ASSERT_EQ(clReconWL(out.data(), in.data(), 1, 30, 20, 1, 3), 0);
        // The next size releases the level's four objects; the k-th release fails, the rest go on.
        clfault::Reset();
        clfault::Arm("clReleaseMemObject", k, CL_INVALID_MEM_OBJECT);
        int result = 0;
        const std::string text = Captured([&] { result = clReconWL(out.data(), in.data(), 1, 29, 20, 1, 3); });
        // A failed release of a level buffer makes the reconstruction fail, unlike a failed
        // release in a model load, which still returns 0.
        EXPECT_EQ(result, 1) << names[k - 1];
        // Four calls for any k: the release goes on after the one that failed.
        EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 4) << names[k - 1];
        const std::string message = std::string("Error: In clReleaseMemObject (") + names[k - 1] + ")\n";
        EXPECT_TRUE(std::regex_match(text, ReportRegex(message, "INVALID_MEM_OBJECT (-38)", kLevelSource))) << text;
        clfault::Reset();
        // The same size again, this time without a fault. It must build what is missing and
        // release nothing, so no handle from the failed call is tried a second time.
        EXPECT_EQ(clReconWL(out.data(), in.data(), 1, 29, 20, 1, 3), 0) << names[k - 1];
        EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 0) << "nothing was left to release";
    }
}

// A new load releases the model's objects: the two parts' seven buffers each without a report,
// then the shared vectors, each failure named; every object is released all the same.
TEST_F(WaveletModel, ModelReleaseReportsOnlyTheSharedVectors) {
    const char* shared[] = {"obj_X_vec", "obj_Y_vec", "obj_O_vec"};
    // 17 is two parts with seven buffers each plus the three shared vectors, so each release of a
    // reload fails once.
    for (int k = 1; k <= 17; ++k) {
        EXPECT_EQ(Loaded(FaultModel()), "");
        clfault::Reset();
        clfault::Arm("clReleaseMemObject", k, CL_INVALID_MEM_OBJECT);
        // Starts at the failure value, so the 0 expected below must come from the call.
        int result = 1;
        const std::string text = Captured([&] { result = clWLLoadModel(FaultModel().c_str()); });
        // The load succeeds although a release failed; the new model does not depend on the old
        // buffers.
        EXPECT_EQ(result, 0) << k;
        EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 17) << k;
        EXPECT_EQ(clfault::Calls("clCreateBuffer"), 17) << k;
        // Releases 1 to 14 belong to the parts and are expected to fail silently. From 15 on,
        // shared[k - 15] gives the vector the report must name.
        if (k <= 14) {
            EXPECT_EQ(text, "") << k;
        } else {
            const std::string message = std::string("Error: In clReleaseMemObject (") + shared[k - 15] + ")\n";
            EXPECT_TRUE(std::regex_match(text, ReportRegex(message, "INVALID_MEM_OBJECT (-38)", kModelSource)))
                << k << ": " << text;
        }
    }
}

// A level or a model some of whose kernels could not be created is not kept: the call reports
// once and returns 1, and the next set-up call starts again, so that a passing failure does not
// leave every later call failing on a kernel that does not exist.
TEST_F(WaveletModel, KernelsThatCouldNotBeCreatedAreNotKept) {
    const std::regex report = ReportRegex("Error: Creating Kernel from program. (clCreateKernel)",
                                          "OUT_OF_RESOURCES (-5)", "korvexct_kernel");
    const std::vector<float> in = Random(2 * 6 * 5, 4);
    std::vector<float> expected(2 * 9), out(2 * 9);
    ASSERT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 0);
    EXPECT_EQ(Loaded(FaultModel()), "");
    // The reference for both loops below: after each failure the repeated call must return exactly
    // these values.
    ASSERT_EQ(clReconWL(expected.data(), in.data(), 2, 6, 5, 1, 3), 0);

    // The model's kernels: "Accumulate8", then the two products of each of its two parts.
    for (int k = 1; k <= 5; ++k) {
        clfault::Reset();
        clfault::Arm("clCreateKernel", k, CL_OUT_OF_RESOURCES);
        const std::string text = Captured([] { EXPECT_EQ(clWLLoadModel(FaultModel().c_str()), 1); });
        EXPECT_TRUE(std::regex_match(text, report)) << k << ": " << text;
        // The kernels come before the buffers, so a failure among them leaves no device memory to
        // give back.
        EXPECT_EQ(clfault::Calls("clCreateBuffer"), 0) << k;
        // A model without its kernels counts as not loaded, whereas one that failed at its buffers
        // reports the device error again.
        EXPECT_EQ(Captured([&] { EXPECT_EQ(clReconWL(out.data(), in.data(), 2, 6, 5, 1, 3), 1); }), kNotLoaded) << k;
        // Loads without resetting the injector first: the armed fault strikes the k-th call alone,
        // and that one has passed.
        EXPECT_EQ(Loaded(FaultModel()), "") << k;
        ASSERT_EQ(clReconWL(out.data(), in.data(), 2, 6, 5, 1, 3), 0) << k;
        EXPECT_EQ(out, expected) << k;
    }

    // The level's two kernels, made by the first filter call of a context.
    for (int k = 1; k <= 2; ++k) {
        // The level keeps its kernels as long as the context lives, so a new context is needed to
        // see them created again.
        CleanUpCL();
        testsupport::EnsureContext();
        clfault::Reset();
        clfault::Arm("clCreateKernel", k, CL_OUT_OF_RESOURCES);
        const std::string text = Captured([] { EXPECT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 1); });
        EXPECT_TRUE(std::regex_match(text, report)) << k << ": " << text;
        // Looks into the shared state directly: a level that was only half built must not stay
        // there, or the next filter call would take it for a finished one.
        EXPECT_EQ(KorvexGpu->dwt2D8, nullptr) << k;
        // The failed creation is counted as a call but gave no kernel to release, hence one less.
        // Every kernel that was made before the report must be released.
        EXPECT_EQ(clfault::Calls("clReleaseKernel"), clfault::Calls("clCreateKernel") - 1) << k;
        ASSERT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 0) << k;
        EXPECT_EQ(Loaded(FaultModel()), "") << k;
        ASSERT_EQ(clReconWL(out.data(), in.data(), 2, 6, 5, 1, 3), 0) << k;
        EXPECT_EQ(out, expected) << k;
    }
}

TEST_F(WaveletModel, TeardownReleasesEveryObjectOfTheLevelAndTheModel) {
    // Starts from an empty context and clears the counts after it. An object made earlier would be
    // released at the end without its creation being counted, and the totals would not match.
    CleanUpCL();
    testsupport::EnsureContext();
    clfault::Reset();
    ASSERT_EQ(clSetFiltersS(gLo.data(), gHi.data(), 2), 0);
    EXPECT_EQ(Loaded(FaultModel()), "");
    const std::vector<float> in = Random(3 * 6 * 5, 8);
    std::vector<float> out(3 * 9);
    ASSERT_EQ(clReconWL(out.data(), in.data(), 3, 6, 5, 1, 3), 0);
    EXPECT_EQ(Captured([] { CleanUpCL(); }), "");
    // Compares totals and not fixed numbers, so the test still holds when the level or the model
    // gains a buffer or a kernel.
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), clfault::Calls("clCreateBuffer"));
    EXPECT_EQ(clfault::Calls("clReleaseKernel"), clfault::Calls("clCreateKernel"));
    testsupport::EnsureContext();
}

// ---------------------------------------------------------------------------------------------
// The single-vector product "CRS_SpMV", which the program provides beside its eight-lane form.

TEST_F(WaveletModel, SingleVectorProductOfTheProgram) {
    MyGpu& gpu = *KorvexGpu;
    // 3 x 4: rows (1, 0, 2, 0), (0, 0, 0, 0), (0, -1, 0, 0.5); into slab 2 of an output of 3 x 3.
    const std::vector<float> values{1.0f, 2.0f, -1.0f, 0.5f}, x{10.0f, 20.0f, 30.0f, 40.0f};
    // `pairs` holds a begin and an end for each row instead of a shared running offset: row 0 is
    // entries 0 to 1, row 1 starts and ends at 2 and is empty, row 2 is entries 2 to 3.
    const std::vector<int32_t> columns{0, 2, 1, 3}, pairs{0, 2, 2, 2, 2, 4};
    std::vector<float> y(9, kSentinel);
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(gpu.program, "CRS_SpMV", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    auto buffer = [&](const void* host, size_t bytes) {
        // The contents are copied when the buffer is made, so the cast only satisfies the
        // signature and the vectors are not changed through it.
        return clCreateBuffer(gpu.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void*>(host),
                              &err);
    };
    // In the order of kernel arguments 0 to 4. Sizes are in bytes: four values take 16, the six
    // row limits 24, and the nine outputs 36.
    cl_mem b[5] = {buffer(values.data(), 16), buffer(columns.data(), 16), buffer(pairs.data(), 24),
                   buffer(x.data(), 16), buffer(y.data(), 36)};
    // `bound` is the number of rows and `index` the slab. The result therefore starts at 2 x 3 = 6
    // in the output.
    const int32_t bound = 3, index = 2;
    for (cl_uint i = 0; i < 5; ++i) ASSERT_EQ(clSetKernelArg(kernel, i, sizeof(cl_mem), &b[i]), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 5, sizeof(int32_t), &bound), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 6, sizeof(int32_t), &index), CL_SUCCESS);
    const size_t global = 16, local = 16;  // a whole group: the items past row 2 touch nothing
    ASSERT_EQ(clEnqueueNDRangeKernel(gpu.commandQueue, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr),
              CL_SUCCESS);
    // A blocking read, so y holds the results when the comparison below runs.
    ASSERT_EQ(clEnqueueReadBuffer(gpu.commandQueue, b[4], CL_TRUE, 0, 36, y.data(), 0, nullptr, nullptr), CL_SUCCESS);
    // Row 0 is 1 x 10 + 2 x 30 = 70. The empty row must store 0 and not keep the sentinel. Row 2
    // is -1 x 20 + 0.5 x 40 = 0. The first six values belong to slabs 0 and 1 and stay untouched.
    EXPECT_EQ(y, (std::vector<float>{kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, 70.0f, 0.0f,
                                     0.0f}));
    for (cl_mem m : b) clReleaseMemObject(m);
    clReleaseKernel(kernel);
}

}  // namespace
