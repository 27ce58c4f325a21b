// What the eight-frame solvers multiply by: eight vectors at once, fused with the update and
// the normalisation of CLVSPMV8::SpMV (Y <- op(X) + alpha Y per vector, each normalised, its
// norm returned; masked vectors computed but not scaled, norm 1; 0 for a zero or non-finite
// norm).  The model itself on the device, or the model followed by a filter in time.
#pragma once

#include <cstdint>

#include "CLVSPMV8.h"

namespace korvex {

class EightVectorOperator {
public:
    virtual ~EightVectorOperator() = default;
    // op = A when L is the image length, A' when it is the signal length.
    virtual int SpMV(const float* X, int64_t L, float* Y, const float* alpha, float* norms, const int32_t* mask) = 0;
    // The length of the other side, or 0 when L is neither side's length.
    virtual int64_t OutputLength(int64_t L) const = 0;
};

// The model's device product as it is.
class DeviceModel8 final : public EightVectorOperator {
public:
    explicit DeviceModel8(CLVSPMV8& product) : product_(product) {}
    int SpMV(const float* X, int64_t L, float* Y, const float* alpha, float* norms, const int32_t* mask) override {
        return product_.SpMV(X, L, Y, alpha, norms, mask);
    }
    int64_t OutputLength(int64_t L) const override { return product_.OutputLength(L); }

private:
    CLVSPMV8& product_;
};

}  // namespace korvex
