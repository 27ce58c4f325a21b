// Every image of the library holds one 32-bit float per pixel.  The intensity channel order
// is preferred; devices that do not list it get the single red channel, which has the same
// memory layout.  Kernels read the .x component either way.
#pragma once

#include <CL/cl.h>

#include <cstddef>

namespace korvex {

struct MyGpu;

// Creates a 2-D float image of the context's chosen format (chosen at the first call); with a
// host array, the image is made over it (CL_MEM_USE_HOST_PTR, rows width floats apart).
cl_mem CreateFloatImage2D(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, cl_int* status,
                          void* host = nullptr);

}  // namespace korvex
