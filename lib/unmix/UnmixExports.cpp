// Export of the host-only unmixing: a thin shim, no exception crosses it.
#include "Unmix.h"
#include "korvexctcl.h"

using namespace korvex;

extern "C" {

KORVEX_API void cUnmix_M_pinv(double* out, double* Mt, const double* in, const double* M, int32_t d1, int32_t d2,
                              int32_t d3, int32_t d4, int32_t nW, int32_t innerCount, int32_t middleCount,
                              int32_t outerCount, int32_t nC) {
    try {
        UnmixPinv(out, Mt, in, M, d1, d2, d3, d4, nW, innerCount, middleCount, outerCount, nC);
    } catch (...) {
        // No status to report: a refused or failed call leaves out and Mt as they were.
    }
}

}  // extern "C"
