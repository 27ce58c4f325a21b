// Back-projection operations.
#include "CLBackProjection.h"

#include "ArgumentChecks.h"
#include "BackProjectionKernel.h"
#include "ClStatus.h"
#include "Enqueue.h"
#include "MyGpu.h"

namespace korvex {

CLBackProjectionBase::CLBackProjectionBase(MyGpu* owner, int32_t coordinateRows)
    : CLKernel(owner, BackProjectionKernelName(BackProjectionForm::Gather, coordinateRows), 2),
      signals(kSource),
      sensorRows(coordinateRows, kSource) {
    obj_Out.Describe("obj_Out", kSource);
}

CLBackProjection2D::CLBackProjection2D(MyGpu* owner) : CLBackProjectionBase(owner, 2) {}

CLBackProjection3D::CLBackProjection3D(MyGpu* owner) : CLBackProjectionBase(owner, 3) {}

int CLBackProjectionBase::UseForm(BackProjectionForm wanted) {
    if (wanted != form_ || kernel == nullptr) {
        if (SwapBackProjectionKernel(*this, wanted, sensorRows.rows, kSource) != 0) return 1;
        form_ = wanted;
        // The arguments and work sizes belong to the kernel: the next call builds them again.
        dirty = true;
    }
    formKnown_ = true;
    return 0;
}

int CLBackProjectionBase::SettleForm() {
    BackProjectionForm wanted = BackProjectionForm::Gather;
    if (DeviceBackProjectionForm(gpu, wanted, kSource) != 0) return 1;
    if (wanted == form_) {
        formKnown_ = true;
        return 0;
    }
    return UseForm(wanted);
}

bool CheckBackProjectionArguments(const char* operation, const float* recon, const float* sigMat,
                                  const float* sensor, int32_t n, int32_t M, int32_t N) {
    // The padding writes the last entries of every row, so a call needs at least one sensor.
    if (N < 1) {
        PrintLine("Error: the sensor rows need at least one sensor");
        return false;
    }
    // The kernels index the image, the signal matrix and the padded sensor rows (up to three of
    // them) with int arithmetic; the padding itself must not overflow.
    return CheckPointers(operation, {{recon, "the image"}, {sigMat, "the signal matrix"}, {sensor, "the sensor rows"}}) &&
           CheckCount(operation, "the image side n", n, 1) && CheckCount(operation, "the sample count M", M, 1) &&
           CheckCount(operation, "the sensor count N", N, 1, INT32_MAX - 3) &&
           CheckProduct(operation, "the image (n x n)", {n, n}) &&
           CheckProduct(operation, "the signal matrix (M x N)", {M, PaddedSensorCount(N)}) &&
           CheckProduct(operation, "the sensor rows (3 x N)", {3, PaddedSensorCount(N)});
}

int CLBackProjectionBase::Reconstruct(float* recon, const float* matrix, const float* sensor, int32_t side,
                                      float pitch, float mToPx, float initialDistance, int32_t M, int32_t N) {
    const BackProjectionGeometry wanted{side, pitch, mToPx, initialDistance, {{M, N}}};
    if (wanted != geometry || sensorRows.empty()) dirty = true;
    hostOut = recon;
    sigMat = matrix;
    if (dirty) {
        geometry = wanted;
        outBytes = static_cast<size_t>(side) * side * sizeof(float);
        Release();
        sensorRows.Clear();
    }
    sensorRows.Pad(sensor, N);
    const int result = Run();
    // The view of the caller's matrix ends with the call (the blocking read has drained the
    // queue; after a failure the export drains it before returning).
    signals.Detach();
    if (result != 0) {
        sensorRows.Invalidate();
        return 1;
    }
    dirty = false;
    return 0;
}

size_t CLBackProjectionBase::SignalBytes() const {
    return static_cast<size_t>(geometry.M_N.s[0]) * geometry.M_N.s[1] * sizeof(float);
}

int CLBackProjectionBase::CreateDeviceObjects() {
    if (obj_Out.held()) return 0;
    if (signals.CreateBuffer(gpu, SignalBytes()) != 0) return 1;
    if (!formKnown_ && SettleForm() != 0) return 1;
    if (sensorRows.CreateBuffer(gpu) != 0) return 1;
    if (obj_Out.CreateBuffer(gpu, CL_MEM_WRITE_ONLY, outBytes) != 0) return 1;
    // Both forms ask the device for groups of 16 x 16 items, the gather form's.
    if (SetWorkSize2D(*this, geometry.n, geometry.n, kTileSide) != 0) return 1;
    if (form_ == BackProjectionForm::Window) WindowWorkSizes(geometry.n, globalWorkSize, localWorkSize);
    return SetArguments();
}

int CLBackProjectionBase::SetArguments() {
    return SetBackProjectionArguments(*this, obj_Out, signals.BoundWithGeometry() ? &signals.obj_pSigMat : nullptr,
                                      "obj_pSigMat", sensorRows.obj_Sensor, geometry, kSource);
}

int CLBackProjectionBase::WriteInputs() {
    if (signals.Attach(gpu, *this, 1, sigMat, SignalBytes()) != 0) return 1;
    return sensorRows.Write(gpu);
}

int CLBackProjectionBase::Release() {
    return ReleaseAll({&signals.obj_pSigMat, &sensorRows.obj_Sensor, &obj_Out});
}

}  // namespace korvex
