/* korvexctcl — optoacoustic tomography reconstruction on an OpenCL device.
 *
 * The exported interface: plain functions with undecorated names and 32-bit integer
 * results (0 success, 1 failure or no device context; the container operations use -1),
 * and the parameter records that cross the boundary.  C and C++ hosts include this file;
 * the performance counter class and the context pointer are C++ only.
 *
 * Every device entry point needs the context made by InitCL and returns 1 without it.
 * All calls run on the caller's thread.  Every entry point holds one library-wide lock for its
 * whole call: calls from several threads are safe and run one after another, each with the
 * result it has alone; CleanUpCL waits for a running call, and InitCL from several threads
 * makes one context.
 */
#ifndef KORVEXCTCL_H
#define KORVEXCTCL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KORVEX_BUILDING)
#    define KORVEX_API __declspec(dllexport)
#  else
#    define KORVEX_API __declspec(dllimport)
#  endif
#else
#  define KORVEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters of BackProjectionSetup (and of the model-based preparation): 128 bytes,
 * little-endian, natural alignment.  The distances are named near_distance/far_distance
 * because some C hosts define `near` and `far` as macros. */
typedef struct BPSetupParams {
    const double* impulse;      /*   0: sensor impulse response, impulse_length values, or NULL */
    const double* radius;       /*   8: radius values, or x, y, z columns when radius_cols == 3 */
    const double* angles;       /*  16: sensor angles in radians */
    double f_low;               /*  24: lower cut-off (unit of fs); 0 disables the high-pass */
    double f_high;              /*  32: upper cut-off; 0 disables the low-pass */
    double fs;                  /*  40: sampling frequency */
    double c;                   /*  48: speed of sound (model-based reconstruction) */
    double q;                   /*  56: time samples per pixel (model-based reconstruction) */
    double near_distance;       /*  64: window near distance (model-based reconstruction) */
    double far_distance;        /*  72: window far distance (model-based reconstruction) */
    double angle_offset;        /*  80: written by the model-based preparation */
    int32_t impulse_length;     /*  88: must be 2030 when impulse is given */
    int32_t radius_rows;        /*  92 */
    int32_t radius_cols;        /*  96: 3 = explicit coordinates */
    int32_t angle_count;        /* 100 */
    int32_t channels;           /* 104: recorded channels */
    int32_t sensors;            /* 108: sensor positions wanted when it differs from channels */
    int32_t n;                  /* 112: image side (model-based reconstruction) */
    int32_t radii_count;        /* 116: (model-based reconstruction) */
    int32_t work_group_size;    /* 120: work-group size request (model-based reconstruction) */
    int32_t reserved;           /* 124: not read */
} BPSetupParams;

/* Output of clDWT2: the caller's four arrays of h' x w' floats (column-major), blocks 0 to 3 of
 * the level (approximation; horizontal, vertical, diagonal detail), and the band size
 * h' x w' that the library writes. */
typedef struct DWT2Bands {
    float* band0;
    float* band1;
    float* band2;
    float* band3;
    int32_t rows;
    int32_t cols;
} DWT2Bands;

/* Parameters of the raw-to-image pipeline: the first 180 bytes are read (sizeof is 184
 * because of the trailing alignment; the model-based reconstruction reads maxit there). */
typedef struct ReconParams {
    double near_distance;       /*   0: smallest sensor-to-pixel distance of interest (m) */
    double far_distance;        /*   8: largest distance; far - near is the image width */
    double power[8];            /*  16: PowerCorrection denominators per frame (0 = none) */
    double c[8];                /*  80: speeds of sound per frame (m/s) */
    double fs;                  /* 144: sampling frequency of the raw signals (Hz) */
    double q;                   /* 152: time samples per pixel of the resampled signals */
    int32_t raw_count;          /* 160: raw samples per channel, at most 2048 */
    int32_t channels;           /* 164: raw channels */
    int32_t in_extra;           /* 168: passed through to "interp2d" */
    int32_t N;                  /* 172: sensors after resampling */
    int32_t n;                  /* 176: image side in pixels */
    int32_t maxit;              /* 180: LSQR iteration limit (model-based reconstruction only) */
} ReconParams;

