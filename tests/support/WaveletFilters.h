// Decomposition filter pairs of the wavelet suites, as PyWavelets gives them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct FilterBank {
    std::vector<double> lo, hi;
    int32_t taps() const { return static_cast<int32_t>(lo.size()); }
    // The filters as the float interface carries them, and those values again in double.
    std::vector<float> LoFloat() const { return {lo.begin(), lo.end()}; }
    std::vector<float> HiFloat() const { return {hi.begin(), hi.end()}; }
    FilterBank Rounded() const {
        const std::vector<float> l = LoFloat(), h = HiFloat();
        return {{l.begin(), l.end()}, {h.begin(), h.end()}};
    }
};

// The decomposition filters of PyWavelets for the named wavelets ("db4", "sym5", ...), in one
// run of the oracle; an empty map when the oracle fails.
std::map<std::string, FilterBank> PyWaveletsFilters(const std::vector<std::string>& names);

}  // namespace testsupport
