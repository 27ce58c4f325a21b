// The direct-reconstruction operations on the device at realistic sizes, against what a user
// would otherwise pick, timed in the same run with their repetitions interleaved (medians and
// quartiles): resampling (NumPy/SciPy), the deconvolution of 256 channels (FFTW in float on all
// threads, with the same columns and the same response, and NumPy), the sensor response (NumPy
// FFT), the set-up, and the whole raw-to-image pipeline at 200 and 400 pixels against the same
// chain composed by hand: the FFTW deconvolution, the window resampled bilinearly, and the float
// back-projection loops of support/FloatBackProjection, all on every thread.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchSupport.h"
#include "BackProjectionForm.h"
#include "CLBPSetup.h"
#include "CLDIR.h"
#include "BenchScenario.h"
#include "DemoScenario.h"
#include "FloatBackProjection.h"
#include "MyGpu.h"
#include "ReconWindow.h"
#include "SignalConditioning.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

// Each channel has 2030 raw samples. After conditioning it takes 2048, and the transform doubles
// that to 4096.
constexpr int kChannels = 256;
constexpr int kRawCount = 2030;
constexpr int kRepetitions = 15;

using benchsupport::ContextReady;
using benchsupport::Random;

DemoScenario& Scenario() { return benchsupport::PreparedDemoScenario(); }

// --- Deconvolution by FFTW ------------------------------------------------------------------
// The library's computation in FFTW float: conditioning, the zero-extended real transform, the
// product with the Hermitian part of the response (which gives the real part of the inverse of
// the product with the response itself), the inverse, the first half, times PowerCorrection.
// One plan, the channels spread over every thread (dynamic schedule).
class FftwDeconvolution {
public:
    // Prepares everything that does not depend on the recording: a pair of work buffers per
    // thread, the two plans and the folded response. re and im must each hold 4096 values, since
    // the loop below reads bins up to 4095.
    FftwDeconvolution(const std::vector<float>& re, const std::vector<float>& im, int channels)
        : channels_(channels), threads_(omp_get_max_threads()), conditioned_(static_cast<size_t>(channels) * 2048) {
        for (int t = 0; t < threads_; ++t) {
            // FFTW's own allocation gives all buffers the same alignment. The plans are made on
            // the first pair and later run on the others, which requires that. A real transform of
            // 4096 samples has 2049 complex bins.
            padded_.push_back(fftwf_alloc_real(4096));
            spectra_.push_back(fftwf_alloc_complex(2049));
        }
        // FFTW_MEASURE overwrites the arrays while it tries out variants, so planning has to come
        // before data is put there. It also stays outside any parallel region, because FFTW's
        // planner must not be entered by several threads at once.
        forward_ = fftwf_plan_dft_r2c_1d(4096, padded_[0], spectra_[0], FFTW_MEASURE);
        inverse_ = fftwf_plan_dft_c2r_1d(4096, spectra_[0], padded_[0], FFTW_MEASURE);
        hermitian_.resize(2049);
        for (int k = 0; k <= 2048; ++k) {
            // The mirrored bin: k = 1 pairs with 4095, while the mask maps k = 0 to 0 and k = 2048
            // pairs with itself.
            const int m = (4096 - k) & 4095;
            const std::complex<float> hk(re[k], im[k]), hm(re[m], im[m]);
            // With H[1] = 3 + 2i and H[4095] = 1 + 4i the half sum is 2 - i. The division by 4096
            // is there because FFTW does not normalise: a forward and an inverse transform
            // together scale by the length.
            hermitian_[k] = 0.5f * (hk + std::conj(hm)) / 4096.0f;
        }
    }
    ~FftwDeconvolution() {
        // The buffers came from FFTW's allocator and must go back through fftwf_free, not free or
        // delete.
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(inverse_);
        for (int t = 0; t < threads_; ++t) {
            fftwf_free(padded_[t]);
            fftwf_free(spectra_[t]);
        }
    }
    // out: channels x 2048 deconvolved samples.
    void Run(const uint16_t* raw, int rawCount, float powerCorrection, float* out) {
        // Fills 2048 samples for every channel before the parallel loop begins, so the threads
        // below only read this array.
        ConditionSignals(raw, rawCount, channels_, conditioned_.data());
#pragma omp parallel for schedule(dynamic) num_threads(threads_)
        // Each channel writes its own 2048 output samples and uses the work buffers of its thread,
        // so the loop needs no locks.
        for (int c = 0; c < channels_; ++c) {
            // Stays below threads_ because the region asks for no more threads than that, and one
            // buffer pair exists for each.
            const int t = omp_get_thread_num();
            float* x = padded_[t];
            std::copy(conditioned_.begin() + static_cast<ptrdiff_t>(c) * 2048,
                      conditioned_.begin() + static_cast<ptrdiff_t>(c + 1) * 2048, x);
            // The buffer still holds the inverse transform of the previous channel, so the second
            // half must be cleared each time. The zeros also keep the circular product of the
            // transforms from wrapping the end of a channel onto its start.
            std::fill(x + 2048, x + 4096, 0.0f);
            // Running a finished plan on other arrays is allowed from several threads at once,
            // which is why one plan serves them all.
            fftwf_execute_dft_r2c(forward_, x, spectra_[t]);
            // std::complex<float> has the same layout as fftwf_complex, a pair of floats, so the
            // spectrum can be multiplied in place.
            auto* X = reinterpret_cast<std::complex<float>*>(spectra_[t]);
            for (int k = 0; k <= 2048; ++k) X[k] *= hermitian_[k];
            // The inverse real transform destroys its input. That is harmless because the spectrum
            // is computed anew for each channel.
            fftwf_execute_dft_c2r(inverse_, spectra_[t], x);
            for (int k = 0; k < 2048; ++k) out[static_cast<size_t>(c) * 2048 + k] = x[k] * powerCorrection;
        }
    }

private:
    int channels_;
    int threads_;
    // Work space kept between runs to avoid repeated allocation. Because of it and the buffers
    // below, one object must not execute two Run calls at the same time.
    std::vector<float> conditioned_;
    std::vector<float*> padded_;
    std::vector<fftwf_complex*> spectra_;
    fftwf_plan forward_ = nullptr, inverse_ = nullptr;
    std::vector<std::complex<float>> hermitian_;
};

