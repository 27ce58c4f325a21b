// The model-based reconstruction driver.
#include "CLDIMBR8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomicFile.h"
#include "CLBPSetup.h"
#include "CLDIR.h"
#include "CModelMatrixComputer2.h"
#include "ClStatus.h"
#include "DeconvolutionArguments.h"
#include "Enqueue.h"
#include "MessageText.h"
#include "ModelBand.h"
#include "ModelFileReader.h"
#include "MyGpu.h"
#include "OperationSlot.h"
#include "RegularFile.h"
#include "SignalConditioning.h"

namespace korvex {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Mirror angles agree to this fraction of the angle step: float rounding of given angles and of
// their spreading stays far below it, a wrong ordering or rotation far above.
constexpr double kMirrorAngleTolerance = 1e-3;
// Radii under p <-> LAS - 1 - p agree to this relative difference.
constexpr double kMirrorRadiusTolerance = 1e-9;

const char* const kRule = "-----------------------------------------";

std::string Duration(ZRPerformanceCounter& timer) { return timer.Print(); }

}  // namespace

int32_t SetupProjectionCount(const BPSetupParams& record) {
    return record.radius_cols == 1 ? record.sensors : record.channels;
}

bool CheckMirrorGeometry(const ModelGrid& grid) {
    const size_t LAS = grid.angles.size();
    if (LAS < 2 || LAS % 2 != 0) {
        Refuse("PrepareMBR: the model needs an even number of projections to pair them by mirror symmetry (got %zu)",
               LAS);
        return false;
    }
    if (grid.radii.empty() || (grid.radii.size() != 1 && grid.radii.size() != LAS)) {
        Refuse("PrepareMBR: the model needs one radius, or one per projection (got %zu radii for %zu projections)",
               grid.radii.size(), LAS);
        return false;
    }
    const double step = std::fabs(grid.angles[LAS - 1] - grid.angles[0]) / static_cast<double>(LAS - 1);
    const double tolerance = kMirrorAngleTolerance * (step > 0 ? step : 2.0 * kPi / LAS);
    for (size_t p = 0; p < LAS / 2; ++p) {
        const size_t q = LAS - 1 - p;
        // θ[q] + θ[p] must be π modulo 2π
        const double sum = grid.angles[q] + grid.angles[p] - kPi;
        const double offset = std::fabs(sum - 2.0 * kPi * std::round(sum / (2.0 * kPi)));
        if (!(offset <= tolerance)) {
            Refuse("PrepareMBR: projections %zu and %zu are not mirror images (angles %.9g and %.9g rad; their sum "
                   "must be pi modulo 2 pi): give the angles in order around the ring, symmetric about pi/2",
                   p, q, grid.angles[p], grid.angles[q]);
            return false;
        }
        if (grid.radii.size() == LAS) {
            const double a = grid.radii[p], b = grid.radii[q];
            if (!(std::fabs(a - b) <= kMirrorRadiusTolerance * std::max(std::fabs(a), std::fabs(b)))) {
                Refuse("PrepareMBR: projections %zu and %zu are mirror images but their radii differ (%.9g and %.9g)",
                       p, q, a, b);
                return false;
            }
        }
    }
    return true;
}

CLDIMBR8::CLDIMBR8(MyGpu* owner, int32_t channels)
    : CLKernelManager(owner),
      NumChannels(channels),
      sensorH(2 * kSensorHBins, 0.0f),
      staging(static_cast<size_t>(kColumnSamples) * kMaxStagedChannels),
      deconvolution(owner, "deconv", 1),
      interpolation(owner, "interp2d", 2) {
    obj_Out.Describe("obj_Out", kSource);
    std::fill(sensorH.begin(), sensorH.begin() + kSensorHBins, 1.0f);
    dirty = true;
}

CLDIMBR8::~CLDIMBR8() {
    Release();
    // The product's buffers live on the forms' arrays: it goes before them.
    product.reset();
    PrintLine("ReleaseMBRh");
}

