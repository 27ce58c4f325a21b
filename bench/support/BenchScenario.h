// The demo's recording with the library prepared for it (set-up, spectra), made once per
// benchmark process: the inputs of the benchmarks that time the raw-to-image pipeline.
#pragma once

#include "BenchContext.h"
#include "BenchSupport.h"
#include "DemoScenario.h"

namespace benchsupport {

inline DemoScenario& PreparedDemoScenario() {
    static DemoScenario scenario = [] {
        DemoScenario s = MakeDemoScenario();
        if (ContextReady()) {
            QuietStdout quiet;
            PrepareLibrary(s);
        }
        return s;
    }();
    return scenario;
}

}  // namespace benchsupport
