// The eight-lane decomposition level of the wavelet-model reconstruction ("waveletX_dec2D8_ROWS",
// "waveletX_dec2D8_COLS") together with the model it feeds.  The context holds one, created by the
// first filter or model call; the model is replaced at every load and destroyed with the level.
#pragma once

#include <memory>

#include "CLDWT2Dx.h"
#include "WLMODELAPP8.h"

namespace korvex {

class CLDWT2D8 final : public CLDWT2Dx {
public:
    explicit CLDWT2D8(MyGpu* gpu);
    ~CLDWT2D8();

    // Releases the model's device objects and kernels and frees its data.
    void DestroyModel();

    // Absent until the first clWLLoadModel.
    std::unique_ptr<WLMODELAPP8> model;
};

}  // namespace korvex
