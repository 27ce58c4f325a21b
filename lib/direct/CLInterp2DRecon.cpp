// The resampling + back-projection operation.
#include "CLInterp2DRecon.h"

#include "DeviceMemory.h"
#include "Enqueue.h"
#include "KernelArguments.h"
#include "MyGpu.h"
#include "SensorRows.h"

namespace {
// Resizes a signal matrix and back-projects it in one call, with two kernels sharing device
// memory. ResampleAndReconstruct stores the call's values in members, drops the device objects if
// a size or parameter changed, pads the sensor rows, and then creates, uploads, runs and reads
// back in that order. Data goes from obj_pSigMat through the first kernel into the image
// obj_MyBuffer1, is copied to obj_MyBuffer2, and ends in obj_Out after the second kernel. The
// stages return nonzero on failure, which ends the call with 1.
constexpr const char* kSource = "korvexct_Interp2DRecon";
}

CLInterp2DRecon::CLInterp2DRecon(MyGpu* owner, const char* backProjectionKernel, int32_t coordinateRows)
    : CLKernelManager(owner),
      rows(coordinateRows),
      interpolation(owner, "interp2d", 2),
      backProjection(owner, backProjectionKernel, 2) {}

int CLInterp2DRecon::ResampleAndReconstruct(float* recon, const float* signals, int32_t inWidth, int32_t inHeight,
                                            int32_t outWidth, int32_t outHeight, int32_t extra, const float* sensor,
                                            int32_t side, float pitch, float mToPx, float initialDistance) {
    // Checked before any member changes, so a rejected count leaves the state of the previous call
    // as it was.
    if (!CheckSensorCount(outHeight)) return 1;
    hostOut = recon;
    sigMat = signals;
    outBytes = static_cast<size_t>(side) * side * sizeof(float);
    // The sensor coordinates are not part of this comparison: they are padded and uploaded again
    // on each call, so moved sensors need no rebuild. An empty paddedSensor means that no earlier
    // call has left usable state, and forces one.
    if (inWidth != in_width || inHeight != in_height || outWidth != in_oMN.s[0] || outHeight != in_oMN.s[1] ||
        extra != in_oMN.s[3] || side != n || pitch != dx || mToPx != m_to_px || initialDistance != initial_distance ||
        paddedSensor.empty())
        dirty = true;
    if (dirty) {
        in_width = inWidth;
        in_height = inHeight;
        in_oMN = {{outWidth, outHeight, 0, extra}};
        n = side;
        dx = pitch;
        m_to_px = mToPx;
        initial_distance = initialDistance;
        M_N = {{outWidth, outHeight}};
        Scale = {{ResampleScale(inWidth, outWidth), ResampleScale(inHeight, outHeight)}};
        // Needed for the rebuild, because CreateDeviceObjects returns at once while obj_Out is
        // set. The old sizes would otherwise stay in the buffers and kernel arguments.
        Release();
        paddedSensor.clear();
    }
    // Must be set before CreateDeviceObjects, which sizes obj_Sensor from it.
    N_pad = PaddedSensorCount(outHeight);
    PadSensorRows(paddedSensor, sensor, rows, outHeight);
    // The || chain stops at the first stage that fails, so no kernel runs on inputs that were not
    // written and nothing is read after a failed run.
    if (CreateDeviceObjects() != 0 || WriteInputs() != 0 || RunKernels() != 0 || ReadOutput() != 0) return 1;
    // Cleared only after the whole chain succeeds; a rebuild that fails halfway is released and
    // repeated by the next call.
    dirty = false;
    return 0;
}

