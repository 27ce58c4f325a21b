// The model-based reconstruction at the demo's size (256 mirror-paired sensors, N = 200,
// LT about 280): the eight-vector device product in both directions against SciPy's CSR product
// with eight columns and with eight single vectors, its bytes per second against this machine's
// memory bandwidth (a memcpy and an OpenMP triad measured here), the eight-frame LSQR against
// scipy.sparse.linalg.lsqr frame by frame (same matrix, right-hand sides, tolerance and limit)
// and against eight sequential one-frame solves of its own, and PrepareMBR building the model
// against loading it; damped LSQR against LSQR at the same iterations, the non-negative
// solver's cost per iteration, and the two through ReconMBRWithOptions.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "CLDIMBR8.h"
#include "DampedEightFrameLSQR.h"
#include "EightVectorOperator.h"
#include "MbrScenario.h"
#include "MyGpu.h"
#include "ProjectedGradient8.h"
#include "TestAccess.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

constexpr int kRepetitions = 15;
constexpr int K = 8;

// What the benchmarks use of the prepared driver: its own state, reached through the tests'
// accessor, under the driver's names.
struct DriverView {
    explicit DriverView(CLDIMBR8& d)
        : driver(d),
          pixels(TestAccess::Pixels(d)),
          M(TestAccess::SignalLength(d)),
          LT(TestAccess::TimeSamples(d)),
          LAS(TestAccess::Projections(d)),
          N(d.N),
          B(TestAccess::RightHandSides(d)),
          forms(TestAccess::Forms(d)),
          product(TestAccess::Product(d)) {}
    template <class... Args>
    int SolveLSQR(Args&&... args) {
        return TestAccess::SolveLSQR(driver, std::forward<Args>(args)...);
    }
    float ModelNorm() { return driver.ModelNorm(); }

    CLDIMBR8& driver;
    const int64_t pixels, M;
    const int32_t LT, LAS, N;
    const std::vector<float>& B;
    const MySPARSEFORM2& forms;
    CLVSPMV8& product;
};

struct Prepared {
    MbrScenario scenario = MakeMbrScenario(256, 200);
    std::vector<float> X, Y, images;
    std::string folder;
    Prepared() {
        benchsupport::QuietStdout quiet;
        if (InitCL(nullptr, nullptr, nullptr) != 0 || PrepareMBR(&scenario.setup, nullptr) != 0) std::abort();
        DriverView mbr(*KorvexGpu->mbr);
        std::mt19937_64 engine(3);
        std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
        X.resize(size_t(K) * mbr.pixels);
        Y.resize(size_t(K) * mbr.M);
        for (float& v : X) v = draw(engine);
        for (float& v : Y) v = draw(engine);
        images.resize(size_t(K) * mbr.pixels);
        // The right-hand sides of the scenario's eight frames.
        if (ReconMBR(images.data(), scenario.raw.data(), &scenario.params) != 0) std::abort();
    }
    DriverView mbr() { return DriverView(*KorvexGpu->mbr); }
};

Prepared& Shared() {
    static Prepared prepared;
    return prepared;
}

// Bytes the product must move at least: one form, the input set once, the output set read and
// written once.
double ProductBytes(const SparseForm4& form, int64_t in, int64_t out) {
    return double(form.ValueBytes() + form.IdxBytes() + form.PtrBytes()) + 32.0 * in + 64.0 * out;
}