// One object for all benchmarks, planned on the first call. It is fixed to the demo's response and
// 256 channels, while the power correction is given with each Run.
FftwDeconvolution& Fftw() {
    static FftwDeconvolution fftw(Scenario().spectrumRe, Scenario().spectrumIm, kChannels);
    return fftw;
}

// --- The pipeline by hand --------------------------------------------------------------------
// The library's window (ReconWindow), copied from two samples before its first one, resampled
// with the kernel's bilinear rule to count samples and N sensors, then back-projected.
struct HandPipeline {
    // Kept as members so that later frames of the same size reuse the memory.
    std::vector<float> deconvolved, resampled;

    void Run(const DemoScenario& s, const ReconParams& p, benchsupport::FloatLoop loop, float* image) {
        // The window supplies both the sample range and, as w.scale, the power correction for the
        // deconvolution.
        const ReconWindow w = ComputeReconWindow(p, p.c[0], p.power[0]);
        deconvolved.resize(static_cast<size_t>(p.channels) * 2048);
        Fftw().Run(s.recording.raw.data(), p.raw_count, w.scale, deconvolved.data());
        // The pointer starts two samples before the window's first one, so w.first must be at
        // least 2. Channels remain 2048 floats apart because nothing is copied here.
        ResampleAndProject(s, p, w, deconvolved.data() + (w.first - 2), 2048, loop, image);
    }

