// Filter design and evaluation against SciPy, in one run: FilterResponseData for a Chebyshev I
// order-8 low-pass (256 points), and the back-projection set-up's band-limiting pair (order-8
// low-pass and order-4 high-pass, both designed and their squared magnitudes multiplied over 4096
// bins).  SciPy's medians come from bench/bench_filter.py, run after the benchmarks.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "IirDesign.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

// All frequencies here share one unit; at a rate of 40 the cut-offs 0.5 and 8 both lie below the
// half rate of 20.
constexpr double kFs = 40.0, kFLow = 0.5, kFHigh = 8.0;
constexpr int kBins = 4096;

void BM_FilterResponseData(benchmark::State& state) {
    // The buffers are allocated once, outside the timed loop, so the measurement covers the call
    // and not the allocation.
    std::vector<double> response(516), sections(1 + 6 * 5), poleZeros(1 + 8 * 5);
    for (auto _ : state) {
        FilterResponseData(response.data(), sections.data(), poleZeros.data(), 2, 1, 0, 8, kFs, kFHigh, 1.0, 0.0);
        benchmark::DoNotOptimize(response.data());
        benchmark::ClobberMemory();
    }
}

// What the set-up does with the two filters: design, then R_k *= |G_high(w_k)|^2 |G_low(w_k)|^2.
template <bool kParallel>
void BM_SetupFilters(benchmark::State& state) {
    std::vector<double> gain(kBins);
    const double pi = std::acos(-1.0);
    for (auto _ : state) {
        // Fresh cascades in each iteration make the design part of the measured time, as it is in
        // the set-up.
        IirCascade highCut, lowCut;
        DesignIir(2, true, 8, kFs, kFHigh, 0.9 * kFHigh, 0.0, highCut);
        DesignIir(2, false, 4, kFs, kFLow, 1.46 * kFLow, 0.0, lowCut);
#pragma omp parallel for schedule(static) if (kParallel)
        // Each k writes only gain[k], so the threads need no locking; with kParallel false the
        // same loop runs on one thread.
        for (int k = 0; k < kBins; ++k) {
            // w covers the full circle from 0 up to but excluding 2 pi: k = 2048 gives pi. The
            // leading double keeps the division by kBins out of integer arithmetic.
            const double w = 2.0 * pi * k / kBins;
            // std::norm is the squared magnitude, so the product needs no square root.
            gain[k] = std::norm(highCut.Response(w)) * std::norm(lowCut.Response(w));
        }
        benchmark::DoNotOptimize(gain.data());
        benchmark::ClobberMemory();
    }
}

void BM_DesignChebyshevI8(benchmark::State& state) {
    for (auto _ : state) {
        IirCascade cascade;
        DesignIir(2, true, 8, kFs, kFHigh, 1.0, 0.0, cascade);
        benchmark::DoNotOptimize(cascade.sections.data());
    }
}

// Prints one table row, or a note if either median is absent; find leaves the maps unchanged. For
// example, 0.05 ms of ours against 0.0002 s prints 50 us, 200 us and x4.0, so a ratio above 1
// means ours is faster.
void Compare(const std::map<std::string, double>& ours, const std::map<std::string, double>& scipy,
             const char* ourName, const char* scipyName, const char* label) {
    const auto a = ours.find(ourName);
    const auto b = scipy.find(scipyName);
    if (a == ours.end() || b == scipy.end()) {
        std::printf("  %-44s (missing measurement)\n", label);
        return;
    }
    // ours in ms (the reporter), SciPy's script in seconds
    std::printf("  %-44s %10.2f us  SciPy %10.2f us  SciPy/ours x%.1f\n", label, a->second * 1e3, b->second * 1e6,
                b->second * 1e3 / a->second);
}

}  // namespace

BENCHMARK(BM_FilterResponseData)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
// Name replaces the template's own name, since main looks the medians up by these strings. Wall
// time is needed because the work is spread over threads.
BENCHMARK(BM_SetupFilters<true>)->Name("BM_SetupFilters")->Unit(benchmark::kMicrosecond)->UseRealTime()
    ->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_SetupFilters<false>)->Name("BM_SetupFiltersSerial")->Unit(benchmark::kMicrosecond)->UseRealTime()
    ->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_DesignChebyshevI8)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchsupport::MedianReporter reporter;
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    const std::map<std::string, double> scipy = benchsupport::PythonMedians("bench_filter.py", "");
    std::printf("\nMedians against SciPy (cheby1 + sosfreqz, timed by bench/bench_filter.py in this run):\n");
    Compare(reporter.medians, scipy, "BM_FilterResponseData", "response_data", "FilterResponseData, Chebyshev I order 8");
    Compare(reporter.medians, scipy, "BM_SetupFilters", "setup_filters", "set-up pair over 4096 bins (OpenMP)");
    // Both set-up rows share one SciPy median, so they differ only in our own time.
    Compare(reporter.medians, scipy, "BM_SetupFiltersSerial", "setup_filters", "set-up pair over 4096 bins (one thread)");
    return 0;
}
