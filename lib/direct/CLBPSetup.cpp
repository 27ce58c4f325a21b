// The back-projection set-up.
#include "CLBPSetup.h"

#include <cmath>
#include <cstdio>
#include <complex>
#include <vector>

#include "ClStatus.h"
#include "DeviceMemory.h"
#include "Enqueue.h"
#include "IirDesign.h"
#include "MyGpu.h"

namespace {

// Prepares what a back-projection needs: a band-limited, regularised inverse of the sensor's
// impulse response, and the sensor coordinates. The spectrum starts as a real gain per frequency
// bin computed on the host. If an impulse is given, the SensorResponse kernel replaces it in a
// shared buffer by its spectrum, real parts first and imaginary parts from kBins on, and the
// inverse is formed from that. The coordinates are computed on the host alone.
constexpr const char* kSource = "korvexct_backprojectionsetup";
constexpr int kBins = kSensorHBins;
constexpr int kImpulseLength = 2030;
constexpr int kImpulseOrigin = 1015;
constexpr double kEpsilon = 1.4901161193847656e-08;  // sqrt(2.220446049250313e-16)
constexpr double kPi = 3.14159265358979323846;

// Multiplies gain[k] by |G(w_k)|^2 of one designed filter.
bool ApplyFilter(std::vector<double>& gain, bool lowpass, int order, double fs, double fc, double rippleDb) {
    IirCascade cascade;
    if (!DesignIir(2, lowpass, order, fs, fc, rippleDb, 0.0, cascade)) {
        std::printf("Error: the %s filter of the set-up cannot be designed (cut-off %g, sampling frequency %g)\n",
                    lowpass ? "low-pass" : "high-pass", fc, fs);
        std::fflush(stdout);
        return false;
    }
#pragma omp parallel for schedule(static)
    // std::norm is the squared magnitude, so the filter changes amplitudes but adds no phase. Bins
    // above kBins / 2 stand for negative frequencies.
    for (int k = 0; k < kBins; ++k) gain[k] *= std::norm(cascade.Response(2.0 * kPi * k / kBins));
    return true;
}

}  // namespace

CLBPSetup::CLBPSetup(MyGpu* owner) : CLKernel(owner, "SensorResponse", 1) {}

bool ApplyBandLimits(std::vector<double>& gain, double f_low, double f_high, double fs) {
    // The ripples are the cut-offs themselves, scaled, in the caller's frequency unit, as dB.
    if (f_high != 0.0 && !ApplyFilter(gain, true, 8, fs, f_high, 0.9 * f_high)) return false;
    // A cut-off of 0 leaves its filter out; with both at 0 the gain stays as it came in.
    if (f_low != 0.0 && !ApplyFilter(gain, false, 4, fs, f_low, 1.46 * f_low)) return false;
    return true;
}

int CLBPSetup::SensorResponse(float* buffer) {
    // Both fields must be set before Run: CreateDeviceObjects sizes the device buffer from
    // outBytes, and WriteInputs copies from hostOut.
    hostOut = buffer;
    outBytes = 2 * kBins * sizeof(float);
    return Run(0, 0, 0);
}

int CLBPSetup::CreateDeviceObjects(int, int, int) {
    // The size is the same at each call, so an existing buffer still fits, and its work size and
    // argument were set when it was made.
    if (obj_Out != nullptr) return 0;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_WRITE, outBytes, obj_Out, "Error: clCreateBuffer (obj_pSigMat)\n", __LINE__,
                           kSource) != 0)
        return 1;
    if (SetWorkSize1D(*this, 256, 256) != 0) return 1;
    return SetArguments();
}

int CLBPSetup::SetArguments() {
    return SetKernelArg(*this, 0, sizeof(cl_mem), &obj_Out, "obj_pSigMat", __LINE__, kSource);
}

int CLBPSetup::WriteInputs() {
    return CheckWrite(WriteBufferAsync(gpu, obj_Out, outBytes, hostOut), "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
                      __LINE__, kSource);
}

int ComputeSetupSpectrum(CLBPSetup& op, float* spectrum_re, float* spectrum_im, const BPSetupParams& p) {
    std::vector<double> gain(kBins, 1.0);
    if (!ApplyBandLimits(gain, p.f_low, p.f_high, p.fs)) return 1;
    // Without an impulse there is nothing to invert: the spectrum is the filter gain itself and
    // the device is not used.
    if (p.impulse == nullptr) {
        for (int k = 0; k < kBins; ++k) {
            spectrum_re[k] = static_cast<float>(gain[k]);
            spectrum_im[k] = 0.0f;
        }
        return 0;
    }
    if (p.impulse_length != kImpulseLength) return 1;
    std::vector<float> buffer(2 * kBins, 0.0f);
    // Rotates the impulse so that its time origin, sample 1015, lands at index 0. The earlier
    // samples wrap round behind the later ones: index 1014 takes sample 2029 and index 1015 takes
    // sample 0.
    for (int i = 0; i < kImpulseLength; ++i)
        buffer[i] = static_cast<float>(p.impulse[(i + kImpulseOrigin) % kImpulseLength]);
    if (op.SensorResponse(buffer.data()) != 0) return 1;

    // The inverse is normalised to the response at bin 0 and regularised by the floor.
    const double h0 = static_cast<double>(buffer[0]) * buffer[0] +
                      static_cast<double>(buffer[kBins]) * buffer[kBins];
    // The floor keeps D above zero when the response at bin 0 vanishes, as D is a divisor below.
    const double D = std::sqrt(h0 > kEpsilon ? h0 : kEpsilon);
    for (int k = 0; k < kBins; ++k) {
        const double re = buffer[k], im = buffer[kBins + k];
        // Where the floor does not act the result is gain * D / H. With D = 2 and H = 3, w is 4.5
        // and the factor is 3 / 4.5 = 0.667.
        double w = (re * re + im * im) / D;
        // Bins with hardly any response would otherwise be divided by almost nothing and boosted
        // enormously.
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

int CLBPSetup::Setup(float* positions, float* spectrum_re, float* spectrum_im, const BPSetupParams& p) {
    // The spectrum is computed only when both of its arrays are given. A failure returns before
    // positions is touched.
    if (spectrum_re != nullptr && spectrum_im != nullptr &&
        ComputeSetupSpectrum(*this, spectrum_re, spectrum_im, p) != 0)
        return 1;
    if (positions != nullptr) ComputeSensorPositions(positions, p);
    return 0;
}
