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

namespace korvex {

void DestroyOperations(MyGpu& gpu) {
    // TearDownContext calls this after clFinish, so no queued command still uses a buffer, and
    // before it releases the program (whose kernels these objects hold) and the context (whose
    // buffers they hold).  The objects share no device object with one another (the eight-lane
    // level releases its wavelet model, whose buffers view the model's arrays, inside its own
    // destructor), so any order among them frees the same; a fixed one makes every teardown
    // issue the same releases in the same sequence, so that a failed release is reported at the
    // same place on every run.  The model-based reconstruction is destroyed last, through
    // DestroyModelReconstruction (also the teardown of PrepareMBR and ReleaseMBR) rather than
    // DestroyOperation, because its end also clears mbrReady.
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

}  // namespace korvex
