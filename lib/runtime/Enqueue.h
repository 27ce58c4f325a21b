// The enqueue operations on the context's one in-order queue.  Each returns 0, or 1 after one
// report; WriteBufferAsync returns the OpenCL status for the caller to report.
#pragma once

#include <CL/cl.h>

#include <cstddef>

namespace korvex {

struct MyGpu;
class CLKernelBase;

// The message and source name of a failure report, for the operations whose own texts name the
// enqueue or the read (by default the reports of this file, in korvexct_setup).
struct ReportAs {
    const char* message;
    const char* sourceName;
};

int EnqueueKernel(MyGpu* gpu, cl_kernel kernel, cl_uint workDim, const size_t* globalWorkSize,
                  const size_t* localWorkSize);
// The same for a kernel record with its own work sizes.
int EnqueueKernel(MyGpu* gpu, const CLKernelBase& record);
int EnqueueKernel(MyGpu* gpu, const CLKernelBase& record, const ReportAs& failure);
int ReadBufferBlocking(MyGpu* gpu, cl_mem buffer, size_t bytes, void* host);
int ReadBufferBlocking(MyGpu* gpu, cl_mem buffer, size_t bytes, void* host, const ReportAs& failure);
int ReadImageBlocking(MyGpu* gpu, cl_mem image, size_t width, size_t height, void* host);
// Source rows are 8192 bytes apart: the 2048-sample columns of the padded signal matrices.
int CopyBufferRect(MyGpu* gpu, cl_mem source, cl_mem destination, const size_t* sourceOrigin,
                   const size_t* destinationOrigin, const size_t* region, size_t destinationRowPitch);
int CopyImageToBuffer(MyGpu* gpu, cl_mem image, cl_mem buffer, const size_t* sourceOrigin, const size_t* region);
int CopyBufferToImage(MyGpu* gpu, cl_mem buffer, cl_mem image, const size_t* destinationOrigin,
                      const size_t* region);
cl_int WriteBufferAsync(MyGpu* gpu, cl_mem buffer, size_t bytes, const void* host);
// Non-blocking write of a whole width x height float image from tightly packed rows.
cl_int WriteImageAsync(MyGpu* gpu, cl_mem image, size_t width, size_t height, const void* host);
int WaitForEvent(cl_event event);

// Reports a failed status of a non-blocking write; 0 for success.
int CheckWrite(cl_int status, const char* message, int line, const char* sourceName);

}  // namespace korvex
