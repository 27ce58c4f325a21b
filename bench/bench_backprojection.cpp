// bench_backprojection.cpp — delay-and-sum back-projection throughput on one ring scene: 256
// sensors on a 40 mm radius ring, 2030 samples at 40 MHz, c = 1500 m/s, a 40 mm wide image of
// 200 × 200 and 400 × 400 pixels.  One benchmark function per implementation, with the image side
// and the thread count as arguments (every processor, and one thread for the per-core rate
// without the other cores' load):
//   BM_BackprojectPlugin      the backproject plug-in's doRecon (double), compiled in as built
//   BM_BackprojectFloatLoop   a float32 OpenMP loop of the same geometry, the bound a user could
//                             write by hand
//   BM_DoRecon2DDevice        the library's DoRecon2D on the OpenCL device (which uses all cores)
// Figures: G pixel·sensor pairs per second (n²·N / time) in total and per core; a closing table
// gives each implementation's median against the plug-in's.
#include "doRecon.h"

#include "BenchSupport.h"
#include "korvexctcl.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct RingScene {
  static constexpr int kSensors = 256;
  static constexpr int kSamples = 2030;
  static constexpr double kFs = 40e6;
  static constexpr double kC = 1500.0;
  static constexpr double kRadius = 0.04;
  static constexpr double kWidth = 0.04;

  std::vector<double> sigMat, x, y, z, t;
  std::vector<float> sigMatF, xF, yF;

  RingScene()
  {
    const double pi = std::acos(-1.0);
    for (int j = 0; j < kSensors; ++j) {
      const double angle = 2.0 * pi * j / kSensors;
      x.push_back(kRadius * std::cos(angle));
      y.push_back(kRadius * std::sin(angle));
      z.push_back(0.0);
    }
    for (int k = 0; k < kSamples; ++k) t.push_back(k / kFs);
    // Bipolar pulses of differing delay per sensor: the content does not change the work, but a
    // real-looking column keeps the sums from being trivially constant.
    sigMat.resize(static_cast<std::size_t>(kSensors) * kSamples);
    for (int j = 0; j < kSensors; ++j) {
      for (int k = 0; k < kSamples; ++k) {
        const double u = (k - 700.0 - 3.0 * (j % 17)) / 12.0;
        sigMat[static_cast<std::size_t>(j) * kSamples + k] = -u * std::exp(-0.5 * u * u);
      }
    }
    sigMatF.assign(sigMat.begin(), sigMat.end());
    xF.assign(x.begin(), x.end());
    yF.assign(y.begin(), y.end());
  }

  static const RingScene& Get()
  {
    static const RingScene scene;
    return scene;
  }
};

int AllProcessors() { return omp_get_num_procs(); }

// Image sides 200 and 400, each on every processor and on one thread.
void Sizes(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"n", "threads"});
  for (int n : {200, 400}) {
    b->Args({n, AllProcessors()});
    b->Args({n, 1});
  }
}

// The device always runs on all of its compute units.
void DeviceSizes(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"n", "threads"});
  for (int n : {200, 400}) b->Args({n, AllProcessors()});
}

