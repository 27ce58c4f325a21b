// Conditioning of raw 16-bit recordings into the 2048-sample float columns the deconvolution
// takes: the first 150 samples (the excitation's disturbance) are blanked, every channel loses
// its own baseline (its sample 150), and a short recording is continued with its last value.
#pragma once

#include <cstdint>

#include "KernelConstants.h"

namespace korvex {

constexpr int32_t kColumnSamples = KX_COLUMN_SAMPLES;
constexpr int32_t kBlankedSamples = 150;
constexpr int32_t kMaxStagedChannels = 1024;

// raw: raw_count samples per channel, column-major; out: 2048 floats per channel.
// raw_count must lie in 151 ... 2048 (see CheckRawCount).
void ConditionSignals(const uint16_t* raw, int32_t raw_count, int32_t channels, float* out);

// raw_count above 2048 (the column length) or of 150 or less (the baseline would be a sample the
// recording does not have): false with a message.
bool CheckRawCount(int32_t raw_count);

// Channel counts a fixed staging array of 2048 x 1024 values can hold: false with a message.
bool CheckStagedChannels(int32_t channels);

// PowerCorrection: 1 / power, or 1 when power is 0.
float PowerCorrectionOf(double power);

}  // namespace korvex
