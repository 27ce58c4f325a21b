// One-level and N-level decompositions.
#include "WaveletDecomposition.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "CLDWT2D.h"

namespace korvex {

// `out` is written only after the level has succeeded, so a failure leaves it as it was. Each band
// array must have room for BandValues() floats, known here only once the level has run.
int DecomposeOneLevel(CLDWT2D& dwt, DWT2Bands& out, const float* X, int32_t height, int32_t width) {
    if (dwt.RunLevel(X, height, width) != 0) return 1;
    float* bands[4] = {out.band0, out.band1, out.band2, out.band3};
    for (int k = 0; k < 4; ++k) std::copy(dwt.Block(k), dwt.Block(k) + dwt.BandValues(), bands[k]);
    out.rows = dwt.BandRows();
    out.cols = dwt.BandCols();
    return 0;
}

namespace {

template <class Coefficient, class Size>
int DecomposeInto(CLDWT2D& dwt, Coefficient* C, Size* S, const float* X, int32_t height, int32_t width, int32_t levels,
                  int64_t L) {
    // S is column-major: for 2 levels rowsOfS is 4, rows go to S[0..3] and columns to S[4..7],
    // with the image in row 3, level 1 in row 2, level 2 in row 1 and the approximation in row 0.
    const size_t rowsOfS = static_cast<size_t>(levels) + 2;
    auto writeSize = [&](size_t row, int32_t rows, int32_t cols) {
        S[row] = static_cast<Size>(rows);
        S[row + rowsOfS] = static_cast<Size>(cols);
    };
    writeSize(rowsOfS - 1, height, width);
    // C is filled from its end: with bands of 100 and then 30 values, L is 420, level 1 starts at
    // 120, level 2 at 30, and the approximation takes the first 30.
    size_t position = static_cast<size_t>(L);
    // The next level's input is held apart from the level output that level overwrites (and,
    // for images shorter than the filter, enlarges).
    std::vector<float> approximation;
    const float* input = X;
    int32_t rows = height, cols = width;
    for (int32_t k = 1; k <= levels; ++k) {
        if (dwt.RunLevel(input, rows, cols) != 0) return 1;
        const size_t band = dwt.BandValues();
        position -= 3 * band;
        // One copy moves all three detail bands, which relies on blocks 1 to 3 lying one after
        // another.
        std::copy(dwt.Block(1), dwt.Block(1) + 3 * band, C + position);
        rows = dwt.BandRows();
        cols = dwt.BandCols();
        writeSize(rowsOfS - 1 - static_cast<size_t>(k), rows, cols);
        if (k < levels) {
            // The assignment may move the vector's storage, so `input` is taken from it again each
            // time.
            approximation.assign(dwt.Block(0), dwt.Block(0) + band);
            input = approximation.data();
        }
    }
    std::copy(dwt.Block(0), dwt.Block(0) + dwt.BandValues(), C);
    writeSize(0, rows, cols);
    return 0;
}

}  // namespace

int Decompose(CLDWT2D& dwt, float* C, int32_t* S, const float* X, int32_t height, int32_t width, int32_t levels,
              int64_t L) {
    return DecomposeInto(dwt, C, S, X, height, width, levels, L);
}

int Decompose(CLDWT2D& dwt, double* C, double* S, const float* X, int32_t height, int32_t width, int32_t levels,
              int64_t L) {
    return DecomposeInto(dwt, C, S, X, height, width, levels, L);
}

}  // namespace korvex
