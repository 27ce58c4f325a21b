// The wavelet-model reconstruction at a realistic size against the host evaluation with PyWavelets
// and SciPy, timed in the same run: 256 slices of 280 x 256, depth 2 with db4, through the model
// that bench_wavelet_model.py describes and writes (16 parts, 128 x 128 images, 2.75 million
// stored values).  BM_ReconWL is the whole clReconWL; the split runs the same batches step by
// step, waiting after each, and reports the decomposition (interleaving, the eight-lane levels
// with their device objects, uploads, kernels and reads, the tree copies) apart from the model's
// application (coefficient upload, the parts' products and their sum, the images' read back and
// de-interleaving).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchSupport.h"
#include "CLDWT2D8.h"
#include "Enqueue.h"
#include "MyGpu.h"
#include "PacketTree.h"
#include "WaveletModelReconstruction.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

constexpr int kSlices = 256, kSamples = 280, kProjections = 256, kDepth = 2, kN = 128, kLanes = 8;

const double kDb4Lo[8] = {-0.010597401784997278, 0.032883011666982945, 0.030841381835986965, -0.18703481171888114,
                          -0.02798376941698385,  0.6308807679295904,   0.7148465705525415,   0.23037781330885523};
const double kDb4Hi[8] = {-0.23037781330885523, 0.7148465705525415,   -0.6308807679295904,   -0.02798376941698385,
                          0.18703481171888114,  0.030841381835986965, -0.032883011666982945, -0.010597401784997278};

std::string ModelPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_wavelet_model." + std::to_string(getpid()) +
               ".mrp1";
    }();
    return path;
}

// The context with the filters set and the benchmark's model loaded.
bool Ready() {
    static const bool ready = [] {
        setenv("KORVEXFILES1", KORVEX_BENCH_KERNEL_DIR, 0);
        const std::string command = std::string("'") + KORVEX_BENCH_PYTHON + "' '" + KORVEX_BENCH_SOURCE_DIR +
                                    "/bench/bench_wavelet_model.py' model '" + ModelPath() + "'";
        if (std::system(command.c_str()) != 0) return false;
        benchsupport::QuietStdout quiet;
        return InitCL(nullptr, nullptr, nullptr) == 0 && clSetFiltersD(kDb4Lo, kDb4Hi, 8) == 0 &&
               clWLLoadModel(ModelPath().c_str()) == 0;
    }();
    return ready;
}

struct Stack {
    std::vector<float> x = benchsupport::Random(size_t(kSlices) * kSamples * kProjections, 2);
    std::vector<float> images = std::vector<float>(size_t(kSlices) * kN * kN);
};

Stack& Slices() {
    static Stack stack;
    return stack;
}

void BM_ReconWL(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no context, filters or model");
    Stack& st = Slices();
    for (auto _ : state)
        if (clReconWL(st.images.data(), st.x.data(), kSlices, kSamples, kProjections, kDepth, kN) != 0)
            state.SkipWithError("clReconWL failed");
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point& t) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
}

// The eight-lane level with a wait after each step, timing each.
struct TimedLevel {
    CLDWT2D8& dwt;
    std::vector<float>& levelOutput;
    double objects = 0, upload = 0, kernels = 0, read = 0;

    explicit TimedLevel(CLDWT2D8& d) : dwt(d), levelOutput(d.levelOutput) {}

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
        return 0;
    }
};