int CLInterp2DRecon::CreateDeviceObjects() {
    // obj_Out is the last object created below, so a non-null handle means that the four before it
    // were created too. Keep it last if objects are added.
    if (obj_Out != nullptr) return 0;
    const int32_t outWidth = in_oMN.s[0], outHeight = in_oMN.s[1];
    if (CreateDeviceImage(gpu, CL_MEM_READ_ONLY, in_width, in_height, obj_pSigMat,
                          "clCreateImage failed. (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_MyBuffer1, "Error: In clReleaseMemObject (obj_MyBuffer1)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceImage(gpu, CL_MEM_WRITE_ONLY, outWidth, outHeight, obj_MyBuffer1,
                          "clCreateImage failed. (obj_MyBuffer1)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_MyBuffer2, "Error: In clReleaseMemObject (obj_MyBuffer2)\n", __LINE__, kSource) != 0)
        return 1;
    // One float per resampled element: 1000 samples x 256 sensors take 1,024,000 bytes. The
    // read-only flag restricts kernels, not the copy command that fills the buffer.
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(outWidth) * outHeight * sizeof(float),
                           obj_MyBuffer2, "Error: clCreateBuffer (obj_MyBuffer2)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Sensor, "Error: In clReleaseMemObject (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    // Sized by the padded count, not by outHeight: 3 rows with an N_pad of 256 take 3 * 256 * 4 =
    // 3072 bytes.
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(rows) * N_pad * sizeof(float), obj_Sensor,
                           "Error: clCreateBuffer (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_WRITE_ONLY, outBytes, obj_Out, "Error: clCreateBuffer (obj_recon)\n", __LINE__,
                           kSource) != 0)
        return 1;
    if (SetWorkSize2D(interpolation, outWidth, outHeight, 16) != 0) return 1;
    // The two kernels cover different grids: the first the resampled matrix, this one the n x n
    // image.
    if (SetWorkSize2D(backProjection, n, n, 16) != 0) return 1;
    return SetArguments();
}

int CLInterp2DRecon::SetArguments() {
    if (SetInterpolationArguments(interpolation,
                                  {obj_MyBuffer1, "obj_MyBuffer1", obj_pSigMat, "obj_pSigMat", Scale, in_oMN},
                                  kSource) != 0)
        return 1;
    return SetBackProjectionArguments(
        backProjection, {obj_Out, obj_MyBuffer2, "obj_MyBuffer2", obj_Sensor, n, dx, m_to_px, initial_distance, M_N},
        kSource);
}

int CLInterp2DRecon::WriteInputs() {
    if (CheckWrite(WriteImageAsync(gpu, obj_pSigMat, in_width, in_height, sigMat),
                   "Error: clEnqueueWriteImage (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    return WriteSensorRows(gpu, obj_Sensor, paddedSensor, __LINE__, kSource);
}

int CLInterp2DRecon::RunKernels() {
    if (EnqueueKernel(gpu, interpolation) != 0)
        return 1;
    const size_t origin[3] = {0, 0, 0};
    // OpenCL requires a depth of 1 in the region of a two-dimensional image.
    const size_t region[3] = {static_cast<size_t>(in_oMN.s[0]), static_cast<size_t>(in_oMN.s[1]), 1};
    // The back-projection takes its input as a buffer while the resampling writes an image, so
    // this copy has to sit between the two kernels.
    if (CopyImageToBuffer(gpu, obj_MyBuffer1, obj_MyBuffer2, origin, region) != 0) return 1;
    return EnqueueKernel(gpu, backProjection);
}

int CLInterp2DRecon::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out, outBytes, hostOut); }

int CLInterp2DRecon::Release() {
    if (ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource) != 0) return 1;
    if (ReleaseDeviceObject(obj_Sensor, "Error: In clReleaseMemObject (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_MyBuffer1, "Error: In clReleaseMemObject (obj_MyBuffer1)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_MyBuffer2, "Error: In clReleaseMemObject (obj_MyBuffer2)\n", __LINE__, kSource) != 0)
        return 1;
    return ReleaseDeviceObject(obj_pSigMat, "Error: In clReleaseMemObject (obj_pSigMat)\n", __LINE__, kSource);
}
