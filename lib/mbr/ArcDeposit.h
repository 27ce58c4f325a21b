// Bilinear spreading of the model's arc points over the four pixels around each.  Pixel
// coordinates are 1-based: pixel centres lie at 1 … N in both directions, u along the image
// columns and v along the rows.
#pragma once

#include <cmath>
#include <cstdint>

namespace korvex {

// add(column a, row b, weight) with zero-based a, b, for each neighbour inside the image, in
// the order (i, j), (i, j + 1), (i + 1, j), (i + 1, j + 1) with i = ⌊u⌋, j = ⌊v⌋; weights are
// sigma times the bilinear weights (zero weights included).
template <class Add>
inline void DepositPoint(double u, double v, int32_t N, double sigma, Add&& add) {
    // Outside [0, N + 1) no neighbour lies inside the image; checked in floating point so that
    // far-away or non-finite points never reach the integer conversion.
    if (!(u >= 0.0 && u < N + 1.0 && v >= 0.0 && v < N + 1.0)) return;
    const int32_t i = static_cast<int32_t>(std::floor(u));
    const int32_t j = static_cast<int32_t>(std::floor(v));
    const double fu = u - i, fv = v - j;
    if (i >= 1) {
        if (j >= 1) add(i - 1, j - 1, sigma * ((1.0 - fu) * (1.0 - fv)));
        if (j <= N - 1) add(i - 1, j, sigma * ((1.0 - fu) * fv));
    }
    if (i <= N - 1) {
        if (j >= 1) add(i, j - 1, sigma * (fu * (1.0 - fv)));
        if (j <= N - 1) add(i, j, sigma * (fu * fv));
    }
}

// The K points (xs[k], ys[k]) of one arc in the detector's frame, turned into pixel coordinates
// with ct = cos θ / dx and st = sin θ / dx about the image centre (uc, vc) and spread point by
// point in increasing k: add(column a, row b, weight).
template <class Add>
inline void DepositArc(const double* xs, const double* ys, int32_t K, double ct, double st, double uc, double vc,
                       int32_t N, double sigma, Add&& add) {
    for (int32_t k = 0; k < K; ++k) {
        const double x = xs[k], y = ys[k];
        const double u = x * ct + uc + y * st;
        const double v = vc - x * st + y * ct;
        DepositPoint(u, v, N, sigma, add);
    }
}

}  // namespace korvex