void BM_ReconWL_Split(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no context, filters or model");
    Stack& st = Slices();
    CLDWT2D8& dwt = *KorvexGpu->dwt2D8;
    WLMODELAPP8& model = *dwt.model;
    const int64_t treeValues = PacketTreeValues({kSamples, kProjections}, kDepth, 8);
    const size_t slice = size_t(kSamples) * kProjections, pixels = size_t(kN) * kN;
    PacketTree walk(LevelSizes({kSamples, kProjections}, kDepth, 8), kLanes);
    std::vector<float> batchIn(kLanes * slice), batchOut(kLanes * pixels), tree(kLanes * size_t(treeValues));
    TimedLevel level(dwt);
    double interleave = 0, decomposition = 0, application = 0;
    for (auto _ : state) {
        for (int first = 0; first < kSlices; first += kLanes) {
            Clock::time_point t = Clock::now();
            Interleave(batchIn.data(), st.x.data() + first * slice, kLanes, slice);
            interleave += Since(t);
            if (walk.Compute(level, batchIn.data(), tree.data(), tree.size()) != 0)
                return state.SkipWithError("tree failed");
            decomposition += Since(t);
            if (model.Apply(tree.data(), treeValues, batchOut.data()) != 0) return state.SkipWithError("apply failed");
            Deinterleave(st.images.data() + first * pixels, batchOut.data(), kLanes, pixels);
            application += Since(t);
        }
    }
    const double n = static_cast<double>(state.iterations());
    const double levels = level.objects + level.upload + level.kernels + level.read;
    state.counters["interleave_ms"] = interleave / n;
    state.counters["decomposition_ms"] = (interleave + decomposition) / n;
    state.counters["levels_objects_ms"] = level.objects / n;
    state.counters["levels_upload_ms"] = level.upload / n;
    state.counters["levels_kernels_ms"] = level.kernels / n;
    state.counters["levels_read_ms"] = level.read / n;
    state.counters["tree_copies_ms"] = (decomposition - levels) / n;
    state.counters["model_ms"] = application / n;
}