    // The steps after the deconvolution: the window's channels start `stride` floats apart.
    void ResampleAndProject(const DemoScenario& s, const ReconParams& p, const ReconWindow& w, const float* window,
                            size_t stride, benchsupport::FloatLoop loop, float* image) {
        // Both ends of the window count: from 500 to 1499 there are 1000 samples.
        const int length = w.last - w.first + 1, count = w.count, N = p.N;
        // The step makes the first and last output fall on the first and last input: 1000 samples
        // resampled to 512 give 999 / 511, about 1.955. A single output uses step 0, which avoids
        // a division by zero.
        const float sx = count > 1 ? static_cast<float>(w.last - w.first) / static_cast<float>(count - 1) : 0.0f;
        const float sy = N > 1 ? static_cast<float>(p.channels - 1) / static_cast<float>(N - 1) : 0.0f;
        resampled.resize(static_cast<size_t>(count) * N);
#pragma omp parallel for schedule(dynamic)
        // Every output row is written by one thread only, so rows can be shared out freely.
        for (int j = 0; j < N; ++j) {
            const float py = static_cast<float>(j) * sy;
            const float y0 = std::floor(py), fy = py - y0;
            // At the last channel both indices end on the same row, which is then blended with
            // itself. The limits also catch a position that rounding has pushed past the end.
            const int r0 = std::min(static_cast<int>(y0), p.channels - 1), r1 = std::min(r0 + 1, p.channels - 1);
            const float* top = window + static_cast<size_t>(r0) * stride;
            const float* bottom = window + static_cast<size_t>(r1) * stride;
            for (int k = 0; k < count; ++k) {
                const float px = static_cast<float>(k) * sx;
                const float x0 = std::floor(px), fx = px - x0;
                // The same limits along the samples, so no read goes past the window's last
                // column.
                const int c0 = std::min(static_cast<int>(x0), length - 1), c1 = std::min(c0 + 1, length - 1);
                // Interpolates along the samples in both rows, then between the rows. With 1 and 3
                // above, 5 and 5 below, fx = 0.5 and fy = 0.25, t is 2, b is 5 and the result is
                // 2.75.
                const float t = top[c0] + fx * (top[c1] - top[c0]);
                const float b = bottom[c0] + fx * (bottom[c1] - bottom[c0]);
                resampled[static_cast<size_t>(j) * count + k] = t + fy * (b - t);
            }
        }
        // The positions hold N x values followed by N y values, and the null pointer selects 2-D.
        // The scene points into resampled, which must not change until the projection returns.
        const benchsupport::FloatScene scene{resampled.data(), count, N, s.positions.data(),
                                             s.positions.data() + N, nullptr, p.n,
                                             static_cast<float>(w.pitch), w.m_to_px, w.initial_distance};
        benchsupport::FloatBackProject(loop, scene, image, omp_get_max_threads());
    }
};

// The demo recording's deconvolved window for image side n as a signal matrix of its own (the
// pipeline's window: from two samples before the first, one row of `length` samples per
// channel), the input of the resampling with back-projection in one call.
struct WindowMatrix {
    // The parameters and window are stored with the matrix so that device and hand-made runs use
    // the same numbers.
    ReconParams p;
    ReconWindow w;
    int length = 0;
    std::vector<float> matrix;
};

WindowMatrix& Window(int n) {
    // One entry per image side, computed when first asked for. References into a std::map stay
    // valid when other sides are added, so callers may keep the one they get.
    static std::map<int, WindowMatrix> windows;
    auto found = windows.find(n);
    if (found != windows.end()) return found->second;
    WindowMatrix& m = windows[n];
    DemoScenario& s = Scenario();
    m.p = s.Params(n);
    m.w = ComputeReconWindow(m.p, m.p.c[0], m.p.power[0]);
    m.length = m.w.last - m.w.first + 1;
    std::vector<float> deconvolved(static_cast<size_t>(m.p.channels) * 2048);
    // The input comes from the FFTW chain, so the resampling benchmarks on the device and by hand
    // start from identical data.
    Fftw().Run(s.recording.raw.data(), m.p.raw_count, m.w.scale, deconvolved.data());
    m.matrix.resize(static_cast<size_t>(m.p.channels) * m.length);
    // Packs the rows: where the deconvolved channels are 2048 floats apart, these are m.length
    // apart. With a length of 1000, channel 3 starts at element 3000.
    for (int c = 0; c < m.p.channels; ++c)
        std::copy_n(deconvolved.data() + static_cast<size_t>(c) * 2048 + (m.w.first - 2), m.length,
                    m.matrix.data() + static_cast<size_t>(c) * m.length);
    return m;
}

// Returns 0 on success, for either route. The caller owns resampled, which the single call leaves
// untouched.
int ResampleThenProject(const WindowMatrix& m, const float* sensors, float* image, bool oneCall,
                        std::vector<float>& resampled) {
    const float pitch = static_cast<float>(m.w.pitch);
    if (oneCall)
        return Interp2DRecon2D(image, m.matrix.data(), m.length, m.p.channels, m.w.count, m.p.N, 0, sensors, m.p.n,
                               pitch, m.w.m_to_px, m.w.initial_distance);
    // With two calls the resampled matrix passes through host memory in between, the step the
    // single call does without. The resize allocates on the first use and costs next to nothing
    // afterwards.
    resampled.resize(static_cast<size_t>(m.w.count) * m.p.N);
    if (Interp2D(resampled.data(), m.matrix.data(), m.length, m.p.channels, m.w.count, m.p.N, 0) != 0) return 1;
    return DoRecon2D(image, resampled.data(), sensors, m.p.n, pitch, m.w.m_to_px, m.w.initial_distance, m.w.count,
                     m.p.N);
}

