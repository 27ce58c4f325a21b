// The choice of the back-projection's form.
#include "BackProjectionForm.h"

#include <cstdlib>
#include <cstring>

#include "KernelConstants.h"

namespace korvex {

// Settles which back-projection kernel runs and over what range: the chosen form and the row count
// give the kernel name, and the window form gets its own work sizes. Any row count other than 3
// selects a 2D kernel.
const char* BackProjectionKernelName(BackProjectionForm form, int32_t rows) {
    if (form == BackProjectionForm::Window) return rows == 3 ? "doRecon3dWindow" : "doReconWindow";
    return rows == 3 ? "doRecon3d" : "doRecon";
}

cl_int ChooseBackProjectionForm(cl_device_id device, BackProjectionForm& form) {
    if (const char* forced = std::getenv("KORVEX_BACKPROJECTION")) {
        // An unrecognised value is ignored and the device type decides.
        if (std::strcmp(forced, "gather") == 0 || std::strcmp(forced, "window") == 0) {
            form = forced[0] == 'g' ? BackProjectionForm::Gather : BackProjectionForm::Window;
            return CL_SUCCESS;
        }
    }
    cl_device_type type = 0;
    const cl_int status = clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
    // On a failed query form keeps its old value, so callers must check the status first.
    if (status == CL_SUCCESS)
        form = (type & CL_DEVICE_TYPE_CPU) != 0 ? BackProjectionForm::Window : BackProjectionForm::Gather;
    return status;
}

namespace {
size_t RoundedUp(size_t count, size_t multiple) { return (count + multiple - 1) / multiple * multiple; }
}  // namespace

void WindowWorkSizes(int32_t n, size_t global[2], size_t local[2]) {
    const size_t blocks = (static_cast<size_t>(n) + KX_BPW_BLOCK - 1) / KX_BPW_BLOCK;
    local[0] = KX_BPW_GROUP_ROWS;
    local[1] = KX_BPW_GROUP_COLS;
    // For n = 100 there are 25 blocks per side, giving global sizes 32 and 26.
    global[0] = RoundedUp(blocks, local[0]);
    global[1] = RoundedUp(blocks, local[1]);
}

}  // namespace korvex
