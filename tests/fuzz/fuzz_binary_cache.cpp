// libFuzzer target: the binary-cache readers (the lookup of InitCL, the listing behind
// ListOclBinaries and the version lookup behind GetVersionCL) on any file in place of
// korvexctcl.bin.  None may read past its buffers or the file, allocate more than the file
// holds, or hand out a payload the file does not contain.
#include <CL/cl.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BinaryCache.h"
#include "FuzzFiles.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzfiles::WriteInput("korvexctcl.bin", data, size);
    ListCache();
    char version[300];
    size_t needed = 0;
    FindCacheVersion("Portable Computing Language", "cpu", CL_DEVICE_TYPE_CPU, sizeof(version), version, &needed);
    FindCacheVersion("", "", CL_DEVICE_TYPE_GPU, 0, nullptr, &needed);
    // Empty texts in an entry match any names; these match most written entries too.
    std::vector<unsigned char> binary;
    if (LoadProgramBinary("Portable Computing Language", "OpenCL 3.0 PoCL", "cpu-x86-64", binary) &&
        (binary.empty() || binary.size() > size))
        std::abort();
    return 0;
}
