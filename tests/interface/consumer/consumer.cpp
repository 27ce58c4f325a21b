// Finds the installed library, builds the installed kernel program and reconstructs one image.
// With the argument "unset" nothing points at the kernel program: the library finds it beside
// itself.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvexctcl.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "unset")
        unsetenv("KORVEXFILES1");
    else
        setenv("KORVEXFILES1", KERNEL_DIR, 1);
    if (InitCL(nullptr, nullptr, nullptr) != 0) return 1;
    std::vector<float> recon(16 * 16), signals(64 * 4, 1.0f), sensor = {0.05f, -0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f, -0.05f};
    const int result = DoRecon2D(recon.data(), signals.data(), sensor.data(), 16, 0.001f, 10.0f, 0.0f, 64, 4);
    CleanUpCL();
    if (result != 0 || recon[0] != 4.0f) return 2;
    std::printf("consumer OK\n");
    return 0;
}
