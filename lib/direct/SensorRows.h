// The sensor coordinate rows as the back-projection kernels read them: each row padded with
// zeros to a multiple of 4 entries, and the device buffer "obj_Sensor" that holds them.  Shared
// by every operation that ends in a back-projection.  The rows go to the device only when they
// differ from the ones it holds: scanners call with the same sensors frame after frame.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "DeviceMemory.h"

namespace korvex {

struct MyGpu;

// N rounded up to a multiple of 4.
inline int32_t PaddedSensorCount(int32_t N) { return N + ((4 - (N & 3)) & 3); }

class PaddedSensorRows {
public:
    PaddedSensorRows(int32_t rows, const char* sourceName)
        : rows(rows), sourceName(sourceName), obj_Sensor("obj_Sensor", sourceName) {}

    // Copies `rows` rows of N values (N >= 1) into rows of PaddedSensorCount(N) entries; the
    // array is allocated when none is held.  Rows equal bit for bit to the held ones leave the
    // device copy current.
    void Pad(const float* sensor, int32_t N);
    // Forgets the padded array (the next Pad allocates it for a new sensor count).
    void Clear() {
        padded.clear();
        onDevice = false;
    }
    bool empty() const { return padded.empty(); }
    // After a failed call nothing says the queued upload ran: the next call uploads again.
    void Invalidate() { onDevice = false; }

    // A new buffer holds nothing yet: the next Write uploads.
    int CreateBuffer(MyGpu* gpu, int line = __builtin_LINE());
    // Non-blocking upload of the padded rows unless the buffer already holds them: 1 without a
    // message when the buffer or the array is missing, 1 after
    // "Error: clEnqueueWriteBuffer (obj_Sensor)" when the write fails.
    int Write(MyGpu* gpu, int line = __builtin_LINE());

    const int32_t rows;  // 2 (x, y) or 3 (x, y, z)
    const char* const sourceName;
    int32_t N_pad = 0;
    std::vector<float> padded;  // empty: none held
    bool onDevice = false;      // obj_Sensor holds `padded`
    DeviceMemory obj_Sensor;
};

}  // namespace korvex
