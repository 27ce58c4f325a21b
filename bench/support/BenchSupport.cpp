// Shared benchmark helpers.
#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifndef KORVEX_BENCH_SOURCE_DIR
#error "KORVEX_BENCH_SOURCE_DIR must name the source tree"
#endif

namespace benchsupport {

// Colour codes go only to a terminal; redirected output keeps the table layout without them.
MedianReporter::MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Single repetitions are printed but not recorded, so the maps fill only when the library
        // reports aggregates over repetitions.
        if (run.run_type != Run::RT_Aggregate) continue;
        // The adjusted time is in the run's own unit: 250 microseconds times 1e-3 gives 0.25 ms,
        // and the last case takes seconds.
        const double ms = run.GetAdjustedRealTime() *
                          (run.time_unit == benchmark::kMillisecond   ? 1.0
                           : run.time_unit == benchmark::kMicrosecond ? 1e-3
                           : run.time_unit == benchmark::kNanosecond  ? 1e-6
                                                                      : 1e3);
        // The key is built from the function name and arguments alone, so a suffix such as the one
        // UseRealTime adds does not get in the way of a lookup.
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        if (run.aggregate_name == "median") medians[name] = ms;
        if (run.aggregate_name == "q1") quartile1[name] = ms;
        if (run.aggregate_name == "q3") quartile3[name] = ms;
    }
    ConsoleReporter::ReportRuns(runs);
}

std::string MedianReporter::Spread(const std::string& name) const {
    const auto m = medians.find(name);
    if (m == medians.end()) return "-";
    char text[96];
    const auto lo = quartile1.find(name), hi = quartile3.find(name);
    if (lo != quartile1.end() && hi != quartile3.end())
        std::snprintf(text, sizeof(text), "%.3f ms [%.3f .. %.3f]", m->second, lo->second, hi->second);
    else
        std::snprintf(text, sizeof(text), "%.3f ms", m->second);
    return text;
}

namespace {

// Interpolates linearly between the two nearest sorted values, and takes its vector by value
// because it sorts it. For 1, 2, 3, 4 and q = 0.25, the position is 0.75 and the result 1.75.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t below = static_cast<size_t>(at);
    // Keeps the upper neighbour inside the vector when the position falls on the last value.
    const size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (at - static_cast<double>(below)) * (v[above] - v[below]);
}

}  // namespace

void WithQuartiles(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("q1", [](const std::vector<double>& v) { return Quantile(v, 0.25); });
    b->ComputeStatistics("q3", [](const std::vector<double>& v) { return Quantile(v, 0.75); });
}

bool RunBenchmarks(int argc, char** argv, MedianReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

void InterleaveRepetitions(int& argc, char**& argv) {
    // Static, because argv still points into this vector and the flag after the function returns.
    static std::vector<char*> arguments;
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    arguments.assign(argv, argv + argc);
    // Placed straight after the program name, so the same flag given on the command line is parsed
    // later and wins.
    arguments.insert(arguments.begin() + 1, flag);
    arguments.push_back(nullptr);
    // The closing null that argv must have is not counted.
    argc = static_cast<int>(arguments.size()) - 1;
    argv = arguments.data();
}

// The shell splits the arguments as they stand, so a caller must quote paths within them.
std::map<std::string, double> PythonMedians(const std::string& script, const std::string& arguments) {
    std::map<std::string, double> medians;
    const std::string command =
        std::string("'") + KORVEX_BENCH_PYTHON + "' '" + std::string(KORVEX_BENCH_SOURCE_DIR) + "/bench/" + script + "' " + arguments;
    std::fflush(stdout);
    std::FILE* pipe = popen(command.c_str(), "r");
    // A pipe that cannot be opened yields an empty map, so callers test for a name before using
    // it.
    if (pipe == nullptr) return medians;
    char name[256];
    double ms = 0.0;
    while (std::fscanf(pipe, "%255s %lf", name, &ms) == 2) medians[name] = ms;
    pclose(pipe);
    return medians;
}

QuietStdout::QuietStdout() {
    // Text buffered earlier must reach the real output before descriptor 1 is redirected.
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
}

QuietStdout::~QuietStdout() {
    // Flushed while descriptor 1 still leads to /dev/null; otherwise text buffered during the
    // silence would appear after the restore.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

}  // namespace benchsupport
