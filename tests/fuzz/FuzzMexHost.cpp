// The stand-in host of the model-file plug-in's fuzz target.
#include "FuzzMexHost.h"

#include <cstdlib>

namespace {

std::vector<mxArray*>& Arrays() {
    // Never deleted, so the list outlasts static destruction.
    static std::vector<mxArray*>* arrays = new std::vector<mxArray*>;
    return *arrays;
}

mxArray* Keep(mxArray* a) {
    Arrays().push_back(a);
    return a;
}

}  // namespace

namespace fuzzhost {

const std::vector<mxArray*>& Created() { return Arrays(); }

void FreeAll() {
    // Cells hold plain pointers, so deleting a cell array leaves its contents alone and each array
    // is freed once, through this list. Clearing it afterwards keeps Created() from returning
    // dangling pointers.
    for (mxArray* a : Arrays()) delete a;
    Arrays().clear();
}

}  // namespace fuzzhost

extern "C" {

// The host provides cols + 1 column starts (zero) and room for nzmax (at least one) entries.
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity) {
    auto* a = new mxArray(mxArray::kSparse, m, n);
    const mwSize room = nzmax > 0 ? nzmax : 1;
    a->pr.assign(room, 0.0);
    a->ir.assign(room, 0);
    a->jc.assign(n + 1, 0);
    return Keep(a);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity) {
    // Only two-dimensional double arrays are modelled; the check comes before dims[1] is read.
    if (ndim != 2 || classid != mxDOUBLE_CLASS) std::abort();
    auto* a = new mxArray(mxArray::kDouble, dims[0], dims[1]);
    a->pr.assign(dims[0] * dims[1], 0.0);
    return Keep(a);
}

mxArray* mxCreateCellMatrix(mwSize m, mwSize n) {
    auto* a = new mxArray(mxArray::kCell, m, n);
    a->cells.assign(m * n, nullptr);
    return Keep(a);
}

mxArray* mxCreateDoubleScalar(double value) {
    auto* a = new mxArray(mxArray::kDouble, 1, 1);
    a->pr.assign(1, value);
    return Keep(a);
}

void mxSetCell(mxArray* cell, mwIndex index, mxArray* value) {
    // An index equal to the cell count is refused, as is a value already placed in a cell.
    // Overwriting a filled cell is allowed: the earlier value stays marked as owned and is still
    // freed by FreeAll.
    if (cell == nullptr || cell->kind != mxArray::kCell || index >= cell->cells.size() || value == nullptr ||
        value->owned)
        std::abort();
    cell->cells[index] = value;
    value->owned = true;
}

// The array must not be null. The pointers stay valid until FreeAll, because no vector is resized
// after its array is created.
double* mxGetPr(const mxArray* a) { return const_cast<double*>(a->pr.data()); }
mwIndex* mxGetIr(const mxArray* a) { return const_cast<mwIndex*>(a->ir.data()); }
mwIndex* mxGetJc(const mxArray* a) { return const_cast<mwIndex*>(a->jc.data()); }

}  // extern "C"
