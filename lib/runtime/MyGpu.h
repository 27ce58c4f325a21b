// The one process-wide device context: the chosen device, its OpenCL context, queue and
// program, the sensor response shared by the deconvolving operations, and one slot per
// operation object, each created on first use by its entry point.  The runtime only holds the
// slots: the operations are created by their exports and destroyed through destroyOperations,
// which the layer above supplies at InitCL.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "DeviceInfo.h"
#include "KernelConstants.h"
#include "korvexctcl.h"

namespace korvex {

class CLBPSetup;
class CLBackProjection2D;
class CLBackProjection3D;
class CLDeconv;
class CLInterp2D;
class CLDeconvInterp2D;
class CLInterp2DRecon2D;
class CLInterp2DRecon3D;
class CLDIR2D;
class CLDIR3D;
class CLDIMBR8;
class CLDWT2D;
class CLDWT2D8;

constexpr int kSensorHBins = KX_SPECTRUM_BINS;

struct MyGpu {
    CLBPSetup* bpSetup = nullptr;
    CLBackProjection2D* bp2D = nullptr;
    CLBackProjection3D* bp3D = nullptr;
    CLDeconv* deconv = nullptr;
    CLInterp2D* interp2D = nullptr;
    CLDeconvInterp2D* deconvInterp2D = nullptr;
    CLInterp2DRecon2D* interpRecon2D = nullptr;
    CLInterp2DRecon3D* interpRecon3D = nullptr;
    CLDIR2D* dir2D = nullptr;
    CLDIR3D* dir3D = nullptr;
    CLDIMBR8* mbr = nullptr;
    CLDWT2D* dwt2D = nullptr;
    CLDWT2D8* dwt2D8 = nullptr;
    bool mbrReady = false;  // a PrepareMBR succeeded and no ReleaseMBR followed
    DeviceInfo deviceInfo;
    // 4096 real parts (initially 1), then 4096 imaginary parts (initially 0).
    float sensorH[2 * kSensorHBins];
    cl_context context = nullptr;
    cl_command_queue commandQueue = nullptr;
    cl_program program = nullptr;

    // The format of every image of this context (one float per pixel), chosen at its first image.
    cl_image_format imageFormat = {0, 0};
    // KORVEX_SYNC set: every enqueue waits for completion, so an asynchronous device failure
    // is reported at the call that caused it.
    bool synchronous = false;
    // Destroys the operation objects in their fixed order at teardown.
    void (*destroyOperations)(MyGpu&) = nullptr;

    MyGpu();
};

// KorvexGpu, the context or null while none exists, is declared in korvexctcl.h (exported).

// Process-wide work-group size of the sparse matrix-vector product; InitCL sets it to 16.
extern int32_t workGroupSize;

// Waits for the queue, destroys the operation objects (destroyOperations) and releases program,
// queue and context.  Used by CleanUpCL and by a failed InitCL.
void TearDownContext(MyGpu& gpu);

}  // namespace korvex
