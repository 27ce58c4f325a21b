// The two forms of the back-projection kernels, which compute the same image:
//   Gather  "doRecon" / "doRecon3d": one work item per pixel, sixteen sensors per step, one load
//           per pixel-sensor pair; the form for GPUs, which keep many such loads in flight.
//   Window  "doReconWindow" / "doRecon3dWindow": one work item per block of 4 x 4 pixels, which
//           loads each sensor's short window of samples once and selects in registers; the form
//           for CPU devices, whose loads are what limits the gather form.
// An operation object settles its form once, when it first builds its device objects (its object
// lives as long as the context): the variable KORVEX_BACKPROJECTION=gather or =window forces one,
// otherwise CPU devices (CL_DEVICE_TYPE) run the window form and all others the gather form.
#pragma once

#include <CL/cl.h>

#include <cstdint>

namespace korvex {

enum class BackProjectionForm { Gather, Window };

// The kernel of `form` for sensors with `rows` coordinate rows (2 or 3).
const char* BackProjectionKernelName(BackProjectionForm form, int32_t rows);

// The form the variable names ("gather", "window"), else the device type's; the status of the
// device query (CL_SUCCESS when the variable decides).
cl_int ChooseBackProjectionForm(cl_device_id device, BackProjectionForm& form);

// The work sizes of the window form for an n x n image: blocks of 4 x 4 pixels in groups of
// KX_BPW_GROUP_ROWS x KX_BPW_GROUP_COLS blocks, the global sizes rounded up to whole groups.
void WindowWorkSizes(int32_t n, size_t global[2], size_t local[2]);

}  // namespace korvex
