// libFuzzer target: the CHS4 model-file reader (MySPARSEFORM2::Load of a file by its path), on
// any file.  A load that succeeds must leave forms the device product can use as they stand
// (FormChecks.h); one that fails must leave both forms empty.  No count in the file may make
// the reader read past its arrays or allocate more than the file holds (AddressSanitizer, the
// run's memory limit).
#include <cstdint>
#include <cstdlib>

#include "FormChecks.h"
#include "FuzzFiles.h"
#include "MySPARSEFORM2.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("model.chs4", data, size);
    MySPARSEFORM2 forms;
    const bool loaded = forms.Load(path.c_str());
    if (loaded ? !fuzzforms::FormsUsable(forms) : !fuzzforms::FormsEmpty(forms)) std::abort();
    // A file of the other format goes through the CCS1 reader; any other tag fails.
    if (loaded && size >= 4 && data[0] == 'C' && data[1] == 'C' && data[2] == 'S' && data[3] == '1') return 0;
    if (loaded && (size < 4 || data[0] != 'C' || data[1] != 'H' || data[2] != 'S' || data[3] != '4')) std::abort();
    return 0;
}
