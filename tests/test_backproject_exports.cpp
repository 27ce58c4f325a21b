// test_backproject_exports.cpp — the built backproject.mex as a host sees it: exactly four
// exports on their own version node, the exported round and mexVersion, doRecon called through
// dlsym, and the C library's round left untouched for every other module of the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using RoundFn = double (*)(double);
using VersionFn = const char* (*)();
using DoReconFn = void (*)(double*, const double*, int, const double*, const double*, const double*, double, double,
                           const double*, double, double, int, int, int, const double*);

// Loads the built plug-in into the test process and checks it from outside, through its symbol
// table and through function pointers looked up by name. The fixture opens the library before the
// first test of a suite and shares the handle statically, and every test is skipped when the path
// is empty. The round tests compare the plug-in's function with the one the rest of the process
// finds. The doRecon tests feed it a synthetic sensor ring and compare images exactly, without
// tolerance.
const char kMex[] = KORVEX_BACKPROJECT_MEX;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class BackprojectPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    if (kMex[0] == '\0') return;
    // The host's matrix functions are absent from this process; lazy binding leaves them
    // unresolved until called, and nothing here calls them.  RTLD_GLOBAL puts the plug-in's
    // symbols into the lookup order of everything loaded afterwards.
    handle_ = dlopen(kMex, RTLD_LAZY | RTLD_GLOBAL);
  }

  void SetUp() override
  {
    // The skip comes before the handle check because an unbuilt plug-in also leaves the handle
    // null, and that must not count as a failure.
    if (kMex[0] == '\0') GTEST_SKIP() << "backproject.mex is not built (mkoctfile missing)";
    ASSERT_NE(handle_, nullptr) << dlerror();
  }

  // A missing symbol gives null, so each caller asserts the pointer before it calls through it.
  template <typename Fn>
  static Fn Symbol(const char* name)
  {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }

  static void* handle_;
};

// ExportedRound inherits the suite setup and opens the library again; opening a loaded library
// returns the same handle, so both suites can share this one.
void* BackprojectPlugin::handle_ = nullptr;

TEST_F(BackprojectPlugin, ExportsExactlyTheFourEntriesOnItsOwnVersion)
{
  const std::string command = std::string(KORVEX_NM) + " -D --defined-only " + kMex;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], symbol[400];
    // Each field width is one less than its array, leaving room for the terminator. Lines with
    // fewer than three fields are not symbol entries.
    if (std::sscanf(line, "%63s %7s %399s", address, type, symbol) != 3) continue;
    if (std::strcmp(type, "A") == 0) continue;  // the version node itself
    const std::string full = symbol;
    // In "doRecon@@KORVEX_BACKPROJECT_1" the marker is at 7, so the name is the first 7 characters
    // and the version starts at 9. Without a marker the whole text is kept as the name.
    const std::size_t at = full.find("@@");
    EXPECT_NE(at, std::string::npos) << full << " has no default version";
    if (at != std::string::npos) {
      EXPECT_EQ(full.substr(at + 2), "KORVEX_BACKPROJECT_1") << full;
    }
    names.insert(full.substr(0, at));
  }
  // A failing nm is reported here as such, rather than only as a wrong set of names.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"doRecon", "mexFunction", "mexVersion", "round"}));
}

