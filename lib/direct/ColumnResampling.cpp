// Resampling straight from the deconvolved columns.
#include "ColumnResampling.h"

#include "CLKernelBase.h"
#include "DeviceMemory.h"

namespace korvex {

// Packs the window and sets the arguments of the kernel that resamples directly from the
// deconvolved columns, with no image in between.
cl_int4 ColumnWindow(int32_t origin, int32_t length, int32_t channels, int32_t pitch) {
    return {{origin, length, channels, pitch}};
}

int SetColumnResamplingArguments(const CLKernelBase& k, const DeviceMemory& output, const char* outputName,
                                 const DeviceMemory* columns, const char* columnsName,
                                 const InterpolationArguments& a, const cl_int4& window, const char* source) {
    if (SetKernelArg(k, 0, output, outputName, __LINE__, source) != 0) return 1;
    // A null columns pointer leaves argument 1 unset, so the caller must bind it before the kernel
    // is queued.
    if (columns != nullptr && SetKernelArg(k, 1, *columns, columnsName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 2, sizeof(cl_float2), &a.Scale, "Scale", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 3, sizeof(cl_int4), &a.in_oMN, "in_oMN", __LINE__, source) != 0) return 1;
    // The window is passed by value as four ints in the order origin, length, channels, pitch, so
    // it must be set again whenever one of them changes.
    return SetKernelArg(k, 4, sizeof(cl_int4), &window, "window", __LINE__, source);
}

}  // namespace korvex