/* Runtime and context */
KORVEX_API int InitCL(const char* deviceType, const char* deviceName, const char* platformName);
KORVEX_API void CleanUpCL(void);
KORVEX_API int GetVersionCL(const char* deviceType, const char* deviceName, const char* platformName,
                            size_t bufferSize, char* buffer, size_t* needed);
KORVEX_API int ListOclBinaries(void);
#ifdef __cplusplus
KORVEX_API bool FileExists(const char* path);
#else
KORVEX_API _Bool FileExists(const char* path);
#endif
KORVEX_API const char* clErrorMessage(int status);

/* Where the library's messages go.  Every line the library prints (refusals, OpenCL failure
 * reports, progress of the model builder, device and build information) is passed to
 * sink(line, user) instead of being written to standard output or standard error: one call per
 * line, without its line break (a message that has none still ends its line).  Calls come from
 * the thread that reports, worker threads of the library included, one at a time: the sink needs
 * no lock of its own, must return, and must not call the library.  The sink stays until it is
 * replaced; NULL restores standard output (and standard error) as without a sink.  Needs no
 * context; returns 0. */
KORVEX_API int SetReportSink(void (*sink)(const char* line, void* user), void* user);

/* Back-projection */
KORVEX_API int DoRecon2D(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx,
                         float m_to_px, float initial_distance, int32_t M, int32_t N);
KORVEX_API int DoRecon(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx,
                       float m_to_px, float initial_distance, int32_t M, int32_t N);
KORVEX_API int DoRecon3D(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx,
                         float m_to_px, float initial_distance, int32_t M, int32_t N);

/* Back-projection set-up and filter design */
KORVEX_API int BackProjectionSetup(float* positions, float* spectrum_re, float* spectrum_im,
                                   const BPSetupParams* params);
KORVEX_API void FilterResponseData(double* response, double* sections, double* pole_zeros,
                                   int32_t family, int32_t lowpass, int32_t squared, int32_t order,
                                   double fs, double fc, double param1, double param2);

/* Resampling, alone and followed by a back-projection */
KORVEX_API int Interp2D(float* out, const float* in, int32_t in_width, int32_t in_height,
                        int32_t out_width, int32_t out_height, int32_t in_extra);
KORVEX_API int Interp2DRecon2D(float* recon, const float* sigMat, int32_t in_width, int32_t in_height,
                               int32_t out_width, int32_t out_height, int32_t in_extra,
                               const float* sensor, int32_t n, float dx, float m_to_px,
                               float initial_distance);
KORVEX_API int Interp2DRecon3D(float* recon, const float* sigMat, int32_t in_width, int32_t in_height,
                               int32_t out_width, int32_t out_height, int32_t in_extra,
                               const float* sensor, int32_t n, float dx, float m_to_px,
                               float initial_distance);

/* Deconvolution of raw 16-bit recordings */
KORVEX_API int SetSensorSpectraAndChannels(const float* re, const float* im, int32_t length,
                                           int32_t channels);
KORVEX_API int Deconv(const uint16_t* raw, float* out, int32_t raw_count, int32_t channels, float power);
KORVEX_API int DeconvInterp2D(const uint16_t* raw, float* out, int32_t raw_count, int32_t channels,
                              float power, int32_t out_width, int32_t in_extra);

/* Raw recordings to an image in one call */
KORVEX_API int DeconvInterpRecon2D(float* recon, const uint16_t* raw, const float* sensor,
                                   const ReconParams* params);
KORVEX_API int DeconvInterpRecon3D(float* recon, const uint16_t* raw, const float* sensor,
                                   const ReconParams* params);

/* Model time and angle grid (host only, needs no context).  range = {near, far}.  The
 * capacities of times and anglesOut are read from *timeCount and *angleCount, which then
 * receive the counts of the grid; a NULL array holds nothing.  Returns 1, after writing the
 * counts, when an array is too small, and 1 without writing anything for unusable input
 * (a NULL pointer other than times or anglesOut, fs, c or q not positive, n < 2, near >= far,
 * nAngles < 1, or a window without samples).  first and last count raw samples from 0. */
KORVEX_API int PPP(int32_t* first, int32_t* last, double* times, int32_t* timeCount, double* width,
                   double* anglesOut, int32_t* angleCount, const double* range, uint32_t nProjections,
                   double q, double fs, uint32_t n, double c, const double* angles, int32_t nAngles);

