// Export of the model grid computation: needs no device and no context.
#include "ExportGuard.h"
#include "ModelGrid.h"
#include "korvexctcl.h"

using namespace korvex;

// Hands the arguments unchanged to ComputeModelGridForHost and returns its int result, running the
// call inside CallGuarded; the lambda captures by reference, so the caller's output pointers are
// the ones passed on to the computation.
extern "C" KORVEX_API int PPP(int32_t* first, int32_t* last, double* times, int32_t* timeCount, double* width,
                              double* anglesOut, int32_t* angleCount, const double* range, uint32_t nProjections,
                              double q, double fs, uint32_t n, double c, const double* angles, int32_t nAngles) {
    return CallGuarded([&] {
        return ComputeModelGridForHost(first, last, times, timeCount, width, anglesOut, angleCount, range, nProjections,
                                       q, fs, n, c, angles, nAngles);
    });
}
