// Exports of the model-based reconstruction: PrepareMBR, ReconMBR and ReleaseMBR.
#include "ArgumentChecks.h"
#include "CLDIMBR8.h"
#include "ClStatus.h"
#include "ExportGuard.h"
#include "ReconWindow.h"
#include "SignalConditioning.h"
#include "korvexctcl.h"

void DestroyModelReconstruction(MyGpu& gpu) {
    // Its destructor releases its device objects, then its product, then its forms.
    delete gpu.mbr;
    gpu.mbr = nullptr;
    gpu.mbrReady = false;
}

namespace {

bool CheckFrames(const CLDIMBR8& mbr, float* image, const uint16_t* raw, const ReconParams& p) {
    if (!CheckPointers("ReconMBR", {{image, "the images"}, {raw, "the raw recordings"}}) || !CheckRawCount(p.raw_count))
        return false;
    if (p.n != mbr.N) {
        Refuse("ReconMBR: the image side n = %d is not the prepared model's N = %d", p.n, mbr.N);
        return false;
    }
    for (int f = 0; f < CLDIMBR8::kFrames; ++f)
        if (!CheckReconWindow("ReconMBR", p, p.c[f])) return false;
    return CheckCount("ReconMBR", "maxit", p.maxit, 0);
}

}  // namespace

extern "C" {

KORVEX_API int PrepareMBR(BPSetupParams* record, const char* fileName) {
    return WithContext([&](MyGpu& gpu) {
        DestroyModelReconstruction(gpu);
        if (!CheckPointers("PrepareMBR", {{record, "the set-up record"}}) || !CheckStagedChannels(record->channels))
            return 1;
        if (record->work_group_size >= 2 && record->work_group_size <= 1024) workGroupSize = record->work_group_size;
        gpu.mbr = new CLDIMBR8(&gpu, record->channels);
        // Kernels that could not be created have printed their one report.
        if (!gpu.mbr->KernelsCreated() || gpu.mbr->Prepare(*record, fileName) != 0) {
            DestroyModelReconstruction(gpu);
            return 1;
        }
        gpu.mbrReady = true;
        return 0;
    });
}

KORVEX_API int ReconMBR(float* image, const uint16_t* raw, const ReconParams* params) {
    return WithContext([&](MyGpu& gpu) {
        if (!gpu.mbrReady || gpu.mbr == nullptr) {
            ReportShort("Error: MBR not Initialized ", __LINE__, "korvexct_setup");
            return 1;
        }
        if (!CheckPointers("ReconMBR", {{params, "the parameter record"}})) return 1;
        if (params->channels == gpu.mbr->NumChannels && !CheckFrames(*gpu.mbr, image, raw, *params)) return 1;
        return gpu.mbr->Reconstruct(image, raw, *params);
    });
}

KORVEX_API int ReleaseMBR(void) {
    return CallGuarded([&] {
        MyGpu* gpu = KorvexGpu;
        if (gpu == nullptr) return 1;
        DestroyModelReconstruction(*gpu);
        return 0;
    });
}

}  // extern "C"
