// Hostile input at every entry point, as a careful host's bug or a fuzzer would pass it: NULL
// arrays and records, zero, negative and overflowing sizes, NaN and infinite parameters, on
// caller arrays with guard regions (support/GuardedArray.h) sized from the call's own
// arguments, so that any access outside what the arguments describe faults at once.
//
// Refused: result 1 and exactly one line "Error: ..." before any device work, every output
//   untouched.
// Failed: result 1 after exactly one line (a refusal or an OpenCL report), outputs untouched.
// Reported: result 1 and exactly one short report "<message> in line N in file korvexct_<name>"
//   (a check of the context's state, without an OpenCL status) before any device work, every
//   output untouched.
// Declined: result 1 and no line at all, the outputs untouched but for what the case's own check
//   allows: the contract of PPP, which answers unusable input and too small arrays silently.
// Unreadable: result 1 and exactly one of the model file reader's lines ("File <path> could not
//   be opened", "File <path> could not be read", with its reason where it gives one, "File <path>
//   is not a regular file", "Failed: Invalid input file content!"), no device object made.
// Accepted: result 0, no "Error" line, outputs finite where the inputs are.
// Lines an entry point prints by design (the model-based reconstruction's progress and solver
// lines) are dropped first.
// Every case also checks the canaries in front of every array.  A new entry point joins with
// its rows here; HostileInputCoverage fails until it has them.
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "CLDWT2D8.h"
#include "ClFault.h"
#include "DestroyOperation.h"
#include "EntryPointCalls.h"
#include "GuardedArray.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::GuardedArray;

