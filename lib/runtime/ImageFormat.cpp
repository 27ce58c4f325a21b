// Choice of the one float image format of a context.
#include "ImageFormat.h"

#include <vector>

#include "MyGpu.h"

namespace korvex {

namespace {

bool ListsIntensityFloat(cl_context context, cl_mem_flags flags) {
    cl_uint count = 0;
    if (clGetSupportedImageFormats(context, flags, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count) != CL_SUCCESS ||
        count == 0)
        return false;
    std::vector<cl_image_format> formats(count);
    if (clGetSupportedImageFormats(context, flags, CL_MEM_OBJECT_IMAGE2D, count, formats.data(), nullptr) !=
        CL_SUCCESS)
        return false;
    for (const cl_image_format& f : formats) {
        if (f.image_channel_order == CL_INTENSITY && f.image_channel_data_type == CL_FLOAT) return true;
    }
    return false;
}

}  // namespace

cl_mem CreateFloatImage2D(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, cl_int* status, void* host) {
    if (gpu->imageFormat.image_channel_data_type == 0) {
        // Images are written by kernels and by copies, and read by kernels: the intensity format
        // must be listed for both directions.
        const bool intensity = ListsIntensityFloat(gpu->context, CL_MEM_READ_ONLY) &&
                               ListsIntensityFloat(gpu->context, CL_MEM_WRITE_ONLY);
        gpu->imageFormat.image_channel_order = intensity ? CL_INTENSITY : CL_R;
        gpu->imageFormat.image_channel_data_type = CL_FLOAT;
    }
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    if (host != nullptr) flags |= CL_MEM_USE_HOST_PTR;
    return clCreateImage(gpu->context, flags, &gpu->imageFormat, &desc, host, status);
}

}  // namespace korvex
