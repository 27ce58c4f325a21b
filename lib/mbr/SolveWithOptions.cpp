// The driver's solve with a choice of solver: the frames' band, the damping of each frame (the
// default a fraction of ||A||), LSQR as described, damped LSQR, or the non-negative solution
// started from the damped one, and the outputs of the options record.
#include <cfloat>
#include <cmath>
#include <string>

#include "CLBPSetup.h"
#include "CLDIMBR8.h"
#include "ClStatus.h"
#include "ModelBand.h"
#include "ModelNorm.h"
#include "MyGpu.h"
#include "OperationSlot.h"
#include "SignalConditioning.h"

namespace korvex {

namespace {

// Runs one reconstruction of eight frames from prepared signals to printed summary. UseSpectrum
// picks the sensor spectrum and builds it on first use, and ModelNorm supplies a cached estimate
// of ||A|| when a default damping or a gradient step needs it. ReconstructWithOptions then
// prepares the frames, runs the chosen solver and copies its results into the options record. The
// non-negative solver is a second stage that starts from the damped solution, so both stages
// report iterations and flags.
constexpr int32_t kNormIterations = 30;
// The step of the projected gradient takes ||A|| this much larger than its estimate: the power
// iterations approach ||A|| from below, and a step above 1/||A||² may diverge.
constexpr float kNormMargin = 1.05f;

const char* Outcome(int32_t flag) {
    switch (flag) {
        case 0: return "CONVERGED";
        case 1: return "DID NOT CONVERGE";
        case 2: return "CONDITION LIMIT";
        case 3: return "STAGNATED";
        default: return "?";
    }
}

}  // namespace

// Points frameSpectrum at the spectrum for the band, filling the cached variant if it is still
// empty. A failure returns 1 before the cache or frameSpectrum is changed, so a later call tries
// the build again.
int CLDIMBR8::UseSpectrum(int band) {
    const std::vector<float>* wanted = &sensorH;
    std::vector<float>* kept = band == kFrameBandWithoutHighPass ? &sensorHWithoutHighPass
                               : band == kFrameBandOfTheModel   ? &sensorHModelBand
                                                                : nullptr;
    // With f_low already 0, dropping the high pass would change nothing in the setup, so sensorH
    // itself is used.
    if (kept != nullptr && !(band == kFrameBandWithoutHighPass && setup.f_low == 0.0)) {
        if (kept->empty()) {
            BPSetupParams copy = setup;
            copy.f_low = 0.0;
            if (band == kFrameBandOfTheModel) copy.f_high = 0.0;
            copy.impulse = impulseCopy.empty() ? nullptr : impulseCopy.data();
            copy.impulse_length = static_cast<int32_t>(impulseCopy.size());
            std::vector<float> re(kSensorHBins), im(kSensorHBins);
            if (ObjectInSlot(gpu->bpSetup, gpu) == nullptr ||
                gpu->bpSetup->Setup(nullptr, re.data(), im.data(), copy) != 0)
                return 1;
            // The layout is all real parts followed by all imaginary parts, 2 * kSensorHBins
            // values.
            std::vector<float> spectrum = re;
            spectrum.insert(spectrum.end(), im.begin(), im.end());
            if (band == kFrameBandOfTheModel) {
                // The cut-off depends on the spacing of the model's time grid; with fewer than two
                // times the sampling interval 1 / fs stands in.
                const double step = grid.times.size() > 1 ? grid.times[1] - grid.times[0] : 1.0 / setup.fs;
                if (!ApplyModelBandLowPass(spectrum, ModelBandCutOff(setup.f_high, step, setup.fs), setup.fs)) return 1;
            }
            *kept = std::move(spectrum);
        }
        wanted = kept;
    }
    // Compared before the assignment below, so the stale mark is set only when the choice really
    // changes.
    if (wanted != frameSpectrum) spectrumStale = true;
    frameSpectrum = wanted;
    return 0;
}

// A value of zero or less counts as not yet known, so a failed estimate is not kept as final: the
// next call estimates again.
float CLDIMBR8::ModelNorm() {
    DeviceModel8 model(*product);
    if (modelNorm <= 0.0f) modelNorm = EstimateModelNorm(model, M, kNormIterations);
    return modelNorm;
}

int CLDIMBR8::ReconstructWithOptions(float* image, const uint16_t* raw, const ReconParams& p, MBRSolveOptions& o) {
    if (!ReadyFor(p)) return 1;
    if (UseSpectrum(o.frame_band) != 0 || PrepareFrames(raw, p, o.frame_band) != 0) return 1;
    DeviceModel8 model(*product);
    // Set before any solver runs, so a solver failure leaves zero iterations and the flag for no
    // convergence.
    for (int f = 0; f < kFrames; ++f) {
        o.damping_used[f] = 0.0f;
        o.iterations[f] = o.nn_iterations[f] = 0;
        o.flags[f] = o.nn_flags[f] = 1;
    }
    o.model_norm = 0.0f;
    o.reserved_out = 0;
    // Zero asks for the default. Other values are clamped: 1e-9 becomes FLT_EPSILON, about 1.2e-7,
    // and 2 becomes just under 1.
    float tol = o.tol == 0.0f ? 1e-6f : o.tol;
    tol = std::fmin(std::fmax(tol, FLT_EPSILON), 1.0f - FLT_EPSILON);
    const int32_t maxit = o.maxit == 0 ? 20 : o.maxit;

    ZRPerformanceCounter timer;
    timer.Start();
    EightFrameOutcome outcome;
    std::vector<float> scratch;
    if (o.solver == 0) {
        if (SolveLSQR(image, flag.data(), relres.data(), iter.data(), B, tol, maxit) != 0) return 1;
        // The residual and solution norms come from this measurement; the flags and iteration
        // counts are those SolveLSQR left in the members.
        if (MeasureEightSolutions(model, lsqr.xOut, B, scratch, outcome) != 0) return 1;
        outcome.flag = flag;
        outcome.iterations = iter;
    } else {
        DampedEightFrameLSQR::Frames damping;
        // The projected gradient needs the norm for its step, and a negative damping needs it for
        // the default. Otherwise the power iterations are spared and model_norm stays 0.
        bool needNorm = o.solver == 2;
        for (int f = 0; f < kFrames; ++f) needNorm = needNorm || o.damping[f] < 0.0f;
        if (needNorm) {
            const float norm = ModelNorm();
            if (norm < 0.0f) return 1;
            o.model_norm = norm;
        }
        // Only a negative entry selects the default; 0 is kept and means no damping for that
        // frame.
        for (int f = 0; f < kFrames; ++f)
            damping[f] = o.damping[f] < 0.0f ? KORVEX_MBR_DEFAULT_DAMPING * o.model_norm : o.damping[f];
        if (dampedLsqr.Solve(model, image, B, damping, tol, maxit, outcome) != 0) return 1;
        if (o.solver == 2) {
            ProjectedGradient8::Frames lipschitz;
            for (int f = 0; f < kFrames; ++f) {
                // For an estimate of 2 and a damping of 1 this gives 2.1² + 1 = 5.41 rather than
                // 5, a slightly shorter step.
                const float a = kNormMargin * o.model_norm;
                lipschitz[f] = a * a + damping[f] * damping[f];
            }
            EightFrameOutcome projected;
            const float nnTol = o.nn_tol == 0.0f ? 1e-4f : o.nn_tol;
            const int32_t nnMaxit = o.nn_maxit == 0 ? 10 : o.nn_maxit;
            // Must follow the damped solve, whose interleaved x is the starting point; the image
            // written there is overwritten here.
            if (nonNegative.Solve(model, image, B, dampedLsqr.x, damping, lipschitz, nnTol, nnMaxit, projected) != 0)
                return 1;
            for (int f = 0; f < kFrames; ++f) {
                o.nn_iterations[f] = projected.iterations[f];
                o.nn_flags[f] = projected.flag[f];
            }
            // The record reports the damped stage's counts and flags next to the norms of the
            // final non-negative image. The projected stage's own counts have to be copied out
            // first, as done above.
            projected.iterations = outcome.iterations;
            projected.flag = outcome.flag;
            outcome = projected;
        }
        for (int f = 0; f < kFrames; ++f) o.damping_used[f] = damping[f];
    }
    timer.Stop();
    for (int f = 0; f < kFrames; ++f) {
        o.iterations[f] = outcome.iterations[f];
        o.flags[f] = outcome.flag[f];
        o.relative_residual[f] = outcome.relativeResidual[f];
        o.residual_norm[f] = outcome.residualNorm[f];
        o.solution_norm[f] = outcome.solutionNorm[f];
    }
    // Indexed by o.solver, so the order must follow the solver values 0, 1 and 2.
    static const char* const kSolvers[] = {"LSQR", "damped LSQR", "non-negative"};
    PrintLine(("MBR " + std::string(kSolvers[o.solver]) + " of 8 frames in " + timer.Print()).c_str());
    for (int f = 0; f < kFrames; ++f) {
        if (o.solver == 2)
            PrintFormat("Frame %d: lambda = %g, iter = %d, %s, then %d non-negative, %s; relres = %g, |x| = %g\n", f,
                        static_cast<double>(o.damping_used[f]), o.iterations[f], Outcome(o.flags[f]),
                        o.nn_iterations[f], Outcome(o.nn_flags[f]), static_cast<double>(o.relative_residual[f]),
                        static_cast<double>(o.solution_norm[f]));
        else
            PrintFormat("Frame %d: lambda = %g, iter = %d, relres = %g, |x| = %g, %s\n", f,
                        static_cast<double>(o.damping_used[f]), o.iterations[f],
                        static_cast<double>(o.relative_residual[f]), static_cast<double>(o.solution_norm[f]),
                        Outcome(o.flags[f]));
    }
    return 0;
}

}  // namespace korvex
