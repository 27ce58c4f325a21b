// The blocked model build (CModelMatrixComputer2 with its hand-off to the half forms) for a
// ring of 256 detectors, LT ≈ 280 samples, N = 200 and 400, against the vectorised NumPy/SciPy
// build a user would write for the same half of the projections, timed by
// bench_model_build.py in the same run; and the build's scaling with the thread count.
//
// Each configuration runs in several child processes (this program started again with
// --child), so that the first build of a process, the one a reconstruction waits for, is
// measured more than once, each child's peak resident memory is its own, and the OpenMP team
// is sized before it first starts.  The machine may be shared: medians with their ranges, and
// the load average before and after.
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CModelMatrixComputer2.h"
#include "ModelGrid.h"
#include "MySPARSEFORM2.h"

using namespace korvex;

namespace {

constexpr int kProjections = 256;
constexpr double kRadius = 0.04;   // ring radius (m)
constexpr double kSpeed = 1500.0;  // m/s

// Built by the same function in the child and in the parent, so the library and the NumPy script
// get the same time axis, angles and field of view.
struct Setup {
    int N;
    std::vector<double> times, angles;
    double fov;
};

// The grid the reconstruction would use: the pipeline's 40 mm window at 40 MHz, resampled so
// that both image sizes keep about 280 samples; a full ring whose angles satisfy the mirror
// condition θ[LAS − 1 − p] = π − θ[p].
Setup MakeSetup(int N) {
    std::vector<double> ring(kProjections);
    // The half-step offset makes the mirror condition hold: θ[0] = −π/2 + π/256 and θ[255] = 3π/2
    // − π/256 add up to π, as does each pair p, 255 − p.
    for (int p = 0; p < kProjections; ++p) ring[p] = M_PI / 2 - M_PI + (p + 0.5) * 2 * M_PI / kProjections;
    ModelGridInputs in;
    in.nearDistance = 0.02;
    in.farDistance = 0.06;
    in.n = N;
    in.fs = 40e6;
    in.c = kSpeed;
    // 1 for N = 200 and 0.5 for N = 400: the factor halves as the side doubles, which holds the
    // number of samples steady.
    in.q = 200.0 / N;
    // Only a pointer is handed over, so ring has to stay alive until FillModelGrid returns; the
    // Setup returned below owns its own vectors.
    in.angles = ring.data();
    in.angleCount = kProjections;
    in.projections = kProjections;
    ModelGrid grid;
    FillModelGrid(grid, in);
    return Setup{N, grid.times, grid.angles, grid.window.width};
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

// Takes its argument by value because it sorts it. An even count averages the two middle values:
// {4, 1, 3, 2} gives a median of 2.5 with range 1 to 4. An empty input gives three zeros.
Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.low = v.front();
    s.high = v.back();
    return s;
}

std::string Shown(const Spread& s) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f [%.0f-%.0f]", s.median, s.low, s.high);
    return text;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The process's peak resident memory so far, MB.
double PeakResidentMb() {
    // Reads the first word of each line and skips the rest until the VmHWM entry, whose figure is
    // in kB. Returns 0 if the file can't be read or has no such entry.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f %.1f %.1f", one, five, fifteen);
    return text;
}

// The child: `repeats` builds with the forms, then `repeats` without; "key value" lines.  The
// first build (with the forms) is reported by itself with the peak memory it reached: it is
// the one a reconstruction waits for, and it pays for the system's first supply of pages.
int RunChild(int N, int threads, int repeats) {
    omp_set_num_threads(threads);
    const Setup s = MakeSetup(N);
    const std::vector<double> radii = {kRadius};
    uint64_t blocks = 0, outer = 0, nonZeros = 0;
    std::ostringstream lines;
    for (int r = 0; r < repeats; ++r) {
        // Forms and builder are new in each pass and constructed before the clock starts, so no
        // build reuses the objects of the one before, and neither construction nor destruction is
        // timed.
        MySPARSEFORM2 forms;
        CModelMatrixComputer2 builder(kSpeed, N, s.fov, s.times, radii, s.angles, &forms);
        const auto start = std::chrono::steady_clock::now();
        bool built = false;
        {
            // The child's standard output is the pipe to the parent, so anything Build printed
            // would land among the "key value" lines. The guard covers just this block.
            benchsupport::QuietStdout quiet;
            built = builder.Build();
        }
        const double ms = 1e3 * Seconds(start);
        // Results are held in a string until the end, so a failed build prints none of them; the
        // exit code 2 makes SpawnChild mark the run as not ok.
        if (!built) return 2;
        // The peak is a high-water mark that never falls, so it must be read here, before later
        // builds can raise it.
        if (r == 0)
            lines << "first_ms " << ms << "\nfirst_peak_mb " << PeakResidentMb() << "\n";
        else
            lines << "later_ms_" << r << " " << ms << "\n";
        // Overwritten in each pass, so the last build's counts are reported. The cast on the first
        // operand makes the sum 64-bit.
        blocks = uint64_t(forms.CRS4.NumBlocks) + forms.CCS4.NumBlocks;
        outer = uint64_t(forms.CRS4.NumOuter) + forms.CCS4.NumOuter;
        nonZeros = 0;
        for (int64_t k = 0; k < builder.Blocks().length; ++k) nonZeros += builder.Blocks().At(k)->nonZeros();
    }
    for (int r = 0; r < repeats; ++r) {
        CModelMatrixComputer2 builder(kSpeed, N, s.fov, s.times, radii, s.angles, nullptr);
        const auto start = std::chrono::steady_clock::now();
        {
            benchsupport::QuietStdout quiet;
            if (!builder.Build()) return 2;
        }
        lines << "blocks_ms_" << r << " " << 1e3 * Seconds(start) << "\n";
    }
    // Printed only after all timing is done. The size of the forms is computed from their counts,
    // 8 bytes per outer entry and 20 per block, not measured: a million blocks alone give 19.1 MB.
    std::printf("%slt %zu\nthreads %d\nnonzeros %llu\nforms_mb %.1f\n", lines.str().c_str(), s.times.size(),
                omp_get_max_threads(), static_cast<unsigned long long>(nonZeros), (8.0 * outer + 20.0 * blocks) / 1048576.0);
    return 0;
}

struct ChildResult {
    std::map<std::string, double> values;
    double peakMb = 0;
    bool ok = false;

