// doRecon.cpp — CPU delay-and-sum back-projection: for every pixel of an n × n grid in the plane
// z = 0, the sum over the sensors of the sample each sensor recorded at the pixel's distance.
//
// The pixels go in tiles of 8 rows × 4 columns: the sensor loop runs outside the tile so that a
// sensor's coordinates are loaded once per tile, and the distance and sample-index arithmetic
// runs across the tile's pixels in vector lanes.  The OpenMP threads take the tiles one at a time
// (a dynamic schedule), column strip by column strip, so that a thread slowed down by other work
// on the machine holds up one tile and not a fixed share of the image.  Every pixel is
// accumulated by one thread, sensor by sensor in order, so the image does not depend on the
// thread count or on which thread took which tile.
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
// the image.  Lanes outside the image take the position of the tile's first pixel and are
// neither read nor stored.
template <Term term>
void ReconTile(const Geometry& g, double* recon, std::int64_t row0, std::int64_t col0)
{
  alignas(64) double px[kTile];
  alignas(64) double py[kTile];
  alignas(64) double acc[kTile];
  alignas(64) int k[kTile];
  std::int64_t index[kTile];
  for (int p = 0; p < kTile; ++p) {
    const std::int64_t row = row0 + p % kTileRows;
    const std::int64_t col = col0 + p / kTileRows;
    const bool valid = row < g.n && col < g.n;
    index[p] = valid ? row + col * g.n : -1;
    px[p] = (static_cast<double>(valid ? col : col0) - g.half) * g.pitch;
    py[p] = (g.half - static_cast<double>(valid ? row : row0)) * g.pitch;
    acc[p] = valid ? recon[index[p]] : 0.0;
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

// Tile t of the image, numbered down each strip of kTileCols columns, strip after strip.
template <Term term>
void ReconTileNumber(const Geometry& g, double* recon, std::int64_t t)
{
  const std::int64_t rowTiles = (g.n + kTileRows - 1) / kTileRows;
  ReconTile<term>(g, recon, (t % rowTiles) * kTileRows, (t / rowTiles) * kTileCols);
}

template <Term term>
void ReconTiles(const Geometry& g, double* recon, int threads)
{
  const std::int64_t tiles = ((g.n + kTileRows - 1) / kTileRows) * ((g.n + kTileCols - 1) / kTileCols);
  // A signed int loop for the 32-bit build's OpenMP; the tile count of any image whose n × n
  // doubles fit in memory is far below 2^31.
  const int count = static_cast<int>(tiles);
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic) num_threads(threads)
#endif
  for (int t = 0; t < count; ++t) ReconTileNumber<term>(g, recon, t);
  (void)threads;
}

void ReconImage(const Geometry& g, double imageSelect, double* recon, int threads)
{
  if (imageSelect == 1.0) {
    ReconTiles<Term::Sample>(g, recon, threads);
  } else if (imageSelect == 2.0) {
    ReconTiles<Term::WeightedDerivative>(g, recon, threads);
  } else {
    ReconTiles<Term::SampleLessWeightedDerivative>(g, recon, threads);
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
  // and more threads than pixels would only wait.
  std::int64_t threads = std::max(numCores, 1);
#if defined(_OPENMP)
  threads = std::min<std::int64_t>(threads, std::max(omp_get_num_procs(), 1));
  threads = std::min<std::int64_t>(threads, std::max(omp_get_thread_limit(), 1));
#endif
  threads = std::min(threads, total);
  ReconImage(g, image_select, Recon, static_cast<int>(threads));
}
