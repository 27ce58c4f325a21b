// The float32 yardstick loops of the back-projection.
#include "FloatBackProjection.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace benchsupport {

namespace {

// The pixel grid of the kernels: x = (col - half) dx, y = (half - row) dx, half = n/2 + 1.5.
float Half(int32_t n) { return static_cast<float>(n / 2) + 1.5f; }

// --- Tiled: plain C++ ---------------------------------------------------------------------
// The position s = d m_to_px - initial_distance takes sample round(s) - 1 within the column:
// s is raised to 0.5 and lowered to M, then rounded by truncating s + 0.5.
constexpr int kTileRows = 16;

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
// GCC builds an AVX2 and a baseline version of TiledColumn and picks one for the running
// processor, so the tiled loop needs no check by the caller.
__attribute__((target_clones("avx2", "default")))
#endif
void TiledColumn(float* acc, const FloatScene& s, float px, const float* py, float lowest, float highest) {
    // Summed in a local array, which cannot overlap the scene's inputs, and copied to acc once at
    // the end.
    float sum[kTileRows] = {};
    for (int j = 0; j < s.N; ++j) {
        const float dx = s.x[j] - px;
        const float dz = s.z != nullptr ? s.z[j] : 0.0f;
        const float dxz = dx * dx + dz * dz;
        const float yj = s.y[j];
        // Each sensor's M samples lie together. Widening j first keeps the product out of 32-bit
        // arithmetic.
        const float* column = s.sigMat + static_cast<std::size_t>(j) * s.M;
        // The trip count is a constant 16 even at the image's lower edge, which suits
        // vectorisation; Tiled discards the surplus rows.
        for (int p = 0; p < kTileRows; ++p) {
            const float dy = yj - py[p];
            const float pos = std::sqrt(dxz + dy * dy) * s.m_to_px - s.initial_distance;
            // A position of 0.2 is raised to 0.5 and gives index 0; one beyond M is lowered to M
            // and gives M - 1. Positions outside the recording therefore add the first or last
            // sample, not zero.
            const int k = static_cast<int>(std::min(std::max(pos, lowest), highest) + 0.5f) - 1;
            sum[p] += column[k];
        }
    }
    for (int p = 0; p < kTileRows; ++p) acc[p] = sum[p];
}

void Tiled(const FloatScene& s, float* recon, int threads) {
    const int n = s.n;
    const float half = Half(n);
    // Clamp bounds as variables: the compiler turns them into vector min/max instructions.
    const float lowest = 0.5f;
    const float highest = static_cast<float>(s.M);
    // Rounded up, so a column whose height is no multiple of 16 gets a partly used last tile: n =
    // 100 gives 7 tiles per column.
    const int tilesPerColumn = (n + kTileRows - 1) / kTileRows;
    const int tiles = tilesPerColumn * n;
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    // Each tile writes its own pixels of recon, so the threads need no locking, and the order in
    // which tiles finish does not matter.
    for (int tile = 0; tile < tiles; ++tile) {
        const int col = tile / tilesPerColumn;
        // With n = 100, tile 13 is column 1, starting at row 96.
        const int row0 = (tile % tilesPerColumn) * kTileRows;
        float py[kTileRows], acc[kTileRows];
        // Rows past the edge repeat the last row's coordinate, so the full 16 can be computed;
        // only the real ones are copied below.
        for (int p = 0; p < kTileRows; ++p) py[p] = (half - static_cast<float>(std::min(row0 + p, n - 1))) * s.dx;
        TiledColumn(acc, s, (static_cast<float>(col) - half) * s.dx, py, lowest, highest);
        const int rows = std::min(kTileRows, n - row0);
        for (int p = 0; p < rows; ++p) recon[static_cast<std::size_t>(col) * n + row0 + p] = acc[p];
    }
}

// --- AVX-512 ------------------------------------------------------------------------------
// One-based sample k + 1 = trunc(clamp(s + 0.5, 1, M + 0.5)), read from the column pointer
// one before the column, so that the index needs no subtraction.
#define KX_AVX512 __attribute__((target("avx512f")))

// Takes squared distances and returns one-based sample numbers. The offset passed in is
// initial_distance - 0.5, so the subtraction already includes the rounding half. With M = 1000, a
// value of 2000 is lowered to 1000.5 and truncates to 1000.
KX_AVX512 inline __m512i SampleNumbers(__m512 d2, __m512 mToPx, __m512 offset, __m512 lowest, __m512 highest) {
    const __m512 pos = _mm512_fmsub_ps(_mm512_sqrt_ps(d2), mToPx, offset);
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(pos, lowest), highest));
}