/* Model-based reconstruction of eight frames at once.  PrepareMBR reads the set-up record (and
 * writes its angle_offset), builds or loads the model (a CHS4 file named by fileName, saved there
 * when it had to be built; NULL: built, not saved) and prepares the device product; ReconMBR
 * reconstructs eight frames: raw holds 8 x raw_count x channels samples, frame after frame, and
 * images receives 8 x N x N floats; params is the 184-byte record whose power and c hold the
 * eight frames' values and whose maxit is the LSQR iteration limit (0: the default). */
KORVEX_API int PrepareMBR(BPSetupParams* record, const char* fileName);
KORVEX_API int ReconMBR(float* images, const uint16_t* raw, const ReconParams* params);
KORVEX_API int ReleaseMBR(void);

/* Options and per-frame outputs of ReconMBRWithOptions: 328 bytes, all fields 4 bytes wide.
 * size must be sizeof(MBRSolveOptions).  A zeroed record (with its size) asks for LSQR as
 * ReconMBR's; give damping[f] < 0 for the default damping of the model. */
typedef struct MBRSolveOptions {
    int32_t size;                 /*   0: sizeof(MBRSolveOptions) */
    int32_t solver;               /*   4: 0 LSQR as ReconMBR, 1 damped LSQR, 2 non-negative */
    int32_t frame_band;           /*   8: 0 frames deconvolved and band-limited as ReconMBR's,
                                   *      1 deconvolved without the set-up's high-pass, each
                                   *      projection's mean over the window removed,
                                   *      2 the model's band: the sensor's response divided out,
                                   *      a flat low-pass (8th-order Butterworth power response,
                                   *      no delay) at the lower of f_high and 0.8 x the model
                                   *      grid's Nyquist frequency instead of the set-up's
                                   *      filters, each frame taken at the model's times exactly
                                   *      (no rounding to whole raw samples), each projection's
                                   *      mean removed; the pressure the model predicts */
    int32_t maxit;                /*  12: LSQR iteration limit, 0: 20 (0 ... 100000) */
    float tol;                    /*  16: LSQR tolerance, 0: 1e-6, else in [FLT_EPSILON, 1) */
    int32_t nn_maxit;             /*  20: non-negative iterations after the LSQR start, 0: 10 */
    float nn_tol;                 /*  24: the same for the change of x per projected step, 0: 1e-4 */
    int32_t reserved;             /*  28: must be 0 */
    float damping[8];             /*  32: lambda per frame (>= 0), < 0: the default,
                                   *      KORVEX_MBR_DEFAULT_DAMPING x ||A|| */
    /* outputs */
    float damping_used[8];        /*  64: the lambda each frame was solved with */
    float model_norm;             /*  96: the estimate of ||A|| (0 when none was needed) */
    int32_t reserved_out;         /* 100: written 0 */
    int32_t iterations[8];        /* 104: LSQR iterations per frame */
    int32_t flags[8];             /* 136: LSQR: 0 converged, 1 iteration limit, 2 condition limit,
                                   *      3 stagnated (solver 0) */
    float relative_residual[8];   /* 168: ||A x - b|| / ||b|| of the returned image */
    float residual_norm[8];       /* 200: ||A x - b|| (the L-curve's abscissa) */
    float solution_norm[8];       /* 232: ||x|| (its ordinate) */
    int32_t nn_iterations[8];     /* 264: projected-gradient iterations (solver 2) */
    int32_t nn_flags[8];          /* 296: projected gradient: 0 converged, 1 iteration limit */
} MBRSolveOptions;

/* The default damping as a fraction of the model's norm ||A|| (the largest singular value,
 * estimated by power iterations once per prepared model and returned in model_norm).  Chosen on
 * the simulated 256-sensor ring at 200 x 200 pixels: with 20 iterations on frames without the
 * high-pass it gives the lowest phantom error at three times the demonstration's noise and
 * costs nothing at its noise; at 10 iterations no damping is better (early stopping already
 * regularises), and from 0.2 ||A|| on damping only blurs. */
#define KORVEX_MBR_DEFAULT_DAMPING 0.05f

/* ReconMBR with a choice of solver (see MBRSolveOptions) on the prepared model: images receives
 * 8 x n x n floats.  The damped and non-negative solvers print one summary line per frame;
 * LSQR as ReconMBR prints its iterations as ReconMBR does.  0 or 1. */
