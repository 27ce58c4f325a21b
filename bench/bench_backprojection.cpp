// bench_backprojection.cpp — delay-and-sum back-projection on one ring scene: 256 sensors on a
// 40 mm radius ring, 2030 samples at 40 MHz, c = 1500 m/s, a 40 mm wide image.  All benchmarks
// run their repetitions interleaved (random order), and report medians with quartiles:
//   BM_Plugin          the backproject plug-in's doRecon (double), as the plug-in is built, on
//                      1, 2, 4, 8 threads and every processor (its scaling)
//   BM_FloatLoop       the float32 yardsticks of support/FloatBackProjection (tiled C++, AVX-512
//                      gather, AVX-512 window) on every processor and on one
//   BM_DoRecon2D/3D    the library's DoRecon2D / DoRecon3D on the OpenCL device, steady state, in
//                      each form of the kernels (form 0 gather, 1 window; BackProjectionForm.h)
//   BM_Kernel2D/3D     the kernels alone, each form ("doRecon" / "doRecon3d", "doReconWindow" /
//                      "doRecon3dWindow"): the device's own start-to-end time of the kernel in a
//                      context of this benchmark with a profiling queue
//   BM_GatherBound     16-lane gathers, the operation every back-projection pair needs: from a
//                      16 KiB table with random indices (the instruction's own rate) and from the
//                      2 MB signal matrix with lanes over 16 sensors at neighbouring positions
//                      (the rate with the kernel's access pattern), in G elements per second
// The closing summary sets these side by side (call against kernel, device against the float
// loops, kernel against the gather bound, the plug-in's scaling), each ratio from medians of
// this one run, so that both sides were timed on the same machine in the same state.
#include <CL/cl.h>
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BackProjectionForm.h"
#include "BenchContext.h"
#include "BenchSupport.h"
#include "CLBackProjection.h"
#include "FloatBackProjection.h"
#include "doRecon.h"
#include "MyGpu.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using benchsupport::FloatLoop;

// One column of kSamples values per sensor: 256 x 2030 is 519,680 samples, or 2,078,720 bytes in
// float, far more than the 16 KiB table it is set against in the gather benchmark.
constexpr int kSensors = 256;
constexpr int kSamples = 2030;
// With kC this fixes the scale between distance and samples: 40e6 / 1500 is about 26,667 samples
// per metre, so one sample step is 37.5 micrometres of travel.
constexpr double kFs = 40e6;
constexpr double kC = 1500.0;
// The image fits the recording. Its corners lie about 28.3 mm from the centre, so pixel-to-sensor
// distances run from about 11.7 mm to 68.3 mm, or about 312 to 1821 samples of travel, below the
// 2030 recorded. A larger width or radius needs this checked again.
constexpr double kRadius = 0.04;
constexpr double kWidth = 0.04;
constexpr int kRepetitions = 15;

// The same scene in double for the plug-in and in float for the loops and the device. Float() and
// the benchmarks hand out raw pointers into these vectors, so they must not be resized once the
// constructor is done.
struct RingScene {
    std::vector<double> sigMat, x, y, z, t;
    std::vector<float> sigMatF, xF, yF, zF;
    std::vector<float> rows2, rows3;  // the sensor rows as DoRecon2D / DoRecon3D take them

    RingScene() {
        const double pi = std::acos(-1.0);
        for (int j = 0; j < kSensors; ++j) {
            // Sensor 0 sits at (40 mm, 0) and sensor 64, a quarter turn on, at (0, 40 mm). The
            // heights pushed below repeat as -4, -2, 0, 2 and 4 mm.
            const double angle = 2.0 * pi * j / kSensors;
            x.push_back(kRadius * std::cos(angle));
            y.push_back(kRadius * std::sin(angle));
            // The 3-D scene: sensors a few millimetres above and below the image plane.
            z.push_back(0.002 * ((j % 5) - 2));
        }
        // t[0] is 0, so the initial distance that Float() derives from it is exactly 1.
        for (int k = 0; k < kSamples; ++k) t.push_back(k / kFs);
        // Bipolar pulses of differing delay per sensor: the content does not change the work, but a
        // real-looking column keeps the sums from being trivially constant.
        sigMat.resize(static_cast<std::size_t>(kSensors) * kSamples);
        // The samples of one sensor are contiguous: sample k of sensor j is at j * 2030 + k. The
        // gather benchmark computes its indices by the same rule.
        for (int j = 0; j < kSensors; ++j)
            for (int k = 0; k < kSamples; ++k) {
                // The pulse crosses zero at sample 700 + 3 * (j % 17), between 700 and 748, and
                // has its extremes 12 samples to either side. For j = 20 the remainder is 3 and
                // the crossing is at sample 709.
                const double u = (k - 700.0 - 3.0 * (j % 17)) / 12.0;
                sigMat[static_cast<std::size_t>(j) * kSamples + k] = -u * std::exp(-0.5 * u * u);
            }
        // The float copies are rounded from the double values, so the float loops and the plug-in
        // start from the same scene up to that rounding.
        sigMatF.assign(sigMat.begin(), sigMat.end());
        xF.assign(x.begin(), x.end());
        yF.assign(y.begin(), y.end());
        zF.assign(z.begin(), z.end());
        // The rows are stored one after another: x of sensor j at j, y at 256 + j and, in rows3, z
        // at 512 + j.
        rows2 = xF;
        rows2.insert(rows2.end(), yF.begin(), yF.end());
        rows3 = rows2;
        rows3.insert(rows3.end(), zF.begin(), zF.end());
    }

