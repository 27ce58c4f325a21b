// The realistic calls of the device entry points: a 64-element ring of radius 25 mm at 40 MHz
// and c = 1500 m/s, recordings of 2030 samples, images of 48 x 48 pixels (not a multiple of the
// work-group side, so that the rounded-up work items are exercised too); wavelet decompositions
// of 40 x 33 images with the eight taps of db4; a model-based reconstruction of a 16-element
// mirror-paired ring onto 16 x 16 pixels, small enough that its model builds in milliseconds; a
// wavelet-model reconstruction of nine 12 x 10 slices (two batches, the second of one slice) by a
// model of two parts onto 4 x 4 pixels.
#include "EntryPointCalls.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <regex>
#include <sstream>

#include "CLDIMBR8.h"
#include "CLDWT2D8.h"
#include "GuardedArray.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"
#include "TestAccess.h"

#ifndef KORVEX_TEST_SOURCE_DIR
#error "KORVEX_TEST_SOURCE_DIR must name the source tree"
#endif

using namespace korvex;

namespace testsupport {

namespace {

constexpr int32_t kSensors = 64;
constexpr int32_t kSide = 48;
constexpr int32_t kSamples = 1024;
constexpr int32_t kRawCount = 2030;
constexpr double kFs = 40e6;
constexpr double kC = 1500.0;
constexpr double kRadius = 0.025;
constexpr float kUnwritten = -12345.0f;  // what an output holds before the call

std::vector<float> Ring(int rows) {
    std::vector<float> s(static_cast<size_t>(rows) * kSensors);
    for (int j = 0; j < kSensors; ++j) {
        const double a = 2 * M_PI * j / kSensors + 0.05;
        s[j] = static_cast<float>(kRadius * std::cos(a));
        s[kSensors + j] = static_cast<float>(kRadius * std::sin(a));
        if (rows == 3) s[2 * kSensors + j] = 0.001f * static_cast<float>(j % 3);
    }
    return s;
}

// M samples per sensor: two short pulses at sensor-dependent positions on a small ripple.
std::vector<float> Signals(int32_t M) {
    std::vector<float> s(static_cast<size_t>(M) * kSensors);
    for (int j = 0; j < kSensors; ++j)
        for (int k = 0; k < M; ++k) {
            const double a = k - (0.35 + 0.1 * std::sin(0.3 * j)) * M, b = k - 0.6 * M;
            s[static_cast<size_t>(j) * M + k] =
                static_cast<float>(std::exp(-a * a / 18.0) - 0.5 * std::exp(-b * b / 8.0) + 0.01 * std::sin(0.7 * k));
        }
    return s;
}

std::vector<uint16_t> Recording(int32_t channels) {
    std::vector<uint16_t> raw(static_cast<size_t>(kRawCount) * channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < kRawCount; ++k) {
            const double a = k - 900.0 - 7.0 * std::sin(0.2 * c), b = k - 1400.0;
            const double v = 2000.0 + 40.0 * (c % 7) + 800.0 * std::exp(-a * a / 30.0) - 300.0 * std::exp(-b * b / 12.0) +
                             5.0 * std::sin(1.3 * k + c);
            raw[static_cast<size_t>(c) * kRawCount + k] = static_cast<uint16_t>(v);
        }
    return raw;
}

// A smooth band-limiting response, so that a response buffer that was never uploaded shows.
std::vector<float> Response() {
    std::vector<float> h(8192, 0.0f);
    for (int k = 0; k < 4096; ++k) {
        const double f = (k <= 2048 ? k : 4096 - k) / 2048.0;
        h[k] = static_cast<float>(std::exp(-f * f * 12.0));
        h[4096 + k] = static_cast<float>(0.1 * std::sin(3.0 * f) * (k <= 2048 ? 1 : -1));
    }
    return h;
}

std::vector<double> Impulse() {
    std::vector<double> h(2030);
    for (int i = 0; i < 2030; ++i) {
        const double t = i - 1015;
        h[i] = std::exp(-0.5 * t * t / 9.0) * std::cos(2 * M_PI * 0.1 * t);
    }
    return h;
}

ReconParams PipelineParams() {
    ReconParams p = {};
    p.near_distance = 0.018;
    p.far_distance = 0.032;
    p.power[0] = 2.0;
    p.c[0] = kC;
    p.fs = kFs;
    p.q = 1.0;
    p.raw_count = kRawCount;
    p.channels = kSensors;
    p.in_extra = 0;
    p.N = kSensors;
    p.n = kSide;
    return p;
}

// The outcome of a call: its outputs copied and the canaries of every array checked, then every
// array retired before anything else can happen.
CallOutcome Finish(int result, std::initializer_list<GuardedArray<float>*> outputs,
                   std::initializer_list<GuardedRegion*> others) {
    CallOutcome outcome;
    outcome.result = result;
    for (GuardedArray<float>* a : outputs) {
        const std::vector<float> values = a->Values();
        outcome.output.insert(outcome.output.end(), values.begin(), values.end());
        outcome.guardsIntact = outcome.guardsIntact && a->CanaryIntact();
    }
    for (GuardedRegion* r : others) outcome.guardsIntact = outcome.guardsIntact && r->CanaryIntact();
    for (GuardedArray<float>* a : outputs) a->Retire();
    for (GuardedRegion* r : others) r->Retire();
    return outcome;
}

struct Scene {
    std::vector<float> ring2 = Ring(2), ring3 = Ring(3);
    std::vector<float> signals = Signals(kSamples);
    std::vector<uint16_t> raw = Recording(kSensors), raw32 = Recording(32);
    std::vector<float> response = Response();
    std::vector<double> impulse = Impulse();
    std::vector<double> radius = {kRadius};
    std::vector<double> angles;
    Scene() {
        for (int j = 0; j < kSensors; ++j) angles.push_back(2 * M_PI * j / kSensors);
    }
};

const Scene& TheScene() {
    static const Scene* scene = new Scene;
    return *scene;
}

// Back-projection of the 1024-sample signals: 26.7 positions per mm, the window from raw
// sample 200 on.
template <int (*Entry)(float*, const float*, const float*, int32_t, float, float, float, int32_t, int32_t)>
CallOutcome BackProject(int rows) {
    const Scene& s = TheScene();
    GuardedArray<float> recon(kSide * kSide, kUnwritten), sig(s.signals), sensor(rows == 2 ? s.ring2 : s.ring3);
    const int r = Entry(recon.data(), sig.data(), sensor.data(), kSide, 0.03f / (kSide - 1),
                        static_cast<float>(kFs / kC / 2.0), 200.0f, kSamples, kSensors);
    return Finish(r, {&recon}, {&sig.region(), &sensor.region()});
}

template <int (*Entry)(float*, const float*, int32_t, int32_t, int32_t, int32_t, int32_t, const float*, int32_t, float,
                       float, float)>
CallOutcome ResampleAndBackProject(int rows) {
    const Scene& s = TheScene();
    GuardedArray<float> recon(kSide * kSide, kUnwritten), sig(s.signals), sensor(rows == 2 ? s.ring2 : s.ring3);
    const int r = Entry(recon.data(), sig.data(), kSamples, kSensors, 512, kSensors, 0, sensor.data(), kSide,
                        0.03f / (kSide - 1), static_cast<float>(kFs / kC / 4.0), 100.0f);
    return Finish(r, {&recon}, {&sig.region(), &sensor.region()});
}

template <int (*Entry)(float*, const uint16_t*, const float*, const ReconParams*)>
CallOutcome Pipeline(int rows) {
    const Scene& s = TheScene();
    GuardedArray<float> recon(kSide * kSide, kUnwritten), sensor(rows == 2 ? s.ring2 : s.ring3);
    GuardedArray<uint16_t> raw(s.raw);
    GuardedArray<ReconParams> params(1, PipelineParams());
    const int r = Entry(recon.data(), raw.data(), sensor.data(), params.data());
    return Finish(r, {&recon}, {&raw.region(), &sensor.region(), &params.region()});
}

// Outputs of any element type, in the order given; DWT2Bands contributes the band size it receives.
template <class T>
void Collect(CallOutcome& outcome, const GuardedArray<T>& a) {
    for (size_t i = 0; i < a.size(); ++i) outcome.output.push_back(static_cast<float>(a.data()[i]));
    outcome.guardsIntact = outcome.guardsIntact && a.CanaryIntact();
}

void Collect(CallOutcome& outcome, const GuardedArray<DWT2Bands>& a) {
    outcome.output.push_back(static_cast<float>(a.data()->rows));
    outcome.output.push_back(static_cast<float>(a.data()->cols));
    outcome.guardsIntact = outcome.guardsIntact && a.CanaryIntact();
}

// Finish for outputs of other types than float (the doubles written from float results convert
// exactly): outputs copied, every canary checked, every array retired.
template <class... Outputs>
CallOutcome FinishAll(int result, std::initializer_list<GuardedRegion*> inputs, Outputs&... outputs) {
    CallOutcome outcome;
    outcome.result = result;
    (Collect(outcome, outputs), ...);
    for (GuardedRegion* r : inputs) outcome.guardsIntact = outcome.guardsIntact && r->CanaryIntact();
    (outputs.Retire(), ...);
    for (GuardedRegion* r : inputs) r->Retire();
    return outcome;
}

// ---- wavelet decompositions ----------------------------------------------------------------------

constexpr int32_t kImageRows = 40;
constexpr int32_t kImageCols = 33;
constexpr int32_t kLevels = 3;
constexpr int32_t kSlices = 3;
constexpr int32_t kDepth = 2;

// The db4 decomposition filters of PyWavelets; Hi_D[k] = (-1)^(k + 1) Lo_D[7 - k].
const std::vector<double> kDb4Lo = {-0.010597401785069032, 0.0328830116668852,  0.030841381835560764,
                                    -0.18703481171909309,  -0.027983769416859854, 0.6308807679298589,
                                    0.7148465705529157,    0.2303778133088965};
constexpr int32_t kTaps = 8;

std::vector<double> Db4High() {
    std::vector<double> hi(kTaps);
    for (int k = 0; k < kTaps; ++k) hi[k] = (k % 2 == 0 ? -1.0 : 1.0) * kDb4Lo[kTaps - 1 - k];
    return hi;
}

// Slices of a smooth field with an edge and a ripple (column-major, one after another), so that
// every band of every level holds values.
std::vector<double> WaveletImages(int slices, int32_t rows = kImageRows, int32_t cols = kImageCols) {
    std::vector<double> x(static_cast<size_t>(slices) * rows * cols);
    for (int k = 0; k < slices; ++k)
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i)
                x[(static_cast<size_t>(k) * cols + j) * rows + i] =
                    std::sin(0.3 * i + 0.2 * j + k) + (i + j > 30 + 3 * k ? 0.5 : 0.0) + 0.01 * i * (j % 5);
    return x;
}

template <class T>
std::vector<T> As(const std::vector<double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

CallOutcome SingleLevel() {
    const LevelSize band = BandSize({kImageRows, kImageCols}, kTaps);
    GuardedArray<float> x(As<float>(WaveletImages(1))), lo(As<float>(kDb4Lo)), hi(As<float>(Db4High()));
    GuardedArray<float> b0(band.values(), kUnwritten), b1(band.values(), kUnwritten), b2(band.values(), kUnwritten),
        b3(band.values(), kUnwritten);
    GuardedArray<DWT2Bands> out(1, DWT2Bands{b0.data(), b1.data(), b2.data(), b3.data(), -1, -1});
    const int r = clDWT2(out.data(), x.data(), kImageRows, kImageCols, lo.data(), hi.data(), kTaps);
    return FinishAll(r, {&x.region(), &lo.region(), &hi.region()}, b0, b1, b2, b3, out);
}

template <class Value, class Size>
CallOutcome Decomposition(int (*entry)(Value*, Size*, const Value*, int32_t, int32_t, int32_t, const Value*,
                                       const Value*, int32_t)) {
    const int64_t L = CoefficientCount({kImageRows, kImageCols}, kLevels, kTaps);
    GuardedArray<Value> x(As<Value>(WaveletImages(1))), lo(As<Value>(kDb4Lo)), hi(As<Value>(Db4High()));
    GuardedArray<Value> C(static_cast<size_t>(L), kUnwritten);
    GuardedArray<Size> S(2 * (kLevels + 2), Size(-1));
    const int r = entry(C.data(), S.data(), x.data(), kImageRows, kImageCols, kLevels, lo.data(), hi.data(), kTaps);
    return FinishAll(r, {&x.region(), &lo.region(), &hi.region()}, C, S);
}

template <class Sample>
CallOutcome PacketTrees(int (*entry)(double*, const Sample*, int32_t, int32_t, int32_t, int32_t, const double*,
                                     const double*, int32_t)) {
    const int64_t L = CoefficientCount({kImageRows, kImageCols}, kDepth, kTaps);
    GuardedArray<Sample> src(As<Sample>(WaveletImages(kSlices)));
    GuardedArray<double> lo(kDb4Lo), hi(Db4High());
    GuardedArray<double> out(static_cast<size_t>(kSlices * L), kUnwritten);
    const int r = entry(out.data(), src.data(), kSlices, kImageRows, kImageCols, kDepth, lo.data(), hi.data(), kTaps);
    return FinishAll(r, {&src.region(), &lo.region(), &hi.region()}, out);
}

// ---- wavelet-model reconstruction --------------------------------------------------------------------

constexpr int32_t kModelSlices = 9;  // a batch of eight, then a batch of one

// What the context's eight-lane level holds: its filter count and pairs, whether its kernels
// exist, and of its model whether it is read, its sizes, kernels and device objects.
std::vector<float> EightLaneState() {
    std::vector<float> state;
    const CLDWT2D8* level = KorvexGpu->dwt2D8;
    if (level == nullptr) return state;
    state = {static_cast<float>(level->WaveletSize),
             level->rowKernel.kernel != nullptr && level->columnKernel.kernel != nullptr ? 1.0f : 0.0f};
    for (int32_t i = 0; i < level->WaveletSize; ++i)
        state.insert(state.end(), {level->filterPairs[i].s[0], level->filterPairs[i].s[1]});
    const WLMODELAPP8* model = level->model.get();
    if (model == nullptr) return state;
    const CWLModelData& d = model->data;
    state.insert(state.end(), {d.loaded ? 1.0f : 0.0f, static_cast<float>(d.n), static_cast<float>(d.partCount),
                               static_cast<float>(d.intermediateLength), model->accumulate.kernel != nullptr ? 1.0f : 0.0f,
                               static_cast<float>(model->miKernels.size()), static_cast<float>(model->riKernels.size())});
    for (const auto* kernels : {&model->miKernels, &model->riKernels})
        for (const std::unique_ptr<CLKernelBase>& k : *kernels) state.push_back(k->kernel != nullptr ? 1.0f : 0.0f);
    for (const DeviceMemory* m : {&model->obj_X_vec, &model->obj_Y_vec, &model->obj_O_vec})
        state.push_back(m->held() ? 1.0f : 0.0f);
    for (const std::unique_ptr<WLMODELAPP::PartBuffers>& p : model->parts)
        for (const DeviceMemory* m : {&p->obj_Ri, &p->obj_RiIdx, &p->obj_RiPtr, &p->obj_Mi, &p->obj_MiIdx,
                                      &p->obj_MiPtr, &p->obj_Z})
            state.push_back(m->held() ? 1.0f : 0.0f);
    return state;
}

// The db4 filters from guarded arrays, which nothing may read after the call: the level keeps
// its own copy.
template <class T>
CallOutcome SetModelFilters(int (*entry)(const T*, const T*, int32_t)) {
    GuardedArray<T> lo(As<T>(kDb4Lo)), hi(As<T>(Db4High()));
    const int r = entry(lo.data(), hi.data(), kTaps);
    CallOutcome outcome = FinishAll(r, {&lo.region(), &hi.region()});
    outcome.output = EightLaneState();
    return outcome;
}

void SetModelFiltersBefore() {
    const std::vector<float> lo = As<float>(kDb4Lo), hi = As<float>(Db4High());
    clSetFiltersS(lo.data(), hi.data(), kTaps);
}

// The path from a guarded array that ends with its terminating zero.
CallOutcome LoadWaveletModel() {
    const std::string& path = SweepWaveletModel().path;
    GuardedArray<char> name(std::vector<char>(path.c_str(), path.c_str() + path.size() + 1));
    const int r = clWLLoadModel(name.data());
    CallOutcome outcome = FinishAll(r, {&name.region()});
    outcome.output = EightLaneState();
    return outcome;
}

// Filters set and the model read, as a host does once before it reconstructs batch after batch.
void EnsureWaveletModel() {
    SetModelFiltersBefore();
    const CLDWT2D8* level = KorvexGpu->dwt2D8;
    if (level == nullptr || level->model == nullptr || !level->model->data.loaded)
        clWLLoadModel(SweepWaveletModel().path.c_str());
}

CallOutcome ReconstructWithWaveletModel() {
    const WaveletModelCall& m = SweepWaveletModel();
    GuardedArray<float> in(As<float>(WaveletImages(kModelSlices, m.height, m.width)));
    GuardedArray<float> out(static_cast<size_t>(kModelSlices) * m.n * m.n, kUnwritten);
    const int r = clReconWL(out.data(), in.data(), kModelSlices, m.height, m.width, m.depth, m.n);
    return Finish(r, {&out}, {&in.region()});
}

// ---- model-based reconstruction --------------------------------------------------------------------

// The geometry of MbrCall (EntryPointCalls.h).
constexpr int32_t kMbrSensors = 16;
constexpr int32_t kMbrSide = 16;
constexpr int kMbrFrames = 8;
constexpr double kMbrRadius = 40.0;
constexpr double kMbrFs = 40.0;
constexpr double kMbrC = 1.5;
constexpr int32_t kMbrMaxit = 2;  // two LSQR iterations: every product and step, few calls

MbrCall MakeMbrCall() {
    MbrCall m;
    m.radius = {kMbrRadius};
    m.impulse = Impulse();
    for (int j = 0; j < kMbrSensors; ++j) m.angles.push_back(M_PI / kMbrSensors - M_PI / 2 + 2 * M_PI * j / kMbrSensors);

    BPSetupParams& p = m.setup;
    p.f_low = 0.2;  // MHz, as fs
    p.f_high = 9.0;
    p.fs = kMbrFs;
    p.c = kMbrC;
    p.q = 1.0;
    p.near_distance = kMbrRadius - 10.0;
    p.far_distance = kMbrRadius + 10.0;
    p.impulse_length = static_cast<int32_t>(m.impulse.size());
    p.radius_rows = 1;
    p.radius_cols = 1;
    p.angle_count = kMbrSensors;
    p.channels = kMbrSensors;
    p.sensors = kMbrSensors;
    p.n = kMbrSide;
    p.radii_count = 1;

    ReconParams& r = m.frames;
    r.near_distance = p.near_distance;
    r.far_distance = p.far_distance;
    for (int f = 0; f < kMbrFrames; ++f) {
        r.c[f] = f < kMbrFrames / 2 ? kMbrC : 1.49;
        r.power[f] = f % 3 == 0 ? 0.0 : 2.0;
    }
    r.fs = kMbrFs;
    r.q = 1.0;
    r.raw_count = kRawCount;
    r.channels = kMbrSensors;
    r.N = kMbrSensors;
    r.n = kMbrSide;
    r.maxit = kMbrMaxit;

    // A point source at (3, -2) mm, stronger from frame to frame, on the recorder's offset.
    m.raw.resize(static_cast<size_t>(kMbrFrames) * kMbrSensors * kRawCount);
    for (int f = 0; f < kMbrFrames; ++f)
        for (int j = 0; j < kMbrSensors; ++j) {
            const double dx = kMbrRadius * std::cos(m.angles[j]) - 3.0, dy = kMbrRadius * std::sin(m.angles[j]) + 2.0;
            const double arrival = std::sqrt(dx * dx + dy * dy) / r.c[f] * kMbrFs;
            for (int k = 0; k < kRawCount; ++k) {
                const double a = k - arrival;
                const double v =
                    2000.0 + (300.0 + 40.0 * f) * (a * std::exp(-a * a / 18.0)) / 3.0 + 4.0 * std::sin(0.9 * k + j);
                m.raw[(static_cast<size_t>(f) * kMbrSensors + j) * kRawCount + k] = static_cast<uint16_t>(v);
            }
        }
    return m;
}

// PrepareMBR on guarded arrays, retired when it returns: nothing may read them afterwards.
CallOutcome PrepareModel() {
    const MbrCall& m = SweepMbrCall();
    GuardedArray<double> impulse(m.impulse), radius(m.radius), angles(m.angles);
    BPSetupParams setup = m.setup;
    setup.impulse = impulse.data();
    setup.radius = radius.data();
    setup.angles = angles.data();
    GuardedArray<BPSetupParams> record(1, setup);
    const int r = PrepareMBR(record.data(), nullptr);
    // What the preparation leaves: the angle offset it writes, the sensor spectra from the
    // device set-up, the grid and the model's half forms.
    std::vector<float> prepared = {static_cast<float>(record.data()->angle_offset)};
    if (KorvexGpu->mbr != nullptr) {
        const CLDIMBR8& mbr = *KorvexGpu->mbr;
        const std::vector<float>& spectrum = TestAccess::SetUpSpectrum(mbr);
        prepared.insert(prepared.end(), spectrum.begin(), spectrum.end());
        prepared.insert(prepared.end(), {static_cast<float>(TestAccess::TimeSamples(mbr)),
                                         static_cast<float>(TestAccess::Projections(mbr)),
                                         static_cast<float>(TestAccess::SignalLength(mbr))});
        const MySPARSEFORM2& forms = TestAccess::Forms(mbr);
        for (const SparseForm4* form : {&forms.CRS4, &forms.CCS4})
            prepared.insert(prepared.end(), form->values.get(), form->values.get() + 4 * size_t(form->NumBlocks));
    }
    CallOutcome outcome = FinishAll(r, {&impulse.region(), &radius.region(), &angles.region(), &record.region()});
    outcome.output = std::move(prepared);
    return outcome;
}

void EnsureModel() {
    if (!KorvexGpu->mbrReady) PrepareModel();
}

CallOutcome ReconstructFrames() {
    GuardedArray<float> images(static_cast<size_t>(kMbrFrames) * kMbrSide * kMbrSide, kUnwritten);
    GuardedArray<uint16_t> raw(SweepMbrCall().raw);
    GuardedArray<ReconParams> params(1, SweepMbrCall().frames);
    const int r = ReconMBR(images.data(), raw.data(), params.data());
    return FinishAll(r, {&raw.region(), &params.region()}, images);
}

// ReconMBRWithOptions on the prepared model: the non-negative solution started from damped LSQR
// with the default damping (so that the norm estimate runs too) on frames without the
// high-pass, two iterations of each; every output of the record joins the images.
CallOutcome ReconstructFramesWithOptions() {
    GuardedArray<float> images(static_cast<size_t>(kMbrFrames) * kMbrSide * kMbrSide, kUnwritten);
    GuardedArray<uint16_t> raw(SweepMbrCall().raw);
    GuardedArray<ReconParams> params(1, SweepMbrCall().frames);
    GuardedArray<MBRSolveOptions> options(1, SweepMbrOptions());
    const int r = ReconMBRWithOptions(images.data(), raw.data(), params.data(), options.data());
    const MBRSolveOptions& o = *options.data();
    std::vector<float> written(o.damping_used, o.damping_used + 8);
    written.push_back(o.model_norm);
    for (int f = 0; f < kMbrFrames; ++f)
        written.insert(written.end(), {static_cast<float>(o.iterations[f]), static_cast<float>(o.flags[f]),
                                       o.relative_residual[f], o.residual_norm[f], o.solution_norm[f],
                                       static_cast<float>(o.nn_iterations[f]), static_cast<float>(o.nn_flags[f])});
    CallOutcome outcome = FinishAll(r, {&raw.region(), &params.region(), &options.region()}, images);
    outcome.output.insert(outcome.output.end(), written.begin(), written.end());
    return outcome;
}

}  // namespace

MBRSolveOptions SweepMbrOptions() {
    MBRSolveOptions o = {};
    o.size = sizeof(MBRSolveOptions);
    o.solver = 2;
    o.frame_band = 1;
    o.maxit = 2;
    o.nn_maxit = 2;
    for (float& lambda : o.damping) lambda = -1.0f;
    return o;
}

// What the model-based calls print by design: the model build's progress, the forms' memory
// lines and statistics, the product's work-group line, the durations, the solver's iterations
// and summary (and its lines after a failed product, for frames without signal and when every
// frame is done before the first iteration), and the release of the object.
const char* const kMbrDesignLines =
    R"x(\[BUILDING-MODEL\] Projection nr\. [0-9]+|\*\*\*(PTR|IDX|VAL) MEM      = .* MB|)x"
    R"x(-----------------(------------------------)?|Creating (CRS4|CCS4)|)x"
    R"x((CRS4|CCS4) (TOTAL MEM |InnerDim  |nnzPerCol |VectorSize) = .*|Using Workgroup Size = [0-9]+|)x"
    R"x(Duration for N  = [0-9]+ is .*|Starting iteration [0-9]+|LSQR (Frames    |Duration  ) = .*|)x"
    R"x(Frame [0-7]: iter = [0-9]+, relres = .*|Frame [0-7]: lambda = .*|)x"
    R"x(MBR (LSQR|damped LSQR|non-negative) of 8 frames in .*|)x"
    R"x(\[(LSQR|NNLS)\] (END because SpMV failed |END because \(mask == 1\)\.all\(\) |All ZERO solution for frame [0-7] ))x"
    R"x(in line [0-9]+ in file korvexct_dimbr8|ReleaseMBRh|)x";

const MbrCall& SweepMbrCall() {
    static const MbrCall* call = new MbrCall(MakeMbrCall());
    return *call;
}

const WaveletModelCall& SweepWaveletModel() {
    static const WaveletModelCall* call = [] {
        static ScratchDir folder;
        auto* m = new WaveletModelCall;
        m->path = folder.File("sweep.mrp1");
        m->lo = kDb4Lo;
        m->hi = Db4High();
        EXPECT_TRUE(RunOracle("wavelet_recon.py",
                              {"model", m->path, std::to_string(m->height), std::to_string(m->width),
                               std::to_string(m->depth), std::to_string(m->taps), std::to_string(m->n),
                               std::to_string(m->parts), "29"}))
            << "the sweep's wavelet model was not written";
        return m;
    }();
    return *call;
}

namespace {

// A deconvolving object of another channel count, for SetSensorSpectraAndChannels to replace.
void MakeDeconvolverOf32Channels() {
    const Scene& s = TheScene();
    std::vector<float> out(32 * 2048);
    Deconv(s.raw32.data(), out.data(), kRawCount, 32, 0.0f);
}

}  // namespace

const std::vector<EntryPointCall>& DeviceEntryPoints() {
    static const std::vector<EntryPointCall> calls = {
        {"DoRecon2D", nullptr, [] { return BackProject<DoRecon2D>(2); }},
        {"DoRecon", nullptr, [] { return BackProject<DoRecon>(2); }},
        {"DoRecon3D", nullptr, [] { return BackProject<DoRecon3D>(3); }},
        {"BackProjectionSetup", nullptr,
         [] {
             const Scene& s = TheScene();
             GuardedArray<double> impulse(s.impulse), radius(s.radius), angles(s.angles);
             BPSetupParams p = {};
             p.impulse = impulse.data();
             p.radius = radius.data();
             p.angles = angles.data();
             p.f_low = 0.5;  // MHz, as fs: the ripples are the cut-offs scaled, in dB
             p.f_high = 8.0;
             p.fs = 40.0;
             p.impulse_length = 2030;
             p.radius_rows = 1;
             p.radius_cols = 1;
             p.angle_count = kSensors;
             p.channels = kSensors;
             p.sensors = kSensors;
             GuardedArray<BPSetupParams> params(1, p);
             GuardedArray<float> positions(3 * kSensors, kUnwritten), re(4096, kUnwritten), im(4096, kUnwritten);
             const int r = BackProjectionSetup(positions.data(), re.data(), im.data(), params.data());
             return Finish(r, {&positions, &re, &im},
                           {&impulse.region(), &radius.region(), &angles.region(), &params.region()});
         }},
        {"Interp2D", nullptr,
         [] {
             const Scene& s = TheScene();
             GuardedArray<float> out(300 * 48, kUnwritten), in(s.signals);
             const int r = Interp2D(out.data(), in.data(), kSamples, kSensors, 300, 48, 0);
             return Finish(r, {&out}, {&in.region()});
         }},
        {"Interp2DRecon2D", nullptr, [] { return ResampleAndBackProject<Interp2DRecon2D>(2); }},
        {"Interp2DRecon3D", nullptr, [] { return ResampleAndBackProject<Interp2DRecon3D>(3); }},
        {"SetSensorSpectraAndChannels", MakeDeconvolverOf32Channels,
         [] {
             const Scene& s = TheScene();
             GuardedArray<float> re(std::vector<float>(s.response.begin(), s.response.begin() + 4096));
             GuardedArray<float> im(std::vector<float>(s.response.begin() + 4096, s.response.end()));
             const int r = SetSensorSpectraAndChannels(re.data(), im.data(), 4096, kSensors);
             return Finish(r, {}, {&re.region(), &im.region()});
         }},
        {"Deconv", nullptr,
         [] {
             const Scene& s = TheScene();
             GuardedArray<uint16_t> raw(s.raw);
             GuardedArray<float> out(static_cast<size_t>(kSensors) * 2048, kUnwritten);
             const int r = Deconv(raw.data(), out.data(), kRawCount, kSensors, 2.0f);
             return Finish(r, {&out}, {&raw.region()});
         }},
        {"DeconvInterp2D", nullptr,
         [] {
             const Scene& s = TheScene();
             GuardedArray<uint16_t> raw(s.raw);
             GuardedArray<float> out(static_cast<size_t>(kSensors) * 700, kUnwritten);
             const int r = DeconvInterp2D(raw.data(), out.data(), kRawCount, kSensors, 2.0f, 700, 0);
             return Finish(r, {&out}, {&raw.region()});
         }},
        {"DeconvInterpRecon2D", nullptr, [] { return Pipeline<DeconvInterpRecon2D>(2); }},
        {"DeconvInterpRecon3D", nullptr, [] { return Pipeline<DeconvInterpRecon3D>(3); }},
        {"clDWT2", nullptr, SingleLevel},
        {"clWAVEDEC2", nullptr, [] { return Decomposition(clWAVEDEC2); }},
        {"clWAVEDEC2m", nullptr, [] { return Decomposition(clWAVEDEC2m); }},
        {"clT2WL2", nullptr, [] { return PacketTrees(clT2WL2); }},
        {"clT2WL", nullptr, [] { return PacketTrees(clT2WL); }},
        {"PrepareMBR", nullptr, PrepareModel, kMbrDesignLines},
        // The model stays prepared from call to call, as a host reconstructs batch after batch.
        {"ReconMBR", EnsureModel, ReconstructFrames, kMbrDesignLines},
        {"ReconMBRWithOptions", EnsureModel, ReconstructFramesWithOptions, kMbrDesignLines},
        // A model that has reconstructed: its frame objects are released too.
        {"ReleaseMBR",
         [] {
             EnsureModel();
             ReconstructFrames();
         },
         [] {
             CallOutcome outcome;
             outcome.result = ReleaseMBR();
             outcome.output = {KorvexGpu->mbr == nullptr ? 1.0f : 0.0f, KorvexGpu->mbrReady ? 1.0f : 0.0f};
             return outcome;
         },
         kMbrDesignLines},
        // The first filter call creates the eight-lane level; a repeated one only stores the filters.
        {"clSetFiltersS", nullptr, [] { return SetModelFilters(clSetFiltersS); }},
        {"clSetFiltersD", nullptr, [] { return SetModelFilters(clSetFiltersD); }},
        // A repeated load replaces the model: the seven buffers of each of its parts go first, silently.
        {"clWLLoadModel", SetModelFiltersBefore, LoadWaveletModel, nullptr, 7 * WaveletModelCall().parts},
        {"clReconWL", EnsureWaveletModel, ReconstructWithWaveletModel},
    };
    return calls;
}

std::string WithoutDesignLines(const std::string& text, const char* designLines) {
    if (designLines == nullptr) return text;
    const std::regex line(designLines);
    std::istringstream in(text);
    std::string kept, piece;
    while (std::getline(in, piece)) {
        if (std::regex_match(piece, line)) continue;
        kept += piece;
        if (!in.eof()) kept += '\n';
    }
    return kept;
}

void SetSweepResponse() {
    const Scene& s = TheScene();
    SetSensorSpectraAndChannels(s.response.data(), s.response.data() + 4096, 4096, kSensors);
}

std::vector<std::string> ExportedFunctions() {
    std::ifstream map(std::string(KORVEX_TEST_SOURCE_DIR) + "/lib/korvexctcl.map");
    std::string text((std::istreambuf_iterator<char>(map)), std::istreambuf_iterator<char>());
    // The C names stand between "global:" and the C++ block.
    const size_t from = text.find("global:"), to = text.find("extern \"C++\"");
    std::vector<std::string> names;
    if (from == std::string::npos || to == std::string::npos) return names;
    const std::string block = text.substr(from + 7, to - from - 7);
    static const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), name); it != std::sregex_iterator(); ++it)
        names.push_back(it->str());
    return names;
}

void DestroyAllOperations() {
    if (KorvexGpu != nullptr && KorvexGpu->destroyOperations != nullptr) KorvexGpu->destroyOperations(*KorvexGpu);
}

}  // namespace testsupport
