// Pseudo-inverse unmixing of 10 frames of 512 × 512 pixels at 4 wavelengths into 3 components,
// against what a user would otherwise write in NumPy (pinv followed by a batched product on the
// same layout), timed by bench_unmix.py in the same run.  Also times Eigen's own threaded
// product on the same blocks, the alternative to the hand-written pixel loop.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include <omp.h>

#include <Eigen/Dense>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PseudoInverse.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

constexpr int kWavelengths = 4;
constexpr int kComponents = 3;
constexpr int kSide = 512;
constexpr int kFrames = 10;
constexpr int64_t kPixels = int64_t(kSide) * kSide;
constexpr int kRepetitions = 15;

// Member order matters: mt takes its size from m, so m has to be declared first. The input holds
// 10 · 4 · 262144 doubles (80 MiB), the output 60 MiB.
struct Data {
    std::vector<double> m, mt, in, out;
    Data()
        : m(kWavelengths * kComponents),
          mt(m.size()),
          in(size_t(kFrames) * kWavelengths * kPixels),
          out(size_t(kFrames) * kComponents * kPixels) {
        // A fixed seed gives the same matrix and pixels in every run; the matrix is drawn first,
        // then the input from the same sequence.
        std::mt19937_64 engine(1);
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        for (double& v : m) v = draw(engine);
        for (double& v : in) v = draw(engine);
    }
};

// Built once, on the first call, which each benchmark makes before its timed loop. All of them
// write to the same output buffer.
Data& Shared() {
    static Data data;
    return data;
}

// A thread count of 0 keeps the current OpenMP setting. The setting outlives the call, so it is
// saved and put back; otherwise the one-thread run would slow the benchmarks after it and falsify
// the thread count main prints.
void RunLibrary(benchmark::State& state, int threads) {
    Data& d = Shared();
    const int saved = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    for (auto _ : state) {
        cUnmix_M_pinv(d.out.data(), d.mt.data(), d.in.data(), d.m.data(), kSide, kSide, 1, 1, kWavelengths, kFrames,
                      1, 1, kComponents);
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(saved);
    // Input read plus output written: (4 + 3) · 262144 · 10 · 8 = 146800640 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * int64_t(kWavelengths + kComponents) * kPixels * kFrames * 8);
}

void BM_UnmixLibrary(benchmark::State& state) { RunLibrary(state, 0); }
void BM_UnmixLibraryOneThread(benchmark::State& state) { RunLibrary(state, 1); }

// The same product through Eigen's general matrix product, which spreads over the OpenMP team.
void BM_UnmixEigenProduct(benchmark::State& state) {
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Data& d = Shared();
    for (auto _ : state) {
        const Eigen::Map<const RowMajor> m(d.m.data(), kWavelengths, kComponents);
        // Computed inside the timed loop, as the library call also starts from m each time. The
        // result must be 3 x 4 for the product below.
        const RowMajor p = PseudoInverse(m);
        for (int b = 0; b < kFrames; ++b) {
            const Eigen::Map<const RowMajor> block(d.in.data() + b * kWavelengths * kPixels, kWavelengths, kPixels);
            Eigen::Map<RowMajor> target(d.out.data() + b * kComponents * kPixels, kComponents, kPixels);
            // noalias lets Eigen write straight into the target instead of through a temporary;
            // this is valid because input and output are separate vectors.
            target.noalias() = p * block;
        }
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWavelengths + kComponents) * kPixels * kFrames * 8);
}

// Real time is used because the work is spread over a team, and the main thread's CPU time would
// leave out the other threads.
BENCHMARK(BM_UnmixLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_UnmixLibraryOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_UnmixEigenProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// The NumPy timing on the same sizes; its lines are "<name> <median ms>".
std::map<std::string, double> NumpyMedians() {
    // The script takes its arguments by position, so this order has to match what it reads.
    return benchsupport::PythonMedians("bench_unmix.py", std::to_string(kWavelengths) + " " +
                                                           std::to_string(kComponents) + " " +
                                                           std::to_string(kPixels) + " " + std::to_string(kFrames) +
                                                           " " + std::to_string(kRepetitions));
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::MedianReporter reporter;
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;

    const std::map<std::string, double> numpy = NumpyMedians();
    if (numpy.empty()) {
        std::printf("NumPy reference did not run\n");
        return 1;
    }
    // The library is held against the fastest NumPy variant, not an average one. An empty bestName
    // marks that none has been seen yet; on a tie the first name in map order stays.
    double best = 0.0;
    std::string bestName;
    for (const auto& [name, ms] : numpy) {
        if (bestName.empty() || ms < best) {
            best = ms;
            bestName = name;
        }
    }
    std::printf("\nUnmixing %d x %d pixels x %d frames, %d wavelengths -> %d components (medians of %d, %d threads)\n",
                kSide, kSide, kFrames, kWavelengths, kComponents, kRepetitions, omp_get_max_threads());
    for (const auto& [name, ms] : numpy) std::printf("  %-28s %9.2f ms\n", name.c_str(), ms);
    // Below 1 means faster than the best NumPy variant: 50 ms against 200 ms prints 0.250.
    for (const auto& [name, ms] : reporter.medians)
        std::printf("  %-28s %9.2f ms   %.3f x NumPy (%s)\n", name.c_str(), ms, ms / best, bestName.c_str());
    return 0;
}
