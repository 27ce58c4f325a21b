// The device wavelet decomposition at realistic sizes against PyWavelets, timed in the same run:
// clWAVEDEC2 of a 512 x 512 image, 3 levels of db4, against pywt.wavedec2, and clT2WL2 of 256
// slices of 280 x 256 to depth 2 against a PyWavelets loop over the slices.  The split
// benchmarks run the same levels step by step, waiting after each, and report where a level's
// time goes: device objects (release and re-creation when the size changes), upload, the two
// kernels, read back, and the host's own work (copies, interleaving, conversion to double).
// BM_T2WL2_Split runs the transform as clT2WL2 does, eight slices per level on the eight-lane
// level; BM_T2WL2_SliceSplit one slice per level on the single-lane level, as it did before.
// The level floor is the least a level costs on the device: what a 1 x 1 image takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchSupport.h"
#include "CLDWT2D.h"
#include "CLDWT2D8.h"
#include "MyGpu.h"
#include "PacketTree.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using benchsupport::ContextReady;
using benchsupport::Random;

constexpr int kSide = 512;
constexpr int kLevels = 3;
constexpr int kSlices = 256, kSamples = 280, kProjections = 256, kDepth = 2;
constexpr int kLevelsPerSlice = 1 + 4;  // a tree of depth 2
constexpr int kLanes = CLDWT2Dx::kLanes;

// The decomposition filters of db4.
const double kDb4Lo[8] = {-0.010597401784997278, 0.032883011666982945, 0.030841381835986965, -0.18703481171888114,
                          -0.02798376941698385,  0.6308807679295904,   0.7148465705525415,   0.23037781330885523};
const double kDb4Hi[8] = {-0.23037781330885523, 0.7148465705525415,   -0.6308807679295904,   -0.02798376941698385,
                          0.18703481171888114,  0.030841381835986965, -0.032883011666982945, -0.010597401784997278};

struct Image {
    std::vector<float> x = Random(size_t(kSide) * kSide, 1);
    std::vector<float> lo{std::begin(kDb4Lo), std::end(kDb4Lo)}, hi{std::begin(kDb4Hi), std::end(kDb4Hi)};
    std::vector<float> C = std::vector<float>(CoefficientCount({kSide, kSide}, kLevels, 8));
    std::vector<int32_t> S = std::vector<int32_t>(2 * (kLevels + 2));
};

struct Stack {
    std::vector<float> x = Random(size_t(kSlices) * kSamples * kProjections, 2);
    int64_t L = CoefficientCount({kSamples, kProjections}, kDepth, 8);
    std::vector<double> out = std::vector<double>(size_t(kSlices) * L);
};

void BM_WAVEDEC2(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    static Image im;
    for (auto _ : state)
        if (clWAVEDEC2(im.C.data(), im.S.data(), im.x.data(), kSide, kSide, kLevels, im.lo.data(), im.hi.data(), 8) !=
            0)
            state.SkipWithError("clWAVEDEC2 failed");
}

void BM_T2WL2(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    static Stack st;
    for (auto _ : state)
        if (clT2WL2(st.out.data(), st.x.data(), kSlices, kSamples, kProjections, kDepth, kDb4Lo, kDb4Hi, 8) != 0)
            state.SkipWithError("clT2WL2 failed");
}

using Clock = std::chrono::steady_clock;

// The level operation with a wait after each step, timing each.
template <class Level>
struct TimedLevel {
    Level& dwt;
    std::vector<float>& levelOutput;
    double objects = 0, upload = 0, kernels = 0, read = 0;
    int levels = 0;

    explicit TimedLevel(Level& d) : dwt(d), levelOutput(d.levelOutput) {}

    static double Since(Clock::time_point& t) {
        const Clock::time_point now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - t).count();
        t = now;
        return ms;
    }

    int RunLevel(const float* image, int32_t h, int32_t w) {
        Clock::time_point t = Clock::now();
        if (dwt.BeginLevel(image, h, w) != 0 || dwt.CreateDeviceObjects() != 0) return 1;
        objects += Since(t);
        if (dwt.WriteInputs() != 0 || clFinish(dwt.gpu->commandQueue) != CL_SUCCESS) return 1;
        upload += Since(t);
        if (dwt.RunKernels() != 0 || clFinish(dwt.gpu->commandQueue) != CL_SUCCESS) return 1;
        kernels += Since(t);
        if (dwt.ReadOutput() != 0) return 1;
        read += Since(t);
        dwt.EndLevel();
        ++levels;
        return 0;
    }

    void Report(benchmark::State& state, double total) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["objects_ms"] = objects / n;
        state.counters["upload_ms"] = upload / n;
        state.counters["kernels_ms"] = kernels / n;
        state.counters["read_ms"] = read / n;
        state.counters["host_ms"] = (total - objects - upload - kernels - read) / n;
        state.counters["levels"] = levels / n;
    }
};

CLDWT2D& Decomposer() {
    if (KorvexGpu->dwt2D == nullptr) {
        // Any call creates the context's object.
        const float x[4] = {1, 2, 3, 4}, f[2] = {0.5f, 0.5f};
        float C[4];
        int32_t S[6];
        clWAVEDEC2(C, S, x, 2, 2, 1, f, f, 2);
    }
    return *KorvexGpu->dwt2D;
}

// The transform as clT2WL2 ran it before its batches: the tree of one slice after another on the
// single-lane level, without waits.
void BM_T2WL2_OneSlicePerLevel(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    static Stack st;
    CLDWT2D& dwt = Decomposer();
    dwt.SetFilters(kDb4Lo, kDb4Hi, 8);
    PacketTree tree(LevelSizes({kSamples, kProjections}, kDepth, 8), 1);
    std::vector<float> values(st.L);
    for (auto _ : state)
        for (int k = 0; k < kSlices; ++k) {
            if (tree.Compute(dwt, st.x.data() + size_t(k) * kSamples * kProjections, values.data(), st.L) != 0)
                return state.SkipWithError("tree failed");
            std::copy(values.begin(), values.end(), st.out.begin() + size_t(k) * st.L);
        }
}

