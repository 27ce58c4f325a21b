// The raw-to-image pipeline.
#include "CLDIR.h"

#include "DeconvolutionArguments.h"
#include "DeviceMemory.h"
#include "Enqueue.h"
#include "KernelArguments.h"
#include "MyGpu.h"
#include "SensorRows.h"
#include "SignalConditioning.h"

namespace {
// Takes raw recordings to an n x n image in one call, with three kernels sharing one chain of
// device objects. Reconstruct derives the visible window, conditions the samples into staging and
// compares the sizes and geometry with the stored ones; a difference releases the device objects.
// Then creation, input writes, kernels and the blocking read must follow in that order. Between
// the kernels, data moves by device copies: buffer to window buffer, to image, through resampling,
// and back to a buffer.
constexpr const char* kSource = "korvexct_dir";
// Two floats for each response bin; the same size serves the buffer and its upload.
constexpr size_t kResponseBytes = 2 * kSensorHBins * sizeof(float);
}  // namespace

// The staging array is sized for the largest channel count, not for this object's: 2048 x 1024
// floats take 8 MiB of host memory. Starting dirty makes the first call build the device objects
// and upload the response.
CLDIR::CLDIR(MyGpu* owner, int32_t channelCount, const char* backProjectionKernel, int32_t coordinateRows)
    : CLKernelManager(owner),
      staging(static_cast<size_t>(kColumnSamples) * kMaxStagedChannels),
      channels(channelCount),
      rows(coordinateRows),
      deconvolution(owner, "deconv", 1),
      interpolation(owner, "interp2d", 2),
      backProjection(owner, backProjectionKernel, 2) {
    dirty = true;
}

int CLDIR::Reconstruct(float* recon, const uint16_t* raw, const float* sensor, const ReconParams& p) {
    window = ComputeReconWindow(p, p.c[0], p.power[0]);
    hostOut = recon;
    outBytes = static_cast<size_t>(p.n) * p.n * sizeof(float);
    PowerCorrection = window.scale;
    if (!CheckRawCount(p.raw_count)) return 1;
    // Both checks must pass before ConditionSignals writes to staging, whose size is fixed.
    if (!CheckStagedChannels(channels) || !CheckSensorCount(p.N)) return 1;
    ConditionSignals(raw, p.raw_count, channels, staging.data());

    const int32_t windowLength = window.last - window.first + 1;
    const float pitch = static_cast<float>(window.pitch);
    // The stored sizes start at zero and paddedSensor starts empty, so a fresh object counts as
    // changed. The float comparisons are exact, and a NaN differs even from itself, so it forces a
    // rebuild. The power scale is not compared because it is passed anew on each call.
    if (window.count != M_N.s[0] || p.N != M_N.s[1] || p.in_extra != in_oMN.s[3] || windowLength != inputSize.s[0] ||
        channels != inputSize.s[1] || p.n != n || pitch != dx || window.m_to_px != m_to_px ||
        window.initial_distance != initial_distance || paddedSensor.empty())
        dirty = true;
    if (dirty) {
        // Input steps per output step, counted between end points: last - first = 198 and count =
        // 100 give 198 / 99 = 2. For 256 channels and N = 511 the second value is 255 / 510 = 0.5,
        // so two sensor steps cover one channel step.
        Scale = {{static_cast<float>(window.last - window.first) / static_cast<float>(window.count - 1),
                  static_cast<float>(channels - 1) / static_cast<float>(p.N - 1)}};
        inputSize = {{windowLength, channels}};
        in_oMN = {{window.count, p.N, 0, p.in_extra}};
        M_N = {{window.count, p.N}};
        dx = pitch;
        n = p.n;
        m_to_px = window.m_to_px;
        initial_distance = window.initial_distance;
        // Must come before CreateDeviceObjects, which keeps the old objects as long as obj_Out is
        // set.
        Release();
        paddedSensor.clear();
    }
    N_pad = PaddedSensorCount(p.N);
    PadSensorRows(paddedSensor, sensor, rows, p.N);
    if (CreateDeviceObjects() != 0 || WriteInputs() != 0 || RunKernels() != 0 || ReadOutput() != 0) return 1;
    // Reached only when every stage succeeded. After a failed rebuild the flag stays set, so the
    // next call releases the partial set and uploads the response again.
    dirty = false;
    return 0;
}