int CLDIMBR8::Prepare(BPSetupParams& record, const char* fileName) {
    setup = record;
    setupProjections = SetupProjectionCount(record);
    if (!CheckSetupRecord("PrepareMBR", setup, true, true)) return 1;
    // The positions are not used by the model, but the set-up computes them; they get as many
    // entries as the record describes (the projection count need not be that number).
    coordinates.assign(3 * static_cast<size_t>(std::max(SensorPositionCount(setup), 0)), 0.0f);
    spectrumRe.assign(kSensorHBins, 0.0f);
    spectrumIm.assign(kSensorHBins, 0.0f);
    // The context's set-up object, shared with BackProjectionSetup: one whose kernel could not
    // be created is not kept.
    if (ObjectInSlot(gpu->bpSetup, gpu) == nullptr) return 1;
    if (gpu->bpSetup->Setup(coordinates.data(), spectrumRe.data(), spectrumIm.data(), setup) != 0) return 1;
    std::copy(spectrumRe.begin(), spectrumRe.end(), sensorH.begin());
    std::copy(spectrumIm.begin(), spectrumIm.end(), sensorH.begin() + kSensorHBins);
    // Kept for the frames' spectra without the high-pass, which are made only when asked for.
    if (record.impulse != nullptr) impulseCopy.assign(record.impulse, record.impulse + record.impulse_length);

    if (!BuildModelGrid(grid, record)) return 1;
    setup.angle_offset = record.angle_offset;
    LT = static_cast<int32_t>(grid.times.size());
    LAS = static_cast<int32_t>(grid.angles.size());
    N = record.n;
    if (N < 2 || N % 2 != 0)
        return Refuse("PrepareMBR: the model splits the image into two halves of columns: N must be even (got %d)", N);
    if (!CheckMirrorGeometry(grid)) return 1;
    if (setupProjections != LAS)
        return Refuse("PrepareMBR: the set-up resamples to %d projections but the model has %d", setupProjections,
                      LAS);
    if (PrepareModel(fileName) != 0) return 1;

    pixels = static_cast<int64_t>(N) * N;
    M = forms.CCS4.InnerDimension;
    frameRhs.assign(static_cast<size_t>(LAS) * LT, 0.0f);
    B.assign(static_cast<size_t>(kFrames) * M, 0.0f);
    product = std::make_unique<CLVSPMV8>(gpu, N, LAS, LT, &forms);
    if (!product->KernelsCreated() || product->CreateDeviceObjects() != 0) {
        product.reset();
        return 1;
    }
    return 0;
}

bool CLDIMBR8::ModelFitsTheGrid() const {
    const auto up = [](uint64_t v) { return (v + 3) / 4 * 4; };
    const uint64_t samples = static_cast<uint64_t>(LAS) * LT, image = static_cast<uint64_t>(N) * N;
    return forms.CCS4.InnerDimension == up(samples) && forms.CCS4.NumOuter == image / 2 &&
           forms.CRS4.InnerDimension == up(image) && forms.CRS4.NumOuter == samples / 2;
}

