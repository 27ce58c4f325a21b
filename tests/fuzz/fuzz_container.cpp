// libFuzzer target: the container reader of the maintenance mode "korvexs" on any file in place
// of korvexctcl.bin, into a destination smaller than the largest text, so that the refusal of
// a text too large is reached as well as the size checks and the authentication.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "KernelContainer.h"

using namespace korvex;

namespace {
constexpr size_t kDestination = 4096;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The pass phrase of the seeds (tests/fuzz/MakeFuzzSeeds.cpp).
    setenv("KORVEX_PASSPHRASE", std::string(130, 'k').c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("korvexctcl.bin", data, size);
    std::vector<unsigned char> destination(kDestination, 0);
    const int plain = DecryptToMemory(path.c_str(), destination.data(), destination.size());
    if (plain < -1 || plain > static_cast<int>(kDestination) || (plain >= 0 && static_cast<size_t>(plain) + 48 > size))
        std::abort();
    return 0;
}