void BM_WAVEDEC2_Split(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    static Image im;
    CLDWT2D& dwt = Decomposer();
    dwt.SetFilters(im.lo.data(), im.hi.data(), 8);
    TimedLevel<CLDWT2D> level(dwt);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The levels of the decomposition with its copies of the details and the approximation.
        std::vector<float> approximation;
        const float* input = im.x.data();
        int32_t h = kSide, w = kSide;
        size_t position = im.C.size();
        for (int k = 1; k <= kLevels; ++k) {
            if (level.RunLevel(input, h, w) != 0) return state.SkipWithError("level failed");
            const size_t band = dwt.BandValues();
            position -= 3 * band;
            std::copy(dwt.Block(1), dwt.Block(1) + 3 * band, im.C.data() + position);
            approximation.assign(dwt.Block(0), dwt.Block(0) + band);
            input = approximation.data();
            h = dwt.BandRows();
            w = dwt.BandCols();
        }
        std::copy(approximation.begin(), approximation.end(), im.C.begin());
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    level.Report(state, total);
}

void BM_T2WL2_Split(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    static Stack st;
    CLDWT2D8 batch(KorvexGpu);
    if (!batch.KernelsCreated()) return state.SkipWithError("no eight-lane kernels");
    batch.SetFilters(kDb4Lo, kDb4Hi, 8);
    TimedLevel<CLDWT2D8> level(batch);
    PacketTree tree(LevelSizes({kSamples, kProjections}, kDepth, 8), kLanes);
    const size_t sliceValues = size_t(kSamples) * kProjections;
    std::vector<float> lanes(kLanes * sliceValues), values(kLanes * st.L);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int first = 0; first < kSlices; first += kLanes) {
            const float* slices = st.x.data() + size_t(first) * sliceValues;
            for (size_t p = 0; p < sliceValues; ++p)
                for (int s = 0; s < kLanes; ++s) lanes[kLanes * p + s] = slices[s * sliceValues + p];
            if (tree.Compute(level, lanes.data(), values.data(), kLanes * st.L) != 0)
                return state.SkipWithError("tree failed");
            for (size_t i = 0; i < size_t(st.L); ++i)
                for (int s = 0; s < kLanes; ++s) st.out[(first + s) * size_t(st.L) + i] = values[kLanes * i + s];
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    level.Report(state, total);
}

void BM_T2WL2_SliceSplit(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    static Stack st;
    CLDWT2D& dwt = Decomposer();
    dwt.SetFilters(kDb4Lo, kDb4Hi, 8);
    TimedLevel<CLDWT2D> level(dwt);
    PacketTree tree(LevelSizes({kSamples, kProjections}, kDepth, 8), 1);
    std::vector<float> values(st.L);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int k = 0; k < kSlices; ++k) {
            if (tree.Compute(level, st.x.data() + size_t(k) * kSamples * kProjections, values.data(), st.L) != 0)
                return state.SkipWithError("tree failed");
            std::copy(values.begin(), values.end(), st.out.begin() + size_t(k) * st.L);
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    level.Report(state, total);
}

// The floor of one level on this device: a 1 x 1 image, whose level is all command latency
// (upload, two kernel launches, blocking read back).
void BM_LevelFloor(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const float x[1] = {1.0f}, f[2] = {0.5f, 0.5f};
    float b[4];
    DWT2Bands out{b, b + 1, b + 2, b + 3, 0, 0};
    for (auto _ : state)
        if (clDWT2(&out, x, 1, 1, f, f, 2) != 0) state.SkipWithError("clDWT2 failed");
}

BENCHMARK(BM_LevelFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WAVEDEC2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WAVEDEC2_Split)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T2WL2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T2WL2_OneSlicePerLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T2WL2_Split)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T2WL2_SliceSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::MedianReporter reporter;
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    std::map<std::string, double> medians = reporter.medians;
    medians.merge(benchsupport::PythonMedians("bench_wavelet.py", "9"));
    auto ratio = [&](const char* mine, const char* theirs) {
        if (!medians.count(mine) || !medians.count(theirs)) return;
        std::printf("  %-12s %9.3f ms  vs %-34s %9.3f ms   speed-up %.2f x\n", mine, medians[mine], theirs,
                    medians[theirs], medians[theirs] / medians[mine]);
    };
    std::printf("\nMedians, device (this machine's OpenCL device) against PyWavelets (speed-up >= 1: not slower):\n");
    ratio("BM_WAVEDEC2", "pywt_wavedec2_512_db4_3_f32");
    ratio("BM_WAVEDEC2", "pywt_wavedec2_512_db4_3_f64");
    ratio("BM_T2WL2", "pywt_t2wl_256x280x256_db4_2_f32");
    ratio("BM_T2WL2_OneSlicePerLevel", "pywt_t2wl_256x280x256_db4_2_f32");
    if (medians.count("BM_LevelFloor") && medians.count("BM_T2WL2"))
        std::printf("  one level costs at least %.3f ms here; the transform's %d levels (eight slices each), %.0f ms "
                    "of it (one slice per level: %d levels, %.0f ms)\n",
                    medians["BM_LevelFloor"], kSlices / kLanes * kLevelsPerSlice,
                    medians["BM_LevelFloor"] * kSlices / kLanes * kLevelsPerSlice, kSlices * kLevelsPerSlice,
                    medians["BM_LevelFloor"] * kSlices * kLevelsPerSlice);
    CleanUpCL();
    return 0;
}
