// The benchmarks' device context and random inputs.
#include "BenchContext.h"

#include <cstdlib>
#include <random>

#include "BenchSupport.h"
#include "korvexctcl.h"

namespace benchsupport {

// The static initialiser runs InitCL on the first call only; later calls return the stored result,
// so a failed set-up is not retried.
bool ContextReady() {
    static const bool ready = [] {
        setenv("KORVEXFILES1", KORVEX_BENCH_KERNEL_DIR, 0);
        QuietStdout quiet;
        return InitCL(nullptr, nullptr, nullptr) == 0;
    }();
    return ready;
}

// The generator is local, so calls do not affect each other's values.
std::vector<float> Random(size_t count, unsigned seed) {
    std::vector<float> v(count);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (float& x : v) x = n(rng);
    return v;
}

}  // namespace benchsupport
