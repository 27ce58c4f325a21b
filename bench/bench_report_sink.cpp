// What a report sink costs: the raw-to-image pipeline (DeconvInterpRecon2D) on the demo recording
// at n = 200, with no sink and with a sink set, repetitions interleaved; and one report line
// written to standard output (here /dev/null) against one handed to a sink.  A successful call
// reports nothing, so the pipeline's difference is the price of the sink being set at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchSupport.h"
#include "ClStatus.h"
#include "BenchScenario.h"
#include "DemoScenario.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using benchsupport::ContextReady;

DemoScenario& Scenario() { return benchsupport::PreparedDemoScenario(); }

size_t sunkBytes = 0;
void CountingSink(const char* line, void*) {
    for (const char* c = line; *c != '\0'; ++c) ++sunkBytes;
}

// Arguments: image side; 1 with a sink set.
void BM_PipelineWithSink(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    DemoScenario& s = Scenario();
    const ReconParams p = s.Params(static_cast<int32_t>(state.range(0)));
    std::vector<float> image(static_cast<size_t>(p.n) * p.n);
    SetReportSink(state.range(1) != 0 ? CountingSink : nullptr, nullptr);
    DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p);
    for (auto _ : state)
        if (DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p) != 0)
            state.SkipWithError("DeconvInterpRecon2D failed");
    SetReportSink(nullptr, nullptr);
}

// Argument: 1 with a sink set.  One refusal-length line per iteration.
void BM_ReportLine(benchmark::State& state) {
    benchsupport::QuietStdout quiet;
    SetReportSink(state.range(0) != 0 ? CountingSink : nullptr, nullptr);
    for (auto _ : state) PrintFormat("Error: DoRecon2D: the image side must be at least 1 (got %d)\n", -1);
    SetReportSink(nullptr, nullptr);
}

constexpr int kRepetitions = 15;

BENCHMARK(BM_PipelineWithSink)
    ->ArgsProduct({{200}, {0, 1}})
    ->ArgNames({"n", "sink"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->Apply(benchsupport::WithQuartiles);
BENCHMARK(BM_ReportLine)
    ->ArgNames({"sink"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->Apply(benchsupport::WithQuartiles);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::InterleaveRepetitions(argc, argv);
    benchsupport::MedianReporter reporter;
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    auto ratio = [&](const std::string& with, const std::string& without, const char* what) {
        if (!reporter.medians.count(with) || !reporter.medians.count(without)) return;
        const double r = reporter.medians[with] / reporter.medians[without];
        std::printf("  %-22s with a sink %-30s without %-30s ratio %.4f (%+.2f %%)\n", what,
                    reporter.Spread(with).c_str(), reporter.Spread(without).c_str(), r, 100.0 * (r - 1.0));
    };
    std::printf("\nMedians [quartiles] of %d interleaved repetitions:\n", kRepetitions);
    ratio("BM_PipelineWithSink/n:200/sink:1", "BM_PipelineWithSink/n:200/sink:0", "pipeline n = 200");
    ratio("BM_ReportLine/sink:1", "BM_ReportLine/sink:0", "one report line");
    CleanUpCL();
    return 0;
}
