// Exports of the model-based reconstruction: PrepareMBR, ReconMBR, ReconMBRWithOptions and ReleaseMBR.
#include <cfloat>
#include <cmath>

#include "ArgumentChecks.h"
#include "CLDIMBR8.h"
#include "ClStatus.h"
#include "ExportGuard.h"
#include "ReconWindow.h"
#include "SignalConditioning.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

// Keeps one prepared reconstruction on gpu.mbr, which owns it. PrepareMBR discards the old one and
// raises mbrReady only when the new one is complete; both reconstruction calls demand flag and
// pointer before they pass the caller's arrays to it. ReleaseMBR and a failed PrepareMBR end here,
// where pointer and flag are cleared together, so that a second call deletes a null pointer and
// does nothing.
void DestroyModelReconstruction(MyGpu& gpu) {
    // Its destructor releases its device objects, then its product, then its forms.
    delete gpu.mbr;
    gpu.mbr = nullptr;
    gpu.mbrReady = false;
}

namespace {

bool CheckFrames(const CLDIMBR8& mbr, float* image, const uint16_t* raw, const ReconParams& p,
                 const char* operation = "ReconMBR") {
    if (!CheckPointers(operation, {{image, "the images"}, {raw, "the raw recordings"}}) || !CheckRawCount(p.raw_count))
        return false;
    if (p.n != mbr.N) {
        Refuse("%s: the image side n = %d is not the prepared model's N = %d", operation, p.n, mbr.N);
        return false;
    }
    // Each frame has its own speed of sound, and with it its own window; one frame that fails
    // refuses the whole set of eight.
    for (int f = 0; f < CLDIMBR8::kFrames; ++f)
        if (!CheckReconWindow(operation, p, p.c[f])) return false;
    return CheckCount(operation, "maxit", p.maxit, 0);
}

constexpr const char* kWithOptions = "ReconMBRWithOptions";

bool CheckTolerance(const char* name, float value) {
    // Written as the negation of what is accepted, so that NaN, which fails every comparison, is
    // refused too. 1e-6 passes; 1e-8 lies below FLT_EPSILON (about 1.2e-7) and is refused.
    if (!(value == 0.0f || (value >= FLT_EPSILON && value < 1.0f))) {
        Refuse("%s: %s = %g is neither 0 (the default) nor in [FLT_EPSILON, 1)", kWithOptions, name,
               static_cast<double>(value));
        return false;
    }
    return true;
}

bool CheckOptions(const MBRSolveOptions& o) {
    // Must come first: if the caller's record has another layout, the fields tested below would be
    // read from the wrong places.
    if (o.size != static_cast<int32_t>(sizeof(MBRSolveOptions))) {
        Refuse("%s: the options record's size is %d bytes, not the %zu of this library's MBRSolveOptions", kWithOptions,
               o.size, sizeof(MBRSolveOptions));
        return false;
    }
    if (o.solver < 0 || o.solver > 2) {
        Refuse("%s: solver = %d is none of 0 (LSQR), 1 (damped LSQR), 2 (non-negative)", kWithOptions, o.solver);
        return false;
    }
    if (o.frame_band < CLDIMBR8::kFrameBandOfTheSetUp || o.frame_band > CLDIMBR8::kFrameBandOfTheModel) {
        Refuse("%s: frame_band = %d is none of 0 (the set-up's band), 1 (without its high-pass) and 2 (the model's "
               "band)",
               kWithOptions, o.frame_band);
        return false;
    }
    if (!CheckCount(kWithOptions, "maxit", o.maxit, 0, 100000) || !CheckCount(kWithOptions, "nn_maxit", o.nn_maxit, 0, 100000) ||
        !CheckTolerance("tol", o.tol) || !CheckTolerance("nn_tol", o.nn_tol) ||
        !CheckCount(kWithOptions, "reserved", o.reserved, 0, 0))
        return false;
    // Negative damping passes; only NaN and the infinities are refused, whichever solver is
    // chosen.
    for (int f = 0; f < CLDIMBR8::kFrames; ++f)
        if (!std::isfinite(o.damping[f])) {
            Refuse("%s: damping[%d] is not a finite value", kWithOptions, f);
            return false;
        }
    return true;
}

}  // namespace

}  // namespace korvex

extern "C" {

KORVEX_API int PrepareMBR(BPSetupParams* record, const char* fileName) {
    return WithContext([&](MyGpu& gpu) {
        // Done before the record is even checked, so a refused call also leaves no model behind,
        // and reconstruction then returns 1 until a later PrepareMBR succeeds.
        DestroyModelReconstruction(gpu);
        if (!CheckPointers("PrepareMBR", {{record, "the set-up record"}}) || !CheckStagedChannels(record->channels))
            return 1;
        // A size outside 2 ... 1024 is no error: the global keeps its earlier value.
        if (record->work_group_size >= 2 && record->work_group_size <= 1024) workGroupSize = record->work_group_size;
        gpu.mbr = new CLDIMBR8(&gpu, record->channels);
        // Kernels that could not be created have printed their one report.
        if (!gpu.mbr->KernelsCreated() || gpu.mbr->Prepare(*record, fileName) != 0) {
            DestroyModelReconstruction(gpu);
            return 1;
        }
        // Raised last. Should Prepare leave by an exception, gpu.mbr stays set but the flag stays
        // down: reconstruction still refuses, and the next PrepareMBR or ReleaseMBR deletes the
        // remains.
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
        // With another channel count the frame checks are skipped and Reconstruct decides the
        // result; ReconMBRWithOptions refuses that case itself.
        if (params->channels == gpu.mbr->NumChannels && !CheckFrames(*gpu.mbr, image, raw, *params)) return 1;
        return gpu.mbr->Reconstruct(image, raw, *params);
    });
}

KORVEX_API int ReconMBRWithOptions(float* image, const uint16_t* raw, const ReconParams* params,
                                   MBRSolveOptions* options) {
    return WithContext([&](MyGpu& gpu) {
        if (!gpu.mbrReady || gpu.mbr == nullptr) {
            ReportShort("Error: MBR not Initialized ", __LINE__, "korvexct_setup");
            return 1;
        }
        // The order matters: CheckOptions reads through the pointer that CheckPointers has just
        // tested.
        if (!CheckPointers(kWithOptions, {{params, "the parameter record"}, {options, "the options record"}}) ||
            !CheckOptions(*options))
            return 1;
        if (params->channels != gpu.mbr->NumChannels) {
            Refuse("%s: the record's channels = %d is not the prepared %d", kWithOptions, params->channels,
                   gpu.mbr->NumChannels);
            return 1;
        }
        if (!CheckFrames(*gpu.mbr, image, raw, *params, kWithOptions)) return 1;
        return gpu.mbr->ReconstructWithOptions(image, raw, *params, *options);
    });
}

KORVEX_API int ReleaseMBR(void) {
    return CallGuarded([&] {
        MyGpu* gpu = KorvexGpu;
        // Without a device there is nothing to release and the result is 1; with a device but no
        // prepared model it is 0.
        if (gpu == nullptr) return 1;
        DestroyModelReconstruction(*gpu);
        return 0;
    });
}

}  // extern "C"