    // rfind with position 0 tests only the start of the key. Values come in the map's text order,
    // where "later_ms_10" precedes "later_ms_2"; that is harmless, since SpreadOf sorts them.
    std::vector<double> Prefixed(const std::string& prefix) const {
        std::vector<double> found;
        for (const auto& [key, value] : values)
            if (key.rfind(prefix, 0) == 0) found.push_back(value);
        return found;
    }
};

ChildResult SpawnChild(int N, int threads, int repeats) {
    ChildResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    // Puts the parent's report so far on the screen before the long wait, and leaves the forked
    // copy with an empty buffer.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string n = std::to_string(N), t = std::to_string(threads), r = std::to_string(repeats);
        // Starts this same program with argc = 5, the form main checks for. Control reaches the
        // next line only if exec fails; _exit then leaves without running the parent's exit
        // handlers in the copy.
        execl("/proc/self/exe", "bench_model_build", "--child", n.c_str(), t.c_str(), r.c_str(), nullptr);
        _exit(127);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of file
    // and would hang after the child exits.
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(got));
    // The pipe is drained before the wait: a child blocked on a full pipe could not exit, and the
    // parent would wait for it forever.
    close(pipeFds[0]);
    int status = 0;
    // wait4 fills this with the usage of the one child waited for, so its peak is not mixed with
    // that of earlier children.
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child) return result;
    // False for a failed build (2), a failed exec (127) or death by a signal.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMb = usage.ru_maxrss / 1024.0;  // kB on Linux
    std::istringstream lines(text);
    std::string key;
    double value;
    while (lines >> key >> value) result.values[key] = value;
    return result;
}

// A configuration over several fresh processes.
struct Configuration {
    // Sample counts differ: with the default 5 processes of 5 repeats, first, firstPeak and
    // processPeak rest on 5 values each, later on 20 and blocksOnly on 25.
    Spread first, later, blocksOnly, firstPeak, processPeak;
    double lt = 0, nonZeros = 0, formsMb = 0;
    bool ok = false;
};

