// Export of the back-projection set-up.
#include "ArgumentChecks.h"
#include "CLBPSetup.h"
#include "ExportGuard.h"
#include "OperationSlot.h"
#include "korvexctcl.h"

using namespace korvex;

// Checks a set-up record, then has the context's set-up object compute sensor positions, a
// spectrum or both, as the non-null output pointers ask.
extern "C" KORVEX_API int BackProjectionSetup(float* positions, float* spectrum_re, float* spectrum_im,
                                              const BPSetupParams* params) {
    return WithContext([&](MyGpu& gpu) {
        const bool spectrum = spectrum_re != nullptr && spectrum_im != nullptr;
        // The || stops at a null `params`, so `*params` is read only when a record exists.
        if (!CheckPointers("BackProjectionSetup", {{params, "the parameter record"}}) ||
            !CheckSetupRecord("BackProjectionSetup", *params, positions != nullptr, spectrum))
            return 1;
        CLBPSetup* op = ObjectInSlot(gpu.bpSetup, &gpu);
        return op == nullptr ? 1 : op->Setup(positions, spectrum_re, spectrum_im, *params);
    });
}