// Tiles of 16 rows x 4 columns, lanes over rows.
constexpr int kGatherCols = 4;

// Each sensor's samples are fetched by index for 16 rows at a time. The four columns of a tile
// share the sensor's row and height terms, so only the x term changes between them.
KX_AVX512 void Gather(const FloatScene& s, float* recon, int threads) {
    const int n = s.n;
    const float half = Half(n);
    const int rowTiles = (n + 15) / 16, colTiles = (n + kGatherCols - 1) / kGatherCols;
    const int tiles = rowTiles * colTiles;
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (int tile = 0; tile < tiles; ++tile) {
        const int row0 = (tile % rowTiles) * 16, col0 = (tile / rowTiles) * kGatherCols;
        const __m512 mToPx = _mm512_set1_ps(s.m_to_px), offset = _mm512_set1_ps(s.initial_distance - 0.5f);
        const __m512 lowest = _mm512_set1_ps(1.0f), highest = _mm512_set1_ps(static_cast<float>(s.M) + 0.5f);
        alignas(64) float rows[16];
        for (int p = 0; p < 16; ++p) rows[p] = (half - static_cast<float>(std::min(row0 + p, n - 1))) * s.dx;
        const __m512 py = _mm512_load_ps(rows);
        float px[kGatherCols];
        __m512 acc[kGatherCols];
        for (int q = 0; q < kGatherCols; ++q) {
            // Columns past the right edge repeat the last one and are skipped when the tile is
            // stored.
            px[q] = (static_cast<float>(std::min(col0 + q, n - 1)) - half) * s.dx;
            acc[q] = _mm512_setzero_ps();
        }
        for (int j = 0; j < s.N; ++j) {
            const __m512 dy = _mm512_sub_ps(_mm512_set1_ps(s.y[j]), py);
            const float dz = s.z != nullptr ? s.z[j] : 0.0f;
            const __m512 dyz = _mm512_fmadd_ps(dy, dy, _mm512_set1_ps(dz * dz));
            const float* column = s.sigMat + static_cast<std::size_t>(j) * s.M - 1;
            for (int q = 0; q < kGatherCols; ++q) {
                const float dx = s.x[j] - px[q];
                const __m512i k =
                    SampleNumbers(_mm512_add_ps(dyz, _mm512_set1_ps(dx * dx)), mToPx, offset, lowest, highest);
                // The scale of 4 turns sample numbers into byte offsets of floats.
                acc[q] = _mm512_add_ps(acc[q], _mm512_i32gather_ps(k, column, 4));
            }
        }
        // Both loops stop at the image's edge; the repeated pixels of an edge tile would otherwise
        // be written outside their column or the image.
        for (int q = 0; q < kGatherCols && col0 + q < n; ++q) {
            alignas(64) float out[16];
            _mm512_store_ps(out, acc[q]);
            for (int p = 0; p < 16 && row0 + p < n; ++p) recon[static_cast<std::size_t>(col0 + q) * n + row0 + p] = out[p];
        }
    }
}

// Tiles of 4 rows x 16 columns: four blocks of 4 x 4 pixels, lane l at row l % 4, column l / 4
// of its block.  Lane 5 (row 1, column 1) lies within 2.9 pixel pitches of every lane, so where
// a pitch spans fewer than 4.9 samples all 16 sample numbers of a sensor fall within the 32
// samples from k5 - 15; the permute then reads them from two loads.
constexpr int kWindowBlocks = 4;

