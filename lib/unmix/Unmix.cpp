// Pseudo-inverse spectral unmixing: shape checks, pinv(M) once per call, then one dense
// (nC × nW)·(nW × P) product per block, written straight into the caller's output.
#include "Unmix.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PseudoInverse.h"

namespace korvex {

namespace {

// Pixels per unit of work.  With the few rows of a spectral matrix, a tile of every input row
// stays in the first-level cache while each output row is summed over it in a local buffer, so
// the input is read from memory once and the output written once: the product runs at memory
// speed, which a general matrix product with 2..8 rows does not reach.
constexpr int64_t kTilePixels = 256;

// Below this many array elements a call is faster on one thread than waking the team.
constexpr int64_t kParallelElements = int64_t(1) << 16;

// a·b·…, saturated at kUnmixElementLimit (all factors non-negative): no intermediate product
// can overflow, and a saturated result is refused by the caller.
int64_t SaturatedProduct(std::initializer_list<int64_t> factors) {
    int64_t product = 1;
    for (int64_t f : factors) {
        if (f == 0) return 0;
    }
    for (int64_t f : factors) {
        if (f >= kUnmixElementLimit || product >= (kUnmixElementLimit + f - 1) / f) {
            product = kUnmixElementLimit;
        } else {
            product *= f;
        }
    }
    return product;
}

// From this many output elements on (16 MB), the output cannot stay in cache for the caller
// anyway: it is written with non-temporal stores, which spares the read of every output line
// before its write, a third of the memory traffic of a 4-to-3 unmixing.
constexpr int64_t kStreamingElements = int64_t(1) << 21;

void StoreRow(double* target, const double* values, int64_t n, bool streaming) {
    int64_t x = 0;
#if defined(__SSE2__)
    if (streaming) {
        if ((reinterpret_cast<uintptr_t>(target) & 15) != 0 && n > 0) {
            target[0] = values[0];
            x = 1;
        }
        if ((reinterpret_cast<uintptr_t>(target + x) & 15) == 0) {
            for (; x + 2 <= n; x += 2) _mm_stream_pd(target + x, _mm_loadu_pd(values + x));
        }
    }
#else
    (void)streaming;
#endif
    for (; x < n; ++x) target[x] = values[x];
}

// Output rows of pixels [x0, x0 + n) of one block, n <= kTilePixels; coefficients row-major
// nC × nW.
void UnmixTile(const double* coefficients, int32_t nW, int32_t nC, const double* in, double* out, int64_t pixels,
               int64_t x0, int64_t n, bool streaming) {
    alignas(64) double sum[kTilePixels];
    for (int32_t k = 0; k < nC; ++k) {
        const double* row = coefficients + static_cast<int64_t>(k) * nW;
        if (nW == 0) {
            std::fill(sum, sum + n, 0.0);
        } else {
            const double* __restrict first = in + x0;
            const double c0 = row[0];
            for (int64_t x = 0; x < n; ++x) sum[x] = c0 * first[x];
            for (int32_t w = 1; w < nW; ++w) {
                const double* __restrict source = in + w * pixels + x0;
                const double c = row[w];
                for (int64_t x = 0; x < n; ++x) sum[x] += c * source[x];
            }
        }
        StoreRow(out + k * pixels + x0, sum, n, streaming);
    }
}

}  // namespace

bool MakeUnmixShape(int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t nW, int32_t innerCount,
                    int32_t middleCount, int32_t outerCount, int32_t nC, UnmixShape* shape) {
    for (int32_t v : {d1, d2, d3, d4, nW, innerCount, middleCount, outerCount, nC}) {
        if (v < 0) return false;
    }
    const int64_t pixels = SaturatedProduct({d1, d2, d3, d4});
    const int64_t blocks = SaturatedProduct({innerCount, middleCount, outerCount});
    if (SaturatedProduct({nW, nC}) >= kUnmixElementLimit) return false;
    if (SaturatedProduct({blocks, nW, pixels}) >= kUnmixElementLimit) return false;
    if (SaturatedProduct({blocks, nC, pixels}) >= kUnmixElementLimit) return false;
    shape->pixels = pixels;
    shape->blocks = blocks;
    shape->nW = nW;
    shape->nC = nC;
    shape->innerCount = innerCount;
    shape->middleCount = middleCount;
    shape->outerCount = outerCount;
    return true;
}

bool UnmixPinv(double* out, double* Mt, const double* in, const double* M, int32_t d1, int32_t d2, int32_t d3,
               int32_t d4, int32_t nW, int32_t innerCount, int32_t middleCount, int32_t outerCount, int32_t nC) {
    UnmixShape shape;
    if (!MakeUnmixShape(d1, d2, d3, d4, nW, innerCount, middleCount, outerCount, nC, &shape)) return false;
    const int64_t mCount = static_cast<int64_t>(nW) * nC;
    const int64_t inCount = shape.blocks * nW * shape.pixels;
    const int64_t outCount = shape.blocks * nC * shape.pixels;
    if ((mCount > 0 && (M == nullptr || Mt == nullptr)) || (inCount > 0 && in == nullptr) ||
        (outCount > 0 && out == nullptr)) {
        return false;
    }

    // Everything that allocates happens before the first write.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> mapped(M, nW, nC);
    const Eigen::MatrixXd working = mapped;
    const Eigen::MatrixXd inverse = PseudoInverse(working);
    std::vector<double> coefficients(static_cast<size_t>(mCount));
    for (int32_t k = 0; k < nC; ++k) {
        for (int32_t w = 0; w < nW; ++w) coefficients[static_cast<size_t>(k) * nW + w] = inverse(k, w);
    }

    for (int32_t k = 0; k < nC; ++k) {
        for (int32_t w = 0; w < nW; ++w) Mt[static_cast<int64_t>(k) * nW + w] = M[static_cast<int64_t>(w) * nC + k];
    }
    if (outCount == 0) return true;

    const int64_t pixels = shape.pixels;
    const int64_t tiles = (pixels + kTilePixels - 1) / kTilePixels;
    const bool parallel = inCount + outCount >= kParallelElements;
    const bool streaming = outCount >= kStreamingElements;
    const double* c = coefficients.data();
#pragma omp parallel if (parallel)
    {
        for (int32_t i3 = 0; i3 < outerCount; ++i3) {
            for (int32_t i2 = 0; i2 < middleCount; ++i2) {
                for (int32_t i1 = 0; i1 < innerCount; ++i1) {
                    const int64_t b = (static_cast<int64_t>(i3) * middleCount + i2) * innerCount + i1;
                    const double* inBlock = in + b * nW * pixels;
                    double* outBlock = out + b * nC * pixels;
                    // Static schedule without a barrier: each thread owns the same pixel range
                    // in every block, and blocks never share output.
#pragma omp for schedule(static) nowait
                    for (int64_t t = 0; t < tiles; ++t) {
                        const int64_t x0 = t * kTilePixels;
                        UnmixTile(c, nW, nC, inBlock, outBlock, pixels, x0, std::min(kTilePixels, pixels - x0),
                                  streaming);
                    }
                }
            }
        }
#if defined(__SSE2__)
        // Non-temporal stores are weakly ordered: each thread drains its own before the team
        // ends, so the caller sees the whole result.
        if (streaming) _mm_sfence();
#endif
    }
    return true;
}

}  // namespace korvex
