// The stand-in host of the model-file plug-in's fuzz target: the arrays the reader creates, as
// exactly sized heap arrays (an access one element too far is an overflow AddressSanitizer
// reports), kept until the next input, as the host frees what a failed call created.
#pragma once

#include <cstddef>
#include <vector>

#include "mex.h"

struct mxArray_tag {
    enum Kind { kSparse, kDouble, kCell };
    mxArray_tag(Kind k, std::size_t r, std::size_t c) : kind(k), rows(r), cols(c) {}

    Kind kind;
    std::size_t rows, cols;
    std::vector<double> pr;
    std::vector<mwIndex> ir, jc;
    std::vector<mxArray*> cells;
    bool owned = false;  // placed in a cell
};

namespace fuzzhost {

// Every array created since the last call, and frees them.
const std::vector<mxArray*>& Created();
void FreeAll();

}  // namespace fuzzhost