// --- Benchmarks -------------------------------------------------------------------------------
void BM_Interp2D(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const std::vector<float> in = Random(2048 * 256, 1);
    std::vector<float> out(512 * 256);
    // An untimed call with the same sizes, so that first-use work in the library stays out of the
    // measurement.
    Interp2D(out.data(), in.data(), 2048, 256, 512, 256, 0);
    for (auto _ : state)
        if (Interp2D(out.data(), in.data(), 2048, 256, 512, 256, 0) != 0) state.SkipWithError("Interp2D failed");
}

void BM_Deconv(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const DemoScenario& s = Scenario();
    std::vector<float> out(kChannels * 2048);
    Deconv(s.recording.raw.data(), out.data(), kRawCount, kChannels, 0.0f);
    for (auto _ : state)
        if (Deconv(s.recording.raw.data(), out.data(), kRawCount, kChannels, 0.0f) != 0)
            state.SkipWithError("Deconv failed");
}

void BM_Deconv_FFTW(benchmark::State& state) {
    const DemoScenario& s = Scenario();
    std::vector<float> out(kChannels * 2048);
    for (auto _ : state) {
        // A correction of 1 leaves the samples unscaled, as in the check against Deconv in
        // CompareWithHandMade.
        Fftw().Run(s.recording.raw.data(), kRawCount, 1.0f, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_SensorResponse(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const DemoScenario& s = Scenario();
    // This benchmark makes its own operation object on the library's context, reuses it for all
    // iterations and releases it itself after the loop.
    CLBPSetup op(KorvexGpu);
    std::vector<float> buffer(8192);
    for (auto _ : state) {
        // The buffer is passed without a separate output, so the input is written again before
        // every call, with the clock stopped.
        state.PauseTiming();
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // Rotates the impulse by half its length: buffer[0] takes sample 1015, buffer[1014] takes
        // 2029 and buffer[1015] takes 0. The entries from 2030 on stay zero.
        for (int i = 0; i < 2030; ++i) buffer[i] = static_cast<float>(s.simulator.Impulse()[(i + 1015) % 2030]);
        state.ResumeTiming();
        if (op.SensorResponse(buffer.data()) != 0) state.SkipWithError("SensorResponse failed");
    }
    op.Release();
}

void BM_BackProjectionSetup(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    const DemoScenario& s = Scenario();
    // Room for three coordinates of 256 sensors and for the real and imaginary parts of 4096 bins.
    std::vector<float> positions(3 * kChannels), re(4096), im(4096);
    for (auto _ : state)
        if (BackProjectionSetup(positions.data(), re.data(), im.data(), &s.setup) != 0)
            state.SkipWithError("BackProjectionSetup failed");
}

// Arguments: image side; the back-projection's form (0 gather, 1 window), set on the context's
// pipeline object before the repetition (a change rebuilds its device objects in the untimed
// first call).
void BM_DeconvInterpRecon2D(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    DemoScenario& s = Scenario();
    const ReconParams p = s.Params(static_cast<int32_t>(state.range(0)));
    std::vector<float> image(static_cast<size_t>(p.n) * p.n);
    // The pipeline object has to exist before its form can be set, and this call makes it. The
    // null test below catches the case where it did not.
    DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p);
    const BackProjectionForm form = state.range(1) != 0 ? BackProjectionForm::Window : BackProjectionForm::Gather;
    if (KorvexGpu->dir2D == nullptr || KorvexGpu->dir2D->UseForm(form) != 0)
        return state.SkipWithError("the back-projection's form could not be set");
    DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p);
    for (auto _ : state)
        if (DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p) != 0)
            state.SkipWithError("DeconvInterpRecon2D failed");
    // Iterations divided by the measured wall time: 20 ms per call reads as 50 frames per second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Arguments: image side; 1 for Interp2DRecon2D, 0 for Interp2D and then DoRecon2D.
void BM_ResampleAndProject(benchmark::State& state) {
    if (!ContextReady()) return state.SkipWithError("no device context");
    // Building the window runs a whole deconvolution when the side is new, so it is fetched before
    // the loop.
    const WindowMatrix& m = Window(static_cast<int>(state.range(0)));
    const bool oneCall = state.range(1) != 0;
    std::vector<float> image(static_cast<size_t>(m.p.n) * m.p.n), resampled;
    const float* sensors = Scenario().positions.data();
    // Besides warming up the library, this gives resampled its final size for the two-call route.
    ResampleThenProject(m, sensors, image.data(), oneCall, resampled);
    for (auto _ : state)
        if (ResampleThenProject(m, sensors, image.data(), oneCall, resampled) != 0)
            state.SkipWithError("the resampling with back-projection failed");
}

// The same by hand: the bilinear resampling and a float loop on every thread.  Arguments:
// image side, float loop.
void BM_HandResampleAndProject(benchmark::State& state) {
    const auto loop = static_cast<benchsupport::FloatLoop>(state.range(1));
    if (!benchsupport::Available(loop)) return state.SkipWithError("the processor lacks AVX-512F");
    const WindowMatrix& m = Window(static_cast<int>(state.range(0)));
    std::vector<float> image(static_cast<size_t>(m.p.n) * m.p.n);
    HandPipeline hand;
    for (auto _ : state) {
        // The matrix is already cut to the window, so the stride is m.length here, while
        // HandPipeline::Run passes 2048 for the full channels.
        hand.ResampleAndProject(Scenario(), m.p, m.w, m.matrix.data(), m.length, loop, image.data());
        benchmark::DoNotOptimize(image.data());
    }
}

// Arguments: image side, float loop.
void BM_HandPipeline(benchmark::State& state) {
    const auto loop = static_cast<benchsupport::FloatLoop>(state.range(1));
    if (!benchsupport::Available(loop)) return state.SkipWithError("the processor lacks AVX-512F");
    DemoScenario& s = Scenario();
    const ReconParams p = s.Params(static_cast<int32_t>(state.range(0)));
    std::vector<float> image(static_cast<size_t>(p.n) * p.n);
    // Declared outside the loop, so its two buffers are allocated in the first iteration and
    // reused in the rest.
    HandPipeline hand;
    for (auto _ : state) {
        hand.Run(s, p, loop, image.data());
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Sets no time unit; each registration chooses its own. Wall time is needed because the work runs
// on other threads or on the device.
void Common(benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
    benchsupport::WithQuartiles(b);
}

void HandArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "loop"});
    // Loops 1 and 2 are registered here, and the summary in main asks for the same two.
    for (int n : {200, 400})
        for (int loop : {1, 2}) b->Args({n, loop});
    b->Unit(benchmark::kMillisecond);
    Common(b);
}