namespace {

// Checks how the library's entry points take bad arguments, one test per row of a table. Each
// Add...Cases function starts from a default argument record, lets a row change it, and stores a
// closure that puts guarded arrays around the call and returns a Probe. AllCases joins the tables;
// HostileInput runs a case's setup, clears the OpenCL call counters, runs the closure with its
// output captured, and holds Probe, text and counters against the Expect value. The closures share
// the global context KorvexGpu, so cases that depend on a model or filters set that state first. A
// last test compares the table with the exported names.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfd = std::numeric_limits<double>::infinity();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// Outputs are filled with this value before a call and compared with it afterwards. It is a whole
// number that float, double and int32_t hold exactly, so the cast in Observe gives the same value
// for every type of output array, and it is finite, so an output left alone passes the finite
// check.
constexpr float kFill = -777.0f;

// The value picks the branch of the switch in HostileInput. Failed is the loosest of the kinds
// with result 1, since it accepts either form of line and does not count device calls; use it only
// where a refusal before device work cannot be expected.
enum class Expect { Refused, Failed, Reported, Declined, Unreadable, Accepted };

// What one run reports back. The flags start as passed and are only narrowed by the arrays
// observed, so a closure need not set what it has no means to check. A result left at -1 makes the
// Refused and Accepted branches skip the comparison of the result, which void functions need.
struct Probe {
    int result = -1;  // -1: the entry point has no result
    bool untouched = true;
    bool finite = true;
    bool guardsIntact = true;
    bool ok = true;  // a case's own check
};

// One row of the table. The label becomes part of the test's name, so it may hold only letters,
// digits and underscores and must be unique. The entry must be spelled as the exported function,
// since the coverage test looks it up by that string. The closure must own its arguments, because
// it runs long after the function that built it has returned.
struct HostileCase {
    std::string label;
    const char* entry;
    Expect expect;
    bool finiteOutput;  // with Accepted: every output value must be finite
    std::function<Probe()> run;
    // The state the case starts from (a prepared model, or none); its output and device work
    // are not the case's.  May be empty.
    std::function<void()> setup = nullptr;
    // Lines the entry point prints by design, dropped before the checks (support/EntryPointCalls.h).
    const char* designLines = nullptr;
};

// GoogleTest finds this overload by its name and uses it to show the parameter of a failed test;
// without it the record would be printed as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

// Elements an array needs for a size the arguments give: none for a negative size, and a short
// array of 16 for one too large to allocate (a call that accepted it would run off its end).
size_t Fit(int64_t count) {
    // A negative count, also the -1 that Product returns for a negative factor, gives an array
    // without elements, so a call that touches it at all leaves its bounds.
    if (count < 0) return 0;
    // The limit is 2^24 = 16777216 elements. A side of 46341 asks for 2147488281 values and gets
    // 16; the default 32 x 32 image asks for 1024 and gets exactly those.
    return count > (int64_t{1} << 24) ? 16 : static_cast<size_t>(count);
}
// Multiplies in 64 bits, where the product of two int32 sizes cannot overflow. A negative factor
// gives -1 instead of a product, because -16 x -16 = 256 would look like a usable size. The -1
// also survives nesting: Product(8, Product(n, n)) stays negative for a negative n.
int64_t Product(int64_t a, int64_t b) { return (a < 0 || b < 0) ? -1 : a * b; }

// Folds one array into the probe with logical ands, so a closure may observe its arrays in any
// order and one bad array is enough to fail. For an input only the canary counts. For an output
// the whole array is compared with the fill and tested for finite values; the cast to double lets
// the same line serve integer arrays.
template <class T>
void Observe(Probe& p, GuardedArray<T>& a, bool output) {
    p.guardsIntact = p.guardsIntact && a.CanaryIntact();
    if (output) {
        p.untouched = p.untouched && a.AllEqual(static_cast<T>(kFill));
        for (size_t i = 0; i < a.size(); ++i) p.finite = p.finite && std::isfinite(static_cast<double>(a.data()[i]));
    }
}

// ---- back-projection -----------------------------------------------------------------------

struct BackProjectionArgs {
    // The defaults describe a small call that is accepted: an image of 32 x 32 and 16 sensors with
    // 256 samples each. A row changes only what it is about, so a refusal can be laid to that
    // change.
    int32_t n = 32, M = 256, N = 16;
    float dx = 0.001f, m_to_px = 20.0f, initial_distance = 0.0f;
    // These replace only the pointer that is passed. The array behind it is still made and
    // observed, so the remaining arguments of the call keep their proper sizes.
    bool noImage = false, noSignals = false, noSensors = false;
};

using BackProjectionEntry = int (*)(float*, const float*, const float*, int32_t, float, float, float, int32_t, int32_t);

// Runs one back-projection on arrays sized from its own arguments; rows is the number of
// coordinates per sensor, 2 or 3. With the defaults and two coordinates that is 1024 image values,
// 4096 samples and 32 coordinates. The signals and positions are constant, since the cases judge
// bounds, text and finiteness and not the picture.
Probe BackProject(BackProjectionEntry entry, int rows, const BackProjectionArgs& a) {
    GuardedArray<float> recon(Fit(Product(a.n, a.n)), kFill), sig(Fit(Product(a.M, a.N)), 0.25f),
        sensor(Fit(Product(rows, a.N)), 0.01f);
    Probe p;
    p.result = entry(a.noImage ? nullptr : recon.data(), a.noSignals ? nullptr : sig.data(),
                     a.noSensors ? nullptr : sensor.data(), a.n, a.dx, a.m_to_px, a.initial_distance, a.M, a.N);
    Observe(p, recon, true);
    Observe(p, sig, false);
    Observe(p, sensor, false);
    return p;
}

// A change is applied to a fresh default record for each entry point, so the rows do not build on
// one another and their order has no meaning.
struct Variant {
    const char* label;
    Expect expect;
    std::function<void(BackProjectionArgs&)> change;
};

// Crosses 20 rows with three entry points of the same signature, which gives 60 cases. A new row
// must therefore hold for the 2D and the 3D variants alike.
void AddBackProjectionCases(std::vector<HostileCase>& cases) {
    // The size limits come from int32 products. 46341 is the smallest side whose square,
    // 2147488281, exceeds 2147483647; 46340 still fits. 65536 x 65536 is 2^32, which wraps to 0 in
    // 32 bits, so a check made after a 32-bit multiplication would not see it. The accepted rows
    // ask for a finite image even though a parameter is NaN or infinite.
    const Variant variants[] = {
        {"null_image", Expect::Refused, [](auto& a) { a.noImage = true; }},
        {"null_signals", Expect::Refused, [](auto& a) { a.noSignals = true; }},
        {"null_sensors", Expect::Refused, [](auto& a) { a.noSensors = true; }},
        {"n_0", Expect::Refused, [](auto& a) { a.n = 0; }},
        {"n_minus_1", Expect::Refused, [](auto& a) { a.n = -1; }},
        {"n_minus_15", Expect::Refused, [](auto& a) { a.n = -15; }},
        {"n_minus_16", Expect::Refused, [](auto& a) { a.n = -16; }},
        {"n_int_min", Expect::Refused, [](auto& a) { a.n = kMin; }},
        {"n_square_beyond_int", Expect::Refused, [](auto& a) { a.n = 46341; }},
        {"M_0", Expect::Refused, [](auto& a) { a.M = 0; }},
        {"M_minus_7", Expect::Refused, [](auto& a) { a.M = -7; }},
        {"N_0", Expect::Refused, [](auto& a) { a.N = 0; }},
        {"N_minus_1", Expect::Refused, [](auto& a) { a.N = -1; }},
        {"N_int_max", Expect::Refused, [](auto& a) { a.N = kMax; }},
        {"M_N_beyond_int", Expect::Refused, [](auto& a) { a.M = a.N = 65536; }},
        // Non-finite positions take a column's first sample, as the CPU plug-in does.
        {"dx_nan", Expect::Accepted, [](auto& a) { a.dx = kNaN; }},
        {"dx_inf", Expect::Accepted, [](auto& a) { a.dx = kInf; }},
        {"m_to_px_nan", Expect::Accepted, [](auto& a) { a.m_to_px = kNaN; }},
        {"initial_distance_minus_inf", Expect::Accepted, [](auto& a) { a.initial_distance = -kInf; }},
        {"smallest", Expect::Accepted, [](auto& a) { a.n = a.M = a.N = 1; }},
    };
    const struct {
        const char* name;
        BackProjectionEntry entry;
        int rows;
    } entries[] = {{"DoRecon2D", DoRecon2D, 2}, {"DoRecon", DoRecon, 2}, {"DoRecon3D", DoRecon3D, 3}};
    for (const auto& e : entries)
        for (const Variant& v : variants) {
            BackProjectionArgs a;
            v.change(a);
            // The entry point and its coordinate count are copied into the closure. The loop
            // variable refers to a local table that is gone when the tests run, so capturing it by
            // reference would leave the closure with a dangling one.
            cases.push_back({std::string(e.name) + "_" + v.label, e.name, v.expect, true,
                             [entry = e.entry, rows = e.rows, a] { return BackProject(entry, rows, a); }});
        }
}

// ---- resampling, alone and before a back-projection -----------------------------------------

struct ResamplingArgs {
    // Serves Interp2D and the two calls that resample and then back-project. The image side, the
    // scale values and noSensors matter only to the latter; Resample ignores them, so rows that
    // change them belong in the second table of AddResamplingCases.
    int32_t inWidth = 300, inHeight = 16, outWidth = 100, outHeight = 12, extra = 0;
    int32_t n = 24;
    float dx = 0.001f, m_to_px = 5.0f, initial_distance = 0.0f;
    bool noOut = false, noIn = false, noSensors = false;
};

// Resamples an input of 300 x 16 = 4800 values to 100 x 12 = 1200 with the defaults. Both arrays
// follow the record, so a row that changes a size changes the guarded array with it.
Probe Resample(const ResamplingArgs& a) {
    GuardedArray<float> out(Fit(Product(a.outWidth, a.outHeight)), kFill),
        in(Fit(Product(a.inWidth, a.inHeight)), 0.5f);
    Probe p;
    p.result = Interp2D(a.noOut ? nullptr : out.data(), a.noIn ? nullptr : in.data(), a.inWidth, a.inHeight,
                        a.outWidth, a.outHeight, a.extra);
    Observe(p, out, true);
    Observe(p, in, false);
    return p;
}

using ResampleReconEntry = int (*)(float*, const float*, int32_t, int32_t, int32_t, int32_t, int32_t, const float*,
                                   int32_t, float, float, float);

// The recording has the input's sizes, but the positions are counted by outHeight: after
// resampling there is one column per output row, and each needs its sensor. With the defaults that
// is 300 x 16 samples in and positions for 12 sensors. The resampled data itself never reaches the
// caller, so only the image is observed as an output.
Probe ResampleAndBackProject(ResampleReconEntry entry, int rows, const ResamplingArgs& a) {
    GuardedArray<float> recon(Fit(Product(a.n, a.n)), kFill), sig(Fit(Product(a.inWidth, a.inHeight)), 0.5f),
        sensor(Fit(Product(rows, a.outHeight)), 0.01f);
    Probe p;
    p.result = entry(a.noOut ? nullptr : recon.data(), a.noIn ? nullptr : sig.data(), a.inWidth, a.inHeight,
                     a.outWidth, a.outHeight, a.extra, a.noSensors ? nullptr : sensor.data(), a.n, a.dx, a.m_to_px,
                     a.initial_distance);
    Observe(p, recon, true);
    Observe(p, sig, false);
    Observe(p, sensor, false);
    return p;
}

struct ResamplingVariant {
    const char* label;
    Expect expect;
    std::function<void(ResamplingArgs&)> change;
};

// These rows run against Interp2D and, but for two of them, against the combined calls as well,
// where null_output means the image. In out_width_int_max the height is 1, so the product still
// fits in int32 and the size check has nothing to refuse; the call gets as far as the driver,
// hence Failed and not Refused.
const ResamplingVariant kResamplingVariants[] = {
    {"null_output", Expect::Refused, [](auto& a) { a.noOut = true; }},
    {"null_input", Expect::Refused, [](auto& a) { a.noIn = true; }},
    {"in_width_0", Expect::Refused, [](auto& a) { a.inWidth = 0; }},
    {"in_width_minus_3", Expect::Refused, [](auto& a) { a.inWidth = -3; }},
    {"in_height_0", Expect::Refused, [](auto& a) { a.inHeight = 0; }},
    {"in_height_int_min", Expect::Refused, [](auto& a) { a.inHeight = kMin; }},
    {"out_width_0", Expect::Refused, [](auto& a) { a.outWidth = 0; }},
    {"out_width_minus_1", Expect::Refused, [](auto& a) { a.outWidth = -1; }},
    {"out_height_0", Expect::Refused, [](auto& a) { a.outHeight = 0; }},
    {"out_height_minus_16", Expect::Refused, [](auto& a) { a.outHeight = -16; }},
    {"input_beyond_int", Expect::Refused, [](auto& a) { a.inWidth = a.inHeight = 65536; }},
    {"output_beyond_int", Expect::Refused, [](auto& a) { a.outWidth = a.outHeight = 65536; }},
    // An image wider than any device allows: the driver refuses it with one report.
    {"out_width_int_max", Expect::Failed, [](auto& a) { a.outWidth = kMax, a.outHeight = 1; }},
    // One output position takes the first input (no NaN from a zero division).
    {"one_output_column", Expect::Accepted, [](auto& a) { a.outWidth = 1; }},
    {"one_output_row", Expect::Accepted, [](auto& a) { a.outHeight = 1; }},
    {"one_input_column", Expect::Accepted, [](auto& a) { a.inWidth = 1; }},
    {"in_extra_int_min", Expect::Accepted, [](auto& a) { a.extra = kMin; }},
};

// Builds the cases in two passes: Interp2D alone with the shared table, then each combined call
// with most of that table and rows for the arguments Interp2D does not have.
void AddResamplingCases(std::vector<HostileCase>& cases) {
    for (const ResamplingVariant& v : kResamplingVariants) {
        ResamplingArgs a;
        v.change(a);
        cases.push_back({std::string("Interp2D_") + v.label, "Interp2D", v.expect, true, [a] { return Resample(a); }});
    }
    // Rows for the back-projection half. In out_height_int_max a width of 1 keeps the resampled
    // size within int32, but two or three coordinates for each of 2147483647 sensors go beyond it,
    // so the limit under test is the one on the positions.
    const ResamplingVariant more[] = {
        {"null_sensors", Expect::Refused, [](auto& a) { a.noSensors = true; }},
        {"n_0", Expect::Refused, [](auto& a) { a.n = 0; }},
        {"n_minus_1", Expect::Refused, [](auto& a) { a.n = -1; }},
        {"n_minus_16", Expect::Refused, [](auto& a) { a.n = -16; }},
        {"n_square_beyond_int", Expect::Refused, [](auto& a) { a.n = 46341; }},
        {"out_height_int_max", Expect::Refused, [](auto& a) { a.outHeight = kMax, a.outWidth = 1; }},
        {"dx_nan", Expect::Accepted, [](auto& a) { a.dx = kNaN; }},
    };
    const struct {
        const char* name;
        ResampleReconEntry entry;
        int rows;
    } entries[] = {{"Interp2DRecon2D", Interp2DRecon2D, 2}, {"Interp2DRecon3D", Interp2DRecon3D, 3}};
    for (const auto& e : entries) {
        // Gathers pointers to the rows, which is fine because both tables outlive the loop. Two
        // shared rows are dropped by comparing their labels, so renaming either label would bring
        // it back for the combined calls. 15 shared rows and 7 of its own leave 22 per entry
        // point.
        std::vector<const ResamplingVariant*> all;
        for (const ResamplingVariant& v : kResamplingVariants)
            if (std::string(v.label) != "out_width_int_max" && std::string(v.label) != "in_extra_int_min")
                all.push_back(&v);
        for (const ResamplingVariant& v : more) all.push_back(&v);
        for (const ResamplingVariant* v : all) {
            ResamplingArgs a;
            v->change(a);
            cases.push_back({std::string(e.name) + "_" + v->label, e.name, v->expect, true,
                             [entry = e.entry, rows = e.rows, a] { return ResampleAndBackProject(entry, rows, a); }});
        }
    }
}

// ---- deconvolution ---------------------------------------------------------------------------

struct DeconvArgs {
    // One record for three entry points. Deconv reads rawCount, channels and power; DeconvInterp2D
    // reads outWidth too; SetSpectra reads only length and channels, and takes noRaw and noOut as
    // its real and imaginary arrays.
    int32_t rawCount = 2030, channels = 8, outWidth = 300, length = 4096;
    float power = 2.0f;
    bool noRaw = false, noOut = false;
};

// The output holds 2048 values per channel whatever the raw count is. With 8 channels and 2030
// samples that is 16240 values in and 16384 out, so sizing the output from rawCount would make it
// too short.
Probe Deconvolve(const DeconvArgs& a) {
    GuardedArray<uint16_t> raw(Fit(Product(a.rawCount, a.channels)), 1000);
    GuardedArray<float> out(Fit(Product(2048, a.channels)), kFill);
    Probe p;
    p.result = Deconv(a.noRaw ? nullptr : raw.data(), a.noOut ? nullptr : out.data(), a.rawCount, a.channels, a.power);
    Observe(p, raw, false);
    Observe(p, out, true);
    return p;
}

// Here the output width is the caller's choice, so the array holds outWidth values per channel,
// 300 x 8 = 2400 by default, in place of the 2048 per channel of Deconvolve.
Probe DeconvolveAndResample(const DeconvArgs& a) {
    GuardedArray<uint16_t> raw(Fit(Product(a.rawCount, a.channels)), 1000);
    GuardedArray<float> out(Fit(Product(a.outWidth, a.channels)), kFill);
    Probe p;
    p.result = DeconvInterp2D(a.noRaw ? nullptr : raw.data(), a.noOut ? nullptr : out.data(), a.rawCount, a.channels,
                              a.power, a.outWidth, 0);
    Observe(p, raw, false);
    Observe(p, out, true);
    return p;
}

// Reads the pointer from the context at each call and does not test it, so a context must exist;
// HostileInput::SetUp sees to that. SetSpectra calls it before and after its entry point to
// compare what the context holds at both times.
const float* SensorH() { return KorvexGpu->sensorH; }

// The spectra arrays hold `length` values; "untouched" is the context's sensor response.
Probe SetSpectra(const DeconvArgs& a) {
    GuardedArray<float> re(Fit(a.length), 1.0f), im(Fit(a.length), 0.0f);
    // The copy has to be taken before the call. It covers 8192 floats, two for each of the 4096
    // values of a spectrum of the default length.
    const std::vector<float> before(SensorH(), SensorH() + 8192);
    Probe p;
    p.result = SetSensorSpectraAndChannels(a.noRaw ? nullptr : re.data(), a.noOut ? nullptr : im.data(), a.length,
                                           a.channels);
    Observe(p, re, false);
    Observe(p, im, false);
    // Replaces the flag that Observe would keep, since both caller arrays are inputs here and the
    // thing a refused call could damage is the response stored in the context.
    p.untouched = std::equal(before.begin(), before.end(), SensorH());
    return p;
}

// Like Variant, with one more field: finite is passed on as finiteOutput and is false only where
// the row itself puts a NaN into the arithmetic.
struct DeconvVariant {
    const char* label;
    Expect expect;
    bool finite;
    std::function<void(DeconvArgs&)> change;
};

// Uses three tables: rows that hold for both deconvolutions, rows for the resampling one alone,
// and rows for the sensor spectra.
void AddDeconvolutionCases(std::vector<HostileCase>& cases) {
    // Brackets the accepted raw counts from both sides: 150 and 2049 are refused, 151 is accepted
    // and the default 2030 lies between. When a limit in the library moves, the pair of rows
    // around it has to move too.
    const DeconvVariant common[] = {
        {"null_raw", Expect::Refused, true, [](auto& a) { a.noRaw = true; }},
        {"null_output", Expect::Refused, true, [](auto& a) { a.noOut = true; }},
        {"raw_count_150", Expect::Refused, true, [](auto& a) { a.rawCount = 150; }},
        {"raw_count_0", Expect::Refused, true, [](auto& a) { a.rawCount = 0; }},
        {"raw_count_minus_1", Expect::Refused, true, [](auto& a) { a.rawCount = -1; }},
        {"raw_count_2049", Expect::Refused, true, [](auto& a) { a.rawCount = 2049; }},
        {"raw_count_int_min", Expect::Refused, true, [](auto& a) { a.rawCount = kMin; }},
        {"channels_0", Expect::Refused, true, [](auto& a) { a.channels = 0; }},
        {"channels_minus_5", Expect::Refused, true, [](auto& a) { a.channels = -5; }},
        {"channels_int_max", Expect::Refused, true, [](auto& a) { a.channels = kMax; }},
        {"raw_count_151", Expect::Accepted, true, [](auto& a) { a.rawCount = 151; }},
        {"one_channel", Expect::Accepted, true, [](auto& a) { a.channels = 1; }},
        {"power_0", Expect::Accepted, true, [](auto& a) { a.power = 0.0f; }},
        // 1 / NaN is what the caller asked for; nothing is read or written outside the arrays.
        {"power_nan", Expect::Accepted, false, [](auto& a) { a.power = kNaN; }},
    };
    for (const DeconvVariant& v : common) {
        DeconvArgs a;
        v.change(a);
        cases.push_back({std::string("Deconv_") + v.label, "Deconv", v.expect, v.finite, [a] { return Deconvolve(a); }});
        cases.push_back({std::string("DeconvInterp2D_") + v.label, "DeconvInterp2D", v.expect, v.finite,
                         [a] { return DeconvolveAndResample(a); }});
    }
    // Limits that only the resampling call is held to. 1025 channels are refused here, and a width
    // of 2147483647 with two channels passes the int32 range of the output although each factor
    // fits.
    const DeconvVariant resampling[] = {
        {"channels_1025", Expect::Refused, true, [](auto& a) { a.channels = 1025; }},
        {"out_width_0", Expect::Refused, true, [](auto& a) { a.outWidth = 0; }},
        {"out_width_minus_1", Expect::Refused, true, [](auto& a) { a.outWidth = -1; }},
        {"output_beyond_int", Expect::Refused, true, [](auto& a) { a.outWidth = kMax, a.channels = 2; }},
        {"out_width_1", Expect::Accepted, true, [](auto& a) { a.outWidth = 1; }},
    };
    for (const DeconvVariant& v : resampling) {
        DeconvArgs a;
        v.change(a);
        cases.push_back({std::string("DeconvInterp2D_") + v.label, "DeconvInterp2D", v.expect, v.finite,
                         [a] { return DeconvolveAndResample(a); }});
    }
    // The rows for the spectra all expect a refusal, so the sensor response that the context
    // shares with later cases is checked to be the same after each of them.
    const DeconvVariant spectra[] = {
        {"null_re", Expect::Refused, true, [](auto& a) { a.noRaw = true; }},
        {"null_im", Expect::Refused, true, [](auto& a) { a.noOut = true; }},
        {"length_2048", Expect::Refused, true, [](auto& a) { a.length = 2048; }},
        {"length_minus_1", Expect::Refused, true, [](auto& a) { a.length = -1; }},
        {"channels_0", Expect::Refused, true, [](auto& a) { a.channels = 0; }},
        {"channels_minus_5", Expect::Refused, true, [](auto& a) { a.channels = -5; }},
        {"channels_int_max", Expect::Refused, true, [](auto& a) { a.channels = kMax; }},
    };
    for (const DeconvVariant& v : spectra) {
        DeconvArgs a;
        v.change(a);
        cases.push_back({std::string("SetSensorSpectraAndChannels_") + v.label, "SetSensorSpectraAndChannels",
                         v.expect, true, [a] { return SetSpectra(a); }});
    }
}

// ---- raw recordings to an image --------------------------------------------------------------

ReconParams PipelineParams() {
    // A nominal reconstruction in metres, hertz and metres per second. One sample covers 1500 /
    // 40e6 = 0.0000375 m, so the window from 0.018 to 0.032 runs from about sample 480 to 853,
    // inside the 2030 recorded. Fields that are not set stay zero through the empty initialiser,
    // among them the power.
    ReconParams p = {};
    p.near_distance = 0.018;
    p.far_distance = 0.032;
    p.c[0] = 1500.0;
    p.fs = 40e6;
    p.q = 1.0;
    p.raw_count = 2030;
    p.channels = 8;
    p.N = 8;
    p.n = 24;
    return p;
}

// The flags stand beside the record and not in it, because a NULL record is itself one of the
// cases.
struct PipelineCall {
    ReconParams params = PipelineParams();
    bool noImage = false, noRaw = false, noSensors = false, noParams = false;
};

using PipelineEntry = int (*)(float*, const uint16_t*, const float*, const ReconParams*);

// Sizes the raw data by raw_count x channels and the positions by N, two counts that may differ:
// one_sensor_after_resampling keeps 8 recorded channels and asks for a single sensor. The record
// is copied into a guarded array of one element, so reading past its end is caught as it is for
// the data arrays.
Probe Reconstruct(PipelineEntry entry, int rows, const PipelineCall& c) {
    const ReconParams& p = c.params;
    GuardedArray<float> recon(Fit(Product(p.n, p.n)), kFill), sensor(Fit(Product(rows, p.N)), 0.02f);
    GuardedArray<uint16_t> raw(Fit(Product(p.raw_count, p.channels)), 1000);
    GuardedArray<ReconParams> params(1, p);
    Probe r;
    r.result = entry(c.noImage ? nullptr : recon.data(), c.noRaw ? nullptr : raw.data(),
                     c.noSensors ? nullptr : sensor.data(), c.noParams ? nullptr : params.data());
    Observe(r, recon, true);
    Observe(r, sensor, false);
    Observe(r, raw, false);
    // A record cannot go through Observe, which casts the fill to the element type and tests each
    // element for finiteness, so its canary is folded in by hand. The closures below do the same
    // with their records.
    r.guardsIntact = r.guardsIntact && params.CanaryIntact();
    return r;
}

struct PipelineVariant {
    const char* label;
    Expect expect;
    bool finite;
    std::function<void(PipelineCall&)> change;
};

void AddPipelineCases(std::vector<HostileCase>& cases) {
    // Several rows hold values that are fine alone and fail only once combined. In
    // widest_distances both ends are finite, but their difference of 3.4e308 is beyond the largest
    // double, about 1.8e308. In window_beyond_recording 10 m lies near sample 266667 of a
    // recording of 2030. Checks on single fields would let both through.
    const PipelineVariant variants[] = {
        {"null_image", Expect::Refused, true, [](auto& c) { c.noImage = true; }},
        {"null_raw", Expect::Refused, true, [](auto& c) { c.noRaw = true; }},
        {"null_sensors", Expect::Refused, true, [](auto& c) { c.noSensors = true; }},
        {"null_params", Expect::Refused, true, [](auto& c) { c.noParams = true; }},
        {"fs_0", Expect::Refused, true, [](auto& c) { c.params.fs = 0; }},
        {"fs_minus_1", Expect::Refused, true, [](auto& c) { c.params.fs = -1; }},
        {"fs_nan", Expect::Refused, true, [](auto& c) { c.params.fs = kNaNd; }},
        {"fs_inf", Expect::Refused, true, [](auto& c) { c.params.fs = kInfd; }},
        {"fs_tiny", Expect::Refused, true, [](auto& c) { c.params.fs = 1e-300; }},
        // Found by fuzz_recon_window: both subnormal, their ratio ordinary, the times infinite.
        {"fs_and_c_subnormal", Expect::Refused, true,
         [](auto& c) { c.params.fs = 1.090875596219427e-309, c.params.c[0] = 2.7161546124355e-311; }},
        {"c_0", Expect::Refused, true, [](auto& c) { c.params.c[0] = 0; }},
        {"c_nan", Expect::Refused, true, [](auto& c) { c.params.c[0] = kNaNd; }},
        {"c_inf", Expect::Refused, true, [](auto& c) { c.params.c[0] = kInfd; }},
        {"c_negative", Expect::Refused, true, [](auto& c) { c.params.c[0] = -1500; }},
        {"q_0", Expect::Refused, true, [](auto& c) { c.params.q = 0; }},
        {"q_nan", Expect::Refused, true, [](auto& c) { c.params.q = kNaNd; }},
        {"q_inf", Expect::Refused, true, [](auto& c) { c.params.q = kInfd; }},
        {"q_tiny", Expect::Refused, true, [](auto& c) { c.params.q = 1e-12; }},
        {"q_huge", Expect::Refused, true, [](auto& c) { c.params.q = 1e12; }},
        {"near_nan", Expect::Refused, true, [](auto& c) { c.params.near_distance = kNaNd; }},
        {"far_nan", Expect::Refused, true, [](auto& c) { c.params.far_distance = kNaNd; }},
        {"near_minus_inf", Expect::Refused, true, [](auto& c) { c.params.near_distance = -kInfd; }},
        {"near_equals_far", Expect::Refused, true, [](auto& c) { c.params.near_distance = c.params.far_distance; }},
        {"near_beyond_far", Expect::Refused, true, [](auto& c) { c.params.near_distance = 0.05; }},
        {"far_1e300", Expect::Refused, true, [](auto& c) { c.params.far_distance = 1e300; }},
        {"widest_distances", Expect::Refused, true,
         [](auto& c) { c.params.near_distance = -1.7e308, c.params.far_distance = 1.7e308; }},
        {"window_beyond_recording", Expect::Refused, true,
         [](auto& c) { c.params.near_distance = 10.0, c.params.far_distance = 10.01; }},
        {"n_0", Expect::Refused, true, [](auto& c) { c.params.n = 0; }},
        {"n_1", Expect::Refused, true, [](auto& c) { c.params.n = 1; }},
        {"n_minus_1", Expect::Refused, true, [](auto& c) { c.params.n = -1; }},
        {"n_int_min", Expect::Refused, true, [](auto& c) { c.params.n = kMin; }},
        {"n_square_beyond_int", Expect::Refused, true, [](auto& c) { c.params.n = 46341; }},
        {"N_0", Expect::Refused, true, [](auto& c) { c.params.N = 0; }},
        {"N_minus_1", Expect::Refused, true, [](auto& c) { c.params.N = -1; }},
        {"N_int_max", Expect::Refused, true, [](auto& c) { c.params.N = kMax; }},
        {"channels_0", Expect::Refused, true, [](auto& c) { c.params.channels = 0; }},
        {"channels_minus_5", Expect::Refused, true, [](auto& c) { c.params.channels = -5; }},
        {"channels_1025", Expect::Refused, true, [](auto& c) { c.params.channels = 1025; }},
        {"raw_count_150", Expect::Refused, true, [](auto& c) { c.params.raw_count = 150; }},
        {"raw_count_2049", Expect::Refused, true, [](auto& c) { c.params.raw_count = 2049; }},
        {"raw_count_minus_1", Expect::Refused, true, [](auto& c) { c.params.raw_count = -1; }},
        {"one_sensor_after_resampling", Expect::Accepted, true, [](auto& c) { c.params.N = 1; }},
        {"power_nan", Expect::Accepted, false, [](auto& c) { c.params.power[0] = kNaNd; }},
    };
    // The same rows serve both functions; only the number of coordinates per sensor differs, and
    // with it the size of the positions array.
    const struct {
        const char* name;
        PipelineEntry entry;
        int rows;
    } entries[] = {{"DeconvInterpRecon2D", DeconvInterpRecon2D, 2}, {"DeconvInterpRecon3D", DeconvInterpRecon3D, 3}};
    for (const auto& e : entries)
        for (const PipelineVariant& v : variants) {
            PipelineCall c;
            v.change(c);
            cases.push_back({std::string(e.name) + "_" + v.label, e.name, v.expect, v.finite,
                             [entry = e.entry, rows = e.rows, c] { return Reconstruct(entry, rows, c); }});
        }
}

// ---- the back-projection set-up ---------------------------------------------------------------

struct SetupCall {
    // The flags positions and spectrum choose which outputs are asked for, by passing NULL for the
    // rest, and are no errors. The other flags take away an input. The record's pointers stay NULL
    // here, since the arrays they should name exist only while SetUpBackProjection runs.
    BPSetupParams params = {};
    bool positions = true, spectrum = true, noParams = false, noRadius = false, noAngles = false, noImpulse = false;
    // The default is the simplest geometry: one radius shared by 16 angles, with as many channels
    // as sensors. By PositionCount that makes 3 x 16 = 48 position values.
    SetupCall() {
        params.f_low = 0.5;
        params.f_high = 8.0;
        params.fs = 40.0;
        params.impulse_length = 2030;
        params.radius_rows = 1;
        params.radius_cols = 1;
        params.angle_count = 16;
        params.channels = 16;
        params.sensors = 16;
    }
};

// The positions the record describes, as the set-up computes their count.
int64_t PositionCount(const BPSetupParams& p) {
    // With three columns each row of the radius array is a position of its own, so the count
    // depends on the rows alone and the angles play no part.
    if (p.radius_cols == 3) return Product(3, p.radius_rows);
    // One radius for the whole ring: the positions follow the angles when channels and sensors
    // agree, else the sensor count. 16 of each give 48 values, 32 sensors against 16 channels give
    // 96. Product matters here: for -1 rows and -1 columns a plain multiplication would give 1 and
    // pick this case, while Product gives -1 and falls through to a negative count, so an empty
    // array.
    if (Product(p.radius_rows, p.radius_cols) == 1) return Product(3, p.channels == p.sensors ? p.angle_count : p.sensors);
    return Product(3, p.radius_rows);
}

// Works on a copy of the record, since the pointers to the guarded arrays must be filled in for
// each run. The spectra always hold 4096 values; the other arrays follow the record, also where it
// is wrong.
Probe SetUpBackProjection(const SetupCall& c) {
    BPSetupParams p = c.params;
    GuardedArray<double> impulse(Fit(p.impulse_length), 0.0), angles(Fit(p.angle_count), 0.1),
        radius(Fit(p.radius_cols == 3 ? Product(3, p.radius_rows) : Product(p.radius_rows, p.radius_cols)), 0.04);
    // A unit impulse in the middle of the default 2030 samples. The rows use the lengths 2030,
    // 2048 and -1, so index 1015 exists whenever the array is not empty; a new row with a length
    // from 1 to 1015 would need another index.
    if (Fit(p.impulse_length) > 0) impulse.data()[1015] = 1.0;
    p.impulse = c.noImpulse ? nullptr : impulse.data();
    p.radius = c.noRadius ? nullptr : radius.data();
    p.angles = c.noAngles ? nullptr : angles.data();
    GuardedArray<BPSetupParams> params(1, p);
    GuardedArray<float> positions(Fit(PositionCount(p)), kFill), re(4096, kFill), im(4096, kFill);
    Probe r;
    // An output that is not asked for is passed as NULL while its array is still observed. It
    // keeps the fill, which is finite, so the accepted rows that ask for half of the work pass the
    // finite check.
    r.result = BackProjectionSetup(c.positions ? positions.data() : nullptr, c.spectrum ? re.data() : nullptr,
                                   c.spectrum ? im.data() : nullptr, c.noParams ? nullptr : params.data());
    Observe(r, positions, true);
    Observe(r, re, true);
    Observe(r, im, true);
    Observe(r, impulse, false);
    Observe(r, angles, false);
    Observe(r, radius, false);
    r.guardsIntact = r.guardsIntact && params.CanaryIntact();
    return r;
}

struct SetupVariant {
    const char* label;
    Expect expect;
    std::function<void(SetupCall&)> change;
};

void AddSetupCases(std::vector<HostileCase>& cases) {
    // Most rows break one relation between fields. explicit_rows_beyond_int takes 1073741823 rows,
    // which fit in int32 while their three coordinates each, 3221225469, do not.
    // more_radii_than_angles has five rows of radii against three angles. f_high_above_nyquist
    // asks for 30 at a sampling rate of 40, where half the rate is 20.
    const SetupVariant variants[] = {
        {"null_params", Expect::Refused, [](auto& c) { c.noParams = true; }},
        {"null_radius", Expect::Refused, [](auto& c) { c.noRadius = true; }},
        {"null_angles", Expect::Refused, [](auto& c) { c.noAngles = true; }},
        {"radius_rows_minus_1", Expect::Refused, [](auto& c) { c.params.radius_rows = -1; }},
        {"radius_rows_and_cols_minus_1", Expect::Refused,
         [](auto& c) { c.params.radius_rows = -1, c.params.radius_cols = -1; }},
        {"radius_cols_0", Expect::Refused, [](auto& c) { c.params.radius_cols = 0; }},
        {"explicit_rows_minus_1", Expect::Refused, [](auto& c) { c.params.radius_cols = 3, c.params.radius_rows = -1; }},
        {"explicit_rows_beyond_int", Expect::Refused,
         [](auto& c) { c.params.radius_cols = 3, c.params.radius_rows = kMax / 2; }},
        {"no_angles_for_another_sensor_count", Expect::Refused,
         [](auto& c) { c.params.angle_count = 0, c.params.sensors = 32; }},
        {"no_angles", Expect::Refused, [](auto& c) { c.params.angle_count = 0; }},
        {"more_radii_than_angles", Expect::Refused,
         [](auto& c) { c.params.radius_rows = 5, c.params.radius_cols = 2, c.params.angle_count = 3; }},
        {"sensors_minus_5", Expect::Refused, [](auto& c) { c.params.sensors = -5; }},
        {"channels_and_sensors_minus_5", Expect::Refused, [](auto& c) { c.params.channels = c.params.sensors = -5; }},
        {"impulse_length_2048", Expect::Refused, [](auto& c) { c.params.impulse_length = 2048; }},
        {"impulse_length_minus_1", Expect::Refused, [](auto& c) { c.params.impulse_length = -1; }},
        {"fs_nan", Expect::Refused, [](auto& c) { c.params.fs = kNaNd; }},
        {"f_high_nan", Expect::Refused, [](auto& c) { c.params.f_high = kNaNd; }},
        {"f_low_inf", Expect::Refused, [](auto& c) { c.params.f_low = kInfd; }},
        {"f_high_above_nyquist", Expect::Refused, [](auto& c) { c.params.f_high = 30.0; }},
        // What is not asked for is not read.
        {"spectrum_only_without_radius_or_angles", Expect::Accepted,
         [](auto& c) { c.positions = false, c.noRadius = c.noAngles = true; }},
        {"positions_only_with_a_bad_impulse_length", Expect::Accepted,
         [](auto& c) { c.spectrum = false, c.params.impulse_length = -1; }},
        {"no_explicit_positions", Expect::Accepted, [](auto& c) { c.params.radius_cols = 3, c.params.radius_rows = 0; }},
        {"one_sensor_of_another_count", Expect::Accepted, [](auto& c) { c.params.sensors = 1; }},
    };
    for (const SetupVariant& v : variants) {
        SetupCall c;
        v.change(c);
        cases.push_back({std::string("BackProjectionSetup_") + v.label, "BackProjectionSetup", v.expect, true,
                         [c] { return SetUpBackProjection(c); }});
    }
}

// ---- model-based reconstruction ------------------------------------------------------------------

// Lines the model-based calls print by design (the build's progress, the solver's lines, the
// release of a model); a failed preparation also destroys the object it made.
const char* const kMbr = testsupport::kMbrDesignLines;

// Serves as a setup, so that a case starts without a model whichever case ran before it. What the
// release prints is captured and dropped, and its result is not looked at.
void ReleaseModel() {
    Captured([] { ReleaseMBR(); });
}

// The record and the angles are copied from the shared sweep call, so a row can edit them without
// touching what other cases start from. An empty radii list means that Prepare fills the radius
// array with the sweep's first radius.
struct PrepareCall {
    BPSetupParams record = testsupport::SweepMbrCall().setup;
    std::vector<double> angles = testsupport::SweepMbrCall().angles;
    std::vector<double> radii;  // the radius array, unless sized from the record
    bool noRecord = false, noRadius = false, noAngles = false, noImpulse = false;
};

Probe Prepare(const PrepareCall& c) {
    const testsupport::MbrCall& m = testsupport::SweepMbrCall();
    // A copy, because its three array pointers are replaced below. Those copied from the sweep
    // call point to plain arrays without guards.
    BPSetupParams p = c.record;
    // The radius array serves the set-up (radius_rows x radius_cols values, one here) and the
    // model (radii_count values).
    const size_t radii = std::max<size_t>(Fit(p.radii_count), Fit(Product(p.radius_rows, p.radius_cols)));
    // The larger of the two sizes computed above is used, so a radii_count of 0 or -1 still leaves
    // the one radius the set-up reads, and a row about the model's count is not stopped by the
    // set-up. A count of 2147483647 gives 16 values. A list given by the row is taken as it is,
    // whatever the record says.
    GuardedArray<double> impulse(m.impulse), angles(Fit(p.angle_count), 0.0),
        radius(c.radii.empty() ? std::vector<double>(radii, m.radius[0]) : c.radii);
    // Copies up to the shorter of the two. The array is sized from angle_count, which a row may
    // set to 0 or to 2147483647, while the list keeps its own length; what the list does not cover
    // stays 0.
    for (size_t i = 0; i < angles.size() && i < c.angles.size(); ++i) angles.data()[i] = c.angles[i];
    p.impulse = c.noImpulse ? nullptr : impulse.data();
    p.radius = c.noRadius ? nullptr : radius.data();
    p.angles = c.noAngles ? nullptr : angles.data();
    GuardedArray<BPSetupParams> record(1, p);
    Probe r;
    r.result = PrepareMBR(c.noRecord ? nullptr : record.data(), nullptr);
    // A preparation leaves a model exactly when it succeeds.
    r.ok = (r.result == 0) == (KorvexGpu->mbr != nullptr && KorvexGpu->mbrReady);
    // Only inputs are observed. The product of this call is the model in the context, so the flag
    // for outputs stays true and the check on the model above does that work.
    Observe(r, impulse, false);
    Observe(r, angles, false);
    Observe(r, radius, false);
    r.guardsIntact = r.guardsIntact && record.CanaryIntact();
    return r;
}

struct PrepareVariant {
    const char* label;
    Expect expect;
    std::function<void(PrepareCall&)> change;
};

void AddPrepareCases(std::vector<HostileCase>& cases) {
    // The closures that need pi take a copy of it, as the local is gone when they run.
    const double pi = std::acos(-1.0);
    // The split between Refused and Failed records when the library finds the error: Refused also
    // demands that no OpenCL call was made. If a check is moved ahead of the device work, its rows
    // can be changed from Failed to Refused; the other way round a Refused row breaks.
    const PrepareVariant variants[] = {
        {"null_record", Expect::Refused, [](auto& c) { c.noRecord = true; }},
        {"null_radius", Expect::Refused, [](auto& c) { c.noRadius = true; }},
        {"null_angles", Expect::Refused, [](auto& c) { c.noAngles = true; }},
        {"channels_0", Expect::Refused, [](auto& c) { c.record.channels = 0; }},
        {"channels_1025", Expect::Refused, [](auto& c) { c.record.channels = 1025; }},
        {"channels_minus_1", Expect::Refused, [](auto& c) { c.record.channels = -1; }},
        {"channels_int_min", Expect::Refused, [](auto& c) { c.record.channels = kMin; }},
        {"impulse_length_2029", Expect::Refused, [](auto& c) { c.record.impulse_length = 2029; }},
        {"angle_count_0", Expect::Refused, [](auto& c) { c.record.angle_count = 0; }},
        {"angle_count_beyond_int", Expect::Refused, [](auto& c) { c.record.angle_count = kMax; }},
        {"fs_nan", Expect::Refused, [](auto& c) { c.record.fs = kNaNd; }},
        {"fs_0", Expect::Refused, [](auto& c) { c.record.fs = 0.0; }},
        // The grid and the geometry the half forms need are checked after the set-up's spectra:
        // one line, after device work.
        {"c_nan", Expect::Failed, [](auto& c) { c.record.c = kNaNd; }},
        {"c_minus_1", Expect::Failed, [](auto& c) { c.record.c = -1.0; }},
        {"q_nan", Expect::Failed, [](auto& c) { c.record.q = kNaNd; }},
        {"q_inf", Expect::Failed, [](auto& c) { c.record.q = kInfd; }},
        {"near_equals_far", Expect::Failed, [](auto& c) { c.record.near_distance = c.record.far_distance; }},
        {"near_beyond_far", Expect::Failed, [](auto& c) { c.record.near_distance = c.record.far_distance + 1.0; }},
        {"far_nan", Expect::Failed, [](auto& c) { c.record.far_distance = kNaNd; }},
        {"far_1e300", Expect::Failed, [](auto& c) { c.record.far_distance = 1e300; }},
        {"window_beyond_recording", Expect::Failed,
         [](auto& c) { c.record.near_distance = 4000.0, c.record.far_distance = 4020.0; }},
        {"n_1", Expect::Failed, [](auto& c) { c.record.n = 1; }},
        {"n_0", Expect::Failed, [](auto& c) { c.record.n = 0; }},
        {"n_int_min", Expect::Failed, [](auto& c) { c.record.n = kMin; }},
        {"n_odd", Expect::Failed, [](auto& c) { c.record.n = 17; }},
        {"radii_count_0", Expect::Failed, [](auto& c) { c.record.radii_count = 0; }},
        {"radii_count_minus_1", Expect::Failed, [](auto& c) { c.record.radii_count = -1; }},
        {"radii_count_3", Expect::Failed, [](auto& c) { c.record.radii_count = 3; }},
        {"radii_count_17", Expect::Failed, [](auto& c) { c.record.radii_count = 17; }},
        // Found by this row: the radii were copied before their count was checked.
        {"radii_count_int_max", Expect::Failed, [](auto& c) { c.record.radii_count = kMax; }},
        {"radii_not_mirrored", Expect::Failed,
         [](auto& c) {
             // Sixteen equal radii with one of them changed: the list has a valid length and valid
             // values, and only its symmetry is gone. radius_per_projection below is the same list
             // without the change and is accepted.
             c.record.radii_count = 16;
             c.radii.assign(16, 40.0);
             c.radii[2] = 41.0;
         }},
        {"angles_not_mirrored", Expect::Failed, [](auto& c) { c.angles[3] += 0.2; }},
        {"angles_from_zero", Expect::Failed,
         [pi](auto& c) {
             // Spaces the angles evenly from 0, so 16 of them stand 22.5 degrees apart, at 0, 22.5
             // and so on up to 337.5. The spacing is regular; what the row tests is where the ring
             // begins.
             for (size_t i = 0; i < c.angles.size(); ++i) c.angles[i] = 2 * pi * i / c.angles.size();
         }},
        {"angle_nan", Expect::Failed, [](auto& c) { c.angles[5] = kNaNd; }},
        {"odd_projections", Expect::Failed,
         [](auto& c) { c.record.angle_count = c.record.channels = c.record.sensors = 15, c.angles.resize(15); }},
        {"one_projection", Expect::Failed,
         [](auto& c) { c.record.angle_count = c.record.channels = c.record.sensors = 1, c.angles.resize(1); }},
        // Accepted: a radius per projection, mirrored; requests of a work-group size outside
        // 2 ... 1024 leave the setting as it is; no impulse response.
        {"radius_per_projection", Expect::Accepted,
         [](auto& c) { c.record.radii_count = 16, c.radii.assign(16, 40.0); }},
        {"work_group_size_1", Expect::Accepted, [](auto& c) { c.record.work_group_size = 1; }},
        {"work_group_size_int_min", Expect::Accepted, [](auto& c) { c.record.work_group_size = kMin; }},
        {"work_group_size_1025", Expect::Accepted, [](auto& c) { c.record.work_group_size = 1025; }},
        {"no_impulse", Expect::Accepted, [](auto& c) { c.noImpulse = true; }},
    };
    for (const PrepareVariant& v : variants) {
        PrepareCall c;
        v.change(c);
        HostileCase hc{std::string("PrepareMBR_") + v.label, "PrepareMBR", v.expect, true, [c] { return Prepare(c); }};
        // Releasing first makes the check in Prepare meaningful: it ties the presence of a model
        // to the result, and a model left from an earlier case could otherwise stand in for one
        // this call failed to make.
        hc.setup = ReleaseModel;
        hc.designLines = kMbr;
        cases.push_back(std::move(hc));
    }
}

// The default parameters are those of the prepared sweep geometry, so an unchanged call fits the
// model that PrepareModel builds.
struct ReconstructCall {
    ReconParams params = testsupport::SweepMbrCall().frames;
    bool noImages = false, noRaw = false, noParams = false;
};

// The calls on a prepared model take eight frames at once, so images and recordings are eight
// times the size of one. An n of INT_MIN gives -1 from the inner Product, -1 again from the outer
// one, and an empty array.
Probe ReconstructFrames(const ReconstructCall& c) {
    const ReconParams& p = c.params;
    GuardedArray<float> images(Fit(Product(8, Product(p.n, p.n))), kFill);
    GuardedArray<uint16_t> raw(Fit(Product(8, Product(p.raw_count, p.channels))), 1800);
    // The prepared geometry's recordings where the sizes are its own.
    const testsupport::MbrCall& m = testsupport::SweepMbrCall();
    // With matching sizes the call gets the recordings that belong to the geometry. A row that
    // changes raw_count or channels, such as raw_count_151, keeps the flat value 1800, because the
    // stored samples would no longer line up with its rows and columns.
    if (raw.size() == m.raw.size()) std::copy(m.raw.begin(), m.raw.end(), raw.data());
    GuardedArray<ReconParams> params(1, p);
    Probe r;
    r.result = ReconMBR(c.noImages ? nullptr : images.data(), c.noRaw ? nullptr : raw.data(),
                        c.noParams ? nullptr : params.data());
    Observe(r, images, true);
    Observe(r, raw, false);
    r.guardsIntact = r.guardsIntact && params.CanaryIntact();
    return r;
}

// Builds the model only when none is ready, so consecutive cases share one. After a case that
// released it, or failed to prepare one, it is built again. The probe of this preparation is
// dropped; if it fails, the case that follows shows it.
void PrepareModel() {
    if (!KorvexGpu->mbrReady) Captured([] { Prepare(PrepareCall()); });
}

// Wraps a ReconstructCall, so the rows for frames and arrays read the same as for ReconMBR, and
// adds the options record, which the entry point both reads and writes.
struct OptionsCall {
    ReconstructCall frames;
    MBRSolveOptions options = testsupport::SweepMbrOptions();
    bool noOptions = false;
};

// A refused call leaves the record as it was given; an accepted one writes finite outputs.
Probe ReconstructWithOptions(const OptionsCall& c) {
    const ReconParams& p = c.frames.params;
    GuardedArray<float> images(Fit(Product(8, Product(p.n, p.n))), kFill);
    GuardedArray<uint16_t> raw(Fit(Product(8, Product(p.raw_count, p.channels))), 1800);
    const testsupport::MbrCall& m = testsupport::SweepMbrCall();
    if (raw.size() == m.raw.size()) std::copy(m.raw.begin(), m.raw.end(), raw.data());
    GuardedArray<ReconParams> params(1, p);
    // The record is handed over in a guarded array and not as the case's own copy, so c.options
    // stays as the original to compare with after the call.
    GuardedArray<MBRSolveOptions> options(1, c.options);
    Probe r;
    r.result = ReconMBRWithOptions(c.frames.noImages ? nullptr : images.data(), c.frames.noRaw ? nullptr : raw.data(),
                                   c.frames.noParams ? nullptr : params.data(), c.noOptions ? nullptr : options.data());
    Observe(r, images, true);
    Observe(r, raw, false);
    r.guardsIntact = r.guardsIntact && params.CanaryIntact() && options.CanaryIntact();
    const MBRSolveOptions& o = *options.data();
    if (r.result != 0) {
        // Compares bytes and not fields: some rows put NaN into tol or damping, and a NaN never
        // equals itself, so a comparison by fields would report a change where there is none.
        r.ok = std::memcmp(&o, &c.options, sizeof o) == 0;
    } else {
        // After a success each of the eight frames must have its report filled in sensibly: a
        // finite damping that is not negative, finite norms, a flag from 0 to 3 and an iteration
        // count that is not negative.
        for (int f = 0; f < 8; ++f)
            r.ok = r.ok && std::isfinite(o.damping_used[f]) && o.damping_used[f] >= 0.0f &&
                   std::isfinite(o.residual_norm[f]) && std::isfinite(o.solution_norm[f]) && o.flags[f] >= 0 &&
                   o.flags[f] <= 3 && o.iterations[f] >= 0;
    }
    return r;
}

void AddReconstructWithOptionsCases(std::vector<HostileCase>& cases) {
    // Covers the record's own fields first and then a few errors in the frames, which have to be
    // refused through this entry point too. The tolerances are bracketed: -1, 1, NaN and infinity
    // are refused, while FLT_EPSILON is accepted.
    const struct {
        const char* label;
        Expect expect;
        std::function<void(OptionsCall&)> change;
    } variants[] = {
        {"null_options", Expect::Refused, [](auto& c) { c.noOptions = true; }},
        {"null_images", Expect::Refused, [](auto& c) { c.frames.noImages = true; }},
        {"null_raw", Expect::Refused, [](auto& c) { c.frames.noRaw = true; }},
        {"null_params", Expect::Refused, [](auto& c) { c.frames.noParams = true; }},
        {"size_0", Expect::Refused, [](auto& c) { c.options.size = 0; }},
        {"size_of_an_older_record", Expect::Refused, [](auto& c) { c.options.size -= 32; }},
        {"size_int_min", Expect::Refused, [](auto& c) { c.options.size = kMin; }},
        {"solver_3", Expect::Refused, [](auto& c) { c.options.solver = 3; }},
        {"solver_minus_1", Expect::Refused, [](auto& c) { c.options.solver = -1; }},
        {"frame_band_3", Expect::Refused, [](auto& c) { c.options.frame_band = 3; }},
        {"maxit_minus_1", Expect::Refused, [](auto& c) { c.options.maxit = -1; }},
        {"maxit_100001", Expect::Refused, [](auto& c) { c.options.maxit = 100001; }},
        {"nn_maxit_int_min", Expect::Refused, [](auto& c) { c.options.nn_maxit = kMin; }},
        {"tol_minus_1", Expect::Refused, [](auto& c) { c.options.tol = -1.0f; }},
        {"tol_1", Expect::Refused, [](auto& c) { c.options.tol = 1.0f; }},
        {"tol_nan", Expect::Refused, [](auto& c) { c.options.tol = kNaN; }},
        {"nn_tol_inf", Expect::Refused, [](auto& c) { c.options.nn_tol = kInf; }},
        {"reserved_1", Expect::Refused, [](auto& c) { c.options.reserved = 1; }},
        {"damping_nan_in_frame_4", Expect::Refused, [](auto& c) { c.options.damping[4] = kNaN; }},
        {"damping_inf_in_frame_0", Expect::Refused, [](auto& c) { c.options.damping[0] = kInf; }},
        {"channels_15", Expect::Refused, [](auto& c) { c.frames.params.channels = 15; }},
        {"n_18", Expect::Refused, [](auto& c) { c.frames.params.n = 18; }},
        {"raw_count_2049", Expect::Refused, [](auto& c) { c.frames.params.raw_count = 2049; }},
        {"c_nan_in_frame_6", Expect::Refused, [](auto& c) { c.frames.params.c[6] = kNaNd; }},
        // A zeroed record but for its size: LSQR as ReconMBR's on the set-up's band.
        {"zeroed_record", Expect::Accepted,
         [](auto& c) {
             // The size has to be set again after the assignment, which clears it along with the
             // rest; size_0 above shows that a record without its size is refused.
             c.options = MBRSolveOptions{};
             c.options.size = sizeof(MBRSolveOptions);
         }},
        {"damped_given_lambdas", Expect::Accepted,
         [](auto& c) {
             c.options.solver = 1;
             // Gives the frames different dampings, from 0 for frame 0 to 0.007 for frame 7, so
             // that zero and positive values are met in one call.
             for (int f = 0; f < 8; ++f) c.options.damping[f] = 1e-3f * f;
         }},
        {"non_negative_set_up_band", Expect::Accepted, [](auto& c) { c.options.frame_band = 0; }},
        {"tolerances_at_their_floor", Expect::Accepted,
         [](auto& c) { c.options.tol = c.options.nn_tol = FLT_EPSILON; }},
    };
    for (const auto& v : variants) {
        OptionsCall c;
        v.change(c);
        HostileCase hc{std::string("ReconMBRWithOptions_") + v.label, "ReconMBRWithOptions", v.expect, true,
                       [c] { return ReconstructWithOptions(c); }};
        hc.setup = PrepareModel;
        hc.designLines = kMbr;
        cases.push_back(std::move(hc));
    }
    // Both cases expect the same short report, once with proper arrays and once with NULL for
    // everything. The second one holds only while the test for a prepared model comes before the
    // tests of the arguments.
    for (const bool arrays : {true, false}) {
        OptionsCall c;
        c.frames.noImages = c.frames.noRaw = c.frames.noParams = c.noOptions = !arrays;
        HostileCase hc{std::string("ReconMBRWithOptions_not_prepared") + (arrays ? "" : "_null_arrays"),
                       "ReconMBRWithOptions", Expect::Reported, true, [c] { return ReconstructWithOptions(c); }};
        hc.setup = ReleaseModel;
        cases.push_back(std::move(hc));
    }
}

void AddReconstructCases(std::vector<HostileCase>& cases) {
    // A wrong channel count is expected to give a short report, ahead of the NULL checks, as
    // channels_int_max_without_arrays shows; other wrong sizes give the usual refusal. The rows
    // for c pick different frames on purpose, since a check that looked at frame 0 alone would
    // pass most of them.
    const struct {
        const char* label;
        Expect expect;
        bool finite;
        std::function<void(ReconstructCall&)> change;
    } variants[] = {
        {"null_images", Expect::Refused, true, [](auto& c) { c.noImages = true; }},
        {"null_raw", Expect::Refused, true, [](auto& c) { c.noRaw = true; }},
        {"null_params", Expect::Refused, true, [](auto& c) { c.noParams = true; }},
        // The channel count is checked against the prepared one first, with a short report.
        {"channels_15", Expect::Reported, true, [](auto& c) { c.params.channels = 15; }},
        {"channels_minus_1", Expect::Reported, true, [](auto& c) { c.params.channels = -1; }},
        {"channels_int_max_without_arrays", Expect::Reported, true,
         [](auto& c) { c.params.channels = kMax, c.noImages = c.noRaw = true; }},
        {"n_18", Expect::Refused, true, [](auto& c) { c.params.n = 18; }},
        {"n_0", Expect::Refused, true, [](auto& c) { c.params.n = 0; }},
        {"n_int_min", Expect::Refused, true, [](auto& c) { c.params.n = kMin; }},
        {"raw_count_0", Expect::Refused, true, [](auto& c) { c.params.raw_count = 0; }},
        {"raw_count_150", Expect::Refused, true, [](auto& c) { c.params.raw_count = 150; }},
        {"raw_count_2049", Expect::Refused, true, [](auto& c) { c.params.raw_count = 2049; }},
        {"raw_count_int_min", Expect::Refused, true, [](auto& c) { c.params.raw_count = kMin; }},
        {"c_nan_in_frame_5", Expect::Refused, true, [](auto& c) { c.params.c[5] = kNaNd; }},
        {"c_0_in_frame_7", Expect::Refused, true, [](auto& c) { c.params.c[7] = 0.0; }},
        {"c_minus_inf_in_frame_0", Expect::Refused, true, [](auto& c) { c.params.c[0] = -kInfd; }},
        {"fs_nan", Expect::Refused, true, [](auto& c) { c.params.fs = kNaNd; }},
        {"q_0", Expect::Refused, true, [](auto& c) { c.params.q = 0.0; }},
        {"near_equals_far", Expect::Refused, true, [](auto& c) { c.params.near_distance = c.params.far_distance; }},
        {"far_inf", Expect::Refused, true, [](auto& c) { c.params.far_distance = kInfd; }},
        {"window_beyond_recording", Expect::Refused, true,
         [](auto& c) { c.params.near_distance = 4000.0, c.params.far_distance = 4020.0; }},
        {"maxit_minus_1", Expect::Refused, true, [](auto& c) { c.params.maxit = -1; }},
        {"maxit_int_min", Expect::Refused, true, [](auto& c) { c.params.maxit = kMin; }},
        // A frame's own window is stretched onto the model's times; its speed of sound may
        // differ from the set-up's.
        {"other_speed_of_sound", Expect::Accepted, true, [](auto& c) { c.params.c[2] = 1.45; }},
        {"default_iterations", Expect::Accepted, true, [](auto& c) { c.params.maxit = 0; }},
        {"raw_count_151", Expect::Accepted, true, [](auto& c) { c.params.raw_count = 151; }},
        {"in_extra_int_min", Expect::Accepted, true, [](auto& c) { c.params.in_extra = kMin; }},
        {"N_not_read", Expect::Accepted, true, [](auto& c) { c.params.N = kMin; }},
        // 1 / NaN is what the caller asked for; nothing is read or written outside the arrays.
        {"power_nan_in_frame_3", Expect::Accepted, false, [](auto& c) { c.params.power[3] = kNaNd; }},
    };
    // Each case asks for a prepared model and has the solver's progress lines removed. Without
    // their removal the accepted cases would still pass, but a refusal would not be seen as a
    // single line.
    for (const auto& v : variants) {
        ReconstructCall c;
        v.change(c);
        HostileCase hc{std::string("ReconMBR_") + v.label, "ReconMBR", v.expect, v.finite,
                       [c] { return ReconstructFrames(c); }};
        hc.setup = PrepareModel;
        hc.designLines = kMbr;
        cases.push_back(std::move(hc));
    }
    // Without a prepared model, whatever the arguments: the short report of the context's
    // check, nothing read.
    for (const bool arrays : {true, false}) {
        ReconstructCall c;
        c.noImages = c.noRaw = c.noParams = !arrays;
        HostileCase hc{std::string("ReconMBR_not_prepared") + (arrays ? "" : "_null_arrays"), "ReconMBR",
                       Expect::Reported, true, [c] { return ReconstructFrames(c); }};
        hc.setup = ReleaseModel;
        cases.push_back(std::move(hc));
    }

    // Releasing with or without a model: 0, nothing left.
    for (const bool prepared : {false, true}) {
        HostileCase hc{std::string("ReleaseMBR_") + (prepared ? "prepared" : "without_a_model"), "ReleaseMBR",
                       Expect::Accepted, true, [] {
                           Probe r;
                           r.result = ReleaseMBR();
                           // Reads the context after the first release and then releases again, so
                           // the call is shown to return 0 with nothing left to free. The
                           // operators stop at the first failure, so the second release runs only
                           // once the first has left no model.
                           r.ok = KorvexGpu->mbr == nullptr && !KorvexGpu->mbrReady && ReleaseMBR() == 0;
                           return r;
                       }};
        // The body is the same for both cases; only the state before it differs. The release
        // without a model needs an explicit setup, because an earlier case may have left one.
        hc.setup = prepared ? std::function<void()>(PrepareModel) : std::function<void()>(ReleaseModel);
        hc.designLines = kMbr;
        cases.push_back(std::move(hc));
    }
}

// ---- the model grid (host only) --------------------------------------------------------------------

struct GridCall {
    // The two counts go in as the capacities of the arrays and come out as the sizes of the grid.
    // A row therefore sets a capacity through them, and Grid compares what came back with the same
    // fields.
    int32_t timeCount = 400, angleCount = 40, nAngles = 16;
    uint32_t nProjections = 16, n = 16;
    double q = 1.0, fs = 40.0, c = 1.5;
    double range[2] = {30.0, 50.0};
    bool noFirst = false, noLast = false, noTimes = false, noTimeCount = false, noWidth = false, noAnglesOut = false,
         noAngleCount = false, noRange = false, noAngles = false;
    // What the counts must hold afterwards: -1 unchanged, 0 the grid's sizes.
    int countsAfter = 0;
};

// Runs PPP and then judges by its result: on 0 the grid is checked, on anything else the outputs
// must be as they were and the two counts are compared with what countsAfter asks for.
Probe Grid(const GridCall& c) {
    const std::vector<double>& ring = testsupport::SweepMbrCall().angles;
    GuardedArray<int32_t> first(1, -777), last(1, -777), timeCount(1, c.timeCount), angleCount(1, c.angleCount);
    GuardedArray<double> width(1, kFill), times(Fit(c.timeCount), kFill), anglesOut(Fit(c.angleCount), kFill),
        range(std::vector<double>(c.range, c.range + 2)), angles(Fit(c.nAngles), 0.0);
    // The ring is repeated when more angles are asked for than it has, and each further turn is
    // shifted by 0.001, so that no angle comes twice: with a ring of 16, index 16 would get the
    // first angle plus 0.001. The division is between whole numbers and counts the turns.
    for (size_t i = 0; i < angles.size(); ++i) angles.data()[i] = ring[i % ring.size()] + 0.001 * (i / ring.size());
    Probe r;
    r.result = PPP(c.noFirst ? nullptr : first.data(), c.noLast ? nullptr : last.data(),
                   c.noTimes ? nullptr : times.data(), c.noTimeCount ? nullptr : timeCount.data(),
                   c.noWidth ? nullptr : width.data(), c.noAnglesOut ? nullptr : anglesOut.data(),
                   c.noAngleCount ? nullptr : angleCount.data(), c.noRange ? nullptr : range.data(), c.nProjections,
                   c.q, c.fs, c.n, c.c, c.noAngles ? nullptr : angles.data(), c.nAngles);
    Observe(r, range, false);
    Observe(r, angles, false);
    // The counts get only their canaries checked at this point. Whether they should have changed
    // depends on the result, so the comparison waits until that is known.
    r.guardsIntact = r.guardsIntact && timeCount.CanaryIntact() && angleCount.CanaryIntact();
    if (r.result == 0) {
        // The grid within the capacities, every value of it finite.
        for (GuardedArray<int32_t>* a : {&first, &last}) Observe(r, *a, false);
        for (GuardedArray<double>* a : {&width, &times, &anglesOut}) Observe(r, *a, false);
        r.ok = *timeCount.data() <= c.timeCount && *angleCount.data() <= c.angleCount && *first.data() <= *last.data();
        r.finite = std::isfinite(*width.data());
        // The loop runs only while the counts were found to be within the capacities. Without r.ok
        // in the condition a count that is too large would send the test itself past the end of
        // its array. Elements beyond the count are not looked at.
        for (int32_t k = 0; r.ok && k < *timeCount.data(); ++k) r.finite = r.finite && std::isfinite(times.data()[k]);
        for (int32_t k = 0; r.ok && k < *angleCount.data(); ++k) r.finite = r.finite && std::isfinite(anglesOut.data()[k]);
        return r;
    }
    // Nothing but the counts is written; they are the grid's sizes after a size query, and
    // untouched when the input cannot be used.
    Observe(r, first, true);
    Observe(r, last, true);
    Observe(r, width, true);
    Observe(r, times, true);
    Observe(r, anglesOut, true);
    // The value -1 means the input was unusable and both counts must be as given. Otherwise the
    // call was a size query: both counts must be positive and at least one must exceed what the
    // caller offered. A missing array counts as a capacity of -1, so null_times passes with the
    // usual 400 in its count.
    if (c.countsAfter == -1)
        r.ok = *timeCount.data() == c.timeCount && *angleCount.data() == c.angleCount;
    else
        r.ok = *timeCount.data() > 0 && *angleCount.data() > 0 &&
               (*timeCount.data() > (c.noTimes ? -1 : c.timeCount) || *angleCount.data() > (c.noAnglesOut ? -1 : c.angleCount));
    return r;
}

// Rows that set countsAfter to -1 and rows that do not are both Declined; the test cannot tell
// them apart by the Expect value, only Grid does. A new row for unusable input must set the field,
// or it is judged as a size query.
void AddGridCases(std::vector<HostileCase>& cases) {
    // PPP refuses unusable input by its contract with the result 1 and no line (it writes
    // nothing, not even the counts): Declined.  Arrays too small for the grid are a size query:
    // 1, the counts written, nothing else.
    const struct {
        const char* label;
        Expect expect;
        std::function<void(GridCall&)> change;
    } variants[] = {
        {"null_first", Expect::Declined, [](auto& c) { c.noFirst = true, c.countsAfter = -1; }},
        {"null_last", Expect::Declined, [](auto& c) { c.noLast = true, c.countsAfter = -1; }},
        {"null_time_count", Expect::Declined, [](auto& c) { c.noTimeCount = true, c.countsAfter = -1; }},
        {"null_width", Expect::Declined, [](auto& c) { c.noWidth = true, c.countsAfter = -1; }},
        {"null_angle_count", Expect::Declined, [](auto& c) { c.noAngleCount = true, c.countsAfter = -1; }},
        {"null_range", Expect::Declined, [](auto& c) { c.noRange = true, c.countsAfter = -1; }},
        {"null_angles", Expect::Declined, [](auto& c) { c.noAngles = true, c.countsAfter = -1; }},
        {"fs_nan", Expect::Declined, [](auto& c) { c.fs = kNaNd, c.countsAfter = -1; }},
        {"fs_0", Expect::Declined, [](auto& c) { c.fs = 0.0, c.countsAfter = -1; }},
        {"c_minus_inf", Expect::Declined, [](auto& c) { c.c = -kInfd, c.countsAfter = -1; }},
        {"c_nan", Expect::Declined, [](auto& c) { c.c = kNaNd, c.countsAfter = -1; }},
        {"q_inf", Expect::Declined, [](auto& c) { c.q = kInfd, c.countsAfter = -1; }},
        {"q_minus_1", Expect::Declined, [](auto& c) { c.q = -1.0, c.countsAfter = -1; }},
        {"n_0", Expect::Declined, [](auto& c) { c.n = 0, c.countsAfter = -1; }},
        {"n_1", Expect::Declined, [](auto& c) { c.n = 1, c.countsAfter = -1; }},
        {"n_uint_max", Expect::Declined, [](auto& c) { c.n = UINT32_MAX, c.countsAfter = -1; }},
        {"near_equals_far", Expect::Declined, [](auto& c) { c.range[0] = c.range[1], c.countsAfter = -1; }},
        {"near_beyond_far", Expect::Declined, [](auto& c) { c.range[0] = 60.0, c.countsAfter = -1; }},
        {"near_nan", Expect::Declined, [](auto& c) { c.range[0] = kNaNd, c.countsAfter = -1; }},
        {"widest_range", Expect::Declined, [](auto& c) { c.range[0] = -1.7e308, c.range[1] = 1.7e308, c.countsAfter = -1; }},
        {"window_beyond_int", Expect::Declined, [](auto& c) { c.range[0] = 1e12, c.range[1] = 1e12 + 20, c.countsAfter = -1; }},
        {"tiny_steps", Expect::Declined, [](auto& c) { c.q = 1e-300, c.countsAfter = -1; }},
        {"n_angles_0", Expect::Declined, [](auto& c) { c.nAngles = 0, c.countsAfter = -1; }},
        {"n_angles_int_min", Expect::Declined, [](auto& c) { c.nAngles = kMin, c.countsAfter = -1; }},
        {"projections_uint_max", Expect::Declined, [](auto& c) { c.nProjections = UINT32_MAX, c.countsAfter = -1; }},
        {"time_capacity_0", Expect::Declined, [](auto& c) { c.timeCount = 0; }},
        {"time_capacity_minus_1", Expect::Declined, [](auto& c) { c.timeCount = -1; }},
        {"time_capacity_int_min", Expect::Declined, [](auto& c) { c.timeCount = kMin; }},
        {"angle_capacity_0", Expect::Declined, [](auto& c) { c.angleCount = 0; }},
        {"angle_capacity_minus_5", Expect::Declined, [](auto& c) { c.angleCount = -5; }},
        {"null_times", Expect::Declined, [](auto& c) { c.noTimes = true; }},
        {"null_angles_out", Expect::Declined, [](auto& c) { c.noAnglesOut = true; }},
        // The largest even projection count that int32 holds: a size query, nothing allocated.
        {"projections_int_max_minus_2", Expect::Declined, [](auto& c) { c.nProjections = INT32_MAX - 2; }},
        {"projections_int_max", Expect::Declined, [](auto& c) { c.nProjections = INT32_MAX, c.countsAfter = -1; }},
        {"nominal", Expect::Accepted, [](auto&) {}},
        {"spread_angles", Expect::Accepted, [](auto& c) { c.nAngles = 2, c.nProjections = 7; }},
        {"one_angle_spread", Expect::Accepted, [](auto& c) { c.nAngles = 1, c.nProjections = 2; }},
        {"projections_0", Expect::Accepted, [](auto& c) { c.nProjections = 0; }},
    };
    for (const auto& v : variants) {
        GridCall c;
        v.change(c);
        cases.push_back({std::string("PPP_") + v.label, "PPP", v.expect, true, [c] { return Grid(c); }});
    }
}

// ---- wavelet decompositions ------------------------------------------------------------------------

enum class Wavelet { Dwt2, Wavedec2, Wavedec2m, T2WL2, T2WL };

// Shared by five entry points. The default image of 40 x 33 has one even and one odd side, so the
// halving of each level meets both. The count is used only by the packet trees, and noS and noBand
// only by the entries with such an output.
struct WaveletCall {
    int32_t height = 40, width = 33, levels = 2, taps = 8, count = 3;
    bool noX = false, noLo = false, noHi = false, noOut = false, noS = false, noBand = false, nanX = false,
         infFilter = false;
};

// The sizes the arguments describe, where they describe any.
int64_t BandValues(const WaveletCall& c) {
    // Sorts out sizes for which there is no band before BandSize is called, so that function only
    // sees positive sides and 1 to 32 taps. The -1 becomes an empty array in Fit.
    if (c.height < 1 || c.width < 1 || c.taps < 1 || c.taps > 32) return -1;
    return BandSize({c.height, c.width}, c.taps).values();
}
// The same guard for a whole decomposition. The level count is passed on unchecked, as the entries
// differ in what they make of zero or negative levels; a negative or huge answer is taken care of
// by Fit.
int64_t Coefficients(const WaveletCall& c) {
    if (c.height < 1 || c.width < 1 || c.taps < 1 || c.taps > 32) return -1;
    return CoefficientCount({c.height, c.width}, c.levels, c.taps);
}

// Fills the image with a fixed pattern that is neither constant nor periodic in the row length,
// the same on each run. The NaN goes to index 5, and only where the image is large enough to have
// one.
template <class Value>
void FillImage(GuardedArray<Value>& x, const WaveletCall& c) {
    for (size_t i = 0; i < x.size(); ++i) x.data()[i] = static_cast<Value>(std::sin(0.37 * i) + 0.1 * (i % 7));
    if (c.nanX && x.size() > 5) x.data()[5] = std::numeric_limits<Value>::quiet_NaN();
}

// The two filters alternate differently: lo runs 0.3, 0.35, 0.4 and hi runs -0.3, 0.28, -0.34.
// They are no true wavelet pair, which is fine because the cases do not compare coefficients. Both
// arrays have the same length, so one loop fills them.
template <class Value>
void FillFilters(GuardedArray<Value>& lo, GuardedArray<Value>& hi, const WaveletCall& c) {
    for (size_t i = 0; i < lo.size(); ++i) {
        lo.data()[i] = static_cast<Value>(0.3 + 0.05 * i);
        hi.data()[i] = static_cast<Value>((i % 2 ? 0.3 : -0.3) - 0.02 * i);
    }
    if (c.infFilter && lo.size() > 1) lo.data()[1] = std::numeric_limits<Value>::infinity();
}

Probe SingleLevel(const WaveletCall& c) {
    const size_t band = Fit(BandValues(c));
    GuardedArray<float> x(Fit(Product(c.height, c.width))), lo(Fit(c.taps)), hi(Fit(c.taps)), b0(band, kFill),
        b1(band, kFill), b2(band, kFill), b3(band, kFill);
    FillImage(x, c);
    FillFilters(lo, hi, c);
    // The bands are handed over through a record that also receives their size. Rows and columns
    // start at -777, so a refused call that wrote only the size is noticed. The row null_band_2
    // takes away one of the four pointers and leaves the record itself valid.
    GuardedArray<DWT2Bands> out(1, DWT2Bands{b0.data(), b1.data(), c.noBand ? nullptr : b2.data(), b3.data(), -777, -777});
    Probe r;
    r.result = clDWT2(c.noOut ? nullptr : out.data(), c.noX ? nullptr : x.data(), c.height, c.width,
                      c.noLo ? nullptr : lo.data(), c.noHi ? nullptr : hi.data(), c.taps);
    for (GuardedArray<float>* b : {&b0, &b1, &b2, &b3}) Observe(r, *b, true);
    Observe(r, x, false);
    Observe(r, lo, false);
    Observe(r, hi, false);
    r.guardsIntact = r.guardsIntact && out.CanaryIntact();
    const bool sizeUnwritten = out.data()->rows == -777 && out.data()->cols == -777;
    r.untouched = r.untouched && sizeUnwritten;
    // The product is formed in 64 bits and compared with BandValues, which ties the size the call
    // reports to the size the arrays were made with.
    if (r.result == 0) r.ok = out.data()->rows * static_cast<int64_t>(out.data()->cols) == BandValues(c);
    return r;
}

// Deduces both element types from the function passed in, so clWAVEDEC2 and clWAVEDEC2m share one
// body and each gets arrays of its own types.
template <class Value, class Size>
Probe Decomposition(int (*entry)(Value*, Size*, const Value*, int32_t, int32_t, int32_t, const Value*, const Value*,
                                 int32_t),
                    const WaveletCall& c) {
    GuardedArray<Value> x(Fit(Product(c.height, c.width))), lo(Fit(c.taps)), hi(Fit(c.taps)),
        C(Fit(Coefficients(c)), kFill);
    // S holds levels + 2 heights followed by as many widths. Two levels need 8 entries. The sum is
    // formed in 64 bits, because the row with 2147483647 levels would overflow before Fit could
    // cut it down to 16.
    GuardedArray<Size> S(Fit(c.levels < 0 ? -1 : 2 * (int64_t(c.levels) + 2)), static_cast<Size>(kFill));
    FillImage(x, c);
    FillFilters(lo, hi, c);
    Probe r;
    r.result = entry(c.noOut ? nullptr : C.data(), c.noS ? nullptr : S.data(), c.noX ? nullptr : x.data(), c.height,
                     c.width, c.levels, c.noLo ? nullptr : lo.data(), c.noHi ? nullptr : hi.data(), c.taps);
    Observe(r, C, true);
    // S holds sizes, finite whatever the image.
    Observe(r, S, true);
    Observe(r, x, false);
    Observe(r, lo, false);
    Observe(r, hi, false);
    // The last height and the last width are those of the image itself. With two levels they stand
    // at S[3] and S[7], which must be 40 and 33 for the default call. The indices are formed only
    // after a success, when levels is known to be usable.
    if (r.result == 0) r.ok = S.data()[c.levels + 1] == c.height && S.data()[2 * c.levels + 3] == c.width;
    return r;
}

// Transforms count images in one call, so both arrays are count times the size of one: 3 x 40 x 33
// = 3960 values in by default. The images may be of either sample type, while filters and output
// are double. A count of 0 makes both arrays empty.
template <class Sample>
Probe PacketTrees(int (*entry)(double*, const Sample*, int32_t, int32_t, int32_t, int32_t, const double*,
                               const double*, int32_t),
                  const WaveletCall& c) {
    GuardedArray<Sample> src(Fit(Product(c.count, Product(c.height, c.width))));
    GuardedArray<double> lo(Fit(c.taps)), hi(Fit(c.taps)), out(Fit(Product(c.count, Coefficients(c))), kFill);
    FillImage(src, c);
    FillFilters(lo, hi, c);
    Probe r;
    r.result = entry(c.noOut ? nullptr : out.data(), c.noX ? nullptr : src.data(), c.count, c.height, c.width, c.levels,
                     c.noLo ? nullptr : lo.data(), c.noHi ? nullptr : hi.data(), c.taps);
    Observe(r, out, true);
    Observe(r, src, false);
    Observe(r, lo, false);
    Observe(r, hi, false);
    return r;
}

// Maps the enumerator to the function with its types, so the table can hold plain rows for
// functions whose signatures differ.
Probe Decompose(Wavelet w, const WaveletCall& c) {
    switch (w) {
        case Wavelet::Dwt2: return SingleLevel(c);
        case Wavelet::Wavedec2: return Decomposition(clWAVEDEC2, c);
        case Wavelet::Wavedec2m: return Decomposition(clWAVEDEC2m, c);
        case Wavelet::T2WL2: return PacketTrees(clT2WL2, c);
        case Wavelet::T2WL: return PacketTrees(clT2WL, c);
    }
    return Probe();
}

void AddWaveletCases(std::vector<HostileCase>& cases) {
    const struct {
        const char* name;
        Wavelet w;
    } entries[] = {{"clDWT2", Wavelet::Dwt2},
                   {"clWAVEDEC2", Wavelet::Wavedec2},
                   {"clWAVEDEC2m", Wavelet::Wavedec2m},
                   {"clT2WL2", Wavelet::T2WL2},
                   {"clT2WL", Wavelet::T2WL}};
    // Which entries a row applies to, and how each of them takes it.
    struct Row {
        const char* label;
        // One column per family. An empty column means that the row makes no case for that family,
        // for instance a NULL S for a function that has no S.
        std::optional<Expect> dwt2, wavedec2, t2wl;  // clWAVEDEC2m as clWAVEDEC2, clT2WL as clT2WL2
        bool finite;
        std::function<void(WaveletCall&)> change;
    };
    constexpr Expect R = Expect::Refused, A = Expect::Accepted;
    constexpr std::nullopt_t N = std::nullopt;  // not a row of that entry
    // The same argument can be an error for one family and fine for another: zero or negative
    // levels are refused by clWAVEDEC2 and accepted by the packet trees. In rows_pass_beyond_int
    // the image itself still fits in int32, so the limit that is met lies in an intermediate size.
    const Row rows[] = {
        {"null_image", R, R, R, true, [](auto& c) { c.noX = true; }},
        {"null_lo", R, R, R, true, [](auto& c) { c.noLo = true; }},
        {"null_hi", R, R, R, true, [](auto& c) { c.noHi = true; }},
        {"null_output", R, R, R, true, [](auto& c) { c.noOut = true; }},
        {"null_band_2", R, N, N, true, [](auto& c) { c.noBand = true; }},
        {"null_S", N, R, N, true, [](auto& c) { c.noS = true; }},
        {"taps_0", R, R, R, true, [](auto& c) { c.taps = 0; }},
        {"taps_33", R, R, R, true, [](auto& c) { c.taps = 33; }},
        {"taps_minus_1", R, R, R, true, [](auto& c) { c.taps = -1; }},
        {"taps_int_min", R, R, R, true, [](auto& c) { c.taps = kMin; }},
        {"height_0", R, R, R, true, [](auto& c) { c.height = 0; }},
        {"height_minus_1", R, R, R, true, [](auto& c) { c.height = -1; }},
        {"width_0", R, R, R, true, [](auto& c) { c.width = 0; }},
        {"width_int_min", R, R, R, true, [](auto& c) { c.width = kMin; }},
        {"image_beyond_int", R, R, R, true, [](auto& c) { c.height = c.width = 65536; }},
        {"rows_pass_beyond_int", R, R, R, true, [](auto& c) { c.height = kMax, c.width = 1; }},
        {"one_tap_empty_level", R, R, R, true, [](auto& c) { c.height = c.width = 1, c.taps = 1; }},
        {"levels_0", N, R, A, true, [](auto& c) { c.levels = 0; }},
        {"levels_minus_1", N, R, A, true, [](auto& c) { c.levels = -1; }},
        {"levels_int_min", N, R, A, true, [](auto& c) { c.levels = kMin; }},
        // The band sizes settle after a few levels; L then grows with every level.
        {"levels_int_max", N, R, R, true, [](auto& c) { c.levels = kMax; }},
        {"levels_12", N, A, A, true, [](auto& c) { c.levels = 12, c.count = 1; }},
        {"count_minus_1", N, N, R, true, [](auto& c) { c.count = -1; }},
        {"count_int_min", N, N, R, true, [](auto& c) { c.count = kMin; }},
        {"count_0_without_arrays", N, N, A, true, [](auto& c) { c.count = 0, c.noX = c.noOut = true; }},
        // Outputs larger than the input: short images with long filters.
        {"one_by_one_32_taps", A, A, A, true, [](auto& c) { c.height = c.width = 1, c.taps = 32; }},
        {"one_tap_halves", A, A, A, true, [](auto& c) { c.height = 40, c.width = 32, c.taps = 1, c.levels = 2; }},
        // Values that are not finite are transformed like any other.
        {"nan_in_image", A, A, A, false, [](auto& c) { c.nanX = true; }},
        {"infinite_filter_tap", A, A, A, false, [](auto& c) { c.infFilter = true; }},
    };
    for (const auto& e : entries)
        for (const Row& row : rows) {
            const bool single = e.w == Wavelet::Dwt2;
            const bool tree = e.w == Wavelet::T2WL2 || e.w == Wavelet::T2WL;
            const std::optional<Expect> expect = single ? row.dwt2 : tree ? row.t2wl : row.wavedec2;
            // Tests whether the column holds a value, not what it is: Refused is the first
            // enumerator, with the value 0, and still makes a case.
            if (!expect) continue;
            WaveletCall c;
            row.change(c);
            cases.push_back({std::string(e.name) + "_" + row.label, e.name, *expect, row.finite,
                             [w = e.w, c] { return Decompose(w, c); }});
        }
}

// ---- wavelet-model reconstruction ----------------------------------------------------------------

// The sizes of the sweep's model (12 x 10 slices, depth 2, eight taps, 4 x 4 images); its file
// is written on first use (support/EntryPointCalls.h).
const testsupport::WaveletModelCall kModel;

// The model files of the rows: damaged variants of one small model, a model without parts, small
// valid ones and a file of no bytes, written once on first use; "folder" names their folder and
// "absent" a file that does not exist.
std::string ModelCase(const std::string& name) {
    // Static, so the folder is made on the first call and its files are shared by all later cases.
    // Because the tables store only names and this function is called when a case runs, a run that
    // picks other tests does not start the script.
    static const testsupport::ScratchDir dir;
    static const bool written = [] {
        // Opening and dropping the stream at once leaves an existing file without bytes, a case
        // apart from the one that does not exist.
        std::ofstream(dir.File("zero_bytes.mrp1"), std::ios::binary);
        return testsupport::RunOracle(
            "mrp1_cases.py",
            {dir.path(), "example", "empty", "nnz0", "tag_byte0", "tag_lower", "cut_tag", "cut_header", "negative_n",
             "negative_parts", "parts_inflated", "n_inflated", "mi_negative_nnz", "mi_nnz_beyond_int32",
             "mi_cols_inflated", "mi_start_beyond", "mi_row_high", "ri_rows", "places_short", "places_rows_inflated",
             "cut_ri1_values", "cut_places_end"});
    }();
    // Checked at each call and not only in the initialiser, so that if the script fails, each case
    // that needs a file says so instead of passing because the file is absent.
    EXPECT_TRUE(written) << "the model files were not written";
    return name == "folder" ? dir.path() : dir.File(name + ".mrp1");
}

// Brings the context back to the state before any filter or model call. The model is held by this
// level, so it goes too, and a row that wants one without the other has to set up the half it
// needs afterwards.
void DropEightLaneLevel() { DestroyOperation(KorvexGpu->dwt2D8); }

// Filters of `taps` coefficients: the model's db4 for eight, averages and differences otherwise.
void SetModelFilters(int32_t taps) {
    // For other lengths than the model's, lo is 1 / taps throughout and hi alternates between -1 /
    // taps and 1 / taps; two taps give 0.5, 0.5 and -0.5, 0.5. Such filters change the size of the
    // tree, which is what the rows that use them are about.
    const testsupport::WaveletModelCall& m = testsupport::SweepWaveletModel();
    std::vector<float> lo(taps), hi(taps);
    for (int32_t i = 0; i < taps; ++i) {
        lo[i] = taps == kModel.taps ? static_cast<float>(m.lo[i]) : 1.0f / taps;
        hi[i] = taps == kModel.taps ? static_cast<float>(m.hi[i]) : (i % 2 ? 1.0f : -1.0f) / taps;
    }
    clSetFiltersS(lo.data(), hi.data(), taps);
}

// The state most rows start from: the db4 filters and the sweep's model, read anew.
void FiltersAndModel() {
    // Run before each case that uses it, not once, since a case may leave other filters or lose
    // the model through a failed load. Loading anew also clears what an earlier case did.
    SetModelFilters(kModel.taps);
    clWLLoadModel(testsupport::SweepWaveletModel().path.c_str());
}

struct FilterBankCall {
    int32_t taps = 8;
    bool noLo = false, noHi = false, infTap = false, beyondFloat = false, noLevel = false;
};

// The filters from guarded arrays.  A refused call leaves the level as the set-up made it (two
// taps, or no level at all); an accepted one stores its own.
template <class T>
Probe SetFilterBank(int (*entry)(const T*, const T*, int32_t), const FilterBankCall& c) {
    GuardedArray<T> lo(Fit(c.taps)), hi(Fit(c.taps));
    for (size_t i = 0; i < lo.size(); ++i) {
        lo.data()[i] = static_cast<T>(0.3 + 0.05 * i);
        hi.data()[i] = static_cast<T>((i % 2 ? 0.3 : -0.3) - 0.02 * i);
    }
    if (c.infTap && lo.size() > 1) lo.data()[1] = std::numeric_limits<T>::infinity();
    // Only the double version has this case, since 1e300 does not fit in a float argument at all.
    // The test at compile time keeps the assignment out of the float instance.
    if constexpr (std::is_same<T, double>::value) {
        if (c.beyondFloat && hi.size() > 2) hi.data()[2] = 1e300;
    }
    Probe r;
    r.result = entry(c.noLo ? nullptr : lo.data(), c.noHi ? nullptr : hi.data(), c.taps);
    Observe(r, lo, false);
    Observe(r, hi, false);
    // Fetched after the call, because a first call may create the level and the pointer from
    // before would be stale.
    const CLDWT2D8* level = KorvexGpu->dwt2D8;
    if (c.noLevel && r.result != 0) {
        r.ok = level == nullptr;
    } else {
        // An accepted call must have stored its own length, a refused one must have left the 2 of
        // the set-up. This works because no row asks for two taps itself; such a row could not
        // tell the one from the other.
        r.ok = level != nullptr && level->WaveletSize == (r.result == 0 ? c.taps : 2);
        // A double beyond float's range is stored as float stores it, an infinity.
        if (r.ok && c.beyondFloat) r.ok = std::isinf(level->filterPairs[2].s[1]);
    }
    return r;
}

void AddFilterBankCases(std::vector<HostileCase>& cases) {
    constexpr Expect R = Expect::Refused, A = Expect::Accepted;
    // The rows are shared by both entry points; doubleOnly marks the one that has no meaning for
    // float arguments and is skipped for clSetFiltersS.
    const struct {
        const char* label;
        Expect expect;
        bool doubleOnly;
        std::function<void(FilterBankCall&)> change;
    } rows[] = {
        {"null_lo", R, false, [](auto& c) { c.noLo = true; }},
        {"null_hi", R, false, [](auto& c) { c.noHi = true; }},
        {"taps_0", R, false, [](auto& c) { c.taps = 0; }},
        {"taps_33", R, false, [](auto& c) { c.taps = 33; }},
        {"taps_minus_1", R, false, [](auto& c) { c.taps = -1; }},
        {"taps_int_min", R, false, [](auto& c) { c.taps = kMin; }},
        // A refused first call creates nothing.
        {"taps_0_before_any_level", R, false, [](auto& c) { c.taps = 0, c.noLevel = true; }},
        {"taps_1", A, false, [](auto& c) { c.taps = 1; }},
        {"taps_32", A, false, [](auto& c) { c.taps = 32; }},
        // Values that are not finite are stored like any other.
        {"infinite_tap", A, false, [](auto& c) { c.infTap = true; }},
        {"tap_beyond_float_range", A, true, [](auto& c) { c.beyondFloat = true; }},
    };
    for (const bool single : {true, false})
        for (const auto& row : rows) {
            if (single && row.doubleOnly) continue;
            FilterBankCall c;
            row.change(c);
            const char* name = single ? "clSetFiltersS" : "clSetFiltersD";
            HostileCase hc{std::string(name) + "_" + row.label, name, row.expect, true, [single, c] {
                               return single ? SetFilterBank(clSetFiltersS, c) : SetFilterBank(clSetFiltersD, c);
                           }};
            // Two taps are set first so that a refused call has something to spoil. The row that
            // starts without a level drops it instead, and SetFilterBank then expects a refusal to
            // create none.
            hc.setup = c.noLevel ? std::function<void()>(DropEightLaneLevel) : [] { SetModelFilters(2); };
            cases.push_back(std::move(hc));
        }
}

// The table below initialises these by position, so {"", true, true} reads as the sweep's file, a
// NULL path, and a model still loaded after the call. Reordering the fields would change the rows
// without any message.
struct LoadCall {
    std::string file;  // a name for ModelCase; empty: the sweep's model
    bool noPath = false;
    bool modelAfter = false;  // a read model remains: the new one, or the previous one after a refusal
};

// The path from a guarded array that ends with its terminating zero.
Probe LoadModelFile(const LoadCall& c) {
    const std::string path = c.file.empty() ? testsupport::SweepWaveletModel().path : ModelCase(c.file);
    // The array holds the path and its terminating zero and nothing more, so a reader that went
    // past the end of the string would leave the array.
    GuardedArray<char> name(std::vector<char>(path.c_str(), path.c_str() + path.size() + 1));
    Probe r;
    r.result = clWLLoadModel(c.noPath ? nullptr : name.data());
    Observe(r, name, false);
    const CLDWT2D8* level = KorvexGpu->dwt2D8;
    // The set-up has loaded a model before the call. A NULL path must leave it loaded, while a
    // file that cannot be read must leave none, so a host cannot go on reconstructing with the old
    // model after a failed load.
    r.ok = level != nullptr && (level->model != nullptr && level->model->data.loaded) == c.modelAfter;
    return r;
}

void AddLoadCases(std::vector<HostileCase>& cases) {
    // Apart from the NULL path, the bad files are Unreadable: the reader has to find the fault
    // before any buffer or image is made. The row no_parts differs, as its file reads well and the
    // trouble starts on the device; the model counts as loaded all the same.
    const struct {
        const char* label;
        Expect expect;
        LoadCall call;
    } rows[] = {
        {"null_path", Expect::Refused, {"", true, true}},
        {"missing_file", Expect::Unreadable, {"absent"}},
        {"file_of_no_bytes", Expect::Unreadable, {"zero_bytes"}},
        {"a_folder", Expect::Unreadable, {"folder"}},
        {"tag_first_byte", Expect::Unreadable, {"tag_byte0"}},
        {"tag_in_lower_case", Expect::Unreadable, {"tag_lower"}},
        {"cut_in_the_tag", Expect::Unreadable, {"cut_tag"}},
        {"cut_after_n", Expect::Unreadable, {"cut_header"}},
        {"n_negative", Expect::Unreadable, {"negative_n"}},
        {"n_int_max", Expect::Unreadable, {"n_inflated"}},
        {"part_count_negative", Expect::Unreadable, {"negative_parts"}},
        {"part_count_int_max", Expect::Unreadable, {"parts_inflated"}},
        {"mi_nnz_negative", Expect::Unreadable, {"mi_negative_nnz"}},
        {"mi_nnz_beyond_int32", Expect::Unreadable, {"mi_nnz_beyond_int32"}},
        {"mi_cols_int_max", Expect::Unreadable, {"mi_cols_inflated"}},
        {"mi_start_beyond_nnz", Expect::Unreadable, {"mi_start_beyond"}},
        {"mi_row_beyond_rows", Expect::Unreadable, {"mi_row_high"}},
        {"ri_rows_not_n_n", Expect::Unreadable, {"ri_rows"}},
        {"places_fewer_than_mi_cols", Expect::Unreadable, {"places_short"}},
        {"places_rows_int_max", Expect::Unreadable, {"places_rows_inflated"}},
        {"cut_in_ri_values", Expect::Unreadable, {"cut_ri1_values"}},
        {"cut_in_the_last_places", Expect::Unreadable, {"cut_places_end"}},
        // The file reads, but its empty slabs cannot be made on the device: the device's report.
        {"no_parts", Expect::Failed, {"empty", false, true}},
        {"sweep_model", Expect::Accepted, {"", false, true}},
        {"small_model", Expect::Accepted, {"example", false, true}},
        {"model_without_values", Expect::Accepted, {"nnz0", false, true}},
    };
    for (const auto& row : rows) {
        HostileCase hc{std::string("clWLLoadModel_") + row.label, "clWLLoadModel", row.expect, true,
                       [c = row.call] { return LoadModelFile(c); }};
        // The model loaded here is what gives the check in LoadModelFile its weight, since without
        // it nothing loaded afterwards could also mean that there never was a model.
        hc.setup = FiltersAndModel;
        cases.push_back(std::move(hc));
    }
}

// The defaults fit the sweep's model. Nine slices are one more than the eight lanes hold, so the
// nominal call already needs a second, partly filled pass; the rows with 1 and 17 slices do the
// same around other multiples.
struct ModelReconCall {
    int32_t count = 9, height = kModel.height, width = kModel.width, depth = kModel.depth, n = kModel.n;
    bool noOut = false, noIn = false, nanIn = false;
};

// Slices of 12 x 10 go in and images of 4 x 4 come out, nine of each by default, so 1080 and 144
// values. The depth sizes no caller array, and a wrong depth has to be caught by the library's own
// checks.
Probe ReconstructSlices(const ModelReconCall& c) {
    GuardedArray<float> out(Fit(Product(c.count, Product(c.n, c.n))), kFill),
        in(Fit(Product(c.count, Product(c.height, c.width))));
    for (size_t i = 0; i < in.size(); ++i) in.data()[i] = static_cast<float>(std::sin(0.37 * i) + 0.1 * (i % 7));
    if (c.nanIn && in.size() > 5) in.data()[5] = kNaN;
    Probe r;
    r.result = clReconWL(c.noOut ? nullptr : out.data(), c.noIn ? nullptr : in.data(), c.count, c.height, c.width,
                         c.depth, c.n);
    Observe(r, out, true);
    Observe(r, in, false);
    return r;
}

void AddModelReconCases(std::vector<HostileCase>& cases) {
    constexpr Expect R = Expect::Refused, A = Expect::Accepted;
    const std::function<void()> standard = FiltersAndModel;
    // Loads the model and then exchanges the filters, because FiltersAndModel sets the model's
    // own. The entries stand for 1, 2 and 32 taps, in this order.
    const std::function<void()> withTaps[] = {[] { FiltersAndModel(), SetModelFilters(1); },
                                              [] { FiltersAndModel(), SetModelFilters(2); },
                                              [] { FiltersAndModel(), SetModelFilters(32); }};
    // The tree sizes in these rows fit a level side of (side + taps - 1) / 2, rounded down. With
    // eight taps 12 goes to 9 and 8, and 10 to 8 and 7, which gives 16 x 8 x 7 = 896 places. Two
    // taps give 16 x 3 x 3 = 144, too few; 32 taps give 16 x 26 x 25 = 10400, which is enough.
    const struct {
        const char* label;
        Expect expect;
        bool finite;
        std::function<void()> setup;
        std::function<void(ModelReconCall&)> change;
    } rows[] = {
        {"null_out", R, true, standard, [](auto& c) { c.noOut = true; }},
        {"null_in", R, true, standard, [](auto& c) { c.noIn = true; }},
        {"count_minus_1", R, true, standard, [](auto& c) { c.count = -1; }},
        {"count_int_min", R, true, standard, [](auto& c) { c.count = kMin; }},
        {"height_0", R, true, standard, [](auto& c) { c.height = 0; }},
        {"height_minus_1", R, true, standard, [](auto& c) { c.height = -1; }},
        {"width_0", R, true, standard, [](auto& c) { c.width = 0; }},
        {"width_int_min", R, true, standard, [](auto& c) { c.width = kMin; }},
        // Another n than the model's is refused whatever the other arguments.
        {"n_5", R, true, standard, [](auto& c) { c.n = 5; }},
        {"n_0", R, true, standard, [](auto& c) { c.n = 0; }},
        {"n_int_min", R, true, standard, [](auto& c) { c.n = kMin; }},
        {"n_differs_whatever_else", R, true, standard,
         [](auto& c) { c.n = 3, c.count = -4, c.height = 0, c.noOut = c.noIn = true; }},
        {"slice_beyond_int", R, true, standard, [](auto& c) { c.height = c.width = 46341; }},
        {"rows_pass_beyond_int", R, true, standard, [](auto& c) { c.height = kMax, c.width = 1; }},
        // 2048 x 2048 at depth 1 with eight taps: 4 x 1027 x 1027 coefficients per lane, beyond 2^21.
        {"tree_beyond_the_coefficient_buffer", R, true, standard,
         [](auto& c) { c.height = c.width = 2048, c.depth = 1, c.count = 1; }},
        {"depth_int_max", R, true, standard, [](auto& c) { c.depth = kMax; }},
        // The model reads places up to the end of the 16 x 8 x 7 tree of its 12 x 10 slices.
        {"smaller_slices_places_outside_the_tree", R, true, standard, [](auto& c) { c.height = 6, c.width = 5; }},
        {"depth_1_places_outside_the_tree", R, true, standard, [](auto& c) { c.depth = 1; }},
        {"depth_0_places_outside_the_tree", R, true, standard, [](auto& c) { c.depth = 0; }},
        {"depth_int_min_places_outside_the_tree", R, true, standard, [](auto& c) { c.depth = kMin; }},
        {"two_taps_places_outside_the_tree", R, true, withTaps[1], [](auto&) {}},
        {"one_tap_empty_level", R, true, withTaps[0], [](auto& c) { c.height = c.width = 1; }},
        // The state of the set-up calls.
        {"before_any_set_up_call", R, true, DropEightLaneLevel, [](auto&) {}},
        {"before_any_set_up_call_null_arrays", R, true, DropEightLaneLevel,
         [](auto& c) { c.noOut = c.noIn = true; }},
        {"filters_without_a_model", R, true,
         [] {
             // The drop has to come first: setting filters alone would leave a model that an
             // earlier case loaded, and the row would not test its absence.
             DropEightLaneLevel();
             SetModelFilters(kModel.taps);
         },
         [](auto&) {}},
        {"model_without_filters", R, true,
         [] {
             // Loading a model onto no level leaves one that has a model and no filters, the
             // mirror image of the row before.
             DropEightLaneLevel();
             clWLLoadModel(testsupport::SweepWaveletModel().path.c_str());
         },
         [](auto&) {}},
        {"after_a_failed_load", R, true,
         [] {
             // A good model is loaded first, so the refusal shows that the failed load has taken
             // it out of use and that the reconstruction does not fall back on it.
             FiltersAndModel();
             clWLLoadModel(ModelCase("cut_ri1_values").c_str());
         },
         [](auto&) {}},
        // Its slabs could not be made at the load; every reconstruction meets that report again.
        {"model_without_parts", Expect::Failed, true,
         [] {
             SetModelFilters(kModel.taps);
             // This load is itself reported as failed, but the setup's output and calls are
             // dropped before the case is judged. The row sets n to 3 to agree with this model;
             // with the default n the call would be refused earlier for a different reason.
             clWLLoadModel(ModelCase("empty").c_str());
         },
         [](auto& c) { c.n = 3; }},
        {"nine_slices", A, true, standard, [](auto&) {}},
        {"one_slice", A, true, standard, [](auto& c) { c.count = 1; }},
        {"seventeen_slices", A, true, standard, [](auto& c) { c.count = 17; }},
        {"count_0_without_arrays", A, true, standard, [](auto& c) { c.count = 0, c.noOut = c.noIn = true; }},
        // Longer filters make a larger tree, which holds every place.
        {"thirty_two_taps", A, true, withTaps[2], [](auto&) {}},
        {"nan_in_a_slice", A, false, standard, [](auto& c) { c.nanIn = true; }},
    };
    for (const auto& row : rows) {
        ModelReconCall c;
        row.change(c);
        HostileCase hc{std::string("clReconWL_") + row.label, "clReconWL", row.expect, row.finite,
                       [c] { return ReconstructSlices(c); }};
        hc.setup = row.setup;
        cases.push_back(std::move(hc));
    }
}

// ---- host-only entry points --------------------------------------------------------------------

struct FilterCall {
    // The function under test returns nothing, so the cases rest on its lines and its arrays. The
    // defaults are a design that the rows spoil in one value each.
    int32_t family = 2, lowpass = 1, squared = 0, order = 4;
    double fs = 40.0, fc = 4.0, param1 = 1.0, param2 = 0.0;
    bool noResponse = false, noSections = false, noPoleZeros = false;
};

// Leaves the result at -1, which tells the test not to compare it. The arrays have fixed sizes, as
// no argument of the call describes one.
Probe DesignFilter(const FilterCall& c) {
    GuardedArray<double> response(516, kFill), sections(31, kFill), poleZeros(41, kFill);
    FilterResponseData(c.noResponse ? nullptr : response.data(), c.noSections ? nullptr : sections.data(),
                       c.noPoleZeros ? nullptr : poleZeros.data(), c.family, c.lowpass, c.squared, c.order, c.fs,
                       c.fc, c.param1, c.param2);
    // Without a design the sections and pole-zero pairs are not written (the response is then
    // only summarised); with a NULL array nothing at all is.
    Probe r;
    Observe(r, sections, true);
    Observe(r, poleZeros, true);
    // The response counts as an output that must stay untouched only when one of the arrays was
    // NULL. In the other cases the call may fill it, so no more than its canary is checked.
    Observe(r, response, c.noResponse || c.noSections || c.noPoleZeros);
    return r;
}

void AddHostCases(std::vector<HostileCase>& cases) {
    // A design that cannot be made is not an error here: those rows are Accepted, which demands
    // that no line contains Error and that the observed arrays stay finite. Only a missing array
    // is refused.
    const struct {
        const char* label;
        Expect expect;
        std::function<void(FilterCall&)> change;
    } filters[] = {
        {"null_response", Expect::Refused, [](auto& c) { c.noResponse = true; }},
        {"null_sections", Expect::Refused, [](auto& c) { c.noSections = true; }},
        {"null_pole_zeros", Expect::Refused, [](auto& c) { c.noPoleZeros = true; }},
        {"order_0", Expect::Accepted, [](auto& c) { c.order = 0; }},
        {"order_11", Expect::Accepted, [](auto& c) { c.order = 11; }},
        {"order_int_min", Expect::Accepted, [](auto& c) { c.order = kMin; }},
        {"family_7", Expect::Accepted, [](auto& c) { c.family = 7; }},
        {"fs_nan", Expect::Accepted, [](auto& c) { c.fs = kNaNd; }},
        {"fc_inf", Expect::Accepted, [](auto& c) { c.fc = kInfd; }},
        {"fc_above_nyquist", Expect::Accepted, [](auto& c) { c.fc = 30.0; }},
        {"ripple_nan", Expect::Accepted, [](auto& c) { c.param1 = kNaNd; }},
    };
    for (const auto& v : filters) {
        FilterCall c;
        v.change(c);
        cases.push_back({std::string("FilterResponseData_") + v.label, "FilterResponseData", v.expect, true,
                         [c] { return DesignFilter(c); }});
    }
    for (int status : {kMin, kMax, -25, 1}) {
        // Widened before the sign is changed, because INT_MIN has no positive counterpart in int.
        // The label spells the sign as a word, since a minus is not allowed in a test name:
        // INT_MIN becomes minus_2147483648.
        const int64_t magnitude = status < 0 ? -static_cast<int64_t>(status) : status;
        cases.push_back({"clErrorMessage_" + std::string(status < 0 ? "minus_" : "") + std::to_string(magnitude),
                         "clErrorMessage", Expect::Accepted, true, [status] {
                             Probe r;
                             // The text is compared letter for letter with what the library
                             // returns, so its spelling has to follow the library's. The range
                             // ends check that a status far outside any table is not used as an
                             // index.
                             r.ok = std::string(clErrorMessage(status)) == "***UKNOWN STATUS VALUE***";
                             return r;
                         }});
    }
    // The report sink: a sink that records takes the lines (standard output stays empty), and
    // NULL, whatever the user pointer, gives standard output back the very same line.
    cases.push_back({"SetReportSink_recording_sink", "SetReportSink", Expect::Accepted, true, [] {
                         std::vector<std::string> lines;
                         // Captures nothing, so that it can be passed as a plain function pointer;
                         // the vector travels through the user pointer instead.
                         const auto record = [](const char* line, void* user) {
                             static_cast<std::vector<std::string>*>(user)->emplace_back(line);
                         };
                         Probe r;
                         std::vector<float> sig(64, 0.0f), sensor(8, 0.0f);
                         const std::string out = Captured([&] {
                             r.result = SetReportSink(record, &lines);
                             // A NULL image gives one known line without device work, which makes
                             // it a convenient probe for where the lines go.
                             DoRecon2D(nullptr, sig.data(), sensor.data(), 4, 0.001f, 1.0f, 0.0f, 16, 4);
                             // Must happen before the closure returns: the sink writes to the
                             // local vector, and left in place it would write to freed memory at
                             // the next report of any later test.
                             SetReportSink(nullptr, nullptr);
                         });
                         // The sink gets the line without its newline, whereas standard output
                         // below gets it with one. A host that records lines has to add the break
                         // itself.
                         r.ok = out.empty() && lines == std::vector<std::string>{"Error: DoRecon2D: the image is NULL"};
                         return r;
                     }});
    cases.push_back({"SetReportSink_null_restores_standard_output", "SetReportSink", Expect::Accepted, true, [] {
                         std::vector<std::string> lines;
                         const auto record = [](const char* line, void* user) {
                             static_cast<std::vector<std::string>*>(user)->emplace_back(line);
                         };
                         Probe r;
                         std::vector<float> sig(64, 0.0f), sensor(8, 0.0f);
                         const std::string out = Captured([&] {
                             // Installs the recording sink first, so that the next call has
                             // something to undo. The result that is kept is the one of the call
                             // with NULL.
                             SetReportSink(record, &lines);
                             r.result = SetReportSink(nullptr, &lines);
                             DoRecon2D(nullptr, sig.data(), sensor.data(), 4, 0.001f, 1.0f, 0.0f, 16, 4);
                         });
                         r.ok = lines.empty() && out == "Error: DoRecon2D: the image is NULL\n";
                         return r;
                     }});
    cases.push_back({"FileExists_null", "FileExists", Expect::Accepted, true, [] {
                         Probe r;
                         r.ok = !FileExists(nullptr);
                         return r;
                     }});
    // A FIFO exists; asking must not wait for a writer.
    cases.push_back({"FileExists_fifo", "FileExists", Expect::Accepted, true, [] {
                         testsupport::ScratchDir dir;
                         const std::string path = dir.File("fifo");
                         Probe r;
                         // Creating the FIFO is part of the check, so a file system without FIFOs
                         // fails the case instead of testing a missing file.
                         r.ok = mkfifo(path.c_str(), 0600) == 0 && FileExists(path.c_str());
                         return r;
                     }});
}

// Called once while the tests are registered and again by the coverage test, in both cases without
// a context being sure to exist. The Add functions may therefore only store closures; calls into
// the library belong in run or setup.
std::vector<HostileCase> AllCases() {
    std::vector<HostileCase> cases;
    AddBackProjectionCases(cases);
    AddResamplingCases(cases);
    AddDeconvolutionCases(cases);
    AddPipelineCases(cases);
    AddSetupCases(cases);
    AddPrepareCases(cases);
    AddReconstructCases(cases);
    AddReconstructWithOptionsCases(cases);
    AddGridCases(cases);
    AddWaveletCases(cases);
    AddFilterBankCases(cases);
    AddLoadCases(cases);
    AddModelReconCases(cases);
    AddHostCases(cases);
    return cases;
}

// OpenCL calls but the creation of an operation's kernels on its first use (and their release
// when an object made for the call is not kept) and the wait for an empty queue that follows
// every failed call.
int DeviceWork() {
    int count = 0;
    // The fault layer names the functions it counts, so a function added there is included in the
    // sum without a change here.
    const char* const* functions = clfault::Functions(&count);
    int calls = 0;
    for (int f = 0; f < count; ++f) {
        // Made a std::string so that the comparison is by text; comparing the pointers would
        // compare addresses.
        const std::string name = functions[f];
        if (name != "clFinish" && name != "clCreateKernel" && name != "clReleaseKernel")
            calls += clfault::Calls(functions[f]);
    }
    return calls;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        // The context comes first and the counters are cleared after it, so that creating the
        // context is not taken for the work of the case.
        testsupport::EnsureContext();
        clfault::Reset();
        alarm(300);  // a call that blocks or spins on a hostile size ends the binary, not the CI run
    }
    void TearDown() override {
        // Cancels the alarm, which belongs to the process and would otherwise go on to end a later
        // test that has nothing to do with this case.
        alarm(0);
        clfault::Reset();
    }
};

