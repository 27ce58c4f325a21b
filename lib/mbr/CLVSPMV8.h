// The model matrix times eight vectors on the device, fused with the vector update of an LSQR
// bidiagonalisation step: Y <- op(X) + alpha Y per vector, op = A ("vector_hSpMV8T", over
// CRS4) or A' ("vector_hSpMV8", over CCS4), then Y read back and each vector normalised on
// the host.  The forms hold half of A; the kernels produce the other half from the model's
// mirror relation.  The forms' arrays are the device buffers' storage (no copy): the forms must
// stay alive and unchanged while this object exists.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <memory>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "DeviceMemory.h"

namespace korvex {

class MySPARSEFORM2;
struct SparseForm4;

class CLVSPMV8 final : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_VSpMV8";
    static constexpr int kVectors = 8;

    CLVSPMV8(MyGpu* gpu, int32_t N, int32_t LAS, int32_t LT, MySPARSEFORM2* forms);
    ~CLVSPMV8();
    bool KernelsCreated() const { return product->kernel != nullptr && transposed->kernel != nullptr; }

    int CreateDeviceObjects() override;
    // X: eight interleaved vectors of length L; Y: the eight vectors of the other side, updated
    // in place; alpha: eight scales; norms: the eight norms of the updated vectors (0 for a
    // breakdown: a zero or non-finite norm of an unmasked vector); mask: 1 = finished frame,
    // computed but not scaled, norm 1.
    int SpMV(const float* X, int64_t L, float* Y, const float* alpha, float* norms, const int32_t* mask);
    int SetArguments() override;
    int Release() override;

    // The length of the vectors a product with an input of length L writes, or 0 when L is
    // neither side's length.
    int64_t OutputLength(int64_t L) const;

private:
    DeviceMemory obj_CCS4_values{"obj_CCS4_values", kSource};
    DeviceMemory obj_CCS4_idx{"obj_CCS4_idx", kSource};
    DeviceMemory obj_CCS4_ptr{"obj_CCS4_ptr", kSource};
    DeviceMemory obj_CRS4_values{"obj_CRS4_values", kSource};
    DeviceMemory obj_CRS4_idx{"obj_CRS4_idx", kSource};
    DeviceMemory obj_CRS4_ptr{"obj_CRS4_ptr", kSource};
    DeviceMemory obj_X_vec{"obj_X_vec", kSource};
    DeviceMemory obj_Y_vec{"obj_Y_vec", kSource};
    MySPARSEFORM2* forms;
    std::unique_ptr<CLKernelBase> product;     // "vector_hSpMV8": Y = A' X + alpha Y
    std::unique_ptr<CLKernelBase> transposed;  // "vector_hSpMV8T": Y = A X + alpha Y
    int32_t N;
    int32_t LAS;
    int32_t LT;

    int CreateFormBuffers(const SparseForm4& form, DeviceMemory& values, DeviceMemory& idx, DeviceMemory& ptr);
};

// Divides each of the eight interleaved vectors of length L by its norm, by the rules of the
// product: masked vectors are left as they are with norm 1; a zero or non-finite norm is
// reported as 0 and the vector is left divided by 1.
void NormaliseEightVectors(float* Y, int64_t L, float* norms, const int32_t* mask);

}  // namespace korvex
