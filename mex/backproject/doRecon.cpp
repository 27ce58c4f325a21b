// doRecon.cpp — CPU delay-and-sum back-projection: for every pixel of an n × n grid in the plane
// z = 0, the sum over the sensors of the sample each sensor recorded at the pixel's distance.
//
// The pixels are split over OpenMP threads in one contiguous block per thread, and every pixel is
// accumulated by one thread, sensor by sensor in order, so the image does not depend on the
// thread count.  Inside a block the pixels go in tiles of 8 rows × 4 columns: the sensor loop
// runs outside the tile so that a sensor's coordinates are loaded once per tile, and the
// distance and sample-index arithmetic runs across the tile's pixels in vector lanes.  Each pixel
// still receives its terms in sensor order, so tiling changes no bit of the result.
#include "doRecon.h"

#include "SampleIndex.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace {

constexpr int kTileRows = 8;
constexpr int kTileCols = 4;
constexpr int kTile = kTileRows * kTileCols;

enum class Term { Sample, WeightedDerivative, SampleLessWeightedDerivative };

struct Geometry {
  const double* sigMat;
  const double* xs;
  const double* ys;
  const double* zs;
  const double* t;
  std::int64_t n;
  int M;
  int N;
  double pitch;
  double half;
  double kfs;
  double off;
  double invDt;
  double cx;
  double cy;
  double lowest;   // clamp bounds of the sample position (SampleIndex)
  double highest;
};

// Zero-based sample index, for one sensor, of every pixel of the tile: s = kfs·d − off, then
// k = round(s) − 1 within the column (SampleIndex).  Because off carries the + 1, the sample
// taken lies two positions before (d / c − t0)·fs.
inline void SampleIndices(const Geometry& g, double xs, double ys, double zz, const double* px, const double* py,
                          int* k)
{
  const double cx = g.cx;
  const double cy = g.cy;
  const double kfs = g.kfs;
  const double off = g.off;
  const double lowest = g.lowest;
  const double highest = g.highest;
  for (int p = 0; p < kTile; ++p) {
    const double ddx = xs - px[p] - cx;
    const double ddy = ys - py[p] - cy;
    const double d = std::sqrt(ddx * ddx + ddy * ddy + zz);
    const double s = kfs * d - off;
    k[p] = SampleIndex(s, lowest, highest);
  }
}

// One tile: rows row0 … row0 + kTileRows − 1 of columns col0 … col0 + kTileCols − 1, limited to
// the image and to the thread's block [begin, end) of linear indices.  A compact block keeps
// each sensor's sample indices close together, so that the tile reads few cache lines per
// signal column and neighbouring tiles reuse them.  Lanes outside the block take the position of
// the first pixel in it and are neither read nor stored.
template <Term term>
void ReconTile(const Geometry& g, double* recon, std::int64_t row0, std::int64_t col0, std::int64_t begin,
               std::int64_t end)
{
  alignas(64) double px[kTile];
  alignas(64) double py[kTile];
  alignas(64) double acc[kTile];
  alignas(64) int k[kTile];
  std::int64_t index[kTile];
  int firstValid = -1;
  for (int p = 0; p < kTile; ++p) {
    const std::int64_t row = row0 + p % kTileRows;
    const std::int64_t col = col0 + p / kTileRows;
    const std::int64_t i = row + col * g.n;
    const bool valid = row < g.n && col < g.n && i >= begin && i < end;
    index[p] = valid ? i : -1;
    if (valid && firstValid < 0) firstValid = p;
    px[p] = (static_cast<double>(col) - g.half) * g.pitch;
    py[p] = (g.half - static_cast<double>(row)) * g.pitch;
    acc[p] = valid ? recon[i] : 0.0;
  }
  if (firstValid < 0) return;
  for (int p = 0; p < kTile; ++p) {
    if (index[p] < 0) {
      px[p] = px[firstValid];
      py[p] = py[firstValid];
    }
  }

  const int last = g.M - 1;
  for (int j = 0; j < g.N; ++j) {
    const double zs = g.zs[j];
    SampleIndices(g, g.xs[j], g.ys[j], zs * zs, px, py, k);
    const double* column = g.sigMat + static_cast<std::ptrdiff_t>(j) * g.M;
    for (int p = 0; p < kTile; ++p) {
      const int kp = k[p];
      const double sample = column[kp];
      if constexpr (term == Term::Sample) {
        acc[p] += sample;
      } else {
        // The forward difference needs the sample after k; at the column's last sample there is
        // none, and the difference counts as zero (the signal is held at its last value, as the
        // clamping of far positions already assumes).
        const double next = column[kp < last ? kp + 1 : kp];
        const double weight = g.t[kp] * g.invDt;
        if constexpr (term == Term::WeightedDerivative) {
          acc[p] += weight * (next - sample);
        } else {
          acc[p] = acc[p] + sample - weight * (next - sample);
        }
      }
    }
  }
  for (int p = 0; p < kTile; ++p) {
    if (index[p] >= 0) recon[index[p]] = acc[p];
  }
}

