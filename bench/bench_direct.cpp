// The direct-reconstruction operations on the device at realistic sizes, against what a user
// would otherwise pick, timed in the same run: resampling (NumPy/SciPy), the deconvolution of
// 256 channels (FFTW in float, all threads, and NumPy), the sensor response (NumPy FFT), the
// set-up, and the whole raw-to-image pipeline at 200 and 400 pixels (frames per second).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "CLBPSetup.h"
#include "DemoScenario.h"
#include "MyGpu.h"
#include "SignalConditioning.h"
#include "korvexctcl.h"

namespace {

// Each raw channel holds 2030 samples, but the deconvolution buffers below hold 2048 per channel,
// so outputs are sized kChannels * 2048 and not kChannels * kRawCount.
constexpr int kChannels = 256;
constexpr int kRawCount = 2030;

// InitCL runs once, on the first call, and its outcome is kept for the whole process. A failed
// attempt is not repeated: each later device benchmark reads the same false and skips itself.
bool ContextReady() {
    static const bool ready = [] {
        // The final 0 leaves a KORVEXFILES1 already present in the environment as it is, so
        // another kernel directory can be chosen from outside.
        setenv("KORVEXFILES1", KORVEX_BENCH_KERNEL_DIR, 0);
        benchsupport::QuietStdout quiet;
        return InitCL(nullptr, nullptr, nullptr) == 0;
    }();
    return ready;
}

// The fixed seed gives the same input on each run of one build, which keeps timings comparable.
std::vector<float> Random(size_t count, unsigned seed) {
    std::vector<float> v(count);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (float& x : v) x = n(rng);
    return v;
}

// Built on first use and then shared by reference. The library is prepared only when a context
// exists, so the FFTW benchmark can still take its recording without a device. Callers fetch the
// scenario before their timing loop, which keeps its construction out of the figures.
DemoScenario& Scenario() {
    static DemoScenario scenario = [] {
        DemoScenario s = MakeDemoScenario();
        if (ContextReady()) {
            benchsupport::QuietStdout quiet;
            PrepareLibrary(s);
        }
        return s;
    }();
    return scenario;
}

void BM_Interp2D(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const std::vector<float> in = Random(2048 * 256, 1);
    std::vector<float> out(512 * 256);
    // Untimed first call, so that one-off costs of the first use stay out of the measurement. Its
    // result is not looked at here; the loop checks the same call.
    Interp2D(out.data(), in.data(), 2048, 256, 512, 256, 0);
    for (auto _ : state)
        if (Interp2D(out.data(), in.data(), 2048, 256, 512, 256, 0) != 0) state.SkipWithError("Interp2D failed");
}

void BM_Deconv(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const DemoScenario& s = Scenario();
    std::vector<float> out(kChannels * 2048);
    // As above, one call before the clock starts; the timed calls repeat it with identical
    // arguments.
    Deconv(s.recording.raw.data(), out.data(), kRawCount, kChannels, 0.0f);
    for (auto _ : state)
        if (Deconv(s.recording.raw.data(), out.data(), kRawCount, kChannels, 0.0f) != 0)
            state.SkipWithError("Deconv failed");
}

// The same computation with FFTW (float, one plan, channels spread over all threads):
// conditioning, zero-extended real transform, product with the response, inverse, first half.
void BM_Deconv_FFTW(benchmark::State& state) {
    const DemoScenario& s = Scenario();
    // The layout is 4096 real parts followed by 4096 imaginary parts, which is how hh is built
    // from it below. Random values will do, because the output is only kept alive for the
    // optimiser and never compared.
    const std::vector<float> h = [] {
        std::vector<float> r(8192);
        std::mt19937 rng(3);
        std::normal_distribution<float> n;
        for (float& v : r) v = n(rng);
        return r;
    }();
    std::vector<float> conditioned(kChannels * 2048), out(kChannels * 2048);
    const int threads = omp_get_max_threads();
    // One buffer pair per thread lets channels be transformed concurrently without sharing memory.
    // A real transform of 4096 points has 4096 / 2 + 1 = 2049 distinct bins.
    std::vector<float*> padded(threads);
    std::vector<fftwf_complex*> spectra(threads);
    for (int t = 0; t < threads; ++t) {
        padded[t] = fftwf_alloc_real(4096);
        spectra[t] = fftwf_alloc_complex(2049);
    }
    // FFTW_MEASURE overwrites its arrays while planning, so both plans are made before any signal
    // is loaded. Planning is also not thread-safe, whereas executing a finished plan is, hence one
    // serial planning step for all threads.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(4096, padded[0], spectra[0], FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(4096, spectra[0], padded[0], FFTW_MEASURE);
    // The real part of the inverse of X H is the inverse of X times H's Hermitian part.
    std::vector<std::complex<float>> hh(2049);
    // Bin k is paired with its mirror 4096 - k, and the mask wraps the index: k = 1 pairs with
    // 4095, while k = 0 gives 4096 & 4095 = 0 and pairs with itself. FFTW's inverse is
    // unnormalised, so the division by 4096 is folded in here and costs nothing in the timed loop.
    for (int k = 0; k <= 2048; ++k) {
        const std::complex<float> hk(h[k], h[4096 + k]), hm(h[(4096 - k) & 4095], h[4096 + ((4096 - k) & 4095)]);
        hh[k] = 0.5f * (hk + std::conj(hm)) / 4096.0f;
    }
    for (auto _ : state) {
        // Conditioning is inside the timed loop because Deconv, too, is handed the raw recording.
        ConditionSignals(s.recording.raw.data(), kRawCount, kChannels, conditioned.data());
#pragma omp parallel for schedule(static)
        for (int c = 0; c < kChannels; ++c) {
            // Selects this thread's own buffers; the index stays below the size of padded because
            // the region runs with at most omp_get_max_threads() threads.
            const int t = omp_get_thread_num();
            float* x = padded[t];
            std::copy(conditioned.begin() + c * 2048, conditioned.begin() + (c + 1) * 2048, x);
            // Needed for each channel, not just once: the inverse transform below leaves 4096
            // output values in x, and the upper half would otherwise leak into the next channel
            // handled by this thread.
            std::fill(x + 2048, x + 4096, 0.0f);
            // The plans were made on the first thread's arrays, so the new-array form is used. It
            // requires the same alignment as at planning, which fftwf_alloc provides.
            fftwf_execute_dft_r2c(forward, x, spectra[t]);
            auto* X = reinterpret_cast<std::complex<float>*>(spectra[t]);
            for (int k = 0; k <= 2048; ++k) X[k] *= hh[k];
            // The complex-to-real transform may destroy its input, which does no harm since the
            // next channel's forward transform rewrites the spectrum.
            fftwf_execute_dft_c2r(inverse, spectra[t], x);
            std::copy(x, x + 2048, out.begin() + c * 2048);
        }
        benchmark::DoNotOptimize(out.data());
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    for (int t = 0; t < threads; ++t) {
        fftwf_free(padded[t]);
        fftwf_free(spectra[t]);
    }
}

void BM_SensorResponse(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const DemoScenario& s = Scenario();
    CLBPSetup op(KorvexGpu);
    std::vector<float> buffer(8192);
    for (auto _ : state) {
        // The refill is kept off the clock, and gives each call the same input whatever the
        // previous one left in the buffer.
        state.PauseTiming();
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // Rotates the impulse by half its length: i = 0 reads sample 1015, i = 1015 reads sample 0
        // and i = 2029 reads sample 1014. The remaining entries up to 8192 stay zero.
        for (int i = 0; i < 2030; ++i) buffer[i] = static_cast<float>(s.simulator.Impulse()[(i + 1015) % 2030]);
        state.ResumeTiming();
        if (op.SensorResponse(buffer.data()) != 0) state.SkipWithError("SensorResponse failed");
    }
    op.Release();
}

void BM_BackProjectionSetup(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const DemoScenario& s = Scenario();
    std::vector<float> positions(3 * kChannels), re(4096), im(4096);
    for (auto _ : state)
        if (BackProjectionSetup(positions.data(), re.data(), im.data(), &s.setup) != 0)
            state.SkipWithError("BackProjectionSetup failed");
}

void BM_DeconvInterpRecon2D(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    DemoScenario& s = Scenario();
    // The benchmark argument is the image side, 200 or 400; the image buffer is sized from the
    // resulting p.n.
    const ReconParams p = s.Params(static_cast<int32_t>(state.range(0)));
    std::vector<float> image(static_cast<size_t>(p.n) * p.n);
    DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p);
    for (auto _ : state)
        if (DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p) != 0)
            state.SkipWithError("DeconvInterpRecon2D failed");
    // kIsRate divides by the elapsed time, so 100 iterations in 2 s are reported as 50 frames/s.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall-clock time is used throughout, since the main thread's CPU time would miss work done on the
// device or by other OpenMP threads.
BENCHMARK(BM_Interp2D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Deconv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Deconv_FFTW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SensorResponse)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BackProjectionSetup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeconvInterpRecon2D)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchsupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double> medians = reporter.medians;
    // merge keeps existing entries, so a name measured in this process wins over the same name
    // from Python.
    medians.merge(benchsupport::PythonMedians("bench_direct.py", "15"));
    // Below 1 means the first name is faster: 2 ms against 8 ms prints 0.25. The count checks come
    // first because operator[] would insert a missing name as 0 and spoil the ratio.
    auto ratio = [&](const char* mine, const char* theirs) {
        if (!medians.count(mine) || !medians.count(theirs)) return;
        std::printf("  %-28s %9.3f ms  vs %-44s %9.3f ms   ratio %.2f\n", mine, medians[mine], theirs,
                    medians[theirs], medians[mine] / medians[theirs]);
    };
    std::printf("\nMedians, device (this machine's OpenCL device) against the references, %d threads:\n",
                omp_get_max_threads());
    ratio("BM_Interp2D", "scipy_map_coordinates_2048x256_to_512x256");
    ratio("BM_Interp2D", "numpy_bilinear_2048x256_to_512x256");
    ratio("BM_Deconv", "BM_Deconv_FFTW");
    ratio("BM_Deconv", "numpy_deconv_256x2048");
    ratio("BM_SensorResponse", "numpy_fft_4096");
    // Medians are in milliseconds, so 20 ms becomes 1e3 / 20 = 50 frames/s.
    if (medians.count("BM_DeconvInterpRecon2D/200") && medians.count("BM_DeconvInterpRecon2D/400"))
        std::printf("  pipeline: %.1f frames/s at 200 x 200, %.1f frames/s at 400 x 400\n",
                    1e3 / medians["BM_DeconvInterpRecon2D/200"], 1e3 / medians["BM_DeconvInterpRecon2D/400"]);
    // Comes after the last benchmark: ContextReady would go on reporting true once the context is
    // gone.
    CleanUpCL();
    return 0;
}
