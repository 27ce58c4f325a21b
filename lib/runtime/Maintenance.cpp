// The maintenance words of InitCL and the two modes they run: encrypting the kernel source into
// its container, and compiling the decrypted container into the binary cache.
#include "Maintenance.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <string>
#include <vector>

#include "BinaryCache.h"
#include "ClStatus.h"
#include "KernelContainer.h"
#include "PassPhrase.h"

namespace korvex {

namespace {

constexpr const char* kSourceFile = "korvexct.cl";
constexpr const char* kContainerFile = "korvexctcl.bin";
// The largest kernel text the library handles, its terminating NUL included.
constexpr size_t kTextBufferBytes = 1000000;

// A failed container operation says whether the pass-phrase setting was the cause; the
// operations themselves print nothing.
void ExplainPassPhrase() {
    const CPassPhrase passPhrase;
    const std::string problem = PassPhraseProblem(passPhrase);
    if (!problem.empty()) PrintLine(problem.c_str());
}

int EncryptSource() {
    std::string writeProblem;
    if (EncryptFile(kSourceFile, kContainerFile, &writeProblem) == 0) return 0;
    if (!writeProblem.empty())
        PrintLine((std::string("Error: the container ") + kContainerFile + " could not be written (" + writeProblem +
                   "); the previous one, if any, is kept")
                      .c_str());
    ExplainPassPhrase();
    return 1;
}

int BuildCacheFromContainer() {
    std::vector<char> text(kTextBufferBytes, 0);
    // One byte stays free for the terminator.
    const int r = DecryptToMemory(kContainerFile, reinterpret_cast<unsigned char*>(text.data()), text.size() - 1);
    PrintLine("");
    PrintLine(("PuP result = " + std::to_string(r)).c_str());
    int result = 1;
    if (r > 0) {
        text[static_cast<size_t>(r)] = '\0';
        result = BuildProgramCache(text.data());
    } else if (r < 0) {
        ExplainPassPhrase();
    }
    OPENSSL_cleanse(text.data(), text.size());
    return result;
}

}  // namespace

MaintenanceMode MaintenanceModeOf(const char* deviceType, const char* deviceName, const char* platformName) {
    if (deviceType != nullptr || deviceName != nullptr || platformName == nullptr) return MaintenanceMode::None;
    if (strcasecmp(platformName, "korvexp") == 0) return MaintenanceMode::EncryptSource;
    if (strcasecmp(platformName, "korvexs") == 0) return MaintenanceMode::BuildCache;
    return MaintenanceMode::None;
}

int RunMaintenanceMode(MaintenanceMode mode) {
    switch (mode) {
        case MaintenanceMode::EncryptSource:
            return EncryptSource();
        case MaintenanceMode::BuildCache:
            return BuildCacheFromContainer();
        case MaintenanceMode::None:
            break;
    }
    return 1;
}

}  // namespace korvex