TEST_F(BackprojectPlugin, MexVersionIsFixed)
{
  const auto version = Symbol<VersionFn>("mexVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "MATLAB R14 native");
}

struct RoundCase {
  const char* name;
  double value;
  double expected;
};

class ExportedRound : public BackprojectPlugin, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(ExportedRound, RoundsHalfAwayFromZeroAndSendsNonFiniteToZero)
{
  const auto round = Symbol<RoundFn>("round");
  ASSERT_NE(round, nullptr);
  EXPECT_EQ(round(GetParam().value), GetParam().expected);
}

// Some rows catch the shortcut floor(x + 0.5): 0.49999999999999994 + 0.5 rounds to 1 in double,
// and 4503599627370497 + 0.5 rounds up to the next even integer. EXPECT_EQ treats -0.0 and 0.0 as
// equal, so the sign of a zero result is not checked.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportedRound,
    ::testing::Values(RoundCase{"TwoAndAHalf", 2.5, 3.0}, RoundCase{"MinusTwoAndAHalf", -2.5, -3.0},
                      RoundCase{"JustBelowTwoAndAHalf", 2.4999, 2.0}, RoundCase{"MinusHalf", -0.5, -1.0},
                      RoundCase{"Half", 0.5, 1.0}, RoundCase{"LargestBelowHalf", 0.49999999999999994, 0.0},
                      RoundCase{"MinusZero", -0.0, 0.0}, RoundCase{"MinusFraction", -0.4999, 0.0},
                      RoundCase{"Integer", 7.0, 7.0}, RoundCase{"Huge", 1e300, 1e300},
                      RoundCase{"AboveTwoToThe52", 4503599627370497.0, 4503599627370497.0},
                      RoundCase{"NaN", kNaN, 0.0}, RoundCase{"PlusInfinity", kInf, 0.0},
                      RoundCase{"MinusInfinity", -kInf, 0.0}),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

TEST_F(BackprojectPlugin, OtherModulesKeepTheCLibraryRound)
{
  const auto mine = Symbol<RoundFn>("round");
  ASSERT_NE(mine, nullptr);
  // The plug-in is loaded with RTLD_GLOBAL; a lookup by name across the process, and the C
  // library's own, must still give the C library's round.
  const auto global = reinterpret_cast<RoundFn>(dlsym(RTLD_DEFAULT, "round"));
  // RTLD_NOLOAD only finds a library that is already in the process, so the lookup cannot bring in
  // a second one.
  void* libm = dlopen("libm.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(libm, nullptr);
  const auto c = reinterpret_cast<RoundFn>(dlsym(libm, "round"));
  dlclose(libm);
  ASSERT_NE(global, nullptr);
  // Compares addresses: equal values alone would not show which function was found, since both
  // agree on finite input.
  EXPECT_EQ(global, c);
  EXPECT_NE(global, mine);
  EXPECT_TRUE(std::isnan(global(kNaN)));
  EXPECT_EQ(global(kInf), kInf);
  EXPECT_EQ(global(-kInf), -kInf);
  EXPECT_EQ(global(2.5), 3.0);
  EXPECT_EQ(global(-0.5), -1.0);
  // The same values through the plug-in's own: equal where finite, 0 where not.
  EXPECT_EQ(mine(2.5), 3.0);
  EXPECT_EQ(mine(-0.5), -1.0);
  EXPECT_EQ(mine(kNaN), 0.0);
}

// A ring of sensors around a 15 × 15 image, with positions across the whole column.
struct Ring {
  static constexpr int kSensors = 24;
  static constexpr int kSamples = 96;
  std::vector<double> sigMat, x, y, z, t;
  // Integer samples keep every sum exact, for tests that compare sums of sums.
  explicit Ring(bool integerSamples = false)
  {
    // Samples are appended sensor by sensor, so sample k of sensor j is at j * kSamples + k. The
    // integer variant stays within 0 to 12: j = 2, k = 5 gives 29 % 13 = 3.
    for (int j = 0; j < kSensors; ++j) {
      const double angle = 6.283185307179586 * j / kSensors;
      x.push_back(0.012 * std::cos(angle));
      y.push_back(0.012 * std::sin(angle));
      z.push_back(j % 3 == 0 ? 0.002 : 0.0);
      for (int k = 0; k < kSamples; ++k) {
        sigMat.push_back(integerSamples ? static_cast<double>((7 * j + 3 * k) % 13) : std::sin(0.3 * k + j) + 0.01 * k);
      }
    }
    // The time step 1 / 4e6 must match the 4e6 that Run passes to doRecon.
    for (int k = 0; k < kSamples; ++k) t.push_back(1e-6 + k / 4e6);
  }
  std::vector<double> Run(DoReconFn doRecon, int n, double mode, int cores, const double* center) const
  {
    // The image starts at zero because doRecon adds to what it finds there.
    std::vector<double> image(static_cast<std::size_t>(n) * n, 0.0);
    doRecon(image.data(), sigMat.data(), n, x.data(), y.data(), z.data(), 1500.0, mode, t.data(), 4e6, 0.01, kSamples,
            kSensors, cores, center);
    return image;
  }
};

TEST_F(BackprojectPlugin, DoReconGivesTheSameBitsForEveryThreadCount)
{
  const auto doRecon = Symbol<DoReconFn>("doRecon");
  ASSERT_NE(doRecon, nullptr);
  const Ring ring;
  const double center[2] = {0.001, -0.0005};
  for (double mode : {1.0, 2.0, 3.0}) {
    // The single-thread image is the baseline. The other counts include more threads than the
    // image has columns (64 against 15), as well as zero and a negative number, which must give
    // the same image.
    const std::vector<double> one = ring.Run(doRecon, 15, mode, 1, center);
    for (int cores : {2, 7, 8, 64, 0, -5}) {
      EXPECT_EQ(ring.Run(doRecon, 15, mode, cores, center), one) << "mode " << mode << ", numCores " << cores;
    }
  }
}

TEST_F(BackprojectPlugin, DoReconAccumulatesIntoTheImage)
{
  const auto doRecon = Symbol<DoReconFn>("doRecon");
  ASSERT_NE(doRecon, nullptr);
  const Ring ring(true);
  const double center[2] = {0.0, 0.0};
  const std::vector<double> once = ring.Run(doRecon, 9, 1.0, 3, center);
  // The second run starts from the first result, so each pixel must come out exactly doubled.
  std::vector<double> twice = once;
  doRecon(twice.data(), ring.sigMat.data(), 9, ring.x.data(), ring.y.data(), ring.z.data(), 1500.0, 1.0, ring.t.data(),
          4e6, 0.01, Ring::kSamples, Ring::kSensors, 3, center);
  // An image of one repeated value, such as all zeros, could pass the doubling check without
  // showing that samples were placed.
  ASSERT_NE(once, std::vector<double>(once.size(), once[0])) << "the image must vary";
  for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(twice[i], once[i] + once[i]) << "pixel " << i;
}

TEST_F(BackprojectPlugin, DoReconAtOnePixelSumsTheFirstSamples)
{
  const auto doRecon = Symbol<DoReconFn>("doRecon");
  ASSERT_NE(doRecon, nullptr);
  const Ring ring;
  const double center[2] = {0.0, 0.0};
  double first = 0.0;
  // The comparison is exact and double addition depends on order, so the samples are summed in
  // ascending sensor order.
  for (int j = 0; j < Ring::kSensors; ++j) first += ring.sigMat[static_cast<std::size_t>(j) * Ring::kSamples];
  EXPECT_EQ(ring.Run(doRecon, 1, 1.0, 4, center), std::vector<double>{first});
}

TEST_F(BackprojectPlugin, DoReconWithoutPixelsTouchesNothing)
{
  const auto doRecon = Symbol<DoReconFn>("doRecon");
  ASSERT_NE(doRecon, nullptr);
  const Ring ring;
  const double center[2] = {0.0, 0.0};
  double sentinel = 42.0;
  // With n = 0 the image has no element, so even a single write to its start would change the
  // sentinel.
  doRecon(&sentinel, ring.sigMat.data(), 0, ring.x.data(), ring.y.data(), ring.z.data(), 1500.0, 1.0,
          ring.t.data(), 4e6, 0.01, Ring::kSamples, Ring::kSensors, 4, center);
  EXPECT_EQ(sentinel, 42.0);
}

}  // namespace
