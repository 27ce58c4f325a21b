// Signal conditioning.
#include "SignalConditioning.h"

#include <algorithm>

#include "ClStatus.h"

namespace korvex {

// Turns raw integer recordings into fixed-length float columns, one channel after another, and
// supplies the count checks and the power factor that go with them. ConditionSignals tests nothing
// itself, so raw_count has to pass CheckRawCount first. The baseline read and both fills rely on
// that range.
void ConditionSignals(const uint16_t* raw, int32_t raw_count, int32_t channels, float* out) {
    for (int32_t c = 0; c < channels; ++c) {
        const uint16_t* in = raw + static_cast<size_t>(c) * raw_count;
        float* column = out + static_cast<size_t>(c) * kColumnSamples;
        std::fill(column, column + kBlankedSamples, 0.0f);
        const float baseline = static_cast<float>(in[kBlankedSamples]);
        for (int32_t k = kBlankedSamples; k < raw_count; ++k) column[k] = static_cast<float>(in[k]) - baseline;
        // With raw_count = 151 the last sample is the baseline itself, so the whole column is 0;
        // with 2048 nothing is left to fill.
        std::fill(column + raw_count, column + kColumnSamples, column[raw_count - 1]);
    }
}

bool CheckRawCount(int32_t raw_count) {
    if (raw_count > kColumnSamples) {
        PrintLine("Error: raw recordings hold at most 2048 samples per channel");
        return false;
    }
    if (raw_count <= kBlankedSamples) {
        PrintLine("Error: raw recordings need more than 150 samples per channel");
        return false;
    }
    return true;
}

bool CheckStagedChannels(int32_t channels) {
    if (channels >= 1 && channels <= kMaxStagedChannels) return true;
    PrintLine("Error: the channel count must lie in 1 ... 1024");
    return false;
}

// The quotient is formed in double and rounded to float once: a power of 4 gives 0.25.
float PowerCorrectionOf(double power) { return power == 0.0 ? 1.0f : static_cast<float>(1.0 / power); }

}  // namespace korvex
