// Reading an MRP1 wavelet model file and deriving the row-compressed forms of its parts.
#include "CWLModelData.h"

#include <limits>
#include <memory>
#include <new>

#include "ClStatus.h"

namespace korvex {

namespace {

// The pixel count n * n is an int32; 46340 is the largest side whose square fits.
constexpr int32_t kLargestImageSide = 46340;

// 2 x rows: column r holds the first stored value of row r and one past its last.
std::unique_ptr<WLIndexTable> RowPairs(const WLSparseByRows& byRows) {
    // For row starts 0, 2, 2, 5 the columns are (0, 2), (2, 2) and (2, 5): an empty row gives two
    // equal numbers. The matrix must be compressed, since only then does the start of row r + 1
    // end row r.
    auto pairs = std::make_unique<WLIndexTable>(2, byRows.rows());
    const int32_t* starts = byRows.outerIndexPtr();
    for (Eigen::Index r = 0; r < byRows.rows(); ++r) {
        (*pairs)(0, r) = starts[r];
        (*pairs)(1, r) = starts[r + 1];
    }
    return pairs;
}

}  // namespace

// Device buffers built on these arrays must be released before this call, because it frees their
// storage.
void CWLModelData::Clear() {
    Mi.Destroy();
    Ri.Destroy();
    places.Destroy();
    MiRows.Destroy();
    MiPtr.Destroy();
    RiRows.Destroy();
    RiPtr.Destroy();
    MiIdx.Destroy();
    n = pixelCount = partCount = intermediateLength = 0;
    loaded = false;
}

mrp1::Verdict CWLModelData::ReadSparseRecord(CBoundedFile& file, const std::string& label, WLSparseByColumns& matrix) {
    // Emptied first, so that a refused header also leaves no old contents behind.
    matrix = WLSparseByColumns();
    mrp1::SparseHeader h;
    mrp1::Verdict verdict = mrp1::ReadSparseHeader(file, label, h);
    if (!verdict.Good()) return verdict;

    // The file holds these arrays (checked above), so their size is what the file pays for.
    matrix.resize(h.rows, h.cols);
    matrix.resizeNonZeros(h.nnz);
    // The arrays follow each other in the file as column starts, row indices and values, four
    // bytes an entry; the first short read skips the rest.
    if (!file.Read(matrix.outerIndexPtr(), 4 * h.nPtr) || !file.Read(matrix.innerIndexPtr(), 4 * h.nnz) ||
        !file.Read(matrix.valuePtr(), 4 * h.nnz)) {
        verdict = mrp1::Verdict::Short();
    } else {
        // Eigen does not check indices written through its raw pointers, and DeriveRowForms later
        // walks the matrix by them, so they are checked before the matrix is used.
        verdict = mrp1::CheckSparseArrays(label, h, matrix.outerIndexPtr(), matrix.innerIndexPtr());
    }
    if (!verdict.Good()) matrix = WLSparseByColumns();
    return verdict;
}

mrp1::Verdict CWLModelData::ReadIndexRecord(CBoundedFile& file, const std::string& label, WLIndexTable& matrix) {
    matrix.resize(0, 0);
    mrp1::IndexHeader h;
    mrp1::Verdict verdict = mrp1::ReadIndexHeader(file, label, h);
    if (!verdict.Good()) return verdict;
    matrix.resize(h.rows, h.cols);
    // The table is column-major like the record, so the entries go straight into its storage
    // without reordering.
    if (!file.Read(matrix.data(), 4 * h.Entries())) {
        matrix.resize(0, 0);
        return mrp1::Verdict::Short();
    }
    return verdict;
}

// Reads all Mi, then all Ri, then all places. Mi has to come first because the other two are
// checked against it. An early return leaves the parts stored so far in place; ReadModel clears
// them.
mrp1::Verdict CWLModelData::ReadParts(CBoundedFile& file, const mrp1::FileHeader& header) {
    const int32_t count = header.partCount;
    Mi.Resize(count);
    Ri.Resize(count);
    places.Resize(count);

    for (int32_t i = 0; i < count; ++i) {
        auto matrix = std::make_unique<WLSparseByColumns>();
        const mrp1::Verdict verdict = ReadSparseRecord(file, mrp1::PartLabel("Mi", i, count), *matrix);
        if (!verdict.Good()) return verdict;
        // The list gets the matrix only after its checks passed; until then the unique_ptr frees
        // it on an early return.
        Mi.Set(i, matrix.release());
    }

    // Ri has one row per pixel.  The row form allocates per row, and nothing in the file pays
    // for rows, so a row count other than n * n is refused here rather than at derivation.
    for (int32_t i = 0; i < count; ++i) {
        const std::string label = mrp1::PartLabel("Ri", i, count);
        auto matrix = std::make_unique<WLSparseByColumns>();
        mrp1::Verdict verdict = ReadSparseRecord(file, label, *matrix);
        if (!verdict.Good()) return verdict;
        const WLSparseByColumns& mi = *Mi.At(i);
        // Ri multiplies the vector that Mi produces, so its columns must match the rows of Mi.
        verdict = mrp1::CheckRiAgainstMi(label, matrix->cols(), mi.rows());
        if (verdict.Good()) verdict = mrp1::CheckRiRows(label, matrix->rows(), header.n);
        if (!verdict.Good()) return verdict;
        Ri.Set(i, matrix.release());
    }

    for (int32_t i = 0; i < count; ++i) {
        const std::string label = mrp1::PartLabel("places", i, count);
        auto matrix = std::make_unique<WLIndexTable>();
        mrp1::Verdict verdict = ReadIndexRecord(file, label, *matrix);
        if (verdict.Good()) verdict = mrp1::CheckPlacesAgainstMi(label, matrix->size(), Mi.At(i)->cols());
        if (!verdict.Good()) return verdict;
        places.Set(i, matrix.release());
    }
    return {};
}

// Needs n and partCount already set and all parts read and checked; ReadModel sets loaded only
// after this returns.
void CWLModelData::DeriveRowForms() {
    MiRows.Resize(partCount);
    MiPtr.Resize(partCount);
    RiRows.Resize(partCount);
    RiPtr.Resize(partCount);
    MiIdx.Resize(partCount);
    intermediateLength = 0;
    for (int32_t i = 0; i < partCount; ++i) {
        // Converting the storage order walks the columns in order, so within each row the
        // entries stand in increasing column order.
        auto miRows = std::make_unique<WLSparseByRows>(*Mi.At(i));
        // Has to precede RowPairs and the use of innerIndexPtr, which both rely on rows stored
        // without gaps.
        miRows->makeCompressed();
        MiPtr.Set(i, RowPairs(*miRows).release());

        auto riRows = std::make_unique<WLSparseByRows>(*Ri.At(i));
        riRows->makeCompressed();
        RiPtr.Set(i, RowPairs(*riRows).release());
        // The maximum over the parts: column counts 30, 50 and 40 give 50, so one intermediate
        // vector of this length is long enough for each part.
        if (Ri.At(i)->cols() > intermediateLength) intermediateLength = static_cast<int32_t>(Ri.At(i)->cols());

        // Every column index is below the columns of Mi, which the places table covers.
        const int32_t* flatPlaces = places.At(i)->data();
        const int32_t* columns = miRows->innerIndexPtr();
        auto idx = std::make_unique<WLIndexTable>(miRows->nonZeros(), 1);
        // Joins two lookups into one. With stored columns 0, 2, 1 and places 7, 4, 9 the result is
        // 7, 9, 4.
        for (Eigen::Index k = 0; k < miRows->nonZeros(); ++k) (*idx)(k, 0) = flatPlaces[columns[k]];
        MiIdx.Set(i, idx.release());

        // Handed over last, as columns points into this matrix. Only the pointer moves, so the
        // array addresses stay the same.
        MiRows.Set(i, miRows.release());
        RiRows.Set(i, riRows.release());
    }
    // Cannot overflow: ReadModel refuses sides above 46340, whose square is 2147395600.
    pixelCount = n * n;
}

// The previous model is dropped before the file is opened, so even a wrong path leaves no model
// loaded.
int32_t CWLModelData::ReadModel(const std::string& path, int64_t maxPixelsTimesParts) {
    Clear();
    CBoundedFile file;
    if (!file.Open(path)) {
        PrintLine(("File " + path + (file.NotRegular() ? " is not a regular file" : " could not be opened")).c_str());
        return 1;
    }

    mrp1::Verdict verdict;
    try {
        mrp1::FileHeader header;
        verdict = mrp1::ReadFileHeader(file, header);
        if (verdict.Good() && header.n > kLargestImageSide)
            verdict = mrp1::Verdict::Damaged("image side n = " + std::to_string(header.n) +
                                             " too large: n * n exceeds the int32 pixel count");
        // Below 2^31 * 2^31 once n passed its check.
        const int64_t slabs = verdict.Good() ? int64_t(header.n) * header.n * header.partCount : 0;
        // After an earlier failure slabs is 0, which exceeds no limit, so the first verdict is
        // kept. A side of 512 with 4 parts gives 1048576.
        if (maxPixelsTimesParts >= 0 && slabs > maxPixelsTimesParts)
            verdict = mrp1::Verdict::Damaged("n * n * partCount = " + std::to_string(slabs) + " exceeds the limit of " +
                                             std::to_string(maxPixelsTimesParts));
        if (verdict.Good()) verdict = ReadParts(file, header);
        if (verdict.Good()) {
            n = header.n;
            partCount = header.partCount;
            DeriveRowForms();
            loaded = true;
        }
    } catch (const std::bad_alloc&) {
        // Catches a failed allocation in reading as well as in deriving; loaded is still false
        // then, and the Clear below frees what was built.
        verdict = mrp1::Verdict::Damaged("not enough memory for the model");
    }
    file.Close();

    if (verdict.Good()) return 0;
    Clear();
    switch (verdict.kind) {
        case mrp1::Verdict::kInvalidTag:
            PrintLine("Failed: Invalid input file content!");
            break;
        case mrp1::Verdict::kDamaged:
            PrintLine(("File " + path + " could not be read: " + verdict.reason).c_str());
            break;
        default:
            PrintLine(("File " + path + " could not be read").c_str());
            break;
    }
    return 1;
}

bool CWLModelData::FitsTree(int64_t treeCoefficients, int32_t imageSide, std::string& reason) const {
    if (!loaded) {
        reason = "no wavelet model is loaded";
        return false;
    }
    // Widened before multiplying, so a large imageSide does not overflow int32.
    const int64_t pixels = int64_t(imageSide) * imageSide;
    for (int32_t i = 0; i < partCount; ++i) {
        const int64_t rows = Ri.At(i)->rows();
        if (rows != pixels) {
            reason = mrp1::PartLabel("Ri", i, partCount) + " has " + std::to_string(rows) + " rows, not the " +
                     std::to_string(pixels) + " pixels of a " + std::to_string(imageSide) + " x " +
                     std::to_string(imageSide) + " image";
            return false;
        }
    }
    // Only the places of columns that hold values are ever read by the product.
    for (int32_t i = 0; i < partCount; ++i) {
        // MiIdx holds places only for stored values, so an out-of-range place of an empty Mi
        // column does not refuse the model.
        const WLIndexTable& idx = *MiIdx.At(i);
        for (Eigen::Index k = 0; k < idx.size(); ++k) {
            const int32_t place = idx(k);
            // With 100 coefficients, places 0 to 99 pass while -1 and 100 are refused; the first
            // misfit ends the search and is the one reported.
            if (place < 0 || place >= treeCoefficients) {
                reason = mrp1::PartLabel("places", i, partCount) + " point at coefficient " + std::to_string(place) +
                         ", outside the " + std::to_string(treeCoefficients) + " coefficients of the decomposition tree";
                return false;
            }
        }
    }
    return true;
}

}  // namespace korvex
