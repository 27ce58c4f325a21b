// The main job's scenario, shared by the demo program and the end-to-end tests: a 256-element
// ring array (radius 40 mm, 40 MHz, 2030 samples, c = 1500 m/s) records a phantom of spheres of
// different radii and strengths through a band-limited sensor; the library is prepared through
// its public interface (BackProjectionSetup with that impulse response and band-limiting
// filters, SetSensorSpectraAndChannels) and reconstructs with DeconvInterpRecon2D.
#pragma once

#include <cstdint>
#include <vector>

#include "OaSimulator.h"
#include "korvexctcl.h"

struct DemoScenario {
    korvexsim::OaSimulator simulator;
    korvexsim::Phantom phantom;
    korvexsim::Recording recording;
    std::vector<double> radius;  // one radius: sensors evenly spaced in angle
    std::vector<double> angles;
    BPSetupParams setup = {};
    std::vector<float> positions;  // x, y, z rows of the sensors, from the set-up
    std::vector<float> spectrumRe, spectrumIm;

    // The pipeline's parameters for an n x n image of the 40 mm square inside the ring.
    ReconParams Params(int32_t n) const;
};

// Simulates the recording (seeded noise at the given SNR in dB).
DemoScenario MakeDemoScenario(uint64_t seed = 1, double snrDb = 40.0);

// BackProjectionSetup and SetSensorSpectraAndChannels for the scenario; 0 on success.
int PrepareLibrary(DemoScenario& scenario);

// Pixel pitch of the pipeline's n x n image.
double ImagePitch(const ReconParams& params);
