// Enqueue operations bound to the context's queue.  Blocking transfers wait on their own event
// so that a failed completion is reported where it happened.
#include "Enqueue.h"

#include "CLKernelBase.h"
#include "ClStatus.h"
#include "ExportGuard.h"
#include "MyGpu.h"

namespace korvex {

namespace {

// Issues kernels, transfers and copies on the context's queue and turns OpenCL statuses into 0 or
// 1. Reads, rectangular copies and image-to-buffer copies request an event and pass it to
// WaitForEvent, so they have completed when they return. Kernel runs, buffer-to-image copies and
// writes return once queued, unless the synchronous switch makes them call clFinish. The two write
// functions hand back the raw status and leave the reporting to their caller.
constexpr const char* kSource = "korvexct_setup";

// With the synchronous debug switch every enqueued command is waited for at once.
int FinishIfSynchronous(MyGpu* gpu, const char* message, int line) {
    if (!gpu->synchronous) return 0;
    cl_int err = clFinish(gpu->commandQueue);
    if (err != CL_SUCCESS) {
        ReportClError(message, err, line, kSource);
        return 1;
    }
    return 0;
}

}  // namespace

// Takes over the caller's reference to the event: it is released on success and on failure alike,
// so the caller must not use the event afterwards.
int WaitForEvent(cl_event event) {
    cl_int err = clWaitForEvents(1, &event);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Waiting for kernel run to finish. (clWaitForEvents)\n", err, __LINE__, kSource);
        // The wait has already been reported, so the status of this release is ignored to keep to
        // one report per failure.
        clReleaseEvent(event);
        return 1;
    }
    err = clReleaseEvent(event);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clReleaseEvent\n", err, __LINE__, kSource);
        return 1;
    }
    return 0;
}

namespace {

constexpr ReportAs kKernelFailure = {"Error: clEnqueueNDRangeKernel\n", kSource};
constexpr ReportAs kReadFailure = {"Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n", kSource};

int Enqueue(MyGpu* gpu, cl_kernel kernel, cl_uint workDim, const size_t* globalWorkSize, const size_t* localWorkSize,
            const ReportAs& failure) {
    cl_int err = clEnqueueNDRangeKernel(gpu->commandQueue, kernel, workDim, nullptr, globalWorkSize, localWorkSize,
                                        0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError(failure.message, err, __LINE__, failure.sourceName);
        return 1;
    }
    return FinishIfSynchronous(gpu, failure.message, __LINE__);
}

}  // namespace

int EnqueueKernel(MyGpu* gpu, cl_kernel kernel, cl_uint workDim, const size_t* globalWorkSize,
                  const size_t* localWorkSize) {
    return Enqueue(gpu, kernel, workDim, globalWorkSize, localWorkSize, kKernelFailure);
}

int EnqueueKernel(MyGpu* gpu, const CLKernelBase& record) { return EnqueueKernel(gpu, record, kKernelFailure); }

int EnqueueKernel(MyGpu* gpu, const CLKernelBase& record, const ReportAs& failure) {
    return Enqueue(gpu, record.kernel, record.workDim, record.globalWorkSize, record.localWorkSize, failure);
}

int ReadBufferBlocking(MyGpu* gpu, cl_mem buffer, size_t bytes, void* host) {
    return ReadBufferBlocking(gpu, buffer, bytes, host, kReadFailure);
}

int ReadBufferBlocking(MyGpu* gpu, cl_mem buffer, size_t bytes, void* host, const ReportAs& failure) {
    cl_event event = nullptr;
    cl_int err = clEnqueueReadBuffer(gpu->commandQueue, buffer, CL_TRUE, 0, bytes, host, 0, nullptr, &event);
    if (err != CL_SUCCESS) {
        ReportClError(failure.message, err, __LINE__, failure.sourceName);
        return 1;
    }
    return WaitForEvent(event);
}

