// The eight-lane level and its model.
#include "CLDWT2D8.h"

namespace korvex {

CLDWT2D8::CLDWT2D8(MyGpu* owner) : CLDWT2Dx(owner, "waveletX_dec2D8_ROWS", "waveletX_dec2D8_COLS") {}

CLDWT2D8::~CLDWT2D8() {
    DestroyModel();
    Release();
}

void CLDWT2D8::DestroyModel() {
    if (model == nullptr) return;
    // The model's buffers use its data as storage: they go first, then the kernels and the data.
    model->Release();
    model.reset();
}

}  // namespace korvex