    // The scene is built on the first call and shared from then on. Callers fetch it before their
    // timed loop, which keeps its construction out of the measurements.
    static const RingScene& Get() {
        static const RingScene scene;
        return scene;
    }

    // The library's terms: dx = width / (n - 1), m_to_px = fs / c, initial_distance = fs t0 + 1.
    benchsupport::FloatScene Float(int n, bool threeD) const {
        // The result borrows the scene's arrays and owns nothing. A null z pointer marks the 2-D
        // case. The pixel pitch for n = 200 is 0.04 / 199, about 0.201 mm, so n must be at least
        // 2.
        return {sigMatF.data(), kSamples, kSensors, xF.data(), yF.data(), threeD ? zF.data() : nullptr,
                n, static_cast<float>(kWidth / (n - 1)), static_cast<float>(kFs / kC),
                static_cast<float>(kFs * t[0] + 1.0)};
    }
};

// The value becomes part of the registered benchmark names and of the keys that Summarise looks
// up, so both have to take it from here.
int AllProcessors() { return omp_get_num_procs(); }

// One pair is one pixel with one sensor: n = 200 gives 40,000 x 256 = 10.24 million pairs.
double Pairs(int n) { return static_cast<double>(n) * n * kSensors; }

// The counter holds the pairs of a single iteration. The library multiplies it by the number of
// iterations and divides by the measured time, so the rate does not depend on how many iterations
// were run.
void SetPairCounters(benchmark::State& state, int n, int threads) {
    state.counters["Gpairs/s"] = benchmark::Counter(Pairs(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

// --- The plug-in ---------------------------------------------------------------------------
// Its computation exactly as the plug-in runs it: a fresh zero image per call, mode 1.
void BM_Plugin(benchmark::State& state) {
    const RingScene& scene = RingScene::Get();
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const double center[2] = {0.0, 0.0};
    std::vector<double> recon(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        // The zeroing is part of the measured time. At n = 200 it touches 40,000 doubles, little
        // beside the 10.24 million pairs of the call that follows.
        std::fill(recon.begin(), recon.end(), 0.0);
        // The scene's own heights go in here, whereas the 2-D check in CompareLoopsWithPlugin
        // passes zeros in their place.
        doRecon(recon.data(), scene.sigMat.data(), n, scene.x.data(), scene.y.data(), scene.z.data(), kC, 1.0,
                scene.t.data(), kFs, kWidth, kSamples, kSensors, threads, center);
        // These two calls make the compiler treat the image as read after every iteration, so the
        // stores into it cannot be dropped as unused.
        benchmark::DoNotOptimize(recon.data());
        benchmark::ClobberMemory();
    }
    SetPairCounters(state, n, threads);
}

// --- The float loops -----------------------------------------------------------------------
// Arguments: loop, image side, threads, 3-D.
void BM_FloatLoop(benchmark::State& state) {
    // The registered arguments 0, 1 and 2 are cast straight to the enumeration, so the numbering
    // used in LoopArgs and Summarise must agree with it.
    const auto loop = static_cast<FloatLoop>(state.range(0));
    // A loop that cannot run here leaves no median. Summarise reads that as 0 and leaves its rows
    // out.
    if (!benchsupport::Available(loop)) return state.SkipWithError("the processor lacks AVX-512F");
    const RingScene& scene = RingScene::Get();
    const int n = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const benchsupport::FloatScene s = scene.Float(n, state.range(3) != 0);
    std::vector<float> recon(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        benchsupport::FloatBackProject(loop, s, recon.data(), threads);
        benchmark::DoNotOptimize(recon.data());
        benchmark::ClobberMemory();
    }
    SetPairCounters(state, n, threads);
}

// --- The device through the library ----------------------------------------------------------
// The context's object of the variant runs `form` (made by a first call when absent).
template <class Operation>
bool UseForm(Operation*& slot, BackProjectionForm form, const std::function<int()>& call) {
    // The slot is a reference to the pointer inside the library's context, so an object made by
    // the call becomes visible here. Passing the pointer by value would leave this copy null.
    if (slot == nullptr && call() != 0) return false;
    // The null test covers a call that succeeded without filling the slot. Zero from the object's
    // UseForm counts as success.
    return slot != nullptr && slot->UseForm(form) == 0;
}

// Steady state: the buffers are built by a first call; the same sensors every call, new data.
// Arguments: form, image side.
void DoReconDevice(benchmark::State& state, bool threeD) {
    if (!benchsupport::ContextReady()) return state.SkipWithError("no device context");
    const RingScene& scene = RingScene::Get();
    const auto form = static_cast<BackProjectionForm>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const benchsupport::FloatScene s = scene.Float(n, threeD);
    std::vector<float> recon(static_cast<std::size_t>(n) * n);
    // Both entry points have the same signature, which this conditional needs to compile. The rows
    // chosen next must match: two rows for 2-D, three for 3-D.
    auto entry = threeD ? DoRecon3D : DoRecon2D;
    const std::vector<float>& rows = threeD ? scene.rows3 : scene.rows2;
    // One lambda makes the first call, the warm-up and the timed calls, so all of them ask for the
    // same sizes and the timed ones meet a library that has already handled this case.
    auto call = [&] {
        return entry(recon.data(), scene.sigMatF.data(), rows.data(), n, s.dx, s.m_to_px, s.initial_distance, kSamples,
                     kSensors);
    };
    // The form has to be set before the warm-up call below. In the opposite order, whatever the
    // switch makes the library prepare again would fall into the first timed iteration.
    const bool formSet = threeD ? UseForm(KorvexGpu->bp3D, form, call) : UseForm(KorvexGpu->bp2D, form, call);
    if (!formSet) return state.SkipWithError("the form could not be set");
    if (call() != 0) return state.SkipWithError("the call failed");
    for (auto _ : state) {
        if (call() != 0) state.SkipWithError("the call failed");
        benchmark::DoNotOptimize(recon.data());
    }
    // The thread count reported for the device is the machine's processor count, not a number
    // queried from the device.
    SetPairCounters(state, n, AllProcessors());
}

// Summarise finds these benchmarks by their names as text, so renaming a function means changing
// its keys there too.
void BM_DoRecon2D(benchmark::State& state) { DoReconDevice(state, false); }
void BM_DoRecon3D(benchmark::State& state) { DoReconDevice(state, true); }

// --- The kernel alone ----------------------------------------------------------------------
// A context of the benchmark's own on the first device, with a profiling queue, the joined
// program built with the library's options, and the scene's buffers made once.
struct KernelBench {
    // Every handle starts as null and the destructor tests each one, so the constructor may return
    // at any step and whatever it had made by then is still released.
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel kernels[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};  // [form][3-D]
    cl_mem signals = nullptr, sensors2 = nullptr, sensors3 = nullptr;
    bool ready = false;

    KernelBench() {
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        // The first platform and its first device of whatever type are taken, with no choice by
        // name or speed.
        cl_int err = clGetPlatformIDs(1, &platform, nullptr);
        if (err == CL_SUCCESS) err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
        if (err != CL_SUCCESS) return;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) return;
        // Without the profiling flag the start and end times that KernelAlone reads from its
        // events would not be available.
        queue = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &err);
        // The path comes from a macro. If the file cannot be read, the source text is empty, no
        // kernel can be created by name, and ready stays false.
        std::ifstream file(KORVEX_BENCH_KERNEL_PROGRAM);
        std::stringstream text;
        text << file.rdbuf();
        const std::string source = text.str();
        const char* sources[] = {source.c_str()};
        // Null lengths tell OpenCL that the text ends at its zero character. The string has to
        // live until this call has returned.
        program = clCreateProgramWithSource(context, 1, sources, nullptr, &err);
        if (err != CL_SUCCESS ||
            clBuildProgram(program, 1, &device, "-cl-single-precision-constant -cl-denorms-are-zero", nullptr,
                           nullptr) != CL_SUCCESS)
            return;
        // The kernels with 2 and 3 sensor rows go to index 0 and 1 of their form, the order in
        // which KernelAlone picks them.
        for (int form = 0; form < 2; ++form)
            for (int rows = 2; rows <= 3; ++rows)
                kernels[form][rows - 2] =
                    clCreateKernel(program, BackProjectionKernelName(static_cast<BackProjectionForm>(form), rows), &err);
        const RingScene& scene = RingScene::Get();
        // CL_MEM_COPY_HOST_PTR copies the data while the buffer is created, so the buffers do not
        // depend on the scene's vectors later. The const_cast is there because the parameter is
        // not const; the scene is only read.
        signals = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, scene.sigMatF.size() * sizeof(float),
                                 const_cast<float*>(scene.sigMatF.data()), &err);
        sensors2 = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, scene.rows2.size() * sizeof(float),
                                  const_cast<float*>(scene.rows2.data()), &err);
        sensors3 = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, scene.rows3.size() * sizeof(float),
                                  const_cast<float*>(scene.rows3.data()), &err);
        ready = err == CL_SUCCESS;
        // A kernel that could not be created is null, and a single null among the four turns off
        // the kernel benchmarks for both forms and both dimensions.
        for (auto& pair : kernels) ready = ready && pair[0] != nullptr && pair[1] != nullptr;
    }
    ~KernelBench() {
        // Objects go before what they were made from: buffers and kernels first, then the program
        // and the queue, and the context last.
        for (cl_mem m : {signals, sensors2, sensors3})
            if (m != nullptr) clReleaseMemObject(m);
        for (auto& pair : kernels)
            for (cl_kernel k : pair)
                if (k != nullptr) clReleaseKernel(k);
        if (program != nullptr) clReleaseProgram(program);
        if (queue != nullptr) clReleaseCommandQueue(queue);
        if (context != nullptr) clReleaseContext(context);
    }
    static KernelBench& Get() {
        // Built once on first use. A failed set-up is kept as well, so later benchmarks skip at
        // once instead of trying again.
        static KernelBench bench;
        return bench;
    }
};

