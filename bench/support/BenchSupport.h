// Shared pieces of the benchmarks: a reporter that keeps each benchmark's median, and the
// Python reference timings run in the same process run (lines of "<name> <median ms>").
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace benchsupport {

// Console output as usual; medians[name] holds each benchmark's median real time in ms, under
// its full name (with its arguments, e.g. "BM_Recon/200"), and quartile1/quartile3 the first
// and third quartiles of the repetitions where the benchmark computes them (WithQuartiles).
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    std::map<std::string, double> medians;
    std::map<std::string, double> quartile1, quartile3;

    // "median ms [q1 .. q3]" of one benchmark, or "-" when it did not run.
    std::string Spread(const std::string& name) const;
};

// The benchmarks the command line selects, run through `reporter` between the benchmark
// library's Initialize and Shutdown; false, before any runs, when an argument is not the
// library's (which then names it).
bool RunBenchmarks(int argc, char** argv, MedianReporter& reporter);

// Adds the statistics "q1" and "q3" (quartiles of the repetitions' times) to a benchmark.
void WithQuartiles(benchmark::internal::Benchmark* b);

// Repetitions of all benchmarks taken in random interleaved order (as if the flag
// --benchmark_enable_random_interleaving were given), so that a drift of the machine's load
// spreads over every benchmark alike; call before benchmark::Initialize.
void InterleaveRepetitions(int& argc, char**& argv);

// Runs bench/<script> with the oracles' Python interpreter and the arguments; the medians it prints.
std::map<std::string, double> PythonMedians(const std::string& script, const std::string& arguments);

// Silences the library's standard output while f runs (the reports of a run that fails are
// still counted by the benchmark's error).
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();

private:
    int saved_ = -1;
};

}  // namespace benchsupport
