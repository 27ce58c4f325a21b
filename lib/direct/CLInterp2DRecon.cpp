// The resampling + back-projection operation.
#include "CLInterp2DRecon.h"

#include "Enqueue.h"
#include "MyGpu.h"

namespace korvex {

// Resamples a signal matrix and back-projects the result into a square image without bringing the
// intermediate matrix back to the host. ResampleAndReconstruct records sizes and geometry,
// rebuilds if any of them changed, pads the sensor coordinates and calls Run. The first kernel
// writes an image, which is copied into the buffer that the back-projection reads. The resampling
// and the back-projection must agree on the output width and height, so both are set from the same
// values in one place.
CLInterp2DRecon::CLInterp2DRecon(MyGpu* owner, int32_t coordinateRows)
    : CLKernelManager(owner),
      sensorRows(coordinateRows, kSource),
      interpolation(owner, "interp2d", 2),
      backProjection(owner, coordinateRows) {
    obj_Out.Describe("obj_Out", kSource, "obj_recon");
}

int CLInterp2DRecon::UseForm(BackProjectionForm wanted) {
    bool changed = false;
    if (backProjection.UseForm(wanted, kSource, changed) != 0) return 1;
    // The arguments and work sizes belong to the kernel: the next call builds them again.
    if (changed) dirty = true;
    return 0;
}

int CLInterp2DRecon::ResampleAndReconstruct(float* recon, const float* matrix, int32_t inWidth, int32_t inHeight,
                                            int32_t outWidth, int32_t outHeight, int32_t extra, const float* sensor,
                                            int32_t side, float pitch, float mToPx, float initialDistance) {
    hostOut = recon;
    sigMat = matrix;
    outBytes = static_cast<size_t>(side) * side * sizeof(float);
    const BackProjectionGeometry wanted{side, pitch, mToPx, initialDistance, {{outWidth, outHeight}}};
    // The output width and height aren't compared by name: they are part of the wanted geometry,
    // as is the image side, so a change in either shows up there.
    if (inWidth != in_width || inHeight != in_height || extra != resampling.in_oMN.s[3] || wanted != geometry ||
        sensorRows.empty())
        dirty = true;
    if (dirty) {
        in_width = inWidth;
        in_height = inHeight;
        resampling.in_oMN = {{outWidth, outHeight, 0, extra}};
        resampling.Scale = {{ResampleScale(inWidth, outWidth), ResampleScale(inHeight, outHeight)}};
        geometry = wanted;
        Release();
        // Cleared before Pad, so the rows are laid out afresh for the new sensor count.
        sensorRows.Clear();
    }
    // One sensor position is needed per resampled row, hence the output height and not the input
    // height.
    sensorRows.Pad(sensor, outHeight);
    const int failed = Run();
    // The view of the caller's array ends with the call (the blocking read has drained the
    // queue; after a failure the export drains it before returning).
    signals.Detach();
    if (failed) {
        // After a failure it is unknown whether the rows reached the device, so the host copy must
        // not pass for uploaded.
        sensorRows.Invalidate();
        return 1;
    }
    dirty = false;
    return 0;
}

int CLInterp2DRecon::CreateDeviceObjects() {
    if (obj_Out.held()) return 0;
    const int32_t outWidth = resampling.in_oMN.s[0], outHeight = resampling.in_oMN.s[1];
    if (signals.CreateImage(gpu, in_width, in_height) != 0) return 1;
    // A new kernel here comes before any argument: this build sets them all.
    bool changed = false;
    // Settling comes before the work sizes and arguments below, since both belong to the kernel
    // that it may replace.
    if (backProjection.Settle(kSource, changed) != 0) return 1;
    if (resampledImage.CreateImage(gpu, CL_MEM_WRITE_ONLY, outWidth, outHeight) != 0) return 1;
    // Holds the resampled image as plain floats: 1000 samples by 512 sensors take 1000 * 512 * 4 =
    // 2048000 bytes.
    if (resampledMatrix.CreateBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(outWidth) * outHeight * sizeof(float)) !=
        0)
        return 1;
    if (sensorRows.CreateBuffer(gpu) != 0) return 1;
    if (obj_Out.CreateBuffer(gpu, CL_MEM_WRITE_ONLY, outBytes) != 0) return 1;
    if (SetWorkSize2D(interpolation, outWidth, outHeight, kTileSide) != 0) return 1;
    if (backProjection.SetWorkSizes(geometry.n) != 0) return 1;
    return SetArguments();
}

// Both kernels get their arguments here. The input image is left out when it can't be bound before
// the caller's array is attached, and WriteInputs then completes the set.
int CLInterp2DRecon::SetArguments() {
    if (SetInterpolationArguments(interpolation, resampledImage, "obj_MyBuffer1",
                                  signals.BoundWithGeometry() ? &signals.obj_pSigMat : nullptr, "obj_pSigMat",
                                  resampling, kSource) != 0)
        return 1;
    return SetBackProjectionArguments(backProjection, obj_Out, &resampledMatrix, "obj_MyBuffer2", sensorRows.obj_Sensor,
                                      geometry, kSource);
}

int CLInterp2DRecon::WriteInputs() {
    if (signals.AttachImage(gpu, interpolation, 1, sigMat, in_width, in_height) != 0) return 1;
    return sensorRows.Write(gpu);
}

// The order matters: the copy needs the finished resampled image, and the back-projection needs
// the copied matrix. The queue runs commands in order, so no waits are placed between them.
int CLInterp2DRecon::RunKernels() {
    if (EnqueueKernel(gpu, interpolation) != 0) return 1;
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(resampling.in_oMN.s[0]), static_cast<size_t>(resampling.in_oMN.s[1]),
                              1};
    if (CopyImageToBuffer(gpu, resampledImage.get(), resampledMatrix.get(), origin, region) != 0) return 1;
    return EnqueueKernel(gpu, backProjection);
}

// The blocking read also waits for the kernels queued before it, so the caller's array is filled
// on return.
int CLInterp2DRecon::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out.get(), outBytes, hostOut); }

int CLInterp2DRecon::Release() {
    return ReleaseAll({&obj_Out, &sensorRows.obj_Sensor, &resampledImage, &resampledMatrix, &signals.obj_pSigMat});
}

}  // namespace korvex