int ReadImageBlocking(MyGpu* gpu, cl_mem image, size_t width, size_t height, void* host) {
    const size_t origin[3] = {0, 0, 0};
    // OpenCL requires a depth of 1 for a 2-D image. Width and height are in pixels, while the row
    // pitch below is in bytes: 100 floats per row give 400.
    const size_t region[3] = {width, height, 1};
    cl_event event = nullptr;
    cl_int err = clEnqueueReadImage(gpu->commandQueue, image, CL_TRUE, origin, region, width * sizeof(float), 0,
                                    host, 0, nullptr, &event);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clEnqueueReadImage failed.\n", err, __LINE__, kSource);
        return 1;
    }
    return WaitForEvent(event);
}

// For rectangular copies the first component of each origin and of the region is in bytes, the
// second in rows. The zero slice pitches let OpenCL derive them from the row pitches.
int CopyBufferRect(MyGpu* gpu, cl_mem source, cl_mem destination, const size_t* sourceOrigin,
                   const size_t* destinationOrigin, const size_t* region, size_t destinationRowPitch) {
    cl_event event = nullptr;
    cl_int err = clEnqueueCopyBufferRect(gpu->commandQueue, source, destination, sourceOrigin, destinationOrigin,
                                         region, 8192, 0, destinationRowPitch, 0, 0, nullptr, &event);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clEnqueueCopyBufferRect failed.\n", err, __LINE__, kSource);
        return 1;
    }
    return WaitForEvent(event);
}

// Origin and region are in pixels, and the pixels are written tightly packed from the start of the
// buffer.
int CopyImageToBuffer(MyGpu* gpu, cl_mem image, cl_mem buffer, const size_t* sourceOrigin, const size_t* region) {
    cl_event event = nullptr;
    cl_int err =
        clEnqueueCopyImageToBuffer(gpu->commandQueue, image, buffer, sourceOrigin, region, 0, 0, nullptr, &event);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clEnqueueCopyImageToBuffer failed.\n", err, __LINE__, kSource);
        return 1;
    }
    return WaitForEvent(event);
}

// Unlike CopyImageToBuffer, this does not wait for completion, so a failure during execution does
// not show in the result outside synchronous mode.
int CopyBufferToImage(MyGpu* gpu, cl_mem buffer, cl_mem image, const size_t* destinationOrigin,
                      const size_t* region) {
    cl_int err = clEnqueueCopyBufferToImage(gpu->commandQueue, buffer, image, 0, destinationOrigin, region, 0,
                                            nullptr, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clEnqueueCopyBufferToImage failed.\n", err, __LINE__, kSource);
        return 1;
    }
    return FinishIfSynchronous(gpu, "Error: clEnqueueCopyBufferToImage failed.\n", __LINE__);
}

// The write does not block, so host must stay valid and unchanged until the queue has processed
// it. In synchronous mode clFinish has already ensured that on a successful return.
cl_int WriteBufferAsync(MyGpu* gpu, cl_mem buffer, size_t bytes, const void* host) {
    cl_int err = clEnqueueWriteBuffer(gpu->commandQueue, buffer, CL_FALSE, 0, bytes, host, 0, nullptr, nullptr);
    if (err == CL_SUCCESS && gpu->synchronous) err = clFinish(gpu->commandQueue);
    return err;
}

// The same lifetime rule for host applies as in WriteBufferAsync.
cl_int WriteImageAsync(MyGpu* gpu, cl_mem image, size_t width, size_t height, const void* host) {
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {width, height, 1};
    cl_int err = clEnqueueWriteImage(gpu->commandQueue, image, CL_FALSE, origin, region, width * sizeof(float), 0,
                                     host, 0, nullptr, nullptr);
    if (err == CL_SUCCESS && gpu->synchronous) err = clFinish(gpu->commandQueue);
    return err;
}

int CheckWrite(cl_int status, const char* message, int line, const char* sourceName) {
    if (status == CL_SUCCESS) return 0;
    ReportClError(message, status, line, sourceName);
    return 1;
}

void FinishAfterFailure(MyGpu& gpu) {
    if (gpu.commandQueue == nullptr) return;
    const cl_int err = clFinish(gpu.commandQueue);
    if (err != CL_SUCCESS) ReportClError("Error: Waiting for the queue after a failed call. (clFinish)\n", err, __LINE__, kSource);
}

}  // namespace korvex
