// Padding of the sensor rows.
#include "SensorRows.h"

#include <algorithm>

#include "ClStatus.h"

bool CheckSensorCount(int32_t N) {
    if (N >= 1) return true;
    PrintLine("Error: the sensor rows need at least one sensor");
    return false;
}

void PadSensorRows(std::vector<float>& padded, const float* sensor, int32_t rows, int32_t N) {
    const int32_t Npad = PaddedSensorCount(N);
    if (padded.empty()) padded.resize(static_cast<size_t>(rows) * Npad);
    for (int32_t r = 0; r < rows; ++r) {
        float* row = padded.data() + static_cast<size_t>(r) * Npad;
        std::fill(row + Npad - 3, row + Npad, 0.0f);
        std::copy(sensor + static_cast<size_t>(r) * N, sensor + static_cast<size_t>(r + 1) * N, row);
    }
}
