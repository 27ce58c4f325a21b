// The eight-lane device level of the wavelet-model reconstruction.
#include "CLDWT2Dx.h"

namespace korvex {

CLDWT2Dx::CLDWT2Dx(MyGpu* owner, const char* rowKernelName, const char* columnKernelName)
    : CLDWT2DLevel(owner, rowKernelName, columnKernelName) {}

}  // namespace korvex
