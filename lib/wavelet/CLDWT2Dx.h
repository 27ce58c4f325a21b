// The eight-lane base of the wavelet decomposition level (its one subclass, CLDWT2D8 in
// CLDWT2D8.h, is the level of the wavelet-model reconstruction and names the kernels): eight
// slices at once, interleaved (pixel p of lane s at 8p + s), uploaded, filtered along their rows
// and then the columns of the result by the eight-lane kernels, and the level output record,
// four eight-lane bands, is read back.  Sizes, filters, the reuse of device objects and the upload
// rules are those of the single-lane level (CLDWT2D), with every array eight lanes wide: both are
// CLDWT2DLevel (CLDWT2DLevel.h), here with eight lanes.
#pragma once

#include "CLDWT2DLevel.h"

namespace korvex {

struct MyGpu;

// The template argument 8 of the base is what makes this the eight-lane level: the lane count
// (kLanes), the width of every array and the source name of the reports ("korvexct_DWT2x",
// WaveletLevelSource in CLDWT2DLevel.h) all follow from it.
class CLDWT2Dx : public CLDWT2DLevel<8> {
protected:
    CLDWT2Dx(MyGpu* gpu, const char* rowKernelName, const char* columnKernelName);
};

}  // namespace korvex
