// The device context of the benchmarks and their random inputs.
#pragma once

#include <cstddef>
#include <vector>

namespace benchsupport {

// The library's context, initialised once per process with the kernel program of the build
// (KORVEXFILES1, unless the caller set it) and its output silenced; false when InitCL fails.
bool ContextReady();

// `count` draws of the standard normal distribution, from a Mersenne twister seeded with `seed`.
std::vector<float> Random(size_t count, unsigned seed);

}  // namespace benchsupport
