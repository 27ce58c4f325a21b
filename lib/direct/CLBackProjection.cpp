// Back-projection operations.
#include "CLBackProjection.h"

#include "ClStatus.h"
#include "DeviceMemory.h"
#include "Enqueue.h"
#include "KernelArguments.h"
#include "MyGpu.h"
#include "SensorRows.h"

namespace {
// Turns a signal matrix and sensor rows into an n x n image, rebuilding device state only when a
// parameter has changed. Reconstruct compares the call's parameters with the stored ones and, on a
// difference, stores the new set and releases the buffers before Run. The overrides then work from
// the members alone. Signals are read through the caller's pointer, while the sensor rows are
// padded into the object's own copy first.
constexpr const char* kSource = "korvexct_backprojection";
}

CLBackProjectionBase::CLBackProjectionBase(MyGpu* owner, const char* name, int32_t coordinateRows)
    : CLKernel(owner, name, 2), rows(coordinateRows) {}

CLBackProjection2D::CLBackProjection2D(MyGpu* owner) : CLBackProjectionBase(owner, "doRecon", 2) {}

CLBackProjection3D::CLBackProjection3D(MyGpu* owner) : CLBackProjectionBase(owner, "doRecon3d", 3) {}

int CLBackProjectionBase::Reconstruct(float* recon, const float* signals, const float* sensor, int32_t side, float pitch,
                                      float mToPx, float initialDistance, int32_t M, int32_t N) {
    // Refuses the call before a member changes, so the held buffers still match the stored
    // geometry.
    if (!CheckSensorCount(N)) return 1;
    // Exact comparisons: a NaN parameter always counts as changed.
    if (side != n || pitch != dx || mToPx != m_to_px || initialDistance != initial_distance || M != M_N.s[0] ||
        N != M_N.s[1] || paddedSensor.empty())
        dirty = true;
    hostOut = recon;
    sigMat = signals;
    if (dirty) {
        n = side;
        dx = pitch;
        m_to_px = mToPx;
        initial_distance = initialDistance;
        M_N.s[0] = M;
        M_N.s[1] = N;
        // The cast comes before the product, which would leave the int32_t range from n = 46341
        // on.
        outBytes = static_cast<size_t>(n) * n * sizeof(float);
        Release();
        paddedSensor.clear();
    }
    N_pad = PaddedSensorCount(N);
    PadSensorRows(paddedSensor, sensor, rows, N);
    if (Run(0, 0, 0) != 0) return 1;
    // Cleared only after a full run: a rebuild that fails half-way leaves dirty set, so the next
    // call releases what was made and starts again.
    dirty = false;
    return 0;
}

int CLBackProjectionBase::CreateDeviceObjects(int, int, int) {
    // This buffer is made first and stands for the whole set. It can be non-null after a partial
    // failure, which is why Reconstruct must release before a rebuild.
    if (obj_pSigMat != nullptr) return 0;
    const size_t signalBytes = static_cast<size_t>(M_N.s[0]) * M_N.s[1] * sizeof(float);
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, signalBytes, obj_pSigMat, "Error: clCreateBuffer (obj_pSigMat)\n",
                           __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Sensor, "Error: In clReleaseMemObject (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(rows) * N_pad * sizeof(float), obj_Sensor,
                           "Error: clCreateBuffer (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource) != 0) return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_WRITE_ONLY, outBytes, obj_Out, "Error: clCreateBuffer (obj_Out)\n", __LINE__,
                           kSource) != 0)
        return 1;
    if (SetWorkSize2D(*this, n, n, 16) != 0) return 1;
    return SetArguments();
}

// An OpenCL kernel keeps its arguments between runs, so they are set once per set of buffers;
// replacing a buffer makes this call necessary again.
int CLBackProjectionBase::SetArguments() {
    return SetBackProjectionArguments(
        *this, {obj_Out, obj_pSigMat, "obj_pSigMat", obj_Sensor, n, dx, m_to_px, initial_distance, M_N}, kSource);
}

int CLBackProjectionBase::WriteInputs() {
    const size_t signalBytes = static_cast<size_t>(M_N.s[0]) * M_N.s[1] * sizeof(float);
    if (CheckWrite(WriteBufferAsync(gpu, obj_pSigMat, signalBytes, sigMat), "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
                   __LINE__, kSource) != 0)
        return 1;
    return WriteSensorRows(gpu, obj_Sensor, paddedSensor, __LINE__, kSource);
}

int CLBackProjectionBase::Release() {
    if (ReleaseDeviceObject(obj_pSigMat, "Error: In clReleaseMemObject (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Sensor, "Error: In clReleaseMemObject (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    return ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource);
}
