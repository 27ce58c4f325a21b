// The model's half forms as the tests look at them: a form as a dense matrix, bit-for-bit
// comparison of two forms, and the cleared state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SparseForm4.h"

namespace testsupport {

// NumOuter x InnerDimension, row-major: element (o, i) is entry i of outer vector o.  Fails
// the test if a block lies outside its outer vector's row.
inline std::vector<float> DenseOfForm(const korvex::SparseForm4& form) {
    std::vector<float> dense(size_t(form.NumOuter) * form.InnerDimension, 0.0f);
    for (uint32_t o = 0; o < form.NumOuter; ++o) {
        for (uint32_t b = form.ptr[2 * o]; b < form.ptr[2 * o + 1]; ++b) {
            EXPECT_LE(form.idx[b] + 4, form.InnerDimension);
            for (int k = 0; k < 4; ++k) dense[size_t(o) * form.InnerDimension + form.idx[b] + k] = form.values[4 * b + k];
        }
    }
    return dense;
}

inline ::testing::AssertionResult SameForm(const korvex::SparseForm4& a, const korvex::SparseForm4& b) {
    if (a.InnerDimension != b.InnerDimension || a.NumBlocks != b.NumBlocks || a.NumOuter != b.NumOuter)
        return ::testing::AssertionFailure() << "counts (" << a.InnerDimension << ", " << a.NumBlocks << ", "
                                             << a.NumOuter << ") vs (" << b.InnerDimension << ", " << b.NumBlocks
                                             << ", " << b.NumOuter << ")";
    if (std::memcmp(a.ptr.get(), b.ptr.get(), a.PtrBytes()) != 0) return ::testing::AssertionFailure() << "ptr differs";
    if (std::memcmp(a.idx.get(), b.idx.get(), a.IdxBytes()) != 0) return ::testing::AssertionFailure() << "idx differs";
    if (std::memcmp(a.values.get(), b.values.get(), a.ValueBytes()) != 0)
        return ::testing::AssertionFailure() << "values differ";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Cleared(const korvex::SparseForm4& f) {
    if (f.InnerDimension == 0 && f.NumBlocks == 0 && f.NumOuter == 0 && !f.ptr && !f.idx && !f.values)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "form holds (" << f.InnerDimension << ", " << f.NumBlocks << ", "
                                         << f.NumOuter << ")";
}

}  // namespace testsupport
