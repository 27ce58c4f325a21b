// Padding and upload of the sensor rows.
#include "SensorRows.h"

#include <algorithm>
#include <cstring>

#include "Enqueue.h"

namespace korvex {

// Keeps a zero-padded host copy of the sensor rows and queues its upload when the device copy is
// stale. Pad sets N_pad, which sizes both array and buffer, so it must run before CreateBuffer;
// Write comes last. The three share onDevice: a changed row or a new buffer clears it, Write sets
// it.
void PaddedSensorRows::Pad(const float* sensor, int32_t N) {
    N_pad = PaddedSensorCount(N);
    if (padded.empty()) {
        padded.resize(static_cast<size_t>(rows) * N_pad);
        onDevice = false;
    }
    for (int32_t r = 0; r < rows; ++r) {
        float* row = padded.data() + static_cast<size_t>(r) * N_pad;
        const float* given = sensor + static_cast<size_t>(r) * N;
        // Bit patterns, not values: a NaN coordinate equals itself here, and -0 differs from 0.
        if (onDevice && std::memcmp(row, given, static_cast<size_t>(N) * sizeof(float)) == 0) continue;
        // From the first differing row on, the remaining rows are copied without comparison.
        onDevice = false;
        // With N = 6, N_pad is 8 and entries 6 and 7 become zero.
        std::fill(row + N, row + N_pad, 0.0f);
        std::copy(given, given + N, row);
    }
}

int PaddedSensorRows::CreateBuffer(MyGpu* gpu, int line) {
    onDevice = false;
    return obj_Sensor.CreateBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(rows) * N_pad * sizeof(float), line);
}

int PaddedSensorRows::Write(MyGpu* gpu, int line) {
    if (!obj_Sensor.held() || padded.empty()) return 1;
    if (onDevice) return 0;
    if (CheckWrite(WriteBufferAsync(gpu, obj_Sensor.get(), padded.size() * sizeof(float), padded.data()),
                   "Error: clEnqueueWriteBuffer (obj_Sensor)\n", line, sourceName) != 0)
        return 1;
    // Reached only after a successful enqueue, so a failed write is tried again by the next call.
    onDevice = true;
    return 0;
}

}  // namespace korvex
