// The blocked model build (CModelMatrixComputer2 with its hand-off to the half forms) for a
// ring of 256 detectors, LT ≈ 280 samples, N = 200 and 400, against the vectorised NumPy/SciPy
// build a user would write for the same half of the projections, timed by
// bench_model_build.py in the same run; and the build's scaling with the thread count.
//
// Each configuration runs in a child process of its own (this program started again with
// --child), so that its peak resident memory is its own (wait4) and the OpenMP team is sized
// before it first starts.
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CModelMatrixComputer2.h"
#include "ModelGrid.h"
#include "MySPARSEFORM2.h"

namespace {

constexpr int kProjections = 256;
constexpr double kRadius = 0.04;   // ring radius (m)
constexpr double kSpeed = 1500.0;  // m/s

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
    for (int p = 0; p < kProjections; ++p) ring[p] = M_PI / 2 - M_PI + (p + 0.5) * 2 * M_PI / kProjections;
    ModelGridInputs in;
    in.nearDistance = 0.02;
    in.farDistance = 0.06;
    in.n = N;
    in.fs = 40e6;
    in.c = kSpeed;
    in.q = 200.0 / N;
    in.angles = ring.data();
    in.angleCount = kProjections;
    in.projections = kProjections;
    ModelGrid grid;
    FillModelGrid(grid, in);
    return Setup{N, grid.times, grid.angles, grid.window.width};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The child: `repeats` builds with the forms, then `repeats` without; "key value" lines.  The
// first build of a process is also reported by itself: it is the one a reconstruction waits
// for, and it pays for the system's first supply of pages.
int RunChild(int N, int threads, int repeats) {
    omp_set_num_threads(threads);
    const Setup s = MakeSetup(N);
    const std::vector<double> radii = {kRadius};
    std::vector<double> withForms, blocksOnly;
    uint64_t blocks = 0, outer = 0, nonZeros = 0;
    for (int r = 0; r < repeats; ++r) {
        MySPARSEFORM2 forms;
        CModelMatrixComputer2 builder(kSpeed, N, s.fov, s.times, radii, s.angles, &forms);
        const auto start = std::chrono::steady_clock::now();
        bool built = false;
        {
            benchsupport::QuietStdout quiet;
            built = builder.Build();
        }
        withForms.push_back(Seconds(start));
        if (!built) return 2;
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
        blocksOnly.push_back(Seconds(start));
    }
    std::printf("lt %zu\nthreads %d\nfirst_ms %.3f\nwith_forms_ms %.3f\nblocks_only_ms %.3f\nnonzeros %llu\n"
                "forms_mb %.1f\n",
                s.times.size(), omp_get_max_threads(), 1e3 * withForms.front(), 1e3 * Median(withForms),
                1e3 * Median(blocksOnly),
                static_cast<unsigned long long>(nonZeros), (8.0 * outer + 20.0 * blocks) / 1048576.0);
    return 0;
}

struct ChildResult {
    std::map<std::string, double> values;
    double peakMb = 0;
    bool ok = false;
};

ChildResult SpawnChild(int N, int threads, int repeats) {
    ChildResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string n = std::to_string(N), t = std::to_string(threads), r = std::to_string(repeats);
        execl("/proc/self/exe", "bench_model_build", "--child", n.c_str(), t.c_str(), r.c_str(), nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child) return result;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMb = usage.ru_maxrss / 1024.0;  // kB on Linux
    std::istringstream lines(text);
    std::string key;
    double value;
    while (lines >> key >> value) result.values[key] = value;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return RunChild(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));

    const int all = omp_get_num_procs();
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("Blocked model build: LAS = %d (the first %d built), K = 2N arc points, %d processors, "
                "medians of %d runs\n\n", kProjections, kProjections / 2, all, repeats);

    std::printf("%5s %8s %5s %14s %16s %16s %10s %12s %10s\n", "N", "threads", "LT", "first build ms",
                "blocks+forms ms", "blocks only ms", "peak MB", "nonzeros", "forms MB");
    std::map<int, ChildResult> allThreads;
    for (int N : {200, 400}) {
        const ChildResult r = SpawnChild(N, all, repeats);
        if (!r.ok) {
            std::printf("%5d  build failed\n", N);
            return 1;
        }
        allThreads[N] = r;
        std::printf("%5d %8d %5.0f %14.1f %16.1f %16.1f %10.0f %12.0f %10.1f\n", N, all, r.values.at("lt"),
                    r.values.at("first_ms"), r.values.at("with_forms_ms"), r.values.at("blocks_only_ms"), r.peakMb,
                    r.values.at("nonzeros"), r.values.at("forms_mb"));
        const double scratchMb = double(N) * N * r.values.at("lt") * 8 / 1048576.0;
        std::printf("%5s (dense scratch %.0f MB per thread, %.0f MB on %d threads)\n", "", scratchMb, scratchMb * all,
                    all);
    }

    std::printf("\nNumPy/SciPy build of the same %d projections (blocks as one sparse matrix by columns):\n",
                kProjections / 2);
    std::map<std::string, double> numpy;
    for (int N : {200, 400}) {
        const Setup s = MakeSetup(N);
        std::ostringstream args;
        args.precision(17);
        args << N << " " << kProjections << " " << s.fov << " " << kSpeed << " " << kRadius << " " << s.times.front()
             << " " << s.times.back() << " " << s.times.size() << " " << repeats;
        const std::map<std::string, double> r = benchsupport::PythonMedians("bench_model_build.py", args.str());
        numpy.insert(r.begin(), r.end());
    }
    for (int N : {200, 400}) {
        const std::string ms = "numpy_build_ms_N" + std::to_string(N), mb = "numpy_peak_mb_N" + std::to_string(N);
        const std::string firstMs = "numpy_first_ms_N" + std::to_string(N);
        if (!numpy.count(ms)) {
            std::printf("  NumPy reference did not run for N = %d\n", N);
            return 1;
        }
        const double library = allThreads[N].values.at("with_forms_ms");
        const double first = allThreads[N].values.at("first_ms");
        std::printf("  N = %d: NumPy %.0f ms (first %.0f ms, peak %.0f MB); library %.1f ms: %.1fx faster "
                    "(first builds %.1fx, blocks only %.1fx)\n",
                    N, numpy[ms], numpy[firstMs], numpy[mb], library, numpy[ms] / library, numpy[firstMs] / first,
                    numpy[ms] / allThreads[N].values.at("blocks_only_ms"));
    }

    std::printf("\nScaling with the thread count, N = 400:\n");
    std::printf("%8s %14s %16s %16s %10s %10s\n", "threads", "first build ms", "blocks+forms ms", "blocks only ms",
                "peak MB", "speed-up");
    double single = 0;
    for (int threads : {1, 2, 4, 8, all}) {
        const ChildResult r = threads == all ? allThreads[400] : SpawnChild(400, threads, repeats);
        if (!r.ok) {
            std::printf("%8d  build failed\n", threads);
            return 1;
        }
        const double ms = r.values.at("with_forms_ms");
        if (threads == 1) single = ms;
        std::printf("%8d %14.1f %16.1f %16.1f %10.0f %9.2fx\n", threads, r.values.at("first_ms"), ms,
                    r.values.at("blocks_only_ms"), r.peakMb, single / ms);
    }
    return 0;
}