// Runs one kernel on the buffers of KernelBench and reports the device's own clock instead of the
// host's. The image is never read back, so no transfer is part of the result.
void KernelAlone(benchmark::State& state, bool threeD) {
    KernelBench& kb = KernelBench::Get();
    if (!kb.ready) return state.SkipWithError("no kernel context");
    const auto form = static_cast<BackProjectionForm>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const benchsupport::FloatScene s = RingScene::Get().Float(n, threeD);
    cl_int err = CL_SUCCESS;
    cl_mem out = clCreateBuffer(kb.context, CL_MEM_WRITE_ONLY, static_cast<size_t>(n) * n * sizeof(float), nullptr, &err);
    cl_kernel k = kb.kernels[static_cast<int>(form)][threeD ? 1 : 0];
    // Samples come first and sensors second. The inner braces fill the array member of the cl_int2
    // union.
    const cl_int2 MN = {{kSamples, kSensors}};
    // The kernel objects are shared by all image sides of a form, and arguments stay set between
    // launches. They must be set again on every run because the output buffer of the previous run
    // has been released.
    clSetKernelArg(k, 0, sizeof(cl_mem), &out);
    clSetKernelArg(k, 1, sizeof(cl_mem), &kb.signals);
    clSetKernelArg(k, 2, sizeof(cl_mem), threeD ? &kb.sensors3 : &kb.sensors2);
    clSetKernelArg(k, 3, sizeof(cl_int), &n);
    clSetKernelArg(k, 4, sizeof(cl_float), &s.dx);
    clSetKernelArg(k, 5, sizeof(cl_float), &s.m_to_px);
    clSetKernelArg(k, 6, sizeof(cl_float), &s.initial_distance);
    clSetKernelArg(k, 7, sizeof(cl_int2), &MN);
    // The side is rounded up to a multiple of the 16 x 16 work-group: 100 becomes 112, 200 becomes
    // 208 and 400 stays 400. At n = 200 that is 43,264 work-items for 40,000 pixels.
    const size_t side = static_cast<size_t>((n + 15) / 16 * 16);
    size_t global[2] = {side, side}, local[2] = {16, 16};
    // The window form has its own launch sizes, which replace both pairs above.
    if (form == BackProjectionForm::Window) WindowWorkSizes(n, global, local);
    for (auto _ : state) {
        cl_event event = nullptr;
        // Waiting for each launch keeps a single kernel in flight, and its profiling times are
        // defined once the event has completed.
        if (clEnqueueNDRangeKernel(kb.queue, k, 2, nullptr, global, local, 0, nullptr, &event) != CL_SUCCESS ||
            clWaitForEvents(1, &event) != CL_SUCCESS) {
            state.SkipWithError("the kernel failed");
            // Leaving by break instead of return lets the output buffer below still be released.
            break;
        }
        cl_ulong start = 0, end = 0;
        // The span from START to END leaves out the time the command spent queued and submitted.
        // DoRecon2D and DoRecon3D include such costs, and the summary shows them as the
        // difference.
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr);
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr);
        clReleaseEvent(event);
        // The device counts nanoseconds and the library wants seconds: 2,500,000 ns becomes 0.0025
        // s. The value is used because KernelArgs and Kernel3DArgs register with manual time.
        state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
    }
    clReleaseMemObject(out);
    SetPairCounters(state, n, AllProcessors());
}

