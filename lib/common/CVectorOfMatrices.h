// An owning array of matrices: one pointer per element, null where no matrix is held.  The
// sparse model forms, the model builder's blocks and the wavelet model's parts are kept in it.
//
// Resize(m) releases every element and, when m differs from the length, replaces the pointer
// array by m null pointers; m <= 0 only releases.  Destruction releases everything.
#pragma once

#include <cstdint>

namespace korvex {

template <class Matrix>
class CVectorOfMatrices {
public:
    CVectorOfMatrices() = default;
    virtual ~CVectorOfMatrices() { Destroy(); }
    CVectorOfMatrices(const CVectorOfMatrices&) = delete;
    CVectorOfMatrices& operator=(const CVectorOfMatrices&) = delete;

    // Destroys element k (when held) and leaves a null pointer in its place.
    virtual void ReleaseElement(int64_t k) {
        delete data[k];
        data[k] = nullptr;
    }

    void Resize(int64_t m) {
        ReleaseAll();
        if (m <= 0 || m == length) return;
        Matrix** replacement = new Matrix*[static_cast<size_t>(m)]();
        delete[] data;
        data = replacement;
        length = m;
    }

    void Destroy() {
        ReleaseAll();
        delete[] data;
        data = nullptr;
        length = 0;
    }

    // Element k, or null; k must lie in 0 ... length - 1.
    Matrix* At(int64_t k) const { return data[k]; }
    // Stores `matrix` as element k (which takes ownership), destroying what was held.
    void Set(int64_t k, Matrix* matrix) {
        if (data[k] != matrix) ReleaseElement(k);
        data[k] = matrix;
    }

    Matrix** data = nullptr;
    int64_t length = 0;

private:
    void ReleaseAll() {
        for (int64_t k = 0; k < length; ++k)
            if (data[k] != nullptr) ReleaseElement(k);
    }
};

}  // namespace korvex