void BM_Product(benchmark::State& state, bool transposed) {
    DriverView mbr = Shared().mbr();
    std::vector<float>& in = transposed ? Shared().Y : Shared().X;
    std::vector<float> out(size_t(K) * (transposed ? mbr.pixels : mbr.M), 0.0f);
    const float alpha[K] = {};
    const int32_t mask[K] = {1, 1, 1, 1, 1, 1, 1, 1};  // no normalisation: the product alone
    float norms[K];
    const int64_t inLength = transposed ? mbr.M : mbr.pixels;
    for (auto _ : state) {
        if (mbr.product.SpMV(in.data(), inLength, out.data(), alpha, norms, mask) != 0) state.SkipWithError("SpMV");
        benchmark::DoNotOptimize(out.data());
    }
    const SparseForm4& form = transposed ? mbr.forms.CCS4 : mbr.forms.CRS4;
    state.counters["GB/s"] = benchmark::Counter(ProductBytes(form, inLength, int64_t(out.size() / K)) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
void BM_ProductA(benchmark::State& state) { BM_Product(state, false); }
void BM_ProductAt(benchmark::State& state) { BM_Product(state, true); }

void BM_LSQR8Frames(benchmark::State& state) {
    DriverView mbr = Shared().mbr();
    std::vector<float> image(size_t(K) * mbr.pixels);
    int32_t flag[K], iter[K];
    float relres[K];
    benchsupport::QuietStdout quiet;
    for (auto _ : state)
        if (mbr.SolveLSQR(image.data(), flag, relres, iter, mbr.B, 1e-6f, Shared().scenario.params.maxit) != 0)
            state.SkipWithError("LSQR");
}

// The same eight frames solved one after another, each alone in the eight lanes.
void BM_LSQRSequential(benchmark::State& state) {
    DriverView mbr = Shared().mbr();
    std::vector<float> image(size_t(K) * mbr.pixels), alone(mbr.B.size());
    int32_t flag[K], iter[K];
    float relres[K];
    benchsupport::QuietStdout quiet;
    for (auto _ : state)
        for (int f = 0; f < K; ++f) {
            std::fill(alone.begin(), alone.end(), 0.0f);
            for (size_t j = size_t(f); j < alone.size(); j += K) alone[j] = mbr.B[j];
            if (mbr.SolveLSQR(image.data(), flag, relres, iter, alone, 1e-6f, Shared().scenario.params.maxit) != 0)
                state.SkipWithError("LSQR");
        }
}

void BM_ReconMBR8Frames(benchmark::State& state) {
    Prepared& p = Shared();
    benchsupport::QuietStdout quiet;
    for (auto _ : state)
        if (ReconMBR(p.images.data(), p.scenario.raw.data(), &p.scenario.params) != 0) state.SkipWithError("ReconMBR");
}

// Twenty iterations of each solver on the scenario's eight frames (the iteration count fixed:
// tolerances at their floor), for the cost of damping against LSQR as ReconMBR's: the damped
// solve is the undamped recurrences plus one rotation per frame and iteration and one product
// for the norms of the returned x.
constexpr int32_t kSolverIterations = 20;

void BM_LSQR20Iterations(benchmark::State& state) {
    DriverView mbr = Shared().mbr();
    std::vector<float> image(size_t(K) * mbr.pixels);
    int32_t flag[K], iter[K];
    float relres[K];
    benchsupport::QuietStdout quiet;
    for (auto _ : state)
        if (mbr.SolveLSQR(image.data(), flag, relres, iter, mbr.B, FLT_EPSILON, kSolverIterations) != 0)
            state.SkipWithError("LSQR");
}

DampedEightFrameLSQR::Frames DefaultDampings(DriverView& mbr) {
    DampedEightFrameLSQR::Frames damping;
    damping.fill(KORVEX_MBR_DEFAULT_DAMPING * mbr.ModelNorm());
    return damping;
}

void BM_DampedLSQR20Iterations(benchmark::State& state) {
    DriverView mbr = Shared().mbr();
    std::vector<float> image(size_t(K) * mbr.pixels);
    DeviceModel8 model(mbr.product);
    const DampedEightFrameLSQR::Frames damping = DefaultDampings(mbr);
    DampedEightFrameLSQR solver;
    EightFrameOutcome outcome;
    benchsupport::QuietStdout quiet;
    for (auto _ : state)
        if (solver.Solve(model, image.data(), mbr.B, damping, FLT_EPSILON, kSolverIterations, outcome) != 0)
            state.SkipWithError("damped LSQR");
}

// The projected gradient's iterations from the damped solution (its start is not timed).
void BM_NonNegativeIterations(benchmark::State& state) {
    DriverView mbr = Shared().mbr();
    std::vector<float> image(size_t(K) * mbr.pixels);
    DeviceModel8 model(mbr.product);
    const DampedEightFrameLSQR::Frames damping = DefaultDampings(mbr);
    DampedEightFrameLSQR start;
    EightFrameOutcome outcome;
    ProjectedGradient8::Frames lipschitz;
    const float norm = 1.05f * mbr.ModelNorm();
    for (int k = 0; k < K; ++k) lipschitz[k] = norm * norm + damping[k] * damping[k];
    ProjectedGradient8 solver;
    benchsupport::QuietStdout quiet;
    if (start.Solve(model, image.data(), mbr.B, damping, 1e-6f, 10, outcome) != 0) state.SkipWithError("start");
    for (auto _ : state)
        if (solver.Solve(model, image.data(), mbr.B, start.x, damping, lipschitz, FLT_EPSILON, kSolverIterations,
                         outcome) != 0)
            state.SkipWithError("non-negative");
    state.counters["ms/iteration"] = benchmark::Counter(1e3 / kSolverIterations, benchmark::Counter::kIsIterationInvariantRate |
                                                                                     benchmark::Counter::kInvert);
}

// The whole call, eight frames from raw recordings: damped LSQR with the default damping and 20
// iterations, and the non-negative solution of 10 + 10 iterations, both on frames in the model's
// band (the norm estimate is taken once, before the timing).
MBRSolveOptions BenchOptions(int32_t solver) {
    MBRSolveOptions o = {};
    o.size = sizeof(MBRSolveOptions);
    o.solver = solver;
    o.frame_band = 2;
    o.maxit = solver == 2 ? 10 : 20;
    o.nn_maxit = 10;
    for (float& lambda : o.damping) lambda = -1.0f;
    return o;
}

void BM_ReconMBRWithOptions(benchmark::State& state, int32_t solver) {
    Prepared& p = Shared();
    benchsupport::QuietStdout quiet;
    p.mbr().ModelNorm();
    for (auto _ : state) {
        MBRSolveOptions o = BenchOptions(solver);
        if (ReconMBRWithOptions(p.images.data(), p.scenario.raw.data(), &p.scenario.params, &o) != 0)
            state.SkipWithError("ReconMBRWithOptions");
    }
    state.counters["frames/s"] = benchmark::Counter(8, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_ReconMBRDamped8Frames(benchmark::State& state) { BM_ReconMBRWithOptions(state, 1); }
void BM_ReconMBRNonNegative8Frames(benchmark::State& state) { BM_ReconMBRWithOptions(state, 2); }

BENCHMARK(BM_ProductA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_ProductAt)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_LSQR8Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_LSQRSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->Iterations(1);
BENCHMARK(BM_ReconMBR8Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_LSQR20Iterations)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_DampedLSQR20Iterations)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_NonNegativeIterations)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_ReconMBRDamped8Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_ReconMBRNonNegative8Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);

// Memory bandwidth of this machine: a 512 MiB memcpy on one thread and a triad over all threads.
std::pair<double, double> MemoryBandwidth() {
    const size_t n = size_t(64) << 20;  // doubles: 512 MiB
    std::vector<double> a(n, 1.0), b(n, 2.0), c(n, 3.0);
    double copy = 0, triad = 0;
    for (int r = 0; r < 5; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(a.data(), b.data(), n * sizeof(double));
        copy = std::max(copy, 2.0 * n * 8 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
        for (size_t i = 0; i < n; ++i) a[i] = b[i] + 3.0 * c[i];
        triad = std::max(triad, 3.0 * n * 8 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return {copy / 1e9, triad / 1e9};
}

template <class T>
void Write(const std::string& path, const T* data, size_t count) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(count * sizeof(T)));
}

// The whole matrix A (M x N²) in CSR from CRS4's rows and their mirror images, for SciPy.
void WriteWholeMatrix(const std::string& folder, DriverView& mbr) {
    const SparseForm4& crs = mbr.forms.CRS4;
    const int N = mbr.N, LAS = mbr.LAS, LT = mbr.LT;
    const int64_t M = int64_t(LAS) * LT;
    std::vector<int64_t> indptr(size_t(M) + 1, 0);
    std::vector<std::vector<std::pair<int32_t, float>>> rows(static_cast<size_t>(M));
    for (uint32_t r = 0; r < crs.NumOuter; ++r) {
        const int p = int(r) / LT, t = int(r) % LT;
        const int64_t mirrored = int64_t(LAS - 1 - p) * LT + t;
        for (uint32_t b = crs.ptr[2 * r]; b < crs.ptr[2 * r + 1]; ++b)
            for (int j = 0; j < 4; ++j) {
                const float v = crs.values[4 * b + j];
                const int q = int(crs.idx[b]) + j;
                if (v == 0.0f || q >= N * N) continue;
                rows[r].push_back({q, v});
                rows[size_t(mirrored)].push_back({q % N + N * (N - 1 - q / N), v});
            }
    }
    std::vector<int32_t> indices;
    std::vector<float> data;
    for (int64_t r = 0; r < M; ++r) {
        std::sort(rows[size_t(r)].begin(), rows[size_t(r)].end());
        for (const auto& [q, v] : rows[size_t(r)]) {
            indices.push_back(q);
            data.push_back(v);
        }
        indptr[size_t(r) + 1] = int64_t(indices.size());
    }
    Write(folder + "/indptr.i64", indptr.data(), indptr.size());
    Write(folder + "/indices.i32", indices.data(), indices.size());
    Write(folder + "/data.f32", data.data(), data.size());
}

std::map<std::string, double> SciPyMedians(Prepared& p) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "korvex_bench_mbr_XXXXXX").string();
    const std::string folder = mkdtemp(pattern.data());
    DriverView mbr = p.mbr();
    WriteWholeMatrix(folder, mbr);
    const int64_t M = int64_t(mbr.LAS) * mbr.LT;
    // Row-major (index x 8) is the interleaved layout; the padded signal rows are dropped.
    Write(folder + "/X.f32", p.X.data(), p.X.size());
    Write(folder + "/Y.f32", p.Y.data(), size_t(K * M));
    Write(folder + "/B.f32", mbr.B.data(), size_t(K * M));
    auto medians = benchsupport::PythonMedians(
        "bench_mbr.py", folder + " " + std::to_string(M) + " " + std::to_string(mbr.pixels) + " " +
                            std::to_string(p.scenario.params.maxit) + " " + std::to_string(kRepetitions));
    fs::remove_all(folder);
    return medians;
}

