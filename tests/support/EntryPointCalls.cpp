// The realistic calls of the device entry points: a 64-element ring of radius 25 mm at 40 MHz
// and c = 1500 m/s, recordings of 2030 samples, images of 48 x 48 pixels (not a multiple of the
// work-group side, so that the rounded-up work items are exercised too).
#include "EntryPointCalls.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <regex>

#include "GuardedArray.h"
#include "MyGpu.h"
#include "korvexctcl.h"

#ifndef KORVEX_TEST_SOURCE_DIR
#error "KORVEX_TEST_SOURCE_DIR must name the source tree"
#endif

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
    };
    return calls;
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
