// libFuzzer target: the window computation of the raw-to-image pipeline on any parameter record.
// A record that passes CheckReconWindow must give a window inside the recording with samples in
// it, and neither the check nor the computation may overflow a conversion (UndefinedBehavior-
// Sanitizer with float-cast-overflow makes any such conversion fatal).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ReconWindow.h"
#include "SignalConditioning.h"
#include "korvexctcl.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReconParams p = {};
    std::memcpy(&p, data, size < sizeof(p) ? size : sizeof(p));
    if (!CheckReconWindow("fuzz", p, p.c[0])) return 0;
    const ReconWindow w = ComputeReconWindow(p, p.c[0], p.power[0]);
    if (w.first < kFirstWindowSample || w.last > kColumnSamples || w.first > w.last || w.count < 1) std::abort();
    return 0;
}