void SetPairCounters(benchmark::State& state, int n, int threads)
{
  const double pairs = static_cast<double>(n) * n * RingScene::kSensors;
  state.counters["Gpairs/s"] = benchmark::Counter(pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Gpairs/s/core"] =
      benchmark::Counter(pairs * 1e-9 / threads, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
}

// The plug-in's computation exactly as the plug-in runs it: a fresh zero image per call (the
// plug-in creates a zero-filled one), mode 1, all processors.
void BM_BackprojectPlugin(benchmark::State& state)
{
  const RingScene& scene = RingScene::Get();
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const double center[2] = {0.0, 0.0};
  std::vector<double> recon(static_cast<std::size_t>(n) * n);
  for (auto _ : state) {
    std::fill(recon.begin(), recon.end(), 0.0);
    doRecon(recon.data(), scene.sigMat.data(), n, scene.x.data(), scene.y.data(), scene.z.data(), RingScene::kC, 1.0,
            scene.t.data(), RingScene::kFs, RingScene::kWidth, RingScene::kSamples, RingScene::kSensors, threads,
            center);
    benchmark::DoNotOptimize(recon.data());
    benchmark::ClobberMemory();
  }
  SetPairCounters(state, n, threads);
}

// --- The float loop ------------------------------------------------------------------------
// Pixels go in tiles of kTileRows consecutive rows of one column: the column's x is shared, so
// each sensor costs one dx² per tile, and the sensor loop runs outside the tile so that the
// sensor's coordinates and the tile's accumulators stay in registers while its samples are
// gathered from one signal column.  Same grid, offset, rounding and clamping as the plug-in (the
// position raised to 0.5 and lowered to M, then rounded by truncating position + 0.5); the
// ring's positions are all finite, so no test for infinities.
constexpr int kTileRows = 16;

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void FloatTile(float* acc, const float* sig, const float* xs, const float* ys, int sensors, int samples, float px,
               const float* py, float kfs, float off, float lowest, float highest)
{
  float sum[kTileRows] = {};
  for (int j = 0; j < sensors; ++j) {
    const float dx = xs[j] - px;
    const float dx2 = dx * dx;
    const float yj = ys[j];
    const float* column = sig + static_cast<std::size_t>(j) * samples;
    for (int p = 0; p < kTileRows; ++p) {
      const float dy = yj - py[p];
      const float s = std::sqrt(dx2 + dy * dy) * kfs - off;
      const int k = static_cast<int>(std::min(std::max(s, lowest), highest) + 0.5f) - 1;
      sum[p] += column[k];
    }
  }
  for (int p = 0; p < kTileRows; ++p) acc[p] = sum[p];
}

void FloatBackprojection(float* recon, const RingScene& scene, int n, int threads)
{
  const float pitch = static_cast<float>(RingScene::kWidth / (n - 1));
  const float half = static_cast<float>(n / 2) + 1.5f;
  const float kfs = static_cast<float>(RingScene::kFs / RingScene::kC);
  const float off = static_cast<float>(RingScene::kFs * scene.t[0] + 1.0);
  // Clamp bounds as variables: the compiler turns them into vector min/max instructions.
  const float lowest = 0.5f;
  const float highest = static_cast<float>(RingScene::kSamples);
  const int tilesPerColumn = (n + kTileRows - 1) / kTileRows;
  const int tiles = tilesPerColumn * n;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int tile = 0; tile < tiles; ++tile) {
    const int col = tile / tilesPerColumn;
    const int row0 = (tile % tilesPerColumn) * kTileRows;
    float py[kTileRows];
    float acc[kTileRows];
    for (int p = 0; p < kTileRows; ++p) py[p] = (half - static_cast<float>(std::min(row0 + p, n - 1))) * pitch;
    FloatTile(acc, scene.sigMatF.data(), scene.xF.data(), scene.yF.data(), RingScene::kSensors, RingScene::kSamples,
              (static_cast<float>(col) - half) * pitch, py, kfs, off, lowest, highest);
    const int rows = std::min(kTileRows, n - row0);
    for (int p = 0; p < rows; ++p) recon[static_cast<std::size_t>(col) * n + row0 + p] = acc[p];
  }
}

void BM_BackprojectFloatLoop(benchmark::State& state)
{
  const RingScene& scene = RingScene::Get();
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::vector<float> recon(static_cast<std::size_t>(n) * n);
  for (auto _ : state) {
    FloatBackprojection(recon.data(), scene, n, threads);
    benchmark::DoNotOptimize(recon.data());
    benchmark::ClobberMemory();
  }
  SetPairCounters(state, n, threads);
}

// --- The device ------------------------------------------------------------------------------
// DoRecon2D on the OpenCL device, the same geometry in the library's terms: dx = width / (n - 1),
// m_to_px = fs / c, initial_distance = fs t[0] + 1; steady state (buffers built by a first call).
void BM_DoRecon2DDevice(benchmark::State& state)
{
  static const bool ready = [] {
    setenv("KORVEXFILES1", KORVEX_BENCH_KERNEL_DIR, 0);
    benchsupport::QuietStdout quiet;
    return InitCL(nullptr, nullptr, nullptr) == 0;
  }();
  if (!ready) return state.SkipWithError("no device context");
  const RingScene& scene = RingScene::Get();
  const int n = static_cast<int>(state.range(0));
  std::vector<float> sensor(scene.xF);
  sensor.insert(sensor.end(), scene.yF.begin(), scene.yF.end());
  const float dx = static_cast<float>(RingScene::kWidth / (n - 1));
  const float mToPx = static_cast<float>(RingScene::kFs / RingScene::kC);
  const float initial = static_cast<float>(RingScene::kFs * scene.t[0] + 1.0);
  std::vector<float> recon(static_cast<std::size_t>(n) * n);
  auto call = [&] {
    return DoRecon2D(recon.data(), scene.sigMatF.data(), sensor.data(), n, dx, mToPx, initial, RingScene::kSamples,
                     RingScene::kSensors);
  };
  if (call() != 0) return state.SkipWithError("DoRecon2D failed");
  for (auto _ : state) {
    if (call() != 0) state.SkipWithError("DoRecon2D failed");
    benchmark::DoNotOptimize(recon.data());
  }
  SetPairCounters(state, n, static_cast<int>(state.range(1)));
}

// --- Summary -------------------------------------------------------------------------------
// One line per implementation and size: its median, its rate, and the plug-in's median divided
// by it (above 1: faster than the plug-in), and the device against the float loop.
void Summarise(const std::map<std::string, double>& medians)
{
  std::printf("\nMedians (plug-in time / implementation time):\n");
  for (int n : {200, 400}) {
    for (int threads : {AllProcessors(), 1}) {
      const std::string size = "n:" + std::to_string(n) + "/threads:" + std::to_string(threads);
      const auto plugin = medians.find("BM_BackprojectPlugin/" + size);
      for (const char* name : {"BM_BackprojectPlugin", "BM_BackprojectFloatLoop", "BM_DoRecon2DDevice"}) {
        const auto m = medians.find(std::string(name) + "/" + size);
        if (m == medians.end()) continue;
        const double rate = static_cast<double>(n) * n * RingScene::kSensors / (m->second * 1e-3) * 1e-9;
        std::printf("  %-18s %-26s %10.3f ms  %7.3f Gpairs/s  %6.3f per core  x%.2f\n", size.c_str(), name,
                    m->second, rate, rate / threads, plugin != medians.end() ? plugin->second / m->second : 0.0);
      }
    }
    const std::string all = "n:" + std::to_string(n) + "/threads:" + std::to_string(AllProcessors());
    const auto device = medians.find("BM_DoRecon2DDevice/" + all);
    const auto loop = medians.find("BM_BackprojectFloatLoop/" + all);
    if (device != medians.end() && loop != medians.end())
      std::printf("  n = %d: device / float loop on all cores = %.2f\n", n, device->second / loop->second);
  }
}

}  // namespace

