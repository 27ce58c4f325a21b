// The single-lane device level of the wavelet decompositions and time-to-wavelet transforms.
#include "CLDWT2D.h"

namespace korvex {

CLDWT2D::CLDWT2D(MyGpu* owner) : CLDWT2DLevel(owner, "waveletX_dec2D_ROWS", "waveletX_dec2D_COLS") {}

}  // namespace korvex
