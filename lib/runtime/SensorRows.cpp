// Padding of the sensor rows.
#include "SensorRows.h"

#include <algorithm>

#include "ClStatus.h"
#include "DeviceMemory.h"
#include "Enqueue.h"

// Lays sensor rows out at a stride that is a multiple of 4 and uploads them. CheckSensorCount
// guards the precondition of PadSensorRows, whose result WriteSensorRows then sends.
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
        // Must come before the copy: for N = 5 it zeroes entries 5 to 7, for N = 8 the same
        // entries are then overwritten with data.
        std::fill(row + Npad - 3, row + Npad, 0.0f);
        std::copy(sensor + static_cast<size_t>(r) * N, sensor + static_cast<size_t>(r + 1) * N, row);
    }
}

int WriteSensorRows(MyGpu* gpu, cl_mem obj_Sensor, const std::vector<float>& padded, int line,
                    const char* sourceName) {
    if (obj_Sensor == nullptr || padded.empty()) return 1;
    // The write does not block, so padded must stay alive and unchanged until it completes.
    return CheckWrite(WriteBufferAsync(gpu, obj_Sensor, padded.size() * sizeof(float), padded.data()),
                      "Error: clEnqueueWriteBuffer (obj_Sensor)\n", line, sourceName);
}