int CLDIR::CreateDeviceObjects() {
    // obj_Out is the last object made, so its presence means that the others exist too. Keep it
    // last if an object is added.
    if (obj_Out != nullptr) return 0;
    const size_t windowLength = static_cast<size_t>(inputSize.s[0]);
    const size_t count = static_cast<size_t>(M_N.s[0]), N = static_cast<size_t>(M_N.s[1]);
    if (ReleaseDeviceObject(obj_sigInOut, "Error: In clReleaseMemObject (obj_sigInOut)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_WRITE, static_cast<size_t>(channels) * kColumnSamples * sizeof(float),
                           obj_sigInOut, "Error: clCreateBuffer (obj_sigInOut)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, kResponseBytes, obj_SensorH, "Error: clCreateBuffer (obj_SensorH)\n",
                           __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_sigRoI_v, "Error: In clReleaseMemObject (obj_sigRoI_v)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_WRITE, windowLength * channels * sizeof(float), obj_sigRoI_v,
                           "Error: clCreateBuffer (obj_sigRoI_v)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_input_v, "Error: In clReleaseMemObject (obj_input_v)\n", __LINE__, kSource) != 0)
        return 1;
    // The window exists twice, as a buffer and as an image, because the rectangular copy out of
    // the signal buffer works between buffers while the resampling kernel reads an image.
    if (CreateDeviceImage(gpu, CL_MEM_READ_ONLY, windowLength, channels, obj_input_v,
                          "clCreateImage failed. (obj_input_v)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_output_v, "Error: In clReleaseMemObject (obj_output_v)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceImage(gpu, CL_MEM_WRITE_ONLY, count, N, obj_output_v, "clCreateImage failed. (obj_output_v)\n",
                          __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_pSigMat_v, "Error: In clReleaseMemObject (obj_pSigMat_v)\n", __LINE__, kSource) != 0)
        return 1;
    // Read-only describes what kernels may do; the copy from the resampled image can still fill
    // this buffer.
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, count * N * sizeof(float), obj_pSigMat_v,
                           "Error: clCreateBuffer (obj_pSigMat_v)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Sensor, "Error: In clReleaseMemObject (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(rows) * N_pad * sizeof(float), obj_Sensor,
                           "Error: clCreateBuffer (obj_Sensor)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_WRITE_ONLY, outBytes, obj_Out, "Error: clCreateBuffer (obj_recon)\n", __LINE__,
                           kSource) != 0)
        return 1;
    if (SetWorkSize1D(deconvolution, channels * 128, 256) != 0) return 1;
    if (SetWorkSize2D(interpolation, M_N.s[0], M_N.s[1], 16) != 0) return 1;
    // The back-projection runs over image pixels, unlike the interpolation, which runs over count
    // x N resampled samples.
    if (SetWorkSize2D(backProjection, n, n, 16) != 0) return 1;
    return SetArguments();
}

// Binds the current handles and geometry to the three kernels. The arguments stay in the kernels,
// so this runs once per rebuild; only the power correction is set per call.
int CLDIR::SetArguments() {
    if (SetDeconvolutionArguments(deconvolution, obj_sigInOut, "obj_sigInOut", obj_SensorH, channels, kSource) != 0)
        return 1;
    if (SetInterpolationArguments(interpolation,
                                  {obj_output_v, "obj_output_v", obj_input_v, "obj_input_v", Scale, in_oMN},
                                  kSource) != 0)
        return 1;
    return SetBackProjectionArguments(
        backProjection, {obj_Out, obj_pSigMat_v, "obj_pSigMat", obj_Sensor, n, dx, m_to_px, initial_distance, M_N},
        kSource);
}

int CLDIR::WriteInputs() {
    if (SetPowerCorrection(deconvolution, PowerCorrection, kSource) != 0) return 1;
    // The transfer may still be running when this returns, so staging must stay unchanged until
    // the blocking read that ends the call.
    if (CheckWrite(WriteBufferAsync(gpu, obj_sigInOut, static_cast<size_t>(channels) * kColumnSamples * sizeof(float),
                                    staging.data()),
                   "Error: clEnqueueWriteBuffer (obj_sigInOut)\n", __LINE__, kSource) != 0)
        return 1;
    // The response buffer lives as long as the other objects, so it is filled only after a
    // rebuild. A new gpu->sensorH reaches the device only when dirty is set.
    if (dirty && CheckWrite(WriteBufferAsync(gpu, obj_SensorH, kResponseBytes, gpu->sensorH),
                            "Error: clEnqueueWriteBuffer (obj_SensorH)\n", __LINE__, kSource) != 0)
        return 1;
    // Written on each call, since sensor coordinates are not compared: sensors may move without a
    // rebuild while N stays the same.
    return WriteSensorRows(gpu, obj_Sensor, paddedSensor, __LINE__, kSource);
}

int CLDIR::RunKernels() {
    if (EnqueueKernel(gpu, deconvolution) != 0)
        return 1;
    // The window starts two samples before `first`: the back-projection counts sample positions
    // from 1 and takes the sample one before the rounded position (as the CPU plug-in does), so
    // position p of the resampled window meets raw sample first - 2 + p.
    const size_t windowBytes = static_cast<size_t>(inputSize.s[0]) * sizeof(float);
    // Offsets and widths of a rectangular buffer copy are in bytes along the first axis and in
    // rows along the second. With first = 100 and last = 299 the copy starts at byte 98 * 4 = 392
    // of each column and takes 200 * 4 = 800 bytes. first must be at least 2, or the unsigned
    // offset wraps.
    const size_t sourceOrigin[3] = {static_cast<size_t>(window.first - 2) * sizeof(float), 0, 0};
    const size_t destinationOrigin[3] = {0, 0, 0};
    const size_t rectRegion[3] = {windowBytes, static_cast<size_t>(channels), 1};
    if (CopyBufferRect(gpu, obj_sigInOut, obj_sigRoI_v, sourceOrigin, destinationOrigin, rectRegion, windowBytes) != 0)
        return 1;
    const size_t origin[3] = {0, 0, 0};
    // Image regions count pixels, not bytes, so there is no sizeof(float) here.
    const size_t windowRegion[3] = {static_cast<size_t>(inputSize.s[0]), static_cast<size_t>(channels), 1};
    if (CopyBufferToImage(gpu, obj_sigRoI_v, obj_input_v, origin, windowRegion) != 0) return 1;
    if (EnqueueKernel(gpu, interpolation) != 0)
        return 1;
    const size_t resampledRegion[3] = {static_cast<size_t>(M_N.s[0]), static_cast<size_t>(M_N.s[1]), 1};
    if (CopyImageToBuffer(gpu, obj_output_v, obj_pSigMat_v, origin, resampledRegion) != 0) return 1;
    return EnqueueKernel(gpu, backProjection);
}

// Waits for the queued work, so the image is complete in the caller's array when Reconstruct
// returns.
int CLDIR::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out, outBytes, hostOut); }

