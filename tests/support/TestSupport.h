// Helpers shared by the test binaries: standard-output capture, the shared device context,
// scratch directories, the Python oracles, and a tolerance comparison that states its reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

// Whether this build runs under AddressSanitizer, whose shadow memory reserves terabytes of
// address space: limits on the address space (RLIMIT_AS) cannot bound such a process.
#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_ADDRESS_SANITIZER 1
#endif
#endif

namespace testsupport {

#if defined(KORVEX_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Captures everything written to file descriptor 1 (printf and std::cout alike) until Stop.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Stop();

private:
    int savedFd_ = -1;
    std::string path_;
    bool active_ = false;
};

// Runs f with standard output captured and returns what it printed.
template <class F>
std::string Captured(F&& f) {
    StdoutCapture capture;
    f();
    return capture.Stop();
}

// The one context of the test binary, created on first use with default selectors (the search
// that ends on the CPU device here).  Tests that need a fresh context call CleanUpCL and then
// this again.
void EnsureContext();

// A new empty directory under the system's temporary directory, removed by the destructor;
// Enter() makes it the current directory until destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Enter();

private:
    std::string path_;
    std::string previous_;
};

// Sets (or with null unsets) an environment variable until destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The kernel program directory of the build and the joined kernel program in it.
std::string KernelDir();
std::string KernelSourcePath();

// The oracles' Python interpreter (the one the build found with NumPy, SciPy and PyWavelets),
// quoted for a shell command.
std::string PythonCommand();

// Runs tests/oracles/<script> with that interpreter and the arguments; true on exit status 0.
bool RunOracle(const std::string& script, const std::vector<std::string>& args);

// Raw little-endian arrays for exchanging data with the oracles.
template <class T>
void WriteRaw(const std::string& path, const std::vector<T>& values);
template <class T>
std::vector<T> ReadRaw(const std::string& path);

std::string ReadTextFile(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text);

// Maximum of |a - b| / (atol + rtol * |b|) over the arrays: at most 1 means within tolerance.
double WorstRelativeError(const std::vector<float>& actual, const std::vector<float>& expected, double atol,
                          double rtol);

// Pattern of one report: the message, "(", the status text and code, ") ) in line <digits> in
// file <source>" and the end of line; status as "OUT_OF_HOST_MEMORY (-6)".
std::regex ReportRegex(const std::string& message, const std::string& status, const std::string& source);

// Number of non-overlapping occurrences of needle in haystack.
int CountOf(const std::string& haystack, const std::string& needle);

}  // namespace testsupport
