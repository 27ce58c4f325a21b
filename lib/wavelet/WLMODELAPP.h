// The application of a wavelet reconstruction model on the device: for each part i the product
// z(i) = Mi(i) x(places(i)) and its image Ri(i) z(i), each into a slab of its own, then the sum of
// the slabs, for all lanes of a coefficient set at once.  The model's row-compressed arrays are the
// storage of the read-only device buffers (no copy), so the model data stays unchanged while they
// exist.  Subclasses name the product kernel and load the model.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "CWLModelData.h"
#include "DeviceMemory.h"
#include "KernelConstants.h"

namespace korvex {

constexpr int32_t kModelGroupSize = KX_WLMODEL_GROUP_SIZE;
constexpr int64_t kMaxModelCoefficients = KX_WLMODEL_MAX_COEFFICIENTS;

class WLMODELAPP : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_WLMODEL";

    // The device objects of one part.
    struct PartBuffers {
        DeviceMemory obj_Ri{"obj_Ri", kSource};
        DeviceMemory obj_RiIdx{"obj_RiIdx", kSource};
        DeviceMemory obj_RiPtr{"obj_RiPtr", kSource};
        DeviceMemory obj_Mi{"obj_Mi", kSource};
        DeviceMemory obj_MiIdx{"obj_MiIdx", kSource};
        DeviceMemory obj_MiPtr{"obj_MiPtr", kSource};
        DeviceMemory obj_Z{"obj_Z", kSource};
    };

    int CreateDeviceObjects() override;
    int SetArguments() override;
    int Release() override;
    // The images of one coefficient set: X holds `lanes` interleaved coefficient vectors of
    // `coefficients` values each (at most 2^21, and every place of the model below it); `out`
    // receives lanes x pixel count floats, interleaved.
    virtual int Apply(const float* X, int64_t coefficients, float* out);
    // Replaces the model by the one in the file at `path` and prepares it on the device.
    virtual int LoadModel(const std::string& path) = 0;

    // The sum kernel and the product kernels of every part exist.
    bool KernelsCreated() const;

    // Whether the loaded model fits trees of `coefficients` values and images of side n; on
    // false `reason` says what does not fit.  A passing tree size is remembered, so that the
    // places are scanned once per size.
    bool Fits(int64_t coefficients, int32_t n, std::string& reason);

    std::vector<std::unique_ptr<PartBuffers>> parts;
    DeviceMemory obj_X_vec{"obj_X_vec", kSource};
    DeviceMemory obj_Y_vec{"obj_Y_vec", kSource};
    DeviceMemory obj_O_vec{"obj_O_vec", kSource};
    const int32_t lanes;
    std::vector<std::unique_ptr<CLKernelBase>> riKernels;
    std::vector<std::unique_ptr<CLKernelBase>> miKernels;
    CLKernelBase accumulate;
    CWLModelData data;

protected:
    WLMODELAPP(MyGpu* gpu, int32_t lanes);
    ~WLMODELAPP();

    // The common load: the model read from `path` (bounded by what the device can allocate for
    // the part slabs), one product kernel `productKernel` per side and part, the device objects.
    // 1 without device objects when a product kernel could not be created (after its one report).
    int Load(const std::string& path, const char* productKernel);

private:
    int CreatePartBuffers(int32_t part);
    // Apply's upload, products, sum and read back.
    int Evaluate(const float* X, int64_t coefficients, float* out);
    // Rows of Mi(i), the intermediate length of part i.
    int32_t IntermediateRows(int32_t part) const;

    // The scalar arguments, kept where clSetKernelArg copies them from.
    std::vector<int32_t> partIndex;
    std::vector<int32_t> intermediateRows;
    int32_t pixelCount = 0;
    int32_t partCount = 0;
    bool ready = false;            // every device object exists and every argument is bound
    int64_t fittingTree = -1;      // the last tree size Fits accepted
};

}  // namespace korvex
