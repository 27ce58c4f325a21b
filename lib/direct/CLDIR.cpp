// The raw-to-image pipeline.
#include "CLDIR.h"

#include "ColumnResampling.h"
#include "DeconvolutionArguments.h"
#include "Enqueue.h"
#include "MyGpu.h"
#include "SignalConditioning.h"
#include "SignalMatrixInput.h"

namespace korvex {

// Turns raw 16-bit sensor samples into an n x n image. Reconstruct conditions the samples on the
// host into `staging`, and the device then deconvolves whole columns, resamples a time window of
// them to M x N and back-projects the result. Resampling either reads the columns directly with
// one kernel or goes through a copied window and two images; ResamplesColumns decides which in
// each step. Device objects persist between calls, and `dirty` marks that they must be released
// and built again.
CLDIR::CLDIR(MyGpu* owner, int32_t channelCount, int32_t coordinateRows)
    : CLKernelManager(owner),
      channels(channelCount),
      staging(static_cast<size_t>(kColumnSamples) * kMaxStagedChannels),
      sensorRows(coordinateRows, kSource),
      deconvolution(owner, "deconv", 1),
      interpolation(owner, "interp2d", 2),
      columnResampling(owner, "interp2dColumns", 2),
      backProjection(owner, coordinateRows) {
    obj_Out.Describe("obj_Out", kSource, "obj_recon");
    dirty = true;
}

int CLDIR::UseForm(BackProjectionForm wanted) {
    bool changed = false;
    if (backProjection.UseForm(wanted, kSource, changed) != 0) return 1;
    // The arguments and work sizes belong to the kernel: the next call builds them again.
    if (changed) dirty = true;
    return 0;
}

int CLDIR::Reconstruct(float* recon, const uint16_t* raw, const float* sensor, const ReconParams& p) {
    window = ComputeReconWindow(p, p.c[0], p.power[0]);
    hostOut = recon;
    outBytes = static_cast<size_t>(p.n) * p.n * sizeof(float);
    PowerCorrection = window.scale;
    // Has to come before Run, because WriteInputs hands `staging` to the device.
    ConditionSignals(raw, p.raw_count, channels, staging.data());

    // Both ends are included: first = 100 and last = 299 give 200 samples.
    const int32_t windowLength = window.last - window.first + 1;
    const BackProjectionGeometry wanted{p.n, static_cast<float>(window.pitch), window.m_to_px,
                                        window.initial_distance, {{window.count, p.N}}};
    // Only what sizes a buffer or enters a stored argument is compared. A window that moves
    // without changing its length keeps the device objects, since its start and the power
    // correction are set on each call.
    if (wanted != geometry || p.in_extra != resampling.in_oMN.s[3] || windowLength != inputSize.s[0] ||
        channels != inputSize.s[1] || sensorRows.empty())
        dirty = true;
    if (dirty) {
        // Spreads window.count positions over the window so that the last one falls on its last
        // sample: 200 samples and a count of 100 give 199 / 99, about 2.01, and position 99 lands
        // on 199. A count of 1 would divide by zero, so it takes step 0.
        resampling.Scale = {{window.count > 1 ? static_cast<float>(window.last - window.first) /
                                                    static_cast<float>(window.count - 1)
                                              : 0.0f,
                             ResampleScale(channels, p.N)}};
        inputSize = {{windowLength, channels}};
        resampling.in_oMN = {{window.count, p.N, 0, p.in_extra}};
        geometry = wanted;
        // Needed before Run: CreateDeviceObjects returns early while obj_Out is held and would
        // keep buffers of the old sizes.
        Release();
        sensorRows.Clear();
    }
    sensorRows.Pad(sensor, p.N);
    const int result = Run();
    if (form.viewsHost) obj_sigInOut.Release();
    if (result != 0) {
        sensorRows.Invalidate();
        return 1;
    }
    // Cleared only after success, so a build that failed half-way is released and repeated by the
    // next call.
    dirty = false;
    return 0;
}

// Covers the full columns, not just the window, because deconvolution runs before the window is
// cut. `staging` has room for kMaxStagedChannels columns, which `channels` must not exceed.
size_t CLDIR::SignalBytes() const { return static_cast<size_t>(channels) * kColumnSamples * sizeof(float); }

int CLDIR::CreateDeviceObjects() {
    // obj_Out is the last buffer created below, so holding it means the others exist too.
    if (obj_Out.held()) return 0;
    const size_t windowLength = static_cast<size_t>(inputSize.s[0]);
    const size_t count = static_cast<size_t>(geometry.M_N.s[0]), N = static_cast<size_t>(geometry.M_N.s[1]);
    // Resolved first because form.viewsHost decides whether obj_sigInOut is created here or as a
    // view in each WriteInputs.
    if (form.Resolve(gpu, kSource) != 0) return 1;
    // A new kernel here comes before any argument: this build sets them all.
    bool changed = false;
    if (backProjection.Settle(kSource, changed) != 0) return 1;
    if (!form.viewsHost && obj_sigInOut.CreateBuffer(gpu, CL_MEM_READ_WRITE, SignalBytes()) != 0) return 1;
    if (CreateSensorResponse(gpu, obj_SensorH) != 0) return 1;
    if (ResamplesColumns()) {
        // The resampled matrix is the column kernel's output.
        if (obj_pSigMat_v.CreateBuffer(gpu, CL_MEM_READ_WRITE, count * N * sizeof(float)) != 0) return 1;
        if (SetWorkSize2D(columnResampling, geometry.M_N.s[0], geometry.M_N.s[1], kTileSide) != 0) return 1;
    } else {
        if (obj_sigRoI_v.CreateBuffer(gpu, CL_MEM_READ_WRITE, windowLength * channels * sizeof(float)) != 0) return 1;
        if (obj_input_v.CreateImage(gpu, CL_MEM_READ_ONLY, windowLength, channels) != 0) return 1;
        if (obj_output_v.CreateImage(gpu, CL_MEM_WRITE_ONLY, count, N) != 0) return 1;
        if (obj_pSigMat_v.CreateBuffer(gpu, CL_MEM_READ_ONLY, count * N * sizeof(float)) != 0) return 1;
    }
    if (sensorRows.CreateBuffer(gpu) != 0) return 1;
    if (obj_Out.CreateBuffer(gpu, CL_MEM_WRITE_ONLY, outBytes) != 0) return 1;
    if (SetWorkSize1D(deconvolution, channels * kDeconvItemsPerChannel, kDeconvGroupSize) != 0) return 1;
    if (SetWorkSize2D(interpolation, geometry.M_N.s[0], geometry.M_N.s[1], kTileSide) != 0) return 1;
    if (backProjection.SetWorkSizes(geometry.n) != 0) return 1;
    return SetArguments();
}

int CLDIR::SetArguments() {
    // With a host view there is no signal buffer to bind yet; WriteInputs sets that argument once
    // the view of the call exists.
    if (SetDeconvolutionArguments(deconvolution, form.viewsHost ? nullptr : &obj_sigInOut, "obj_sigInOut", obj_SensorH,
                                  channels, kSource) != 0)
        return 1;
    if (ResamplesColumns()) {
        // The window start of 0 is provisional: RunKernels sets argument 4 again before it
        // enqueues this kernel.
        if (SetColumnResamplingArguments(columnResampling, obj_pSigMat_v, "obj_pSigMat_v",
                                         form.viewsHost ? nullptr : &obj_sigInOut, "obj_sigInOut", resampling,
                                         ColumnWindow(0, inputSize.s[0], channels, kColumnSamples), kSource) != 0)
            return 1;
    } else if (SetInterpolationArguments(interpolation, obj_output_v, "obj_output_v", &obj_input_v, "obj_input_v", resampling,
                                  kSource) != 0)
        return 1;
    return SetBackProjectionArguments(backProjection, obj_Out, &obj_pSigMat_v, "obj_pSigMat", sensorRows.obj_Sensor,
                                      geometry, kSource);
}

int CLDIR::WriteInputs() {
    if (SetPowerCorrection(deconvolution, PowerCorrection, kSource) != 0) return 1;
    if (form.viewsHost) {
        // A view of the conditioned staging array for this call: deconvolved there in place.
        if (obj_sigInOut.CreateBufferOnHost(gpu, CL_MEM_READ_WRITE, SignalBytes(), staging.data()) != 0) return 1;
        if (SetKernelArg(deconvolution, 0, obj_sigInOut, "obj_sigInOut", __LINE__, kSource) != 0) return 1;
        if (ResamplesColumns() && SetKernelArg(columnResampling, 1, obj_sigInOut, "obj_sigInOut", __LINE__, kSource) != 0)
            return 1;
    } else if (CheckWrite(WriteBufferAsync(gpu, obj_sigInOut.get(), SignalBytes(), staging.data()),
                          "Error: clEnqueueWriteBuffer (obj_sigInOut)\n", __LINE__, kSource) != 0) {
        return 1;
    }
    // `dirty` is still set while Run works, so it tells here that obj_SensorH was just created and
    // has no content yet. Later calls reuse the uploaded response.
    if (dirty && UploadSensorResponse(gpu, obj_SensorH, kSource) != 0) return 1;
    return sensorRows.Write(gpu);
}

// Cuts the same windowLength samples out of each channel's column and packs them without gaps. Row
// offsets and widths are in bytes, so an origin of 100 samples starts at byte 400. `origin` must
// not be negative, as the cast to size_t would turn it into a huge offset.
int CopyWindow(MyGpu* gpu, const DeviceMemory& columns, const DeviceMemory& window, int32_t origin,
               int32_t windowLength, int32_t channels) {
    const size_t windowBytes = static_cast<size_t>(windowLength) * sizeof(float);
    const size_t sourceOrigin[3] = {static_cast<size_t>(origin) * sizeof(float), 0, 0};
    const size_t destinationOrigin[3] = {0, 0, 0};
    const size_t region[3] = {windowBytes, static_cast<size_t>(channels), 1};
    return CopyBufferRect(gpu, columns.get(), window.get(), sourceOrigin, destinationOrigin, region, windowBytes);
}

int CLDIR::RunKernels() {
    if (EnqueueKernel(gpu, deconvolution) != 0) return 1;
    if (ResamplesColumns()) {
        // The window's place in the columns moves with `first`, which a call of the same
        // geometry may change: it is set on every call.
        const cl_int4 columns = ColumnWindow(window.first - kWindowLead, inputSize.s[0], channels, kColumnSamples);
        if (SetKernelArg(columnResampling, 4, sizeof(cl_int4), &columns, "window", __LINE__, kSource) != 0) return 1;
        if (EnqueueKernel(gpu, columnResampling) != 0) return 1;
        return EnqueueKernel(gpu, backProjection);
    }
    // The window starts kWindowLead samples before `first` (as the CPU plug-in takes it); the
    // back-projection's initial distance counts from that sample, so that resampled position p
    // meets the time of raw sample first - kWindowLead + p Scale.x.
    if (CopyWindow(gpu, obj_sigInOut, obj_sigRoI_v, window.first - kWindowLead, inputSize.s[0], channels) != 0)
        return 1;
    const size_t origin[3] = {0, 0, 0};
    // Image regions count pixels, one per float here, unlike the byte widths in CopyWindow.
    const size_t windowRegion[3] = {static_cast<size_t>(inputSize.s[0]), static_cast<size_t>(channels), 1};
    if (CopyBufferToImage(gpu, obj_sigRoI_v.get(), obj_input_v.get(), origin, windowRegion) != 0) return 1;
    if (EnqueueKernel(gpu, interpolation) != 0) return 1;
    const size_t resampledRegion[3] = {static_cast<size_t>(geometry.M_N.s[0]), static_cast<size_t>(geometry.M_N.s[1]),
                                       1};
    if (CopyImageToBuffer(gpu, obj_output_v.get(), obj_pSigMat_v.get(), origin, resampledRegion) != 0) return 1;
    return EnqueueKernel(gpu, backProjection);
}

// Blocks until the image has arrived, so `hostOut` is complete and the view of `staging` is no
// longer in use when Reconstruct releases it.
int CLDIR::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out.get(), outBytes, hostOut); }

// Names the objects of both resampling paths, although one build creates only those of the path it
// takes.
int CLDIR::Release() {
    return ReleaseAll({&obj_Out, &obj_SensorH, &obj_sigInOut, &obj_sigRoI_v, &obj_pSigMat_v, &obj_input_v,
                       &obj_output_v, &sensorRows.obj_Sensor});
}

}  // namespace korvex