// The model's application alone, batch after batch, with waits between its steps: the upload of
// the coefficients, the parts' Mi-side products, their Ri-side products, the sum of the slabs
// and the images' read back.
void BM_ModelApply_Split(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no context, filters or model");
    WLMODELAPP8& model = *KorvexGpu->dwt2D8->model;
    const int64_t treeValues = PacketTreeValues({kSamples, kProjections}, kDepth, 8);
    std::vector<float> tree(kLanes * size_t(treeValues), 0.5f), batchOut(kLanes * size_t(kN) * kN);
    cl_command_queue queue = KorvexGpu->commandQueue;
    double upload = 0, products = 0, read = 0, mi = 0, ri = 0;
    for (auto _ : state) {
        for (int first = 0; first < kSlices; first += kLanes) {
            Clock::time_point t = Clock::now();
            int failed = clEnqueueWriteBuffer(queue, model.obj_X_vec.get(), CL_TRUE, 0, tree.size() * sizeof(float),
                                              tree.data(), 0, nullptr, nullptr) != CL_SUCCESS;
            upload += Since(t);
            for (size_t i = 0; i < model.parts.size(); ++i) failed |= EnqueueKernel(KorvexGpu, *model.miKernels[i]);
            failed |= clFinish(queue) != CL_SUCCESS;
            mi += Since(t);
            for (size_t i = 0; i < model.parts.size(); ++i) failed |= EnqueueKernel(KorvexGpu, *model.riKernels[i]);
            failed |= clFinish(queue) != CL_SUCCESS;
            ri += Since(t);
            failed |= EnqueueKernel(KorvexGpu, model.accumulate);
            failed |= clFinish(queue) != CL_SUCCESS;
            products += Since(t);
            failed |= ReadBufferBlocking(KorvexGpu, model.obj_O_vec.get(), batchOut.size() * sizeof(float),
                                         batchOut.data());
            read += Since(t);
            if (failed) return state.SkipWithError("a step of the model failed");
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["upload_ms"] = upload / n;
    state.counters["mi_products_ms"] = mi / n;
    state.counters["ri_products_ms"] = ri / n;
    state.counters["sum_ms"] = products / n;
    state.counters["read_ms"] = read / n;
}

// The commands clReconWL issues for the 256 slices, with their work sizes, uploads and reads, but
// with kernels that do nothing: every work item stops at once (the levels' passes see no rows and
// no columns, the products and the sum no rows).  Per batch of eight slices: five levels of a
// depth-2 tree, each an upload, a row pass, a column pass and a read, then the model's upload, two
// products per part, the sum and the read of the images.  What this takes is the least any kernel
// bodies can make of the reconstruction on this device: the cost of its command structure alone.
void BM_ReconWL_CommandFloor(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no context, filters or model");
    CLDWT2D8& dwt = *KorvexGpu->dwt2D8;
    WLMODELAPP8& model = *dwt.model;
    const int64_t treeValues = PacketTreeValues({kSamples, kProjections}, kDepth, 8);
    const std::vector<LevelSize> sizes = LevelSizes({kSamples, kProjections}, kDepth, 8);
    std::vector<float> image(kLanes * size_t(kSamples) * kProjections, 0.5f), tree(kLanes * size_t(treeValues));
    std::vector<float> batchOut(kLanes * size_t(kN) * kN);
    const int32_t none = 0, noColumns = 1 - dwt.WaveletSize;
    const char* src = CLDWT2Dx::kSource;
    auto emptyLevel = [&](int32_t h, int32_t w) {
        int failed = dwt.BeginLevel(image.data(), h, w) | dwt.CreateDeviceObjects();
        failed |= SetKernelArg(dwt.rowKernel, 1, sizeof(int32_t), &none, "Height", __LINE__, src);
        failed |= SetKernelArg(dwt.columnKernel, 2, sizeof(int32_t), &noColumns, "Width", __LINE__, src);
        failed |= dwt.WriteInputs() | dwt.RunKernels() | dwt.ReadOutput();
        dwt.EndLevel();
        return failed | dwt.SetArguments();
    };
    int failed = 0;
    double levels = 0, application = 0;
    for (auto _ : state) {
        for (int first = 0; first < kSlices; first += kLanes) {
            Clock::time_point t = Clock::now();
            failed |= emptyLevel(int32_t(sizes[0].rows), int32_t(sizes[0].cols));
            for (int band = 0; band < 4; ++band) failed |= emptyLevel(int32_t(sizes[1].rows), int32_t(sizes[1].cols));
            levels += Since(t);
            for (auto& k : model.miKernels) failed |= SetKernelArg(*k, 5, sizeof(int32_t), &none, "cols", __LINE__, src);
            for (auto& k : model.riKernels) failed |= SetKernelArg(*k, 5, sizeof(int32_t), &none, "rows", __LINE__, src);
            failed |= SetKernelArg(model.accumulate, 2, sizeof(int32_t), &none, "rows", __LINE__, src);
            failed |= model.Apply(tree.data(), treeValues, batchOut.data());
            failed |= model.SetArguments();
            application += Since(t);
        }
    }
    if (failed) return state.SkipWithError("a command failed");
    state.counters["levels_ms"] = levels / static_cast<double>(state.iterations());
    state.counters["model_ms"] = application / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ReconWL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReconWL_Split)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelApply_Split)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReconWL_CommandFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::MedianReporter reporter;
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    std::map<std::string, double> medians = reporter.medians;
    if (Ready()) medians.merge(benchsupport::PythonMedians("bench_wavelet_model.py", "time '" + ModelPath() + "' 5"));
    std::remove(ModelPath().c_str());
    auto ratio = [&](const char* mine, const char* theirs) {
        if (!medians.count(mine) || !medians.count(theirs)) return;
        std::printf("  %-12s %9.3f ms  vs %-22s %9.3f ms   speed-up %.2f x\n", mine, medians[mine], theirs,
                    medians[theirs], medians[theirs] / medians[mine]);
    };
    std::printf("\nMedians, 256 slices of 280 x 256, depth 2, db4 (82,800 coefficients per slice), a 16-part model "
                "(Mi 1024 x 5175 at 2 %%, Ri bilinear onto 128 x 128; 2.75 million values), device (this machine's "
                "OpenCL device) against PyWavelets + scipy.sparse (target: speed-up >= 5):\n");
    ratio("BM_ReconWL", "host_loop");
    ratio("BM_ReconWL", "host_stack");
    ratio("BM_ReconWL_CommandFloor", "host_loop");
    for (const char* part : {"host_loop_tree", "host_loop_products", "host_stack_tree", "host_stack_products"})
        if (medians.count(part)) std::printf("  %-22s %9.3f ms\n", part, medians[part]);
    CleanUpCL();
    return 0;
}
