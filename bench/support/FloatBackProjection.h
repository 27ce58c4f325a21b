// Float32 OpenMP back-projection loops, the yardsticks of the device back-projection: the same
// pixel grid, nearest-sample rule and clamping as "doRecon"/"doRecon3d" (and the plug-in), in
// the library's terms (pitch dx, m_to_px, initial_distance), on all the threads one asks for.
//   Tiled   pixels in tiles of 16 rows of one column, the sensor loop outside, vectorised by the
//           compiler (AVX2 where the processor has it): what a user writes in plain C++.
//   Gather  AVX-512: 16 rows per vector, 4 columns per tile, one 16-lane gather per sensor.
//   Window  AVX-512: a vector is a 4 x 4 pixel block, whose 16 sample positions for one sensor
//           lie within 32 neighbouring samples wherever a pixel spans fewer than 4 samples; two
//           16-sample loads and one two-source permute replace the gather (the gather is kept
//           for the blocks whose positions spread wider).
// Every loop hands the tiles to the threads one at a time (dynamic schedule), so that a thread
// slowed by other work on the machine holds up one tile.
#pragma once

#include <cstdint>

namespace benchsupport {

struct FloatScene {
    const float* sigMat;  // M samples x N sensors, sample k of sensor j at j * M + k
    int32_t M;
    int32_t N;
    const float* x;  // N sensor coordinates each; z may be null (the 2-D case)
    const float* y;
    const float* z;
    int32_t n;  // image side
    float dx;
    float m_to_px;
    float initial_distance;
};

enum class FloatLoop { Tiled, Gather, Window };

const char* Name(FloatLoop loop);
// Gather and Window need AVX-512F on the processor running the benchmark.
bool Available(FloatLoop loop);
// recon: n * n floats, column-major (index row + n * col), overwritten.
void FloatBackProject(FloatLoop loop, const FloatScene& scene, float* recon, int threads);

}  // namespace benchsupport
