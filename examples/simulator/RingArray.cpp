// Ring geometry.
#include "RingArray.h"

#include <cmath>
#include <stdexcept>

namespace korvexsim {

// Places the sensors evenly on the circle; coordinates and angle lists all derive from Angle, so a
// change to startAngle moves them together.
double RingArray::Angle(int i) const { return startAngle + 2.0 * M_PI * i / sensors; }
// With 4 sensors this gives -pi/4, putting sensors 0 and 3 at -pi/4 and 5pi/4, which sum to pi.
double RingArray::MirrorStartAngle() const { return M_PI / sensors - M_PI / 2.0; }
double RingArray::X(int i) const { return radius * std::cos(Angle(i)); }
double RingArray::Y(int i) const { return radius * std::sin(Angle(i)); }

std::vector<float> RingArray::SensorRows(int rows) const {
    if (rows != 2 && rows != 3) throw std::invalid_argument("RingArray::SensorRows: rows must be 2 or 3");
    // The zero fill already supplies the z row when rows is 3.
    std::vector<float> out(static_cast<size_t>(rows) * sensors, 0.0f);
    for (int i = 0; i < sensors; ++i) {
        out[i] = static_cast<float>(X(i));
        out[sensors + i] = static_cast<float>(Y(i));
    }
    return out;
}

std::vector<double> RingArray::Angles() const {
    std::vector<double> out(sensors);
    for (int i = 0; i < sensors; ++i) out[i] = Angle(i);
    return out;
}

}  // namespace korvexsim
