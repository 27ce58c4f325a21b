// Shared test helpers.
#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvexctcl.h"

#ifndef KORVEX_TEST_KERNEL_DIR
#error "KORVEX_TEST_KERNEL_DIR must name the build's kernel directory"
#endif
#ifndef KORVEX_TEST_PYTHON
#error "KORVEX_TEST_PYTHON must name the oracles' Python interpreter"
#endif
#ifndef KORVEX_TEST_SOURCE_DIR
#error "KORVEX_TEST_SOURCE_DIR must name the source tree"
#endif

using namespace korvex;

namespace testsupport {

StdoutCapture::StdoutCapture() {
    // Text already buffered must reach the real output before descriptor 1 changes, or it would
    // end up in the capture.
    std::fflush(stdout);
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex_stdout_XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    // Without a temporary file the object stays inactive: output goes where it went before and
    // Stop returns an empty string.
    if (fd < 0) return;
    path_ = pattern;
    // The duplicate keeps the original output open while descriptor 1 points to the file; Stop
    // needs it to switch back.
    savedFd_ = dup(1);
    dup2(fd, 1);
    close(fd);
    active_ = true;
}

StdoutCapture::~StdoutCapture() { Stop(); }

// Only the first call returns the text. Later calls, including the one from the destructor, find
// active_ false and return an empty string.
std::string StdoutCapture::Stop() {
    if (!active_) return std::string();
    // Flushed while descriptor 1 still leads to the file; otherwise buffered text would appear on
    // the real output and be absent from the result.
    std::fflush(stdout);
    dup2(savedFd_, 1);
    close(savedFd_);
    active_ = false;
    std::string text = ReadTextFile(path_);
    std::remove(path_.c_str());
    return text;
}

void EnsureContext() {
    if (KorvexGpu != nullptr) return;
    std::string log;
    int result = 1;
    {
        // The inner scope ends the capture before the assertion, and the initialisation's output
        // is shown only when it fails.
        StdoutCapture capture;
        result = InitCL(nullptr, nullptr, nullptr);
        log = capture.Stop();
    }
    ASSERT_EQ(result, 0) << "InitCL failed:\n" << log;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex_test_XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
    // A non-empty previous_ means Enter ran. The process leaves the directory before it is
    // removed, so that later tests do not run in a deleted one.
    if (!previous_.empty()) {
        if (chdir(previous_.c_str()) != 0) std::perror("chdir");
    }
    // With an error code, remove_all reports a failed removal through it instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Enter() {
    previous_ = std::filesystem::current_path().string();
    if (chdir(path_.c_str()) != 0) std::perror("chdir");
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied at once, since the pointer from getenv may not survive the setenv below. had_ tells a
    // variable that was unset from one that was set but empty, so each is restored as it was.
    if (had_) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string KernelDir() { return KORVEX_TEST_KERNEL_DIR; }
std::string KernelSourcePath() { return KernelDir() + "/korvexct.cl"; }

std::string PythonCommand() { return std::string("'") + KORVEX_TEST_PYTHON + "'"; }

bool RunOracle(const std::string& script, const std::vector<std::string>& args) {
    // Single quotes keep spaces and shell characters literal, so no argument may itself contain a
    // single quote.
    std::string command = PythonCommand() + " '" + std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/oracles/" + script + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    // The oracle shares this process's standard output; flushing first keeps earlier text ahead of
    // what it prints.
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    // A shell that could not be started or that died from a signal counts as failure, just like a
    // non-zero exit status.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class T>
void WriteRaw(const std::string& path, const std::vector<T>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <class T>
std::vector<T> ReadRaw(const std::string& path) {
    // Opening at the end lets tellg give the file's size. Trailing bytes that do not fill an
    // element are dropped: 10 bytes read as float give 2 values.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamsize bytes = in.tellg();
    in.seekg(0);
    std::vector<T> values(static_cast<size_t>(bytes) / sizeof(T));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
    return values;
}

// The templates are defined in this source file, so other files can link only the element types
// instantiated here; a new type needs its own lines.
template void WriteRaw<float>(const std::string&, const std::vector<float>&);
template void WriteRaw<double>(const std::string&, const std::vector<double>&);
template void WriteRaw<uint16_t>(const std::string&, const std::vector<uint16_t>&);
template void WriteRaw<int32_t>(const std::string&, const std::vector<int32_t>&);
template std::vector<float> ReadRaw<float>(const std::string&);
template std::vector<double> ReadRaw<double>(const std::string&);
template std::vector<uint16_t> ReadRaw<uint16_t>(const std::string&);
template std::vector<int32_t> ReadRaw<int32_t>(const std::string&);

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

double WorstRelativeError(const std::vector<float>& actual, const std::vector<float>& expected, double atol,
                          double rtol) {
    // Arrays of different lengths yield infinity, which exceeds any finite limit a test compares
    // with.
    if (actual.size() != expected.size()) return INFINITY;
    double worst = 0.0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // A positive atol keeps the divisor above zero where the expected value is 0. With atol
        // 0.5, rtol 0.1 and expected 10 the scale is 1.5, so an actual value of 13 gives 2.
        const double scale = atol + rtol * std::fabs(static_cast<double>(expected[i]));
        const double e = std::fabs(static_cast<double>(actual[i]) - expected[i]) / scale;
        if (!(e <= worst)) worst = e;  // a NaN makes it NaN, never hidden
    }
    return worst;
}

std::regex ReportRegex(const std::string& message, const std::string& status, const std::string& source) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, $& stands for the matched character, so "(-5)" becomes "\(-5\)" and is
    // matched literally. Only the line number stays a free pattern.
    auto escape = [](const std::string& text) { return std::regex_replace(text, special, R"(\$&)"); };
    return std::regex(escape(message) + escape("(" + status + " ) in line ") + "[0-9]+" + escape(" in file " + source) +
                      "\n");
}

int CountOf(const std::string& haystack, const std::string& needle) {
    int count = 0;
    // The search resumes behind each match, so "aa" is found once in "aaa". The needle must not be
    // empty, or the position would not advance.
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace testsupport