void BM_Kernel2D(benchmark::State& state) { KernelAlone(state, false); }
void BM_Kernel3D(benchmark::State& state) { KernelAlone(state, true); }

// --- The gather bound ------------------------------------------------------------------------
// Each thread runs rounds of 2048 gathers of 16 lanes into four accumulators; its indices come
// from its own array, so that they are ready and only the gathers limit the rate.
constexpr int kGathersPerRound = 2048;
// One call of GatherRounds reads 64 x 2048 x 16 = 2,097,152 elements, enough that starting the
// threads weighs little.
constexpr int kRounds = 64;

// The attribute lets this one function use AVX-512F whatever the flags of the rest, so callers
// must test the processor first, as BM_GatherBound does.
__attribute__((target("avx512f"))) float GatherRounds(const float* table, const int* indices) {
    // Four separate sums keep the additions from forming one chain, where each gather's result
    // would wait for the addition before it.
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int r = 0; r < kRounds; ++r)
        for (int g = 0; g < kGathersPerRound; g += 4) {
            // Each step consumes 64 indices, 16 per gather: g = 4 starts at index 64. The scale of
            // 4 is the size of a float in bytes. Every round goes through the same indices again.
            a0 = _mm512_add_ps(a0, _mm512_i32gather_ps(_mm512_loadu_si512(indices + 16 * g), table, 4));
            a1 = _mm512_add_ps(a1, _mm512_i32gather_ps(_mm512_loadu_si512(indices + 16 * g + 16), table, 4));
            a2 = _mm512_add_ps(a2, _mm512_i32gather_ps(_mm512_loadu_si512(indices + 16 * g + 32), table, 4));
            a3 = _mm512_add_ps(a3, _mm512_i32gather_ps(_mm512_loadu_si512(indices + 16 * g + 48), table, 4));
        }
    // Folding all four sums into the returned value keeps every gather in use, so none can be
    // optimised away.
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
}

