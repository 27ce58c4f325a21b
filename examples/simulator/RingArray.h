// Geometry and acquisition settings of a ring of point sensors in the plane z = 0, the array the
// library's raw-to-image pipeline is fed with.
#pragma once

#include <vector>

namespace korvexsim {

struct RingArray {
    int sensors = 256;         // evenly spaced on the circle, sensor 0 at startAngle
    double radius = 0.04;      // metres
    double fs = 40e6;          // sampling frequency, hertz
    int samples = 2030;        // samples per channel (raw_count); sample k is taken at t = k / fs
    double c = 1500.0;         // speed of sound, metres per second
    // Angle of sensor 0 (radians).  The model-based reconstruction pairs sensors as mirror
    // images about the y axis, which needs angles symmetric about pi/2: MirrorStartAngle().
    double startAngle = 0.0;

    // pi / sensors - pi / 2: then sensors i and sensors - 1 - i lie at angles summing to pi.
    double MirrorStartAngle() const;
    // Angle of sensor i: startAngle + 2 pi i / sensors (radians, counter-clockwise from the x axis).
    double Angle(int i) const;
    double X(int i) const;
    double Y(int i) const;

    // Sensor coordinate rows as float32: all x, then all y, then (rows = 3) all z = 0; row r of
    // sensor i at r * sensors + i.  rows must be 2 or 3 (std::invalid_argument otherwise).
    std::vector<float> SensorRows(int rows = 3) const;

    // The angles as double, the form the library's set-up takes with one radius.
    std::vector<double> Angles() const;
};

}  // namespace korvexsim
