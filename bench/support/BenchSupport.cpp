// Shared benchmark helpers.
#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#ifndef KORVEX_BENCH_SOURCE_DIR
#error "KORVEX_BENCH_SOURCE_DIR must name the source tree"
#endif

namespace benchsupport {

MedianReporter::MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
        const double ms = run.GetAdjustedRealTime() *
                          (run.time_unit == benchmark::kMillisecond   ? 1.0
                           : run.time_unit == benchmark::kMicrosecond ? 1e-3
                           : run.time_unit == benchmark::kNanosecond  ? 1e-6
                                                                      : 1e3);
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        medians[name] = ms;
    }
    ConsoleReporter::ReportRuns(runs);
}

std::map<std::string, double> PythonMedians(const std::string& script, const std::string& arguments) {
    std::map<std::string, double> medians;
    const std::string command =
        std::string("'") + KORVEX_BENCH_PYTHON + "' '" + std::string(KORVEX_BENCH_SOURCE_DIR) + "/bench/" + script + "' " + arguments;
    std::fflush(stdout);
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return medians;
    char name[256];
    double ms = 0.0;
    while (std::fscanf(pipe, "%255s %lf", name, &ms) == 2) medians[name] = ms;
    pclose(pipe);
    return medians;
}

QuietStdout::QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
}

QuietStdout::~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

}  // namespace benchsupport
