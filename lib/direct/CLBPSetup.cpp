// The back-projection set-up.
#include "CLBPSetup.h"

#include <cmath>
#include <complex>
#include <vector>

#include "ArgumentChecks.h"
#include "ClStatus.h"
#include "Enqueue.h"
#include "ExportGuard.h"
#include "IirDesign.h"
#include "IirPrototypes.h"
#include "MyGpu.h"

namespace korvex {

namespace {

constexpr int kBins = kSensorHBins;
constexpr int kImpulseLength = KX_IMPULSE_LENGTH;
constexpr int kImpulseOrigin = KX_IMPULSE_ORIGIN;
constexpr double kEpsilon = 1.4901161193847656e-08;  // sqrt(2.220446049250313e-16)
constexpr double kPi = 3.14159265358979323846;

// Multiplies gain[k] by |G(w_k)|^2 of one designed filter.
bool ApplyFilter(std::vector<double>& gain, bool lowpass, int order, double fs, double fc, double rippleDb) {
    IirCascade cascade;
    if (!DesignIir(kIirChebyshevI, lowpass, order, fs, fc, rippleDb, 0.0, cascade)) {
        PrintFormat("Error: the %s filter of the set-up cannot be designed (cut-off %g, sampling frequency %g)\n",
                    lowpass ? "low-pass" : "high-pass", fc, fs);
        return false;
    }
#pragma omp parallel for schedule(static)
    for (int k = 0; k < kBins; ++k) gain[k] *= std::norm(cascade.Response(2.0 * kPi * k / kBins));
    return true;
}

}  // namespace

int ImpulseTimeOrigin(const double* impulse) {
    double largest = 0.0;
    int firstPeak = -1, lastPeak = -1;
    for (int i = 0; i < kImpulseLength; ++i) {
        const double magnitude = std::fabs(impulse[i]);
        if (magnitude > largest) {
            largest = magnitude;
            firstPeak = lastPeak = i;
        } else if (magnitude == largest && firstPeak >= 0) {
            lastPeak = i;
        }
    }
    if (firstPeak < 0) return kImpulseOrigin;  // no sample above zero: nothing to place
    // Several samples of the same largest magnitude (a pulse whose peak falls between two
    // samples, an odd response about its centre): the middle of them, a half sample rounded
    // toward the centre of the response.
    const int twice = firstPeak + lastPeak;
    if (twice % 2 == 0) return twice / 2;
    return twice / 2 + (twice / 2 < kImpulseOrigin ? 1 : 0);
}

void PlaceImpulseByLag(const double* impulse, float* buffer) {
    const int origin = ImpulseTimeOrigin(impulse);
    // Entries 0 .. 1014 are lags 0 .. 1014, entries 1015 .. 2029 lags -1015 .. -1.  Samples of
    // a response that peaks off its centre that lie farther from the peak than these lags are
    // left out: they belong to the other end of the response.
    for (int i = 0; i < kImpulseLength; ++i) {
        const int lag = i < kImpulseOrigin ? i : i - kImpulseLength;
        const int sample = origin + lag;
        buffer[i] = sample >= 0 && sample < kImpulseLength ? static_cast<float>(impulse[sample]) : 0.0f;
    }
}

CLBPSetup::CLBPSetup(MyGpu* owner) : CLKernel(owner, "SensorResponse", 1) {
    obj_Out.Describe("obj_Out", kSource, "obj_pSigMat");
}

bool ApplyBandLimits(std::vector<double>& gain, double f_low, double f_high, double fs) {
    // The ripples are the cut-offs themselves, scaled, in the caller's frequency unit, as dB.
    if (f_high != 0.0 && !ApplyFilter(gain, true, 8, fs, f_high, 0.9 * f_high)) return false;
    // A cut-off of 0 leaves its filter out; with both at 0 the gain stays as it came in.
    if (f_low != 0.0 && !ApplyFilter(gain, false, 4, fs, f_low, 1.46 * f_low)) return false;
    return true;
}

int CLBPSetup::SensorResponse(float* buffer) {
    hostOut = buffer;
    outBytes = 2 * kBins * sizeof(float);
    if (Run() != 0) {
        // The buffer is set up only when it is absent: one left behind by a failure half-way
        // (before its argument was set) would make every later run fail.  The impulse response
        // is written from the caller's local array: a write still queued must end before it goes.
        FinishAfterFailure(*gpu);
        obj_Out.Release();
        return 1;
    }
    return 0;
}

int CLBPSetup::CreateDeviceObjects() {
    if (obj_Out.held()) return 0;
    if (obj_Out.CreateBuffer(gpu, CL_MEM_READ_WRITE, outBytes) != 0) return 1;
    if (SetWorkSize1D(*this, KX_RESPONSE_GROUP_SIZE, KX_RESPONSE_GROUP_SIZE) != 0) return 1;
    return SetArguments();
}

int CLBPSetup::SetArguments() {
    return SetKernelArg(*this, 0, obj_Out, "obj_pSigMat", __LINE__, kSource);
}

int CLBPSetup::WriteInputs() {
    return CheckWrite(WriteBufferAsync(gpu, obj_Out.get(), outBytes, hostOut), "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
                      __LINE__, kSource);
}

int ComputeSetupSpectrum(CLBPSetup& op, float* spectrum_re, float* spectrum_im, const BPSetupParams& p) {
    std::vector<double> gain(kBins, 1.0);
    if (!ApplyBandLimits(gain, p.f_low, p.f_high, p.fs)) return 1;
    if (p.impulse == nullptr) {
        for (int k = 0; k < kBins; ++k) {
            spectrum_re[k] = static_cast<float>(gain[k]);
            spectrum_im[k] = 0.0f;
        }
        return 0;
    }
    if (p.impulse_length != kImpulseLength) return 1;  // refused with a line at the entry point
    std::vector<float> buffer(2 * kBins, 0.0f);
    PlaceImpulseByLag(p.impulse, buffer.data());
    if (op.SensorResponse(buffer.data()) != 0) return 1;

    // The inverse is normalised to the response at bin 0 and regularised by the floor.
    const double h0 = static_cast<double>(buffer[0]) * buffer[0] +
                      static_cast<double>(buffer[kBins]) * buffer[kBins];
    const double D = std::sqrt(h0 > kEpsilon ? h0 : kEpsilon);
    for (int k = 0; k < kBins; ++k) {
        const double re = buffer[k], im = buffer[kBins + k];
        double w = (re * re + im * im) / D;
        if (!(w > kEpsilon)) w = kEpsilon;
        // R_k = F_k conj(H_k) / w_k, F real
        spectrum_re[k] = static_cast<float>(gain[k] * re / w);
        spectrum_im[k] = static_cast<float>(gain[k] * -im / w);
    }
    return 0;
}

void ComputeSensorPositions(float* positions, const BPSetupParams& p) {
    // Three columns are taken as finished coordinates and copied in the caller's order. The other
    // branches write all x, then all y, then all z.
    if (p.radius_cols == 3) {
        for (int i = 0; i < 3 * p.radius_rows; ++i) positions[i] = static_cast<float>(p.radius[i]);
        return;
    }
    int L;
    double step = 0.0;
    if (p.radius_rows * p.radius_cols == 1) {
        // One radius, sensors evenly spaced in angle; the step is read only when there are two.
        const double r = p.radius[0];
        if (p.channels == p.sensors) {
            L = p.angle_count;
            // Only the first two angles set the spacing; later ones are not read.
            if (L > 1) step = p.angles[1] - p.angles[0];
        } else {
            L = p.sensors;
            // The sensors are spread from the first to the last angle, both included: 4 sensors
            // from 0 to 3 radians get a step of 1.
            if (L > 1) step = (p.angles[p.angle_count - 1] - p.angles[0]) / (p.sensors - 1);
        }
        double theta = p.angles[0];
        for (int i = 0; i < L; ++i) {
            positions[i] = static_cast<float>(std::cos(theta) * r);
            positions[L + i] = static_cast<float>(std::sin(theta) * r);
            positions[2 * L + i] = 0.0f;
            theta += step;
        }
        return;
    }
    // Here each sensor has its own radius, paired with the angle of the same index, so angles
    // needs at least radius_rows entries.
    L = p.radius_rows;
    for (int i = 0; i < L; ++i) {
        positions[i] = static_cast<float>(std::cos(p.angles[i]) * p.radius[i]);
        positions[L + i] = static_cast<float>(std::sin(p.angles[i]) * p.radius[i]);
        positions[2 * L + i] = 0.0f;
    }
}

int32_t SensorPositionCount(const BPSetupParams& p) {
    if (p.radius_cols == 3) return p.radius_rows;
    if (p.radius_rows * static_cast<int64_t>(p.radius_cols) == 1) return p.channels == p.sensors ? p.angle_count : p.sensors;
    return p.radius_rows;
}

bool CheckSetupRecord(const char* operation, const BPSetupParams& p, bool positions, bool spectrum) {
    if (spectrum && p.impulse != nullptr && p.impulse_length != kImpulseLength) {
        Refuse("%s: the impulse response must have %d samples (impulse_length = %d)", operation, kImpulseLength,
               p.impulse_length);
        return false;
    }
    if (!positions) return true;
    if (!CheckPointers(operation, {{p.radius, "radius"}})) return false;
    // Three rows of L positions are indexed with int arithmetic.
    if (p.radius_cols == 3)
        return CheckCount(operation, "radius_rows", p.radius_rows, 0) &&
               CheckProduct(operation, "the positions (3 x radius_rows)", {3, p.radius_rows});
    if (!CheckCount(operation, "radius_rows", p.radius_rows, 0) || !CheckCount(operation, "radius_cols", p.radius_cols, 1) ||
        !CheckProduct(operation, "the positions (3 x radius_rows)", {3, p.radius_rows}) ||
        !CheckPointers(operation, {{p.angles, "angles"}}))
        return false;
    if (p.radius_rows * static_cast<int64_t>(p.radius_cols) == 1) {
        // One radius: the angles' first and last entries (or first two) are read, and the channel
        // and sensor counts decide how many positions there are.
        if (!CheckCount(operation, "channels", p.channels, 0) || !CheckCount(operation, "sensors", p.sensors, 0))
            return false;
        if (p.channels == p.sensors)
            return CheckCount(operation, "angle_count", p.angle_count, 1) &&
                   CheckProduct(operation, "the positions (3 x angle_count)", {3, p.angle_count});
        return CheckCount(operation, "angle_count", p.angle_count, 1) && CheckCount(operation, "sensors", p.sensors, 1) &&
               CheckProduct(operation, "the positions (3 x sensors)", {3, p.sensors});
    }
    // One radius and one angle per sensor.
    if (p.angle_count < p.radius_rows) {
        Refuse("%s: %d sensors need as many angles (angle_count = %d)", operation, p.radius_rows, p.angle_count);
        return false;
    }
    return true;
}

int CLBPSetup::Setup(float* positions, float* spectrum_re, float* spectrum_im, const BPSetupParams& p) {
    // The spectrum is computed only when both of its arrays are given. A failure returns before
    // positions is touched.
    if (spectrum_re != nullptr && spectrum_im != nullptr &&
        ComputeSetupSpectrum(*this, spectrum_re, spectrum_im, p) != 0)
        return 1;
    if (positions != nullptr) ComputeSensorPositions(positions, p);
    return 0;
}

}  // namespace korvex
