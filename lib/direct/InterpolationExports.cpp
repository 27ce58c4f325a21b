// Exports of the resampling: Interp2D, and resampling followed by back-projection in 2-D and 3-D.
#include "ArgumentChecks.h"
#include "CLBackProjection.h"
#include "CLInterp2D.h"
#include "CLInterp2DRecon.h"
#include "ExportGuard.h"
#include "OperationSlot.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

namespace {

// Shared body of the 2-D and 3-D exports. The member pointer selects the context's slot and
// through it the `Operation` type, so the two entry points differ only in that slot and in the
// name used for reports.
template <class Operation>
int ResampleAndReconstruct(const char* name, Operation* MyGpu::*member, float* recon, const float* sigMat,
                           int32_t in_width, int32_t in_height, int32_t out_width, int32_t out_height, int32_t in_extra,
                           const float* sensor, int32_t n, float dx, float m_to_px, float initial_distance) {
    return WithContext([&](MyGpu& gpu) {
        // The back-projection is checked against out_width and out_height because it works on the
        // resampled matrix, not on sigMat's input size. The checks short-circuit, so a refused
        // call returns 1 before the slot is touched.
        if (!CheckResamplingSizes(name, in_width, in_height, out_width, out_height) ||
            !CheckBackProjectionArguments(name, recon, sigMat, sensor, n, out_width, out_height))
            return 1;
        // The object belongs to the context's slot, not to this call, so it must not be deleted
        // here; null means it could not be made, and the call returns 1.
        Operation* op = ObjectInSlot(gpu.*member, &gpu);
        return op == nullptr ? 1
                             : op->ResampleAndReconstruct(recon, sigMat, in_width, in_height, out_width, out_height,
                                                          in_extra, sensor, n, dx, m_to_px, initial_distance);
    });
}

}  // namespace

}  // namespace korvex

extern "C" {

// Resampling alone has no sensor or geometry to check, so the two pointers are checked here
// directly, ahead of the sizes and before the slot is used.
KORVEX_API int Interp2D(float* out, const float* in, int32_t in_width, int32_t in_height, int32_t out_width,
                        int32_t out_height, int32_t in_extra) {
    return WithContext([&](MyGpu& gpu) {
        if (!CheckPointers("Interp2D", {{out, "the output"}, {in, "the input"}}) ||
            !CheckResamplingSizes("Interp2D", in_width, in_height, out_width, out_height))
            return 1;
        CLInterp2D* op = ObjectInSlot(gpu.interp2D, &gpu);
        return op == nullptr ? 1 : op->Resample(out, in, in_width, in_height, out_width, out_height, in_extra);
    });
}

KORVEX_API int Interp2DRecon2D(float* recon, const float* sigMat, int32_t in_width, int32_t in_height,
                               int32_t out_width, int32_t out_height, int32_t in_extra, const float* sensor, int32_t n,
                               float dx, float m_to_px, float initial_distance) {
    return ResampleAndReconstruct("Interp2DRecon2D", &MyGpu::interpRecon2D, recon, sigMat, in_width, in_height,
                                  out_width, out_height, in_extra, sensor, n, dx, m_to_px, initial_distance);
}

// Uses a slot of its own, so alternating 2-D and 3-D calls do not displace each other's object.
KORVEX_API int Interp2DRecon3D(float* recon, const float* sigMat, int32_t in_width, int32_t in_height,
                               int32_t out_width, int32_t out_height, int32_t in_extra, const float* sensor, int32_t n,
                               float dx, float m_to_px, float initial_distance) {
    return ResampleAndReconstruct("Interp2DRecon3D", &MyGpu::interpRecon3D, recon, sigMat, in_width, in_height,
                                  out_width, out_height, in_extra, sensor, n, dx, m_to_px, initial_distance);
}

}  // extern "C"
