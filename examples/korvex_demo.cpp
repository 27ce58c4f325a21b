// The main job of the project, through the public C interface only: select the device, build
// the kernel program and report what was selected and how long it took.
#include <chrono>
#include <cstdio>

#include "korvexctcl.h"

int main() {
    const auto start = std::chrono::steady_clock::now();
    const int result = InitCL(nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0) {
        std::printf("InitCL failed\n");
        return 1;
    }
    ZRPerformanceCounter counter;
    std::printf("Device context and kernel program ready in %s\n", counter.Print(seconds));
    CleanUpCL();
    return 0;
}