// Arguments: pattern (0: 16 KiB table, random; 1: the signal matrix, 16 sensors at neighbouring
// positions per gather), threads.
void BM_GatherBound(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512f")) return state.SkipWithError("the processor lacks AVX-512F");
    const bool signalPattern = state.range(0) == 1;
    const int threads = static_cast<int>(state.range(1));
    const RingScene& scene = RingScene::Get();
    // Each thread gets its own block of 4096 floats, 16 KiB, within this one vector.
    std::vector<float> small(4096 * static_cast<std::size_t>(threads));
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<float>(i % 13);
    std::vector<std::vector<int>> indices(threads, std::vector<int>(16 * kGathersPerRound));
    for (int th = 0; th < threads; ++th) {
        // A fixed seed per thread makes the pattern the same in every repetition and different
        // from thread to thread.
        std::mt19937 rng(7 + th);
        for (int g = 0; g < kGathersPerRound; ++g) {
            // The ranges keep every lane inside its own column. The first sensor is at most 239,
            // so the last lane uses at most 254 of 0 to 255. The position is at most 1799, and
            // with the offset of up to 63 it reaches 1862, below 2030.
            const int first = static_cast<int>(rng() % (kSensors - 16)), position = 200 + static_cast<int>(rng() % 1600);
            // Neighbouring lanes are one column apart, 2030 floats or 8120 bytes, so no two share
            // a cache line. With first = 10 and position = 500, lane 2 reads an element from
            // 24,860 to 24,923.
            for (int l = 0; l < 16; ++l)
                indices[th][16 * g + l] = signalPattern ? (first + l) * kSamples + position + static_cast<int>(rng() % 64)
                                                        : static_cast<int>(rng() % 4096);
        }
    }
    float sink = 0.0f;
    for (auto _ : state) {
#pragma omp parallel num_threads(threads) reduction(+ : sink)
        {
            // The thread number selects the index array and, for the small table, the block as
            // well. The signal matrix is shared by all threads, which only read it. The region
            // ends when the slowest thread does, and that is the time measured.
            const int th = omp_get_thread_num();
            const float* table = signalPattern ? scene.sigMatF.data() : small.data() + 4096 * static_cast<std::size_t>(th);
            sink += GatherRounds(table, indices[th].data());
        }
    }
    benchmark::DoNotOptimize(sink);
    // Every thread does the full amount of work, so the total grows with the thread count: 8
    // threads read 16,777,216 elements per iteration.
    const double elements = 16.0 * kGathersPerRound * kRounds * threads;
    state.counters["Gelements/s"] = benchmark::Counter(elements * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

// --- Registration ------------------------------------------------------------------------------
void Common(benchmark::internal::Benchmark* b, bool manualTime = false) {
    b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
    if (manualTime)
        b->UseManualTime();
    else
        b->UseRealTime();
    benchsupport::WithQuartiles(b);
}

void PluginArgs(benchmark::internal::Benchmark* b) {
    // The argument names become part of the benchmark's name, as in BM_Plugin/n:200/threads:4.
    // Key() rebuilds exactly this text, so names and their order must stay the same in both
    // places.
    b->ArgNames({"n", "threads"});
    for (int threads : {1, 2, 4, 8}) b->Args({200, threads});
    b->Args({200, AllProcessors()});
    b->Args({400, AllProcessors()});
    Common(b);
}

void LoopArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"loop", "n", "threads", "3d"});
    // The 3-D case runs on all processors alone, the one combination the summary looks up for it.
    // The single-thread runs are 2-D.
    for (int loop = 0; loop < 3; ++loop)
        for (int n : {200, 400}) {
            b->Args({loop, n, AllProcessors(), 0});
            b->Args({loop, n, 1, 0});
            b->Args({loop, n, AllProcessors(), 1});
        }
    Common(b);
}