KORVEX_API int ReconMBRWithOptions(float* images, const uint16_t* raw, const ReconParams* params,
                                   MBRSolveOptions* options);

/* Two-dimensional wavelet decompositions of column-major Height x Width images.  A level gives
 * bands of h' x w', h' = (Height + WaveletSize - 1) / 2 (likewise w'), with the filters Lo_D and
 * Hi_D of WaveletSize (1 ... 32) coefficients and symmetric extension at the borders.  C holds
 * L coefficients, L = 3 (H1 W1 + ... + H(N-1) W(N-1)) + 4 H(N) W(N); S is (N + 2) x 2. */
KORVEX_API int clDWT2(DWT2Bands* out, const float* X, int32_t Height, int32_t Width, const float* Lo_D,
                      const float* Hi_D, int32_t WaveletSize);
KORVEX_API int clWAVEDEC2(float* C, int32_t* S, const float* X, int32_t Height, int32_t Width, int32_t N,
                          const float* Lo_D, const float* Hi_D, int32_t WaveletSize);
KORVEX_API int clWAVEDEC2m(double* C, double* S, const double* X, int32_t Height, int32_t Width, int32_t N,
                           const double* Lo_D, const double* Hi_D, int32_t WaveletSize);

/* Time-to-wavelet transform: count slices of Height x Width, one after another, each to a record
 * of L doubles (L as above with N = depth, depth below 1 counting as 1): the first L values of
 * the slice's wavelet packet tree of that depth. */
KORVEX_API int clT2WL2(double* out, const float* src, int32_t count, int32_t Height, int32_t Width, int32_t depth,
                       const double* Lo_D, const double* Hi_D, int32_t WaveletSize);
KORVEX_API int clT2WL(double* out, const double* src, int32_t count, int32_t Height, int32_t Width, int32_t depth,
                      const double* Lo_D, const double* Hi_D, int32_t WaveletSize);

/* Wavelet-model reconstruction.  clSetFiltersS / clSetFiltersD set the decomposition filters
 * (WaveletSize 1 ... 32 coefficients each); clWLLoadModel reads an MRP1 model file and prepares
 * it on the device; clReconWL reconstructs count slices of Height x Width (one after another,
 * column-major) into count images of n x n (image k at element k n n): each slice's full wavelet
 * packet tree of depth levels (below 1 counting as 1) mapped through the model, eight slices at a
 * time.  clReconWL refuses a model that is not loaded, of another n, or whose places lie outside
 * the tree. */
KORVEX_API int clSetFiltersS(const float* Lo_D, const float* Hi_D, int32_t WaveletSize);
KORVEX_API int clSetFiltersD(const double* Lo_D, const double* Hi_D, int32_t WaveletSize);
KORVEX_API int clWLLoadModel(const char* path);
KORVEX_API int clReconWL(float* out, const float* in, int32_t count, int32_t Height, int32_t Width, int32_t depth,
                         int32_t n);

/* Pseudo-inverse spectral unmixing (host only) */
KORVEX_API void cUnmix_M_pinv(double* out, double* Mt, const double* in, const double* M, int32_t d1,
                              int32_t d2, int32_t d3, int32_t d4, int32_t nW, int32_t innerCount,
                              int32_t middleCount, int32_t outerCount, int32_t nC);

#ifdef __cplusplus
} /* extern "C" */

namespace korvex {
struct MyGpu;
/* The one device context; null while none exists.  C linkage, so that its symbol is the plain
 * name KorvexGpu (a foreign-function host finds it there) while C++ names it korvex::KorvexGpu. */
extern "C" KORVEX_API MyGpu* KorvexGpu;
}  // namespace korvex

/* Wall-clock timer with metric-prefixed formatting.  Text results live in the object and
 * stay valid until its next text call. */
class KORVEX_API ZRPerformanceCounter {
public:
    ZRPerformanceCounter();
    ZRPerformanceCounter& operator=(const ZRPerformanceCounter& other);
    void Start();
    double Stop(double* accumulator = nullptr);
    double Duration();
    const char* Print(double seconds);
    const char* Print();
    const char* TimeStamp(bool withDate);

private:
    char text[64];
    int64_t frequency;
    int64_t startTicks;
    int64_t stopTicks;
    double duration;
};
#endif

#endif /* KORVEXCTCL_H */