BENCHMARK(BM_BackprojectPlugin)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BackprojectFloatLoop)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DoRecon2DDevice)->Apply(DeviceSizes)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);

// The float loop must compute the plug-in's image (up to float rounding, and to the few positions
// that round to a neighbouring sample in float), or its speed means nothing.
void CompareFloatLoopWithPlugin()
{
  const RingScene& scene = RingScene::Get();
  const int n = 200;
  const double center[2] = {0.0, 0.0};
  std::vector<double> plugin(static_cast<std::size_t>(n) * n, 0.0);
  doRecon(plugin.data(), scene.sigMat.data(), n, scene.x.data(), scene.y.data(), scene.z.data(), RingScene::kC, 1.0,
          scene.t.data(), RingScene::kFs, RingScene::kWidth, RingScene::kSamples, RingScene::kSensors,
          AllProcessors(), center);
  std::vector<float> loop(plugin.size());
  FloatBackprojection(loop.data(), scene, n, AllProcessors());
  double worst = 0.0;
  double peak = 0.0;
  for (std::size_t i = 0; i < plugin.size(); ++i) {
    worst = std::max(worst, std::fabs(plugin[i] - loop[i]));
    peak = std::max(peak, std::fabs(plugin[i]));
  }
  std::printf("float loop against the plug-in at n = %d: largest difference %.3g of a peak of %.3g\n", n, worst,
              peak);
}

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CompareFloatLoopWithPlugin();
  benchsupport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Summarise(reporter.medians);
  CleanUpCL();
  benchmark::Shutdown();
  return 0;
}
