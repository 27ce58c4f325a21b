// Exports of the back-projection: DoRecon2D, its second name DoRecon, and DoRecon3D.
#include "CLBackProjection.h"
#include "ExportGuard.h"
#include "OperationSlot.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

namespace {

// Runs the 2D and 3D back-projections through one shared path, in which the exports differ only by
// the name given to the argument check and the slot member they point to. Rejected arguments or a
// null operation object return 1; otherwise the status of Reconstruct is passed on.
template <class Operation>
int BackProject(const char* name, Operation* MyGpu::*member, float* recon, const float* sigMat, const float* sensor,
                int32_t n, float dx, float m_to_px, float initial_distance, int32_t M, int32_t N) {
    return WithContext([&](MyGpu& gpu) {
        // Checked before the slot is consulted, so a rejected call never reaches the operation
        // object.
        if (!CheckBackProjectionArguments(name, recon, sigMat, sensor, n, M, N)) return 1;
        Operation* op = ObjectInSlot(gpu.*member, &gpu);
        return op == nullptr ? 1 : op->Reconstruct(recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
    });
}

}  // namespace

}  // namespace korvex

extern "C" {

KORVEX_API int DoRecon2D(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                         float initial_distance, int32_t M, int32_t N) {
    return BackProject("DoRecon2D", &MyGpu::bp2D, recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
}

KORVEX_API int DoRecon(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                       float initial_distance, int32_t M, int32_t N) {
    // Forwarding means both names share the bp2D slot, and argument checks run under the name
    // DoRecon2D.
    return DoRecon2D(recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
}

KORVEX_API int DoRecon3D(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                         float initial_distance, int32_t M, int32_t N) {
    // A slot apart from bp2D keeps 2D and 3D calls on different operation objects.
    return BackProject("DoRecon3D", &MyGpu::bp3D, recon, sigMat, sensor, n, dx, m_to_px, initial_distance, M, N);
}

}  // extern "C"