// The thread's block [begin, end) covers whole columns between a partial first and last one; it
// is walked in tiles, column strip by column strip.
template <Term term>
void ReconBlock(const Geometry& g, double* recon, std::int64_t begin, std::int64_t end)
{
  if (begin >= end) return;
  const std::int64_t colFirst = begin / g.n;
  const std::int64_t colLast = (end - 1) / g.n;
  for (std::int64_t col0 = colFirst; col0 <= colLast; col0 += kTileCols) {
    for (std::int64_t row0 = 0; row0 < g.n; row0 += kTileRows) ReconTile<term>(g, recon, row0, col0, begin, end);
  }
}

void ReconRange(const Geometry& g, double imageSelect, double* recon, std::int64_t begin, std::int64_t end)
{
  if (imageSelect == 1.0) {
    ReconBlock<Term::Sample>(g, recon, begin, end);
  } else if (imageSelect == 2.0) {
    ReconBlock<Term::WeightedDerivative>(g, recon, begin, end);
  } else {
    ReconBlock<Term::SampleLessWeightedDerivative>(g, recon, begin, end);
  }
}

}  // namespace

extern "C" void doRecon(double* Recon, const double* sigMat, int n, const double* x_sensor, const double* y_sensor,
                        const double* z_sensor, double c, double image_select, const double* t, double fs,
                        double image_width, int M, int N, int numCores, const double* center)
{
  // Without pixels, samples or sensors there is nothing to add.
  if (n <= 0 || M <= 0 || N <= 0) return;

  Geometry g;
  g.sigMat = sigMat;
  g.xs = x_sensor;
  g.ys = y_sensor;
  g.zs = z_sensor;
  g.t = t;
  g.n = n;
  g.M = M;
  g.N = N;
  // n = 1 makes the pitch infinite (or not a number): every position is then not finite and
  // falls on the first sample.
  g.pitch = image_width / static_cast<double>(n - 1);
  // The grid is offset from a centred one: half is n/2 + 1.5, not (n − 1)/2.
  g.half = static_cast<double>(n / 2) + 1.5;
  g.kfs = fs / c;
  g.off = fs * t[0] + 1.0;
  // With a single sample every difference is the zero one at the column's end, so the sample
  // interval is not needed and t[1] (which does not exist) is not read.
  g.invDt = M >= 2 ? 1.0 / (t[1] - t[0]) : 0.0;
  g.cx = center[0];
  g.cy = center[1];
  g.lowest = kLowestPosition;
  g.highest = static_cast<double>(M);

  const std::int64_t total = static_cast<std::int64_t>(n) * n;
  // Below one thread the call runs on one; more threads than the processors available would
  // only take turns (and a runtime asked for tens of thousands of them can take the host down),
  // and more threads than pixels would only get empty blocks.
  std::int64_t threads = std::max(numCores, 1);
#if defined(_OPENMP)
  threads = std::min<std::int64_t>(threads, std::max(omp_get_num_procs(), 1));
  threads = std::min<std::int64_t>(threads, std::max(omp_get_thread_limit(), 1));
#endif
  threads = std::min(threads, total);

#if defined(_OPENMP)
#pragma omp parallel num_threads(static_cast<int>(threads))
  {
    const std::int64_t team = omp_get_num_threads();
    const std::int64_t id = omp_get_thread_num();
#else
  {
    (void)threads;
    const std::int64_t team = 1;
    const std::int64_t id = 0;
#endif
    // The static schedule: one contiguous block per thread, the first total % team blocks one
    // pixel longer.
    const std::int64_t base = total / team;
    const std::int64_t extra = total % team;
    const std::int64_t begin = id * base + std::min(id, extra);
    const std::int64_t end = begin + base + (id < extra ? 1 : 0);
    ReconRange(g, image_select, Recon, begin, end);
  }
}
