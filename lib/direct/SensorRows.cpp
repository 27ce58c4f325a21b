// Padding and upload of the sensor rows.
#include "SensorRows.h"

#include <algorithm>

#include "Enqueue.h"

void PaddedSensorRows::Pad(const float* sensor, int32_t N) {
    N_pad = PaddedSensorCount(N);
    if (padded.empty()) padded.resize(static_cast<size_t>(rows) * N_pad);
    for (int32_t r = 0; r < rows; ++r) {
        float* row = padded.data() + static_cast<size_t>(r) * N_pad;
        std::fill(row + N, row + N_pad, 0.0f);
        std::copy(sensor + static_cast<size_t>(r) * N, sensor + static_cast<size_t>(r + 1) * N, row);
    }
}

int PaddedSensorRows::CreateBuffer(MyGpu* gpu, int line) {
    return obj_Sensor.CreateBuffer(gpu, CL_MEM_READ_ONLY, static_cast<size_t>(rows) * N_pad * sizeof(float), line);
}

int PaddedSensorRows::Write(MyGpu* gpu, int line) {
    if (!obj_Sensor.held() || padded.empty()) return 1;
    return CheckWrite(WriteBufferAsync(gpu, obj_Sensor.get(), padded.size() * sizeof(float), padded.data()),
                      "Error: clEnqueueWriteBuffer (obj_Sensor)\n", line, sourceName);
}