// Runs one row. The canaries and the case's own check count for every kind; the switch then adds
// what the expected kind demands of the result, the text, the outputs and the number of OpenCL
// calls.
TEST_P(HostileInput, RefusedWithOneLineOrHandledWithinTheArrays) {
    const HostileCase& c = GetParam();
    if (c.setup) {
        Captured([&] { c.setup(); });
        // The counters must be cleared again after the setup, or the building of a model would
        // count as device work of a call that is refused.
        clfault::Reset();
    }
    Probe p;
    const std::string out = testsupport::WithoutDesignLines(Captured([&] { p = c.run(); }), c.designLines);
    EXPECT_TRUE(p.guardsIntact) << "a write in front of a caller's array";
    EXPECT_TRUE(p.ok) << out;
    // The patterns are static, so they are compiled once for all the cases. Each of them has to
    // match the whole text and allows no break inside a line, which is how a second line is
    // noticed.
    static const std::regex oneLine(R"(^Error: [^\n]*\n$)");
    static const std::regex oneReport(
        R"(^[^\n]*\n?\([A-Z_]+ \(-[0-9]+\) \) in line [0-9]+ in file korvexct_[A-Za-z0-9]+\n$)");
    // Ends like the report with an OpenCL status but does not ask for one. A status report written
    // on a single line would match this pattern too, so the Reported branch also demands that
    // oneReport does not match.
    static const std::regex shortReport(R"(^[^\n]*[ )]in line [0-9]+ in file korvexct_[A-Za-z0-9]+\n$)");
    switch (c.expect) {
        case Expect::Refused:
            if (p.result != -1) {
                EXPECT_EQ(p.result, 1);
            }
            // A line that begins with Error but ends in a line number and file name would satisfy
            // the first pattern alone. Excluding the short report keeps a report of the context's
            // state from passing as a refusal of the arguments.
            EXPECT_TRUE(std::regex_match(out, oneLine) && !std::regex_match(out, shortReport))
                << "one line saying why:\n" << out;
            EXPECT_TRUE(p.untouched) << "an output was written";
            EXPECT_EQ(DeviceWork(), 0) << "device work before the refusal";
            break;
        case Expect::Reported:
            EXPECT_EQ(p.result, 1);
            EXPECT_TRUE(std::regex_match(out, shortReport) && !std::regex_match(out, oneReport))
                << "one short report:\n" << out;
            EXPECT_TRUE(p.untouched) << "an output was written";
            EXPECT_EQ(DeviceWork(), 0) << "device work before the report";
            break;
        case Expect::Declined:
            EXPECT_EQ(p.result, 1);
            EXPECT_EQ(out, "");
            EXPECT_TRUE(p.untouched) << "an output was written";
            EXPECT_EQ(DeviceWork(), 0) << "device work";
            break;
        case Expect::Unreadable: {
            static const std::regex readerLine(
                R"(^(File [^\n]+ (could not be (opened|read)(: [^\n]+)?|is not a regular file)|Failed: Invalid input file content!)\n$)");
            EXPECT_EQ(p.result, 1);
            EXPECT_TRUE(std::regex_match(out, readerLine)) << "one line of the reader:\n" << out;
            EXPECT_TRUE(p.untouched) << "an output was written";
            // Counts only buffers and images and not all the OpenCL calls, because the case is
            // about a file that is read on the host; other calls do not fail it.
            EXPECT_EQ(clfault::Calls("clCreateBuffer") + clfault::Calls("clCreateImage"), 0)
                << "device objects for a file that cannot be read";
            break;
        }
        // Device work is allowed here, so nothing is counted. The outputs must still be as they
        // were, so a call that fails late must not have copied part of its result to the caller.
        case Expect::Failed:
            EXPECT_EQ(p.result, 1);
            EXPECT_TRUE(std::regex_match(out, oneLine) || std::regex_match(out, oneReport)) << out;
            EXPECT_TRUE(p.untouched) << "an output was written";
            break;
        case Expect::Accepted:
            if (p.result != -1) {
                EXPECT_EQ(p.result, 0) << out;
            }
            EXPECT_EQ(out.find("Error"), std::string::npos) << out;
            // Skipped for rows that put a NaN or an infinity into the data, where values that are
            // not finite are the right answer. Those rows still check the result, the text and the
            // canaries.
            if (c.finiteOutput) {
                EXPECT_TRUE(p.finite) << "a value that is not finite";
            }
            break;
    }
}

