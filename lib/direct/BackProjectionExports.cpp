// Exports of the back-projection: DoRecon2D, its second name DoRecon, and DoRecon3D.
#include "CLBackProjection.h"
#include "ExportGuard.h"
#include "korvexctcl.h"

extern "C" {

// Offers 2D and 3D back-projection as C functions. Each runs a lambda through WithContext, which
// hands it the MyGpu object; the reconstruction object is created there on first use and kept for
// later calls. DoRecon forwards to DoRecon2D and so shares its object.
KORVEX_API int DoRecon2D(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                         float initial_distance, int32_t M, int32_t N) {
    return WithContext([&](MyGpu& gpu) {
        if (gpu.bp2D == nullptr) gpu.bp2D = new CLBackProjection2D(&gpu);
        return gpu.bp2D->Reconstruct(recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
    });
}

KORVEX_API int DoRecon(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                       float initial_distance, int32_t M, int32_t N) {
    return DoRecon2D(recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
}

KORVEX_API int DoRecon3D(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                         float initial_distance, int32_t M, int32_t N) {
    return WithContext([&](MyGpu& gpu) {
        // Held apart from bp2D, so switching between 2D and 3D calls does not replace either
        // object.
        if (gpu.bp3D == nullptr) gpu.bp3D = new CLBackProjection3D(&gpu);
        return gpu.bp3D->Reconstruct(recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
    });
}

}  // extern "C"