// Replaces most of the gather's work by two plain loads per block where the block's samples lie
// close together, and falls back to the gather where they do not. Both routes read the same sample
// numbers, so the choice affects speed, not the result.
KX_AVX512 void Window(const FloatScene& s, float* recon, int threads) {
    const int n = s.n;
    const float half = Half(n);
    const int rowTiles = (n + 3) / 4, colTiles = (n + 4 * kWindowBlocks - 1) / (4 * kWindowBlocks);
    const int tiles = rowTiles * colTiles;
    // Window starts from 1 to M - 31 keep both loads inside the column (one-based numbers).
    const int lastStart = s.M - 31;
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (int tile = 0; tile < tiles; ++tile) {
        const int row0 = (tile % rowTiles) * 4, col0 = (tile / rowTiles) * 4 * kWindowBlocks;
        const __m512 mToPx = _mm512_set1_ps(s.m_to_px), offset = _mm512_set1_ps(s.initial_distance - 0.5f);
        const __m512 lowest = _mm512_set1_ps(1.0f), highest = _mm512_set1_ps(static_cast<float>(s.M) + 0.5f);
        const __m512i lane5 = _mm512_set1_epi32(5), width = _mm512_set1_epi32(32);
        alignas(64) float rows[16], cols[16];
        // The low two bits of the lane give the row and the next two the column: lane 6 is row 2,
        // column 1.
        for (int l = 0; l < 16; ++l) rows[l] = (half - static_cast<float>(std::min(row0 + (l & 3), n - 1))) * s.dx;
        const __m512 py = _mm512_load_ps(rows);
        __m512 px[kWindowBlocks], acc[kWindowBlocks];
        for (int b = 0; b < kWindowBlocks; ++b) {
            for (int l = 0; l < 16; ++l)
                cols[l] = (static_cast<float>(std::min(col0 + 4 * b + (l >> 2), n - 1)) - half) * s.dx;
            px[b] = _mm512_load_ps(cols);
            acc[b] = _mm512_setzero_ps();
        }
        for (int j = 0; j < s.N; ++j) {
            const __m512 dy = _mm512_sub_ps(_mm512_set1_ps(s.y[j]), py);
            const float dz = s.z != nullptr ? s.z[j] : 0.0f;
            const __m512 dyz = _mm512_fmadd_ps(dy, dy, _mm512_set1_ps(dz * dz));
            const __m512 sx = _mm512_set1_ps(s.x[j]);
            const float* column = s.sigMat + static_cast<std::size_t>(j) * s.M - 1;
            for (int b = 0; b < kWindowBlocks; ++b) {
                const __m512 dx = _mm512_sub_ps(sx, px[b]);
                const __m512i k = SampleNumbers(_mm512_fmadd_ps(dx, dx, dyz), mToPx, offset, lowest, highest);
                // The permute brings lane 5 to the lowest position, the only one the scalar move
                // can read.
                const int reference = _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi32(lane5, k)));
                // With M = 1000, a reference of 500 starts the window at 485, covering 485 to 516.
                // A reference of 5 starts it at 1, and one of 1000 at 969, so that it ends on the
                // last sample.
                const int start = std::max(1, std::min(reference - 15, lastStart));
                const __m512i offsetInWindow = _mm512_sub_epi32(k, _mm512_set1_epi32(start));
                __m512 samples;
                // The unsigned comparison tests both ends at once, since a number below the start
                // wraps to a huge value. Columns shorter than 32 samples make lastStart less than
                // 1 and always take the gather.
                if (lastStart >= 1 && _mm512_cmplt_epu32_mask(offsetInWindow, width) == 0xFFFF) {
                    // Offsets 0 to 15 select from the first load and 16 to 31 from the second:
                    // offset 20 is element 4 of the second, which is column[start + 20].
                    samples = _mm512_permutex2var_ps(_mm512_loadu_ps(column + start), offsetInWindow,
                                                     _mm512_loadu_ps(column + start + 16));
                } else {
                    samples = _mm512_i32gather_ps(k, column, 4);
                }
                acc[b] = _mm512_add_ps(acc[b], samples);
            }
        }
        for (int b = 0; b < kWindowBlocks; ++b) {
            alignas(64) float out[16];
            _mm512_store_ps(out, acc[b]);
            for (int l = 0; l < 16; ++l) {
                const int row = row0 + (l & 3), col = col0 + 4 * b + (l >> 2);
                // Lanes beyond the edge hold repeats of edge pixels and are dropped.
                if (row < n && col < n) recon[static_cast<std::size_t>(col) * n + row] = out[l];
            }
        }
    }
}

}  // namespace

const char* Name(FloatLoop loop) {
    switch (loop) {
        case FloatLoop::Tiled: return "tiled C++";
        case FloatLoop::Gather: return "AVX-512 gather";
        case FloatLoop::Window: return "AVX-512 window";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// FloatBackProject does not check this itself, so ask here before choosing Gather or Window;
// running them without AVX-512F would raise an illegal instruction.
bool Available(FloatLoop loop) { return loop == FloatLoop::Tiled || __builtin_cpu_supports("avx512f"); }

// Every loop assigns each of the n x n pixels, stored column by column, so recon needs no clearing
// beforehand.
void FloatBackProject(FloatLoop loop, const FloatScene& scene, float* recon, int threads) {
    switch (loop) {
        case FloatLoop::Tiled: Tiled(scene, recon, threads); break;
        case FloatLoop::Gather: Gather(scene, recon, threads); break;
        case FloatLoop::Window: Window(scene, recon, threads); break;
    }
}

}  // namespace benchsupport
