// A phantom of uniformly heated spheres and the analytic pressure each sends to a point sensor.
//
// A sphere of radius R heated uniformly to the initial pressure p0 by a short laser pulse at t = 0
// produces at distance r > R from its centre the "N-shaped" pulse
//     p(r, t) = p0 (r - c t) / (2 r)   for |r - c t| <= R,   0 otherwise,
// which rises at t = (r - R)/c, crosses zero at t = r/c and ends at t = (r + R)/c.
#pragma once

#include <vector>

namespace korvexsim {

struct Sphere {
    double x = 0.0, y = 0.0, z = 0.0;  // centre, metres
    double radius = 0.0;               // metres
    double p0 = 1.0;                   // initial pressure (any unit; the signals carry it)
};

struct Phantom {
    std::vector<Sphere> spheres;

    // Instantaneous pressure of all spheres at a point sensor at time t (seconds).
    double PressureAt(double sx, double sy, double sz, double t, double c) const;

    // Adds the pressure of all spheres at a point sensor to out[0 .. count-1], sample k being the
    // mean of p over the sample's interval [(k - 1/2)/fs, (k + 1/2)/fs].  The mean is integrated
    // exactly (p is linear in t on its support), so even an N-wave a few samples long keeps its
    // area and its zero crossing instead of being aliased by point sampling; the interval is
    // centred on k/fs so this costs no delay.  Throws std::invalid_argument when the sensor lies
    // inside or on a sphere (the formula holds outside only).
    void AddPressure(double sx, double sy, double sz, double fs, double c, double* out, int count) const;
};

// The single-sphere form of Phantom::AddPressure, used by it and by the tests.
void AddSpherePressure(const Sphere& sphere, double sx, double sy, double sz, double fs, double c, double* out,
                       int count);

}  // namespace korvexsim
