// Model-based reconstruction of eight frames at once: the prepared model (its half forms, loaded
// from a CHS4 file or built and saved), the time and angle grid, the device product, and per
// call the conditioning, deconvolution ("deconv") and resampling ("interp2d") of each frame's
// raw recordings onto the model's LT x LAS grid, stacked as the right-hand sides of the
// eight-frame LSQR.
#pragma once

#include <CL/cl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "ModelGeometryRecord.h"
#include "CLVSPMV8.h"
#include "DampedEightFrameLSQR.h"
#include "EightFrameLSQR.h"
#include "EightVectorOperator.h"
#include "ModelGrid.h"
#include "MySPARSEFORM2.h"
#include "ProjectedGradient8.h"
#include "ResamplingAndBackProjectionArguments.h"
#include "korvexctcl.h"

namespace korvex {

class CLDIMBR8 final : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_dimbr8";
    static constexpr int kFrames = 8;
    // The frames' bands of MBRSolveOptions::frame_band.
    static constexpr int kFrameBandOfTheSetUp = 0;
    static constexpr int kFrameBandWithoutHighPass = 1;
    static constexpr int kFrameBandOfTheModel = 2;

    CLDIMBR8(MyGpu* gpu, int32_t channels);
    ~CLDIMBR8() override;
    bool KernelsCreated() const { return deconvolution.kernel != nullptr && interpolation.kernel != nullptr; }

    // One call of PrepareMBR after the object is made: set-up, grid, model, product.
    int Prepare(BPSetupParams& record, const char* fileName);
    // One call of ReconMBR: eight images of N x N, frame after frame.
    int Reconstruct(float* image, const uint16_t* raw, const ReconParams& params);
    // One call of ReconMBRWithOptions (options checked by the export): the chosen band and solver.
    int ReconstructWithOptions(float* image, const uint16_t* raw, const ReconParams& params,
                               MBRSolveOptions& options);
    // The estimate of ||A||, taken once per prepared model; negative when a product failed.
    float ModelNorm();

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    int SetArguments() override;
    int Release() override;

    // The channel count the frames must have, and the image side of the prepared model (the
    // exports check both); the rest of the state is the driver's own (the tests and the model
    // benchmark read it through TestAccess).
    const int32_t NumChannels;
    int32_t N = 0;

private:
    friend struct TestAccess;

    // Frame f's window, conditioning, deconvolution and resampling into frameRhs.
    int PrepareFrame(const uint16_t* raw, const ReconParams& params, int f);
    int SolveLSQR(float* image, int32_t* flag, float* relres, int32_t* iter, const std::vector<float>& B, float tol,
                  int32_t maxit);

    // The set-up copy: the record (its pointers into the caller's arrays are used only during
    // Prepare), the projection count of the back-projection set-up, positions and spectra.
    BPSetupParams setup = {};
    int32_t setupProjections = 0;
    std::vector<float> coordinates, spectrumRe, spectrumIm;

    std::vector<float> sensorH;   // 4096 real parts (1), then 4096 imaginary parts (0)
    // The frames' spectra without the set-up's high-pass (the model has none), made from a copy
    // of the impulse response at the first call that asks for them; empty until then.
    std::vector<double> impulseCopy;
    std::vector<float> sensorHWithoutHighPass;  // frame band 1, made on first use
    std::vector<float> sensorHModelBand;        // frame band 2, made on first use
    // The spectra the frames are deconvolved with, and whether the device holds others.
    const std::vector<float>* frameSpectrum = &sensorH;
    bool spectrumStale = false;
    float modelNorm = 0.0f;

    std::vector<float> staging;   // 2048 x 1024 conditioned samples of one frame
    DeviceMemory obj_sigInOut{"obj_sigInOut", kSource};
    DeviceMemory obj_SensorH{"obj_SensorH", kSource};
    DeviceMemory obj_sigRoI_v{"obj_sigRoI_v", kSource};
    DeviceMemory obj_input_v{"obj_input_v", kSource};
    // obj_Out (from the base) is the resampled LT x P0 image.
    float PowerCorrection = 1.0f;
    int32_t LT = 0;
    int32_t LAS = 0;
    int32_t timeOffset = 0;
    int32_t W = 0;                  // window samples, last - first + 1
    int32_t frameChannels = 0;
    int32_t frameN = 0;
    InterpolationArguments resampling = {{{1.0f, 1.0f}}, {{0, 0, 0, 0}}};  // in_oMN = (LT, P0, 0, in_extra)
    ReconWindow frameWindow;
    int frameBand = kFrameBandOfTheSetUp;  // of the frames being prepared
    std::vector<float> sensorHAdvanced;   // the model's band advanced by frameAdvance raw samples
    double frameAdvance = -1.0;
    CLKernelBase deconvolution;
    CLKernelBase interpolation;
    std::unique_ptr<CLVSPMV8> product;
    std::vector<float> frameRhs;    // LAS x LT resampled samples of one frame
    std::array<int32_t, kFrames> flag = {}, iter = {};
    std::array<float, kFrames> relres = {};
    std::vector<float> B;           // eight interleaved right-hand sides of length M
    EightFrameLSQR lsqr;
    DampedEightFrameLSQR dampedLsqr;
    ProjectedGradient8 nonNegative;
    int64_t M = 0;                  // CCS4.InnerDimension: LAS x LT rounded up to a multiple of 4
    int64_t pixels = 0;             // N x N
    const int32_t vectorCount = kFrames;
    MySPARSEFORM2 forms;
    ModelGrid grid;

    // The prepared product and the channel count the frames must have; false after one report.
    bool ReadyFor(const ReconParams& params) const;
    int PrepareModel(const char* fileName);
    // 0 loaded, 1 refused (after its line), -1 not loaded: the file is damaged and is rebuilt.
    int LoadModel(const char* fileName, const ModelGeometry& wanted);
    // Saves the built model and its geometry record; a model that cannot be saved is used all the
    // same, with one line saying so.
    void SaveModel(const char* fileName, const ModelGeometry& built);
    ModelGeometry GeometryOfTheGrid() const;
    // The frames' spectra: the set-up's, or those without its high-pass (made at the first call).
    int UseSpectrum(int frameBand);
    // The eight frames into B.  removeProjectionMeans: each projection's mean over the window is
    // taken out of the frame (the model's signals have next to none over the window, and frames
    // deconvolved without a high-pass carry each channel's offset from the conditioning's
    // one-sample baseline into it).
    int PrepareFrames(const uint16_t* raw, const ReconParams& p, int band = kFrameBandOfTheSetUp);
    void RemoveProjectionMeans();
    bool ModelFitsTheGrid() const;
};

// Destroys the context's prepared model-based reconstruction, if any, and clears mbrReady.
void DestroyModelReconstruction(MyGpu& gpu);

// The projection count of the back-projection set-up that a model-based set-up record names:
// the sensor count when radius_cols is 1, else the channel count.
int32_t SetupProjectionCount(const BPSetupParams& record);

// Whether the grid's projections pair up by the mirror relation the half forms rely on: an even
// count, one radius (or radii equal under p <-> LAS - 1 - p) and angles with
// θ[LAS - 1 - p] = π - θ[p] (mod 2π) to within a thousandth of the angle step.  False after one
// line naming what is wrong.
bool CheckMirrorGeometry(const ModelGrid& grid);

}  // namespace korvex
