// libFuzzer target: the two readers of the wavelet model file (MRP1), on any file: the library's
// CWLModelData::ReadModel, with the limit of n * n * partCount that a reader holding the model on
// a device passes, and the model-file plug-in's reader (CHostModelReader) against a stand-in
// host (FuzzMexHost.cpp).  No count in the file may make either read past its arrays or allocate
// more than the file holds (AddressSanitizer, the run's memory limit).  A model the library reads
// must have consistent parts and row forms; matrices the plug-in hands to the host must be valid
// sparse matrices of the file's sizes; a file the plug-in refuses the library refuses too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CHostModelReader.h"
#include "CWLModelData.h"
#include "FuzzFiles.h"
#include "FuzzMexHost.h"

using namespace korvex;

namespace {

// n * n * partCount: a 1024 x 1024 image in 16 parts.
constexpr int64_t kPixelsTimesParts = int64_t(1) << 24;

bool ModelConsistent(const CWLModelData& m) {
    if (!m.loaded || m.pixelCount != m.n * m.n) return false;
    for (int32_t i = 0; i < m.partCount; ++i) {
        const WLSparseByColumns& mi = *m.Mi.At(i);
        const WLSparseByColumns& ri = *m.Ri.At(i);
        const WLSparseByRows& miRows = *m.MiRows.At(i);
        const WLSparseByRows& riRows = *m.RiRows.At(i);
        if (ri.cols() != mi.rows() || ri.rows() != int64_t(m.n) * m.n || m.places.At(i)->size() < mi.cols() ||
            ri.cols() > m.intermediateLength || miRows.nonZeros() != mi.nonZeros() ||
            riRows.nonZeros() != ri.nonZeros() || m.MiIdx.At(i)->size() != mi.nonZeros() ||
            m.MiPtr.At(i)->cols() != mi.rows() || m.RiPtr.At(i)->cols() != ri.rows())
            return false;
        // The row pairs the device reads run within the stored values, in order.
        for (const auto* pairs : {m.MiPtr.At(i), m.RiPtr.At(i)}) {
            const int64_t nnz = pairs == m.MiPtr.At(i) ? mi.nonZeros() : ri.nonZeros();
            for (Eigen::Index r = 0; r < pairs->cols(); ++r)
                if ((*pairs)(0, r) < 0 || (*pairs)(0, r) > (*pairs)(1, r) || (*pairs)(1, r) > nnz) return false;
        }
    }
    return true;
}

bool SparseValid(const mxArray* a) {
    if (a == nullptr || a->kind != mxArray::kSparse || a->jc.size() != a->cols + 1 || a->jc[0] != 0) return false;
    for (size_t j = 0; j < a->cols; ++j) {
        if (a->jc[j + 1] < a->jc[j] || a->jc[j + 1] > a->ir.size()) return false;
        for (mwIndex k = a->jc[j]; k < a->jc[j + 1]; ++k)
            if (a->ir[k] >= a->rows || (k > a->jc[j] && a->ir[k] <= a->ir[k - 1])) return false;
    }
    return true;
}

bool OutputsValid(mxArray* const outputs[4]) {
    const mxArray* n = outputs[3];
    if (n == nullptr || n->kind != mxArray::kDouble || n->pr.size() != 1) return false;
    for (int k = 0; k < 3; ++k) {
        const mxArray* cell = outputs[k];
        if (cell == nullptr || cell->kind != mxArray::kCell || cell->cols != 1 || cell->cells.size() != cell->rows ||
            cell->rows != outputs[0]->rows)
            return false;
        for (const mxArray* value : cell->cells) {
            if (k < 2 ? !SparseValid(value) : (value == nullptr || value->kind != mxArray::kDouble)) return false;
        }
    }
    // Ri multiplies what Mi produces; the places cover Mi's columns.
    for (size_t i = 0; i < outputs[0]->rows; ++i) {
        const mxArray* mi = outputs[0]->cells[i];
        const mxArray* ri = outputs[1]->cells[i];
        const mxArray* places = outputs[2]->cells[i];
        if (ri->cols != mi->rows || places->pr.size() < mi->cols) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("model.mrp1", data, size);

    CWLModelData model;
    const int32_t library = model.ReadModel(path, kPixelsTimesParts);
    if (library == 0 ? !ModelConsistent(model) : (model.loaded || model.partCount != 0 || model.Mi.length != 0))
        std::abort();

    mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
    CHostModelReader reader;
    const std::string failure = reader.Read(path, outputs);
    if (failure.empty() && !OutputsValid(outputs)) std::abort();
    // The library checks more (Ri's rows against n * n, the limit): what the plug-in refuses, it
    // refuses too.
    if (!failure.empty() && library == 0) std::abort();
    fuzzhost::FreeAll();
    return 0;
}
