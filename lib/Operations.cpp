// Teardown order of the operation objects.
#include "Operations.h"

#include "CLBPSetup.h"
#include "CLBackProjection.h"
#include "CLDIMBR8.h"
#include "CLDIR.h"
#include "CLDWT2D.h"
#include "CLDWT2D8.h"
#include "CLDeconv.h"
#include "CLDeconvInterp2D.h"
#include "CLInterp2D.h"
#include "CLInterp2DRecon.h"
#include "MyGpu.h"

void DestroyOperations(MyGpu& gpu) {
    // Order: bp2D, bp3D, deconv, interp2D, deconvInterp2D, interpRecon2D, interpRecon3D, dir2D,
    // dir3D, bpSetup, dwt2D, dwt2D8 (with its wavelet model), then the model-based reconstruction.
    DestroyOperation(gpu.bp2D);
    DestroyOperation(gpu.bp3D);
    DestroyOperation(gpu.deconv);
    DestroyOperation(gpu.interp2D);
    DestroyOperation(gpu.deconvInterp2D);
    DestroyOperation(gpu.interpRecon2D);
    DestroyOperation(gpu.interpRecon3D);
    DestroyOperation(gpu.dir2D);
    DestroyOperation(gpu.dir3D);
    DestroyOperation(gpu.bpSetup);
    DestroyOperation(gpu.dwt2D);
    DestroyOperation(gpu.dwt2D8);
    DestroyModelReconstruction(gpu);
}