// These sides are repeated in the loops of Summarise. A side removed here would show there as a
// median of 0.
void Sides(benchmark::internal::Benchmark* b, bool threeD) {
    b->ArgNames({"form", "n"});
    for (int form : {0, 1}) {
        if (threeD)
            for (int n : {200, 400}) b->Args({form, n});
        else
            for (int n : {100, 200, 400, 800}) b->Args({form, n});
    }
}

// Apply takes a function with the benchmark as its one parameter, hence a small wrapper for each
// pairing of dimension and clock.
void DeviceArgs(benchmark::internal::Benchmark* b) {
    Sides(b, false);
    Common(b);
}
void Device3DArgs(benchmark::internal::Benchmark* b) {
    Sides(b, true);
    Common(b);
}
// Manual time belongs with KernelAlone, which sets the time of each iteration itself. The library
// calls above are timed by the wall clock.
void KernelArgs(benchmark::internal::Benchmark* b) {
    Sides(b, false);
    Common(b, true);
}
void Kernel3DArgs(benchmark::internal::Benchmark* b) {
    Sides(b, true);
    Common(b, true);
}

void GatherArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pattern", "threads"});
    for (int pattern : {0, 1}) {
        b->Args({pattern, AllProcessors()});
        b->Args({pattern, 1});
    }
    Common(b);
}

// Registration happens while static objects are initialised, so the argument functions,
// AllProcessors() included, run before main.
BENCHMARK(BM_Plugin)->Apply(PluginArgs);
BENCHMARK(BM_FloatLoop)->Apply(LoopArgs);
BENCHMARK(BM_DoRecon2D)->Apply(DeviceArgs);
BENCHMARK(BM_DoRecon3D)->Apply(Device3DArgs);
BENCHMARK(BM_Kernel2D)->Apply(KernelArgs);
BENCHMARK(BM_Kernel3D)->Apply(Kernel3DArgs);
BENCHMARK(BM_GatherBound)->Apply(GatherArgs);