namespace {

enum class ModelPath { Missing, Model, NotAModel, Unusable };

// What the model path names, looked at without waiting (a FIFO is not opened for reading in a
// way that blocks) and without changing anything.  `why` says what is wrong with a path that is
// neither missing nor a model file.
ModelPath ProbeModelPath(const char* fileName, std::string& why) {
    struct stat status;
    if (stat(fileName, &status) != 0) {
        if (errno == ENOENT) return ModelPath::Missing;
        why = std::strerror(errno);
        return ModelPath::Unusable;
    }
    if (!S_ISREG(status.st_mode)) {
        why = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
        return ModelPath::Unusable;
    }
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    FileHandle file(OpenRegularFile(fileName, kind, length));
    if (!file) {
        why = kind == FileKind::NotRegular ? "it is not a regular file" : "it could not be opened for reading";
        return ModelPath::Unusable;
    }
    char tag[4] = {0, 0, 0, 0};
    const size_t got = std::fread(tag, 1, 4, file.get());
    if (got < 4) {
        why = "it holds " + std::to_string(got) + (got == 1 ? " byte" : " bytes") + ", fewer than a model's tag";
        return ModelPath::NotAModel;
    }
    if (std::memcmp(tag, "CHS4", 4) != 0 && std::memcmp(tag, "CCS1", 4) != 0) {
        why = "it begins with neither \"CHS4\" nor \"CCS1\"";
        return ModelPath::NotAModel;
    }
    return ModelPath::Model;
}

uint64_t FileBytes(const char* fileName) {
    struct stat status;
    return stat(fileName, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace

ModelGeometry CLDIMBR8::GeometryOfTheGrid() const {
    ModelGeometry g;
    g.c = setup.c;
    g.fs = setup.fs;
    g.q = setup.q;
    g.nearDistance = setup.near_distance;
    g.farDistance = setup.far_distance;
    g.N = N;
    g.LAS = LAS;
    g.LT = static_cast<int64_t>(grid.times.size());
    g.radii = grid.radii;
    g.angles = grid.angles;
    return g;
}

int CLDIMBR8::PrepareModel(const char* fileName) {
    const ModelGeometry wanted = GeometryOfTheGrid();
    if (fileName != nullptr) {
        std::string why;
        switch (ProbeModelPath(fileName, why)) {
            case ModelPath::Unusable:
                return Refuse("PrepareMBR: the model path %s cannot be used (%s): no model is read from it or saved "
                              "to it",
                              fileName, why.c_str());
            case ModelPath::NotAModel:
                // Someone else's file: it is neither read as a model nor replaced by one.
                return Refuse("PrepareMBR: %s is not a model file (%s): it is neither loaded nor replaced", fileName,
                              why.c_str());
            case ModelPath::Model: {
                const int loaded = LoadModel(fileName, wanted);
                if (loaded >= 0) return loaded;
                PrintLine(MessageText("PrepareMBR: the model in ", fileName,
                                      " could not be loaded; it is built again and replaces the file")
                              .c_str());
                break;
            }
            case ModelPath::Missing:
                break;
        }
    }
    ZRPerformanceCounter timer;
    timer.Start();
    CModelMatrixComputer2 builder(setup.c, N, grid.window.width, grid.times, grid.radii, grid.angles, &forms);
    if (!builder.Build()) return 1;
    timer.Stop();
    PrintLine(kRule);
    PrintLine(("Duration for N  = " + std::to_string(N) + " is " + Duration(timer)).c_str());
    if (fileName != nullptr) SaveModel(fileName, wanted);
    return 0;
}

int CLDIMBR8::LoadModel(const char* fileName, const ModelGeometry& wanted) {
    // The geometry record is read first: a model made for another geometry is refused before
    // its bytes are read, and never rebuilt over (the file may be the user's only copy).
    const std::string recordPath = GeometryRecordPath(fileName);
    ModelGeometry stored;
    uint64_t recordedBytes = 0;
    std::string problem;
    std::string unchecked;
    switch (ReadGeometryRecord(recordPath, stored, recordedBytes, problem)) {
        case GeometryRecordState::Read: {
            const uint64_t bytes = FileBytes(fileName);
            if (recordedBytes != bytes) {
                unchecked = MessageText("its record ", recordPath, " belongs to a model file of ", recordedBytes,
                                        " bytes, this one has ", bytes);
                break;
            }
            const std::string difference = GeometryDifference(stored, wanted);
            if (!difference.empty())
                return Refuse("PrepareMBR: the model in %s was made for another geometry: %s (its record %s); "
                              "give another model path, or remove the file to build it again",
                              fileName, difference.c_str(), recordPath.c_str());
            break;
        }
        case GeometryRecordState::Damaged:
            unchecked = MessageText("its record ", recordPath, " is damaged: ", problem);
            break;
        case GeometryRecordState::Missing:
            unchecked = MessageText("it has no record ", recordPath, " beside it");
            break;
    }

    ZRPerformanceCounter timer;
    timer.Start();
    const bool loaded = forms.Load(fileName);
    timer.Stop();
    if (!loaded) return -1;
    PrintLine(kRule);
    PrintLine(("Duration for Loading  = " + Duration(timer)).c_str());
    if (!unchecked.empty())
        PrintLine(MessageText("PrepareMBR: the geometry of the model in ", fileName, " could not be checked (",
                              unchecked, ")")
                      .c_str());
    timeOffset = static_cast<int32_t>(forms.CCS4.InnerDimension / static_cast<uint32_t>(LAS)) - LT;
    if (std::abs(timeOffset) > 5) {
        PrintLine(("[OpenCL] matrixError: Matrix does not fit data. Time sample offset is " +
                   std::to_string(timeOffset) + ". Reconstruction aborted ...")
                      .c_str());
        return 1;
    }
    LT = static_cast<int32_t>(forms.CCS4.InnerDimension / static_cast<uint32_t>(LAS));
    TrimReconWindow(grid.window, setup.fs, timeOffset);
    if (!ModelFitsTheGrid())
        return Refuse("PrepareMBR: the model in %s is not one of %d x %d pixels and %d x %d samples "
                      "(forms of %u and %u inner values)",
                      fileName, N, N, LAS, LT, forms.CRS4.InnerDimension, forms.CCS4.InnerDimension);
    return 0;
}

void CLDIMBR8::SaveModel(const char* fileName, const ModelGeometry& built) {
    ZRPerformanceCounter timer;
    timer.Start();
    CAtomicFile model(fileName);
    if (!forms.Write(model) || !model.Finish()) {
        PrintLine(MessageText("Save: File ", fileName, " could not be saved (", model.Problem(),
                              "); the model is used without being saved")
                      .c_str());
        return;
    }
    const std::string recordPath = GeometryRecordPath(fileName);
    CAtomicFile record(recordPath);
    const std::string text = GeometryRecordText(built, model.Written());
    bool recorded = record.Open() && record.Write(text.data(), text.size()) && record.Finish();
    // The old record goes before the new model takes the name: a model is never found beside
    // a record of another one.
    if (unlink(recordPath.c_str()) != 0 && errno != ENOENT) recorded = false;
    if (!model.Commit()) {
        PrintLine(MessageText("Save: File ", fileName, " could not be saved (", model.Problem(),
                              "); the model is used without being saved")
                      .c_str());
        return;
    }
    timer.Stop();
    PrintLine(MessageText("Save: (OK) ", fileName).c_str());
    PrintLine(kRule);
    PrintLine(("Duration for Saving  = " + Duration(timer)).c_str());
    if (!recorded || !record.Commit())
        PrintLine(MessageText("Save: the geometry record ", recordPath, " could not be saved (",
                              record.Problem().empty() ? std::string("it could not replace the old one")
                                                       : record.Problem(),
                              "): the model's geometry cannot be checked when it is loaded")
                      .c_str());
}

int CLDIMBR8::PrepareFrame(const uint16_t* raw, const ReconParams& p, int f) {
    frameWindow = ComputeReconWindow(p, p.c[f], p.power[f]);
    // The frame's time grid is the model's: when the counts already agree there is nothing to
    // trim (a trim of zero steps would still remove a fraction of a step).
    const int32_t m = frameWindow.count - LT;
    if (m != 0) TrimReconWindow(frameWindow, p.fs, m);
    if (frameWindow.first < kFirstWindowSample || frameWindow.last >= kColumnSamples || frameWindow.last <= frameWindow.first)
        return Refuse("ReconMBR: frame %d's window (raw samples %d ... %d) does not fit within the recording", f,
                      frameWindow.first, frameWindow.last);
    PowerCorrection = frameWindow.scale;
    ConditionSignals(raw + static_cast<size_t>(f) * p.raw_count * NumChannels, p.raw_count, NumChannels,
                     staging.data());
    int32_t windowLength = frameWindow.last - frameWindow.first + 1;
    float scale = ResampleScale(windowLength, LT);
    if (frameBand == kFrameBandOfTheModel) {
        const ExactFrameWindow exact = ExactWindowOfFrame(grid.times.front(), grid.times.back(), LT, setup.c, p.c[f], p.fs);
        frameWindow.first = exact.first;
        frameWindow.last = exact.first + exact.length - 1;
        if (frameWindow.first < kFirstWindowSample || frameWindow.last >= kColumnSamples)
            return Refuse("ReconMBR: frame %d's window (raw samples %d ... %d) does not fit within the recording", f,
                          frameWindow.first, frameWindow.last);
        windowLength = exact.length;
        scale = static_cast<float>(exact.scale);
        if (exact.advance != frameAdvance || frameSpectrum != &sensorHAdvanced) {
            AdvanceSpectrum(sensorHModelBand, exact.advance, sensorHAdvanced);
            frameAdvance = exact.advance;
            frameSpectrum = &sensorHAdvanced;
            spectrumStale = true;
        }
    }
    if (scale != resampling.Scale.s[0]) dirty = true;
    if (LT != resampling.in_oMN.s[0] || setupProjections != resampling.in_oMN.s[1] ||
        p.in_extra != resampling.in_oMN.s[3] || windowLength != W || NumChannels != frameChannels || p.n != frameN)
        dirty = true;
    if (dirty) {
        // The window is resampled onto the model's LT times from its first to its last sample.  A
        // frame whose speed of sound differs from the set-up's may keep a count other than LT after
        // its trim (the trims round to whole samples); its window still spans the model's times,
        // so it is stretched onto LT samples rather than cut or run past its end.
        resampling.Scale = {{scale, ResampleScale(NumChannels, setupProjections)}};
        W = windowLength;
        frameChannels = NumChannels;
        resampling.in_oMN = {{LT, setupProjections, 0, p.in_extra}};
        frameN = p.n;
        Release();
    }
    if (Run() != 0) return 1;
    dirty = false;
    return 0;
}

int CLDIMBR8::CreateDeviceObjects() {
    if (obj_Out.held()) return 0;
    if (obj_sigInOut.CreateBuffer(gpu, CL_MEM_READ_WRITE,
                                  static_cast<size_t>(NumChannels) * kColumnSamples * sizeof(float)) != 0)
        return 1;
    if (CreateSensorResponse(gpu, obj_SensorH) != 0) return 1;
    if (obj_sigRoI_v.CreateBuffer(gpu, CL_MEM_READ_WRITE, static_cast<size_t>(W) * NumChannels * sizeof(float)) != 0)
        return 1;
    if (obj_input_v.CreateImage(gpu, CL_MEM_READ_ONLY, W, NumChannels) != 0) return 1;
    if (obj_Out.CreateImage(gpu, CL_MEM_WRITE_ONLY, LT, setupProjections) != 0) return 1;
    if (SetWorkSize1D(deconvolution, NumChannels * kDeconvItemsPerChannel, kDeconvGroupSize) != 0) return 1;
    if (SetWorkSize2D(interpolation, LT, setupProjections, kTileSide) != 0) return 1;
    return SetArguments();
}

int CLDIMBR8::SetArguments() {
    if (SetDeconvolutionArguments(deconvolution, obj_sigInOut, "obj_sigInOut", obj_SensorH, NumChannels, kSource) != 0)
        return 1;
    return SetInterpolationArguments(interpolation, obj_Out, "obj_output_v", &obj_input_v, "obj_input_v", resampling,
                                     kSource);
}

int CLDIMBR8::WriteInputs() {
    if (SetPowerCorrection(deconvolution, PowerCorrection, kSource) != 0) return 1;
    if (CheckWrite(WriteBufferAsync(gpu, obj_sigInOut.get(),
                                    static_cast<size_t>(NumChannels) * kColumnSamples * sizeof(float), staging.data()),
                   "Error: clEnqueueWriteBuffer (obj_sigInOut)\n", __LINE__, kSource) != 0)
        return 1;
    if (!dirty && !spectrumStale) return 0;
    if (UploadSensorResponse(gpu, obj_SensorH, frameSpectrum->data(), kSource) != 0) return 1;
    spectrumStale = false;
    return 0;
}

int CLDIMBR8::RunKernels() {
    if (EnqueueKernel(gpu, deconvolution) != 0) return 1;
    // The model's times run from t_first = first / fs to t_last = last / fs, and raw sample k is
    // taken at k / fs: the window is copied from sample `first` on, so that resampled sample j
    // meets the model's time j.  (The back-projection's two-sample lead belongs to its own
    // counting of positions; here it would shift every frame two samples against the model.)
    if (CopyWindow(gpu, obj_sigInOut, obj_sigRoI_v, frameWindow.first, W, NumChannels) != 0) return 1;
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(W), static_cast<size_t>(NumChannels), 1};
    if (CopyBufferToImage(gpu, obj_sigRoI_v.get(), obj_input_v.get(), origin, region) != 0) return 1;
    return EnqueueKernel(gpu, interpolation);
}

int CLDIMBR8::ReadOutput() { return ReadImageBlocking(gpu, obj_Out.get(), LT, setupProjections, frameRhs.data()); }

int CLDIMBR8::Release() { return ReleaseAll({&obj_Out, &obj_SensorH, &obj_sigInOut, &obj_sigRoI_v, &obj_input_v}); }

int CLDIMBR8::SolveLSQR(float* image, int32_t* flags, float* relativeResiduals, int32_t* iterations,
                        const std::vector<float>& rightHandSides, float tol, int32_t maxit) {
    return lsqr.Solve(*product, image, flags, relativeResiduals, iterations, rightHandSides, tol, maxit);
}

void CLDIMBR8::RemoveProjectionMeans() {
    for (int32_t q = 0; q < LAS; ++q) {
        float* samples = frameRhs.data() + static_cast<size_t>(q) * LT;
        double sum = 0.0;
        for (int32_t t = 0; t < LT; ++t) sum += samples[t];
        const float mean = static_cast<float>(sum / LT);
        for (int32_t t = 0; t < LT; ++t) samples[t] -= mean;
    }
}

int CLDIMBR8::PrepareFrames(const uint16_t* raw, const ReconParams& p, int band) {
    frameBand = band;
    const bool removeProjectionMeans = band != kFrameBandOfTheSetUp;
    // Rows beyond LAS x LT (M rounded up to a multiple of 4) stay zero: the model's padded rows
    // are zero too, so the least-squares problem is the unpadded one.
    B.assign(static_cast<size_t>(kFrames) * M, 0.0f);
    for (int f = 0; f < kFrames; ++f) {
        if (PrepareFrame(raw, p, f) != 0) return 1;
        if (removeProjectionMeans) RemoveProjectionMeans();
        for (size_t j = 0; j < frameRhs.size(); ++j) B[j * kFrames + f] = frameRhs[j];
    }
    return 0;
}

bool CLDIMBR8::ReadyFor(const ReconParams& p) const {
    if (!product) {
        ReportShort("Error: (DIMBR->clVSPMV == 0) ", __LINE__, kSource);
        return false;
    }
    if (p.channels != NumChannels) {
        ReportShort("Error: (NumChannels != params->NumChannels) ", __LINE__, kSource);
        return false;
    }
    return true;
}

int CLDIMBR8::Reconstruct(float* image, const uint16_t* raw, const ReconParams& p) {
    if (!ReadyFor(p)) return 1;
    if (UseSpectrum(kFrameBandOfTheSetUp) != 0 || PrepareFrames(raw, p) != 0) return 1;
    ZRPerformanceCounter timer;
    timer.Start();
    if (SolveLSQR(image, flag.data(), relres.data(), iter.data(), B, 1e-6f, p.maxit) != 0) return 1;
    timer.Stop();
    PrintLine("-----------------");
    PrintLine(("LSQR Frames     = " + std::to_string(kFrames)).c_str());
    PrintLine(("LSQR Duration   = " + Duration(timer)).c_str());
    PrintLine("-----------------");
    for (int f = 0; f < kFrames; ++f) {
        std::string outcome;
        switch (flag[f]) {
            case 0: outcome = ", CONVERGED"; break;
            case 1: outcome = ", DID NOT CONVERGE"; break;
            case 3: outcome = ", STAGNATED"; break;
            case 4: outcome = ", OVERFLOW/UNDERFLOW"; break;
            default: outcome = ", Flag = " + std::to_string(flag[f]); break;
        }
        PrintFormat("Frame %d: iter = %d, relres = %g%s\n", f, iter[f], static_cast<double>(relres[f]),
                    outcome.c_str());
    }
    return 0;
}

}  // namespace korvex
