// Shared pieces of the benchmarks: a reporter that keeps each benchmark's median, and the
// Python reference timings run in the same process run (lines of "<name> <median ms>").
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace benchsupport {

// Console output as usual; medians[name] holds each benchmark's median real time in ms, under
// its full name (with its arguments, e.g. "BM_Recon/200").
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    std::map<std::string, double> medians;
};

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