// Main looks the results up by these function names and argument names as text, so a change here
// needs the same change there.
BENCHMARK(BM_Interp2D)->Unit(benchmark::kMillisecond)->Apply(Common);
BENCHMARK(BM_Deconv)->Unit(benchmark::kMillisecond)->Apply(Common);
BENCHMARK(BM_Deconv_FFTW)->Unit(benchmark::kMillisecond)->Apply(Common);
BENCHMARK(BM_SensorResponse)->Unit(benchmark::kMicrosecond)->Apply(Common);
BENCHMARK(BM_BackProjectionSetup)->Unit(benchmark::kMillisecond)->Apply(Common);
BENCHMARK(BM_DeconvInterpRecon2D)
    ->ArgNames({"n", "form"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({400, 0})
    ->Args({400, 1})
    ->Unit(benchmark::kMillisecond)
    ->Apply(Common);
BENCHMARK(BM_HandPipeline)->Apply(HandArgs);
BENCHMARK(BM_ResampleAndProject)
    ->ArgNames({"n", "one_call"})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Unit(benchmark::kMillisecond)
    ->Apply(Common);
BENCHMARK(BM_HandResampleAndProject)
    ->ArgNames({"n", "loop"})
    ->Args({200, 2})
    ->Unit(benchmark::kMillisecond)
    ->Apply(Common);

// The device's results against the hand-made ones, so that the comparison is of the same work.
void CompareWithHandMade() {
    if (!ContextReady()) return;
    DemoScenario& s = Scenario();
    std::vector<float> device(kChannels * 2048), hand(kChannels * 2048);
    // Both results are for the same recording, unscaled, and the largest difference is printed
    // beside the FFTW peak to give its proportion.
    Deconv(s.recording.raw.data(), device.data(), kRawCount, kChannels, 0.0f);
    Fftw().Run(s.recording.raw.data(), kRawCount, 1.0f, hand.data());
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < device.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(device[i] - hand[i])));
        peak = std::max(peak, static_cast<double>(std::fabs(hand[i])));
    }
    std::printf("Deconv against FFTW: largest difference %.3g of a peak of %.3g\n", worst, peak);
    const ReconParams p = s.Params(200);
    std::vector<float> image(200 * 200), handImage(200 * 200);
    // Runs the complete chain on both sides from the raw samples, so the difference covers
    // deconvolution, resampling and projection together.
    DeconvInterpRecon2D(image.data(), s.recording.raw.data(), s.positions.data(), &p);
    HandPipeline composed;
    composed.Run(s, p, benchsupport::FloatLoop::Tiled, handImage.data());
    // Both are reset so that the figures of the deconvolution do not carry over into the
    // comparison of the images.
    worst = peak = 0.0;
    for (size_t i = 0; i < image.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(image[i] - handImage[i])));
        peak = std::max(peak, static_cast<double>(std::fabs(handImage[i])));
    }
    std::printf("DeconvInterpRecon2D at n = 200 against the hand-made chain: largest difference %.3g of a peak of %.3g\n",
                worst, peak);
    const WindowMatrix& m = Window(200);
    std::vector<float> oneCall(200 * 200), twoCalls(200 * 200), resampled;
    ResampleThenProject(m, s.positions.data(), oneCall.data(), true, resampled);
    ResampleThenProject(m, s.positions.data(), twoCalls.data(), false, resampled);
    // This test is exact, element by element with no tolerance: a single pixel that differs in its
    // last bit is reported as a different image.
    std::printf("Interp2DRecon2D at n = 200 against Interp2D then DoRecon2D: %s\n",
                oneCall == twoCalls ? "the same image" : "DIFFERENT IMAGES");
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::InterleaveRepetitions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Runs before the timings, and its first calls also do part of the one-time preparation.
    CompareWithHandMade();
    benchsupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double> medians = reporter.medians;
    // merge adds only names not yet present, so a median measured in this process wins over one of
    // the same name from the script.
    medians.merge(benchsupport::PythonMedians("bench_direct.py", "15"));
    // Prints one row, with the time of the first divided by that of the second: 2 ms against 8 ms
    // gives 0.25, so below 1 the first is faster.
    auto ratio = [&](const char* mine, const char* theirs) {
        // Missing results drop the row silently. The test must come first, because operator[] on
        // the map would insert a zero and the division would use it.
        if (!medians.count(mine) || !medians.count(theirs)) return;
        std::printf("  %-28s %-32s vs %-42s %9.3f ms   ratio %.2f\n", mine, reporter.Spread(mine).c_str(), theirs,
                    medians[theirs], medians[mine] / medians[theirs]);
    };
    std::printf("\nMedians [quartiles], device (this machine's OpenCL device) against the references, %d threads:\n",
                omp_get_max_threads());
    ratio("BM_Interp2D", "scipy_map_coordinates_2048x256_to_512x256");
    ratio("BM_Interp2D", "numpy_bilinear_2048x256_to_512x256");
    ratio("BM_Deconv", "BM_Deconv_FFTW");
    ratio("BM_Deconv", "numpy_deconv_256x2048");
    ratio("BM_SensorResponse", "numpy_fft_4096");
    ratio("BM_ResampleAndProject/n:200/one_call:1", "BM_ResampleAndProject/n:200/one_call:0");
    ratio("BM_ResampleAndProject/n:200/one_call:1", "BM_HandResampleAndProject/n:200/loop:2");
    for (int n : {200, 400})
        for (int form : {0, 1}) {
            // The same text the library forms from the argument names, for example
            // BM_DeconvInterpRecon2D/n:200/form:1.
            const std::string device =
                "BM_DeconvInterpRecon2D/n:" + std::to_string(n) + "/form:" + std::to_string(form);
            // Without a device there is no median, and the rows of the hand-made chain for this
            // form are left out as well.
            if (!medians.count(device)) continue;
            std::printf("  pipeline n = %d, %s form: %s, %.1f frames/s\n", n, form != 0 ? "window" : "gather",
                        reporter.Spread(device).c_str(), 1e3 / medians[device]);
            // Both forms of the device are compared with the same hand-made medians, since the
            // chain by hand has no form of its own.
            for (int loop : {1, 2}) {
                const std::string hand = "BM_HandPipeline/n:" + std::to_string(n) + "/loop:" + std::to_string(loop);
                if (!medians.count(hand)) continue;
                std::printf("    against FFTW + resampling + %-15s %-32s ratio %.2f\n",
                            benchsupport::Name(static_cast<benchsupport::FloatLoop>(loop)),
                            reporter.Spread(hand).c_str(), medians[device] / medians[hand]);
            }
        }
    // Comes last, after every use of the device.
    CleanUpCL();
    return 0;
}