// --- Checks and summary ---------------------------------------------------------------------
// Each float loop must compute the plug-in's image (up to float rounding, and to the few
// positions that round to a neighbouring sample in float), or its speed means nothing.
void CompareLoopsWithPlugin() {
    // The differences are printed and nothing more: a large one does not stop the run, so these
    // lines must be read before the timings are believed.
    const RingScene& scene = RingScene::Get();
    const int n = 200;
    const double center[2] = {0.0, 0.0};
    for (bool threeD : {false, true}) {
        std::vector<double> plugin(static_cast<std::size_t>(n) * n, 0.0);
        // The 2-D loops take no z row. Passing zero heights to the plug-in gives it the same
        // geometry.
        std::vector<double> zeros(kSensors, 0.0);
        doRecon(plugin.data(), scene.sigMat.data(), n, scene.x.data(), scene.y.data(),
                threeD ? scene.z.data() : zeros.data(), kC, 1.0, scene.t.data(), kFs, kWidth, kSamples, kSensors,
                AllProcessors(), center);
        // The peak puts the largest difference in proportion: 0.001 means little beside a peak of
        // 100 and a lot beside one of 0.01.
        double peak = 0.0;
        for (double v : plugin) peak = std::max(peak, std::fabs(v));
        for (FloatLoop loop : {FloatLoop::Tiled, FloatLoop::Gather, FloatLoop::Window}) {
            if (!benchsupport::Available(loop)) continue;
            std::vector<float> image(plugin.size());
            benchsupport::FloatBackProject(loop, scene.Float(n, threeD), image.data(), AllProcessors());
            double worst = 0.0;
            for (std::size_t i = 0; i < plugin.size(); ++i) worst = std::max(worst, std::fabs(plugin[i] - image[i]));
            std::printf("%s loop %-15s against the plug-in at n = %d: largest difference %.3g of a peak of %.3g\n",
                        threeD ? "3-D" : "2-D", benchsupport::Name(loop), n, worst, peak);
        }
    }
}

// Builds a name such as BM_DoRecon2D/form:0/n:200. One argument is consumed per name, so args must
// hold at least as many entries as names.
std::string Key(const char* name, std::initializer_list<long> args, std::initializer_list<const char*> names) {
    std::string key = name;
    auto a = args.begin();
    for (const char* argName : names) key += "/" + std::string(argName) + ":" + std::to_string(*a++);
    return key;
}