Configuration Measure(int N, int threads, int repeats, int processes) {
    Configuration c;
    std::vector<double> first, later, blocksOnly, firstPeak, processPeak;
    for (int k = 0; k < processes; ++k) {
        const ChildResult r = SpawnChild(N, threads, repeats);
        // One failed child gives up the whole configuration; ok stays false and main ends with
        // exit code 1.
        if (!r.ok) return c;
        first.push_back(r.values.at("first_ms"));
        firstPeak.push_back(r.values.at("first_peak_mb"));
        processPeak.push_back(r.peakMb);
        for (double v : r.Prefixed("later_ms_")) later.push_back(v);
        for (double v : r.Prefixed("blocks_ms_")) blocksOnly.push_back(v);
        c.lt = r.values.at("lt");
        c.nonZeros = r.values.at("nonzeros");
        c.formsMb = r.values.at("forms_mb");
    }
    c.first = SpreadOf(first);
    c.later = SpreadOf(later);
    c.blocksOnly = SpreadOf(blocksOnly);
    c.firstPeak = SpreadOf(firstPeak);
    c.processPeak = SpreadOf(processPeak);
    c.ok = true;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the other arguments are read, otherwise "--child" would be parsed as the
    // repeat count and the child would start children itself.
    if (argc == 5 && std::string(argv[1]) == "--child") return RunChild(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));

    const int all = omp_get_num_procs();
    // At least 2, because the first build of a process is kept apart: with 1 there would be no
    // later builds, and their median of 0 is a divisor below.
    const int repeats = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
    const int processes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("Blocked model build: LAS = %d (the first %d built), K = 2N arc points, %d processors; %d fresh "
                "processes per configuration, %d builds with the forms and %d without in each; medians [ranges] in ms\n"
                "load average before: %s\n\n",
                kProjections, kProjections / 2, all, processes, repeats, repeats, LoadAverage().c_str());

    std::printf("%5s %8s %5s %18s %18s %18s %18s %12s %10s\n", "N", "threads", "LT", "first build", "later builds",
                "blocks only", "first peak MB", "nonzeros", "forms MB");
    std::map<int, Configuration> allThreads;
    for (int N : {200, 400}) {
        const Configuration c = Measure(N, all, repeats, processes);
        if (!c.ok) {
            std::printf("%5d  build failed\n", N);
            return 1;
        }
        allThreads[N] = c;
        std::printf("%5d %8d %5.0f %18s %18s %18s %18s %12.0f %10.1f\n", N, all, c.lt, Shown(c.first).c_str(),
                    Shown(c.later).c_str(), Shown(c.blocksOnly).c_str(), Shown(c.firstPeak).c_str(), c.nonZeros,
                    c.formsMb);
        // Computed, not measured: 8 bytes per pixel plus 8 for each started group of 64 pixels in
        // a row. For N = 200 that is 320000 + 200 · 4 · 8 = 326400 bytes, or 0.31 MB; for N = 400,
        // 1.24 MB.
        const double sliceMb = (double(N) * N * 8 + double(N) * ((N + 63) / 64) * 8) / 1048576.0;
        std::printf("%5s (scratch: one time slice, %.2f MB per thread, %.1f MB on %d threads; peak of a whole "
                    "process %.0f MB)\n", "", sliceMb, sliceMb * all, all, c.processPeak.high);
    }

    std::printf("\nNumPy/SciPy build of the same %d projections (blocks as one sparse matrix by columns), %d builds "
                "in one process:\n", kProjections / 2, repeats);
    std::map<std::string, double> numpy;
    for (int N : {200, 400}) {
        const Setup s = MakeSetup(N);
        std::ostringstream args;
        // 17 significant digits carry a double through text unchanged, so the script can work on
        // exactly the same grid. The time axis goes over as first value, last value and length.
        args.precision(17);
        args << N << " " << kProjections << " " << s.fov << " " << kSpeed << " " << kRadius << " " << s.times.front()
             << " " << s.times.back() << " " << s.times.size() << " " << repeats;
        const std::map<std::string, double> r = benchsupport::PythonMedians("bench_model_build.py", args.str());
        numpy.insert(r.begin(), r.end());
    }
    for (int N : {200, 400}) {
        const std::string n = "_N" + std::to_string(N);
        // Checked with count first, since operator[] would insert a 0 for a missing name and the
        // ratios would be built on it.
        if (!numpy.count("numpy_build_ms" + n)) {
            std::printf("  NumPy reference did not run for N = %d\n", N);
            return 1;
        }
        const Configuration& c = allThreads[N];
        const double median = numpy["numpy_build_ms" + n], first = numpy["numpy_first_ms" + n];
        std::printf("  N = %d: NumPy %.0f ms [%.0f-%.0f] (first %.0f ms, peak %.0f MB)\n", N, median,
                    numpy["numpy_min_ms" + n], numpy["numpy_max_ms" + n], first, numpy["numpy_peak_mb" + n]);
        // The range of the ratio runs opposite to the times: the slowest first build gives its low
        // end. With NumPy at 1000 ms and first builds of 200 to 250 ms it reads 4.0x-5.0x.
        std::printf("          library %.0f ms later builds: %.1fx faster; first builds %.0f ms: %.1fx "
                    "(%.1fx-%.1fx over the processes); blocks only %.1fx\n",
                    c.later.median, median / c.later.median, c.first.median, first / c.first.median,
                    first / c.first.high, first / c.first.low, median / c.blocksOnly.median);
    }

    std::printf("\nScaling with the thread count, N = 400:\n");
    std::printf("%8s %18s %18s %18s %18s %10s %10s\n", "threads", "first build", "later builds", "blocks only",
                "first peak MB", "speed-up", "blocks");
    double single = 0, singleBlocks = 0;
    std::vector<int> counts = {1, 2, 4, 8};
    // Adds the full processor count only if it isn't listed yet: 6 processors give 1, 2, 4, 8, 6,
    // while 8 leave the list as it is.
    if (all != 1 && all != 2 && all != 4 && all != 8) counts.push_back(all);
    for (int threads : counts) {
        // The full-team row reuses the N = 400 result measured above instead of running those
        // processes again.
        const Configuration c = threads == all ? allThreads[400] : Measure(400, threads, repeats, processes);
        if (!c.ok) {
            std::printf("%8d  build failed\n", threads);
            return 1;
        }
        // 1 must stay the first entry of counts, because every row divides these baselines by its
        // own median; the speed-up is thus relative to the library on one thread.
        if (threads == 1) {
            single = c.later.median;
            singleBlocks = c.blocksOnly.median;
        }
        std::printf("%8d %18s %18s %18s %18s %9.2fx %9.2fx\n", threads, Shown(c.first).c_str(), Shown(c.later).c_str(),
                    Shown(c.blocksOnly).c_str(), Shown(c.firstPeak).c_str(), single / c.later.median,
                    singleBlocks / c.blocksOnly.median);
    }
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    return 0;
}
