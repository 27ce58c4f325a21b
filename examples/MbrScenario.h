// The model-based reconstruction's scenario, shared by the demo program and the tests: a ring
// array whose sensors are placed as mirror pairs about the y axis (the model's half forms rely
// on it), eight frames of one phantom recorded at different strengths and speeds of sound, and
// the two records of PrepareMBR and ReconMBR.
//
// The records use one unit system throughout: millimetres, microseconds and megahertz (c in
// mm/us), so that the set-up's band-limiting filters take their cut-offs in MHz as the demo's
// direct pipeline does, and the window and the model see consistent lengths and times.
#pragma once

#include <cstdint>
#include <vector>

#include "OaSimulator.h"
#include "korvexctcl.h"

struct MbrScenario {
    static constexpr int kFrames = 8;

    korvexsim::RingArray array;           // SI units, as the simulator takes them
    korvexsim::Phantom phantom;           // SI units
    std::vector<double> impulse;          // 2030 samples, lag 0 at sample 1015
    std::vector<double> radius;           // one radius, mm
    std::vector<double> angles;           // the sensors' angles, mirror pairs
    std::vector<double> frameC;           // speed of sound of each frame, m/s
    std::vector<double> frameStrength;    // phantom strength of each frame
    std::vector<uint16_t> raw;            // 8 frames x sensors x samples
    BPSetupParams setup = {};
    ReconParams params = {};
    int32_t n = 0;

    // The image's pixel pitch (mm).
    double PitchMm() const;
};

// Three spheres of 0.8 ... 1.2 mm radius in the 20 mm square at the centre.
korvexsim::Phantom MbrPhantom();

// sensors on the ring, an n x n image of the 20 mm square at the centre, q time samples per
// pixel; seeded noise at snrDb.
MbrScenario MakeMbrScenario(int sensors, int32_t n, const korvexsim::Phantom& phantom = MbrPhantom(), double q = 1.0,
                            uint64_t seed = 1, double snrDb = 40.0);
