// Scratch files of the fuzz targets.
#include "FuzzFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzfiles {

const std::string& Directory() {
    // The initialiser runs once, on the first call; the string is never deleted, so the returned
    // reference holds until the process ends.
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/korvex_fuzz_XXXXXX";
        // mkdtemp replaces the six X in place, so chdir, setenv and the returned text all use the
        // finished name.
        if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
            std::perror("korvex fuzz scratch directory");
            std::abort();
        }
        setenv("KORVEXFILES1", pattern.c_str(), 1);
        return new std::string(pattern);
    }();
    return *dir;
}

std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
    const std::string path = Directory() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // "wb" drops a longer previous input; fclose is checked too, since buffered bytes may fail
    // only there.
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror("korvex fuzz input");
        std::abort();
    }
    return path;
}

}  // namespace fuzzfiles
