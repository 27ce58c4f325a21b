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

// The envelope image of the pipeline: the magnitude of the back-projected analytic signal of the
// deconvolved time signals.  The pipeline is linear after its conditioning, so the analytic
// signal's imaginary part (the Hilbert transform) comes from a second pipeline call whose
// response carries the Hilbert transform's factor -i sign(f); the scenario's own response is set
// again afterwards.  The bipolar image alone shows a sphere as its rim with an interior that
// averages to zero; the envelope fills it.  0 on success.
int EnvelopeRecon2D(float* image, DemoScenario& scenario, const ReconParams& params);

// Pixel pitch of the pipeline's n x n image.
double ImagePitch(const ReconParams& params);
