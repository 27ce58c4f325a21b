// The wavelet model applied to eight interleaved slices at once, with the eight-lane product
// "CRS_SpMV8".  Owned by the eight-lane decomposition level (CLDWT2D8), which attaches a new one
// at every model load.
#pragma once

#include <string>

#include "WLMODELAPP.h"

namespace korvex {

class WLMODELAPP8 final : public WLMODELAPP {
public:
    static constexpr int32_t kLanes = 8;

    explicit WLMODELAPP8(MyGpu* gpu) : WLMODELAPP(gpu, kLanes) {}
    ~WLMODELAPP8() = default;

    int LoadModel(const std::string& path) override { return Load(path, "CRS_SpMV8"); }
};

}  // namespace korvex
