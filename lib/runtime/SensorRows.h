// The sensor coordinate rows as the back-projection kernels read them: each row padded with
// zeros to a multiple of 4 entries.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

// N rounded up to a multiple of 4.
inline int32_t PaddedSensorCount(int32_t N) { return N + ((4 - (N & 3)) & 3); }

// The padding writes the last three entries of every row, so a call needs at least one sensor;
// false after a message otherwise.
bool CheckSensorCount(int32_t N);

struct MyGpu;

// Non-blocking upload of the padded rows into the sensor buffer; 1 without a message when either
// is missing, 1 after "Error: clEnqueueWriteBuffer (obj_Sensor)" when the write fails.
int WriteSensorRows(MyGpu* gpu, cl_mem obj_Sensor, const std::vector<float>& padded, int line,
                    const char* sourceName);

// Copies `rows` rows of N values from `sensor` into `padded` (allocated when empty) as rows of
// PaddedSensorCount(N) entries; N must be at least 1.
void PadSensorRows(std::vector<float>& padded, const float* sensor, int32_t rows, int32_t N);