// PrepareMBR building the model and saving it, then loading it: one run each.
std::pair<double, double> BuildAndLoad(Prepared& p) {
    namespace fs = std::filesystem;
    const std::string file = (fs::temp_directory_path() / "korvex_bench_mbr_model.chs4").string();
    fs::remove(file);
    benchsupport::QuietStdout quiet;
    auto start = std::chrono::steady_clock::now();
    PrepareMBR(&p.scenario.setup, file.c_str());
    const double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    PrepareMBR(&p.scenario.setup, file.c_str());
    const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(file);
    return {build, load};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepared& p = Shared();
    DriverView mbr = p.mbr();
    std::printf("Model N = %d, LAS = %d, LT = %d: CRS4 %u blocks, CCS4 %u blocks\n", mbr.N, mbr.LAS, mbr.LT,
                mbr.forms.CRS4.NumBlocks, mbr.forms.CCS4.NumBlocks);
    benchsupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::map<std::string, double> scipy = SciPyMedians(p);
    const auto [copyGBs, triadGBs] = MemoryBandwidth();
    const auto [build, load] = BuildAndLoad(p);
    auto get = [](const std::map<std::string, double>& m, const std::string& name) {
        auto it = m.find(name);
        return it == m.end() ? 0.0 : it->second;
    };
    std::printf("\nModel-based reconstruction, medians, %d threads\n", omp_get_max_threads());
    for (const auto& [name, ms] : scipy) std::printf("  %-28s %9.2f ms\n", name.c_str(), ms);
    for (const auto& [name, ms] : reporter.medians) std::printf("  %-28s %9.2f ms\n", name.c_str(), ms);
    const double a = get(reporter.medians, "BM_ProductA"), at = get(reporter.medians, "BM_ProductAt");
    std::printf("  A X (8 vectors):  %.2f ms, %.2f x faster than SciPy's 8-column product, %.2f x than 8 single\n", a,
                get(scipy, "scipy_A_times_8_vectors") / a, get(scipy, "scipy_A_times_1_vector_x8") / a);
    std::printf("  A' Y (8 vectors): %.2f ms, %.2f x faster than SciPy's 8-column product, %.2f x than 8 single\n", at,
                get(scipy, "scipy_At_times_8_vectors") / at, get(scipy, "scipy_At_times_1_vector_x8") / at);
    std::printf("  bytes moved: A X %.2f GB/s, A' Y %.2f GB/s; memory bandwidth: memcpy %.1f GB/s, triad %.1f GB/s\n",
                ProductBytes(mbr.forms.CRS4, mbr.pixels, mbr.M) / a / 1e6,
                ProductBytes(mbr.forms.CCS4, mbr.M, mbr.pixels) / at / 1e6, copyGBs, triadGBs);
    const double lsqr = get(reporter.medians, "BM_LSQR8Frames");
    std::printf("  LSQR, 8 frames, %d iterations: %.1f ms; SciPy lsqr frame by frame %.1f ms (%.1f x); "
                "8 sequential solves of our own %.1f ms (%.1f x)\n",
                p.scenario.params.maxit, lsqr, get(scipy, "scipy_lsqr_8_frames"),
                get(scipy, "scipy_lsqr_8_frames") / lsqr, get(reporter.medians, "BM_LSQRSequential"),
                get(reporter.medians, "BM_LSQRSequential") / lsqr);
    std::printf("  PrepareMBR: build and save %.2f s, load %.2f s\n", build, load);
    CleanUpCL();
    return 0;
}
