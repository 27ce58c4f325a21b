// The wavelet reconstruction model in memory: per part the sparse matrices Mi (coefficients to an
// intermediate vector) and Ri (intermediate vector to image) and the places table, read from an
// MRP1 file, and the row-compressed forms derived from them for the device.
//
// The device buffers of the model use the arrays of MiRows, MiPtr, RiRows, RiPtr and MiIdx as
// their storage.  Nothing changes those matrices between the derivation at the end of ReadModel
// and the next ReadModel or Clear, so their compressed arrays (valuePtr, innerIndexPtr, data)
// keep their addresses and contents while a model is loaded.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <string>

#include "CVectorOfMatrices.h"
#include "MRP1Records.h"

namespace korvex {

using WLSparseByColumns = Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t>;
using WLSparseByRows = Eigen::SparseMatrix<float, Eigen::RowMajor, int32_t>;
using WLIndexTable = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic>;

class CWLModelData {
public:
    CWLModelData() = default;
    CWLModelData(const CWLModelData&) = delete;
    CWLModelData& operator=(const CWLModelData&) = delete;

    // Replaces the model by the one in the file at `path`; 0 on success, 1 on failure with one
    // line on standard output.  A failed read leaves the model empty.
    //
    // Everything stored by columns is paid for by the file's bytes, but the row form of each Ri
    // holds 12 bytes per pixel, and a file of a few bytes per part can declare a large n.  A
    // reader that knows what it can hold (the reconstruction needs n * n * partCount eight-lane
    // floats on the device anyway) passes that as `maxPixelsTimesParts`, checked right after the
    // header, before anything is allocated; negative means no limit.
    int32_t ReadModel(const std::string& path, int64_t maxPixelsTimesParts = -1);

    // Releases every matrix; sizes 0, not loaded.
    void Clear();

    // One sparse record into `matrix`, checked before it is allocated and after it is read; on
    // failure the matrix is left empty.  `label` names the record in the verdict's reason.
    static mrp1::Verdict ReadSparseRecord(CBoundedFile& file, const std::string& label, WLSparseByColumns& matrix);
    // One index record into `matrix` (rows x cols, entries column-major).
    static mrp1::Verdict ReadIndexRecord(CBoundedFile& file, const std::string& label, WLIndexTable& matrix);

    // Whether the loaded model can be applied to decomposition trees of `treeCoefficients`
    // coefficients per slice, giving images of imageSide x imageSide: every place the products
    // read lies in [0, treeCoefficients) and every Ri has imageSide * imageSide rows.  On false,
    // `reason` holds one line saying what does not fit.
    bool FitsTree(int64_t treeCoefficients, int32_t imageSide, std::string& reason) const;

    CVectorOfMatrices<WLSparseByColumns> Mi;
    CVectorOfMatrices<WLSparseByColumns> Ri;
    CVectorOfMatrices<WLIndexTable> places;
    CVectorOfMatrices<WLSparseByRows> MiRows;
    // 2 x r(i): column r holds (first stored value of row r, one past its last).
    CVectorOfMatrices<WLIndexTable> MiPtr;
    CVectorOfMatrices<WLSparseByRows> RiRows;
    // 2 x (n * n): the row pairs of RiRows(i).
    CVectorOfMatrices<WLIndexTable> RiPtr;
    // nnz(Mi(i)) x 1: for each stored value of MiRows(i), in row order, the place of its column.
    CVectorOfMatrices<WLIndexTable> MiIdx;
    int32_t n = 0;
    int32_t pixelCount = 0;
    int32_t partCount = 0;
    // The largest number of columns of any Ri(i).
    int32_t intermediateLength = 0;
    bool loaded = false;

private:
    mrp1::Verdict ReadParts(CBoundedFile& file, const mrp1::FileHeader& header);
    void DeriveRowForms();
};

}  // namespace korvex
