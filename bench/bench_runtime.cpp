// InitCL + CleanUpCL: the program built from source with the driver's own compiler cache empty
// and warm, and the program loaded from the library's binary cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BinaryCache.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

namespace fs = std::filesystem;

// The driver's compiler cache lives in a directory of this run, so that it can be emptied.
const fs::path& DriverCacheDir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "korvex_bench_pocl_XXXXXX").string();
        fs::path made = mkdtemp(pattern.data());
        setenv("POCL_CACHE_DIR", made.c_str(), 1);
        return made;
    }();
    return dir;
}

void EmptyDriverCache() {
    for (const auto& entry : fs::directory_iterator(DriverCacheDir())) fs::remove_all(entry.path());
}

// A directory holding only a binary cache built from the kernel source.
const fs::path& BinaryOnlyDir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "korvex_bench_bin_XXXXXX").string();
        fs::path made = mkdtemp(pattern.data());
        std::ifstream in(KORVEX_BENCH_KERNEL_PROGRAM);
        std::stringstream source;
        source << in.rdbuf();
        const fs::path previous = fs::current_path();
        fs::current_path(made);
        std::fflush(stdout);
        BuildProgramCache(source.str().c_str());
        fs::current_path(previous);
        return made;
    }();
    return dir;
}

// Runs InitCL + CleanUpCL with the library's output silenced.
bool InitAndCleanUp() {
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    const int result = InitCL(nullptr, nullptr, nullptr);
    CleanUpCL();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(null);
    return result == 0;
}

void BM_InitFromSource_DriverCacheEmpty(benchmark::State& state) {
    DriverCacheDir();
    setenv("KORVEXFILES1", KORVEX_BENCH_KERNEL_DIR, 1);
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDriverCache();
        state.ResumeTiming();
        if (!InitAndCleanUp()) state.SkipWithError("InitCL failed");
    }
}

void BM_InitFromSource_DriverCacheWarm(benchmark::State& state) {
    DriverCacheDir();
    setenv("KORVEXFILES1", KORVEX_BENCH_KERNEL_DIR, 1);
    InitAndCleanUp();
    for (auto _ : state)
        if (!InitAndCleanUp()) state.SkipWithError("InitCL failed");
}

void BM_InitFromBinaryCache(benchmark::State& state) {
    DriverCacheDir();
    setenv("KORVEXFILES1", BinaryOnlyDir().c_str(), 1);
    InitAndCleanUp();
    for (auto _ : state)
        if (!InitAndCleanUp()) state.SkipWithError("InitCL failed");
}

}  // namespace

BENCHMARK(BM_InitFromSource_DriverCacheEmpty)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_InitFromSource_DriverCacheWarm)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_InitFromBinaryCache)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

BENCHMARK_MAIN();
