// libFuzzer target: the sensor positions of the back-projection set-up on any record.  The
// radius and angle arrays hold exactly what the record says they hold (when that is at most
// 65536 values), the positions array exactly what the set-up writes for it: a record that passes
// CheckSetupRecord must be computed without reading or writing outside them (AddressSanitizer).
#include <cstdint>
#include <cstring>
#include <vector>

#include "CLBPSetup.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

constexpr int64_t kLargest = 65536;

int64_t Count(int64_t a, int64_t b) { return (a < 0 || b < 0) ? -1 : a * b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BPSetupParams p = {};
    std::memcpy(&p, data, size < sizeof(p) ? size : sizeof(p));
    const int64_t radii = p.radius_cols == 3 ? Count(3, p.radius_rows) : Count(p.radius_rows, p.radius_cols);
    const int64_t positions =
        p.radius_cols == 3 ? Count(3, p.radius_rows)
        : Count(p.radius_rows, p.radius_cols) == 1 ? Count(3, p.channels == p.sensors ? p.angle_count : p.sensors)
                                                   : Count(3, p.radius_rows);
    if (radii < 0 || radii > kLargest || p.angle_count < 0 || p.angle_count > kLargest || positions < 0 ||
        positions > kLargest)
        return 0;
    // Exactly sized heap arrays: one element too far is an overflow AddressSanitizer reports.
    std::vector<double> radius(static_cast<size_t>(radii), 0.04), angles(static_cast<size_t>(p.angle_count), 0.1);
    std::vector<float> out(static_cast<size_t>(positions));
    p.impulse = nullptr;
    p.radius = radius.empty() ? nullptr : radius.data();
    p.angles = angles.empty() ? nullptr : angles.data();
    if (!CheckSetupRecord("fuzz", p, true, false)) return 0;
    ComputeSensorPositions(out.empty() ? nullptr : out.data(), p);
    return 0;
}