// The label serves as the name of the test, so a single row can be picked with a filter.
// GoogleTest rejects names that repeat, so a label used twice for the same entry point stops the
// binary at its start.
INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, HostileInput, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.label; });

// Every exported function has rows here, or takes no caller data worth a row and says where it
// is tested.
TEST(HostileInputCoverage, EveryExportHasRows) {
    // The exports without rows, each with the place that tests it instead. An entry here satisfies
    // the check just as a row does, so a name should be added only when the tests it points to
    // exist.
    const std::map<std::string, std::string> elsewhere = {
        {"InitCL", "selectors may be NULL; every form in test_device_selection"},
        {"CleanUpCL", "no arguments"},
        {"ListOclBinaries", "no arguments; its file in test_cache_files"},
        {"GetVersionCL", "NULL and short buffers in test_program_cache"},
        {"cUnmix_M_pinv", "sizes and NULL arrays in test_unmix (UnmixRefused, UnmixRefusedPointers)"},
    };
    // Collected from the same function that feeds the tests, so the set cannot fall behind the
    // table.
    std::set<std::string> covered;
    for (const HostileCase& c : AllCases()) covered.insert(c.entry);
    const std::vector<std::string> exports = testsupport::ExportedFunctions();
    // Guards against a pass for the wrong reason: if the list of exports came back empty, the loop
    // below would have nothing to check and the test would succeed.
    ASSERT_GT(exports.size(), 10u) << "lib/korvexctcl.map was not read";
    // Goes from the exports to the rows only. A new exported function fails here until it is
    // covered, while a row for a function that is no longer exported is not noticed by this test.
    for (const std::string& name : exports)
        EXPECT_TRUE(covered.count(name) == 1 || elsewhere.count(name) == 1)
            << name << " is exported but has no hostile-input rows (tests/test_hostile_input.cpp)";
}

}  // namespace
