// One level of the two-dimensional wavelet decomposition on the device, one image at a time:
// upload a column-major float image, filter its rows ("waveletX_dec2D_ROWS") and then the
// columns of the result ("waveletX_dec2D_COLS") with a low-pass/high-pass pair, read back four
// bands.  The context owns one object, shared by the decompositions and the time-to-wavelet
// transforms; its device objects and bound arguments persist while the level size and the
// filter length stay the same.  Members and steps are those of CLDWT2DLevel (CLDWT2DLevel.h).
#pragma once

#include "CLDWT2DLevel.h"

namespace korvex {

struct MyGpu;

class CLDWT2D final : public CLDWT2DLevel<1> {
public:
    explicit CLDWT2D(MyGpu* gpu);
    ~CLDWT2D() = default;
};

}  // namespace korvex