int CLDIR::Release() {
    // Holds a reference, so that ReleaseDeviceObject gets the member itself and not a copy of the
    // handle.
    struct Held {
        cl_mem& object;
        const char* message;
    };
    // obj_Out comes first because its absence is what makes CreateDeviceObjects build a new set. A
    // failure ends the loop with the later objects still held.
    Held held[] = {{obj_Out, "Error: In clReleaseMemObject (obj_Out)\n"},
                   {obj_SensorH, "Error: In clReleaseMemObject (obj_SensorH)\n"},
                   {obj_sigInOut, "Error: In clReleaseMemObject (obj_sigInOut)\n"},
                   {obj_sigRoI_v, "Error: In clReleaseMemObject (obj_sigRoI_v)\n"},
                   {obj_pSigMat_v, "Error: In clReleaseMemObject (obj_pSigMat_v)\n"},
                   {obj_input_v, "Error: In clReleaseMemObject (obj_input_v)\n"},
                   {obj_output_v, "Error: In clReleaseMemObject (obj_output_v)\n"},
                   {obj_Sensor, "Error: In clReleaseMemObject (obj_Sensor)\n"}};
    for (Held& h : held)
        if (ReleaseDeviceObject(h.object, h.message, __LINE__, kSource) != 0) return 1;
    return 0;
}
