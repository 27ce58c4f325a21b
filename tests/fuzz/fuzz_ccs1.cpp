// libFuzzer target: the CCS1 reader behind MySPARSEFORM2::Load (a compressed-column matrix that
// the reader turns into both half forms), on any file whose first four bytes are "CCS1": the
// target writes the tag, the input is the rest of the file.  A load that succeeds must leave
// forms the device product can use (FormChecks.h) that hold the file's own sizes; one that fails
// must leave both forms empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FormChecks.h"
#include "FuzzFiles.h"
#include "MySPARSEFORM2.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(4 + size);
    std::memcpy(file.data(), "CCS1", 4);
    if (size > 0) std::memcpy(file.data() + 4, data, size);
    const std::string path = fuzzfiles::WriteInput("model.ccs1", file.data(), file.size());
    MySPARSEFORM2 forms;
    const bool loaded = forms.Load(path.c_str());
    if (!loaded) {
        if (!fuzzforms::FormsEmpty(forms)) std::abort();
        return 0;
    }
    if (!fuzzforms::FormsUsable(forms)) std::abort();
    // F has `rows` rows (the columns of A) and `cols` columns (the rows of A): CRS4 holds
    // ⌊cols/2⌋ rows of A over its rows, CCS4 ⌊rows/2⌋ columns of A over its columns.
    uint32_t rows, cols;
    std::memcpy(&rows, data, 4);
    std::memcpy(&cols, data + 4, 4);
    if (forms.CRS4.NumOuter != cols / 2 || forms.CCS4.NumOuter != rows / 2 ||
        forms.CRS4.InnerDimension != (uint64_t(rows) + 3) / 4 * 4 || forms.CCS4.InnerDimension != (uint64_t(cols) + 3) / 4 * 4)
        std::abort();
    return 0;
}