void Summarise(const benchsupport::MedianReporter& r) {
    // A benchmark that was filtered out or skipped has no entry and yields 0, which the loops
    // below use as the sign to leave a row out.
    auto median = [&](const std::string& key) {
        const auto m = r.medians.find(key);
        return m == r.medians.end() ? 0.0 : m->second;
    };
    // Held as a long because Key() takes a list of long, and a value of another type would need a
    // conversion at each use.
    const long all = AllProcessors();
    std::printf("\nMedians [quartiles] of %d interleaved repetitions.\n", kRepetitions);

    const char* formName[] = {"gather", "window"};
    std::printf("\nDoRecon2D against the kernel alone (fixed cost = call - kernel), each form:\n");
    std::printf("  %-6s %5s %12s %28s %28s %10s %10s %9s\n", "form", "n", "Mpairs", "DoRecon2D", "kernel", "fixed ms",
                "ns/kpair", "kernel G/s");
    for (long form : {0, 1})
        for (long n : {100, 200, 400, 800}) {
            const std::string call = Key("BM_DoRecon2D", {form, n}, {"form", "n"});
            const std::string kernel = Key("BM_Kernel2D", {form, n}, {"form", "n"});
            // Both medians are in milliseconds. A call of 2.048 ms at n = 200 has 10.24 million
            // pairs, so it costs 0.2 ns per pair, printed as 200 ns per thousand. A kernel of the
            // same time would show as 5 G pairs per second.
            const double c = median(call), k = median(kernel);
            std::printf("  %-6s %5ld %12.2f %28s %28s %10.3f %10.3f %9.1f\n", formName[form], n,
                        Pairs(static_cast<int>(n)) * 1e-6, r.Spread(call).c_str(), r.Spread(kernel).c_str(), c - k,
                        c / Pairs(static_cast<int>(n)) * 1e6 * 1e3, Pairs(static_cast<int>(n)) / (k * 1e-3) * 1e-9);
        }
    for (long form : {0, 1})
        for (long n : {200, 400}) {
            const std::string call = Key("BM_DoRecon3D", {form, n}, {"form", "n"});
            const std::string kernel = Key("BM_Kernel3D", {form, n}, {"form", "n"});
            std::printf("  DoRecon3D %s n = %ld: %s, kernel %s, fixed %.3f ms\n", formName[form], n,
                        r.Spread(call).c_str(), r.Spread(kernel).c_str(), median(call) - median(kernel));
        }

    std::printf("\nThe device against the float loops on all %ld processors (device time / loop time):\n", all);
    for (int threeD : {0, 1})
        for (long n : {200, 400})
            for (long form : {0, 1}) {
                // These are set against the loop's time in the rows below. A ratio under 1 means
                // that the device was the faster one.
                const double device = median(Key(threeD ? "BM_DoRecon3D" : "BM_DoRecon2D", {form, n}, {"form", "n"}));
                const double kernel = median(Key(threeD ? "BM_Kernel3D" : "BM_Kernel2D", {form, n}, {"form", "n"}));
                for (int loop = 0; loop < 3; ++loop) {
                    const std::string key =
                        Key("BM_FloatLoop", {loop, n, all, threeD}, {"loop", "n", "threads", "3d"});
                    const double t = median(key);
                    if (t <= 0.0) continue;
                    std::printf("  %s %-6s n = %3ld %-15s %28s  %7.2f Gpairs/s   call / loop %5.2f   kernel / loop %5.2f\n",
                                threeD ? "3-D" : "2-D", formName[form], n,
                                benchsupport::Name(static_cast<FloatLoop>(loop)), r.Spread(key).c_str(),
                                Pairs(static_cast<int>(n)) / (t * 1e-3) * 1e-9, device / t, kernel / t);
                }
            }

    std::printf("\nThe gather bound (16-lane gathers) and the kernel's rate of pairs against it:\n");
    // The work of one thread; the rate below multiplies it by the thread count. A single thread
    // that needs 2.097 ms per iteration reads 1 G elements per second.
    const double elements = 16.0 * kGathersPerRound * kRounds;
    for (long pattern : {0, 1})
        for (long threads : {all, 1L}) {
            const std::string key = Key("BM_GatherBound", {pattern, threads}, {"pattern", "threads"});
            const double t = median(key);
            if (t <= 0.0) continue;
            const double rate = elements * threads / (t * 1e-3) * 1e-9;
            std::printf("  %-34s %2ld threads %26s  %7.2f G elements/s", pattern == 0 ? "16 KiB table, random lanes"
                                                                                    : "signal matrix, 16 sensors",
                        threads, r.Spread(key).c_str(), rate);
            // The kernel is compared with the bound on all threads only. The percentage counts one
            // gathered element for each pair of the 2-D gather form.
            if (threads == all)
                for (long n : {200, 400}) {
                    const double k = median(Key("BM_Kernel2D", {0, n}, {"form", "n"}));
                    if (k > 0.0)
                        std::printf("   gather kernel n = %ld: %.0f %%", n,
                                    100.0 * Pairs(static_cast<int>(n)) / (k * 1e-3) * 1e-9 / rate);
                }
            std::printf("\n");
        }

    std::printf("\nThe plug-in on 1 ... %ld threads at n = 200 (speed-up against one thread, and its share of linear):\n",
                all);
    // The baseline of every row below. With 8 ms on one thread and 1.25 ms on eight, the speed-up
    // is 6.4 and the share of linear 80 %.
    const double one = median(Key("BM_Plugin", {200, 1}, {"n", "threads"}));
    for (long threads : {1L, 2L, 4L, 8L, all}) {
        const std::string key = Key("BM_Plugin", {200, threads}, {"n", "threads"});
        const double t = median(key);
        if (t <= 0.0) continue;
        std::printf("  %2ld threads %28s  %6.3f Gpairs/s  x%5.2f  %3.0f %% of linear\n", threads, r.Spread(key).c_str(),
                    Pairs(200) / (t * 1e-3) * 1e-9, one / t, 100.0 * one / t / threads);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // It receives the arguments before Initialize parses and removes the ones the library knows,
    // so the two calls cannot change places.
    benchsupport::InterleaveRepetitions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Runs before the benchmarks, outside all timing, so its lines stand above the results.
    CompareLoopsWithPlugin();
    benchsupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Summarise(reporter);
    // The library's device objects go after the last benchmark and the summary. The separate
    // context of KernelBench is released later, when static objects are destroyed.
    CleanUpCL();
    benchmark::Shutdown();
    return 0;
}
