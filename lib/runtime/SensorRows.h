// The sensor coordinate rows as the back-projection kernels read them: each row padded with
// zeros to a multiple of 4 entries.
#pragma once

#include <cstdint>
#include <vector>

// N rounded up to a multiple of 4.
inline int32_t PaddedSensorCount(int32_t N) { return N + ((4 - (N & 3)) & 3); }

// The padding writes the last three entries of every row, so a call needs at least one sensor;
// false after a message otherwise.
bool CheckSensorCount(int32_t N);

// Copies `rows` rows of N values from `sensor` into `padded` (allocated when empty) as rows of
// PaddedSensorCount(N) entries; N must be at least 1.
void PadSensorRows(std::vector<float>& padded, const float* sensor, int32_t rows, int32_t N);
