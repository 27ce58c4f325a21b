// The records of a wavelet model file ("MRP1") and the checks that make an untrusted file safe to
// read: every size is checked against what the rest of the file can hold before anything is
// allocated for it, and every column start and row index is checked before a matrix built from
// them is used.  Header-only, shared by the library's reader and the model-file plug-in, which
// store the arrays differently (the check of a record's arrays is a template over the index type).
//
// File: tag "MRP1", int32 n, int32 partCount, then partCount sparse records Mi, partCount sparse
// records Ri and partCount index records (the places).  Sparse record: int32 rows, int32 cols,
// int64 nPtr (= cols + 1), int64 nnz, int32 column starts[nPtr], int32 row indices[nnz],
// float32 values[nnz].  Index record: int32 rows, int32 cols, int32 entries[rows * cols].
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "CBoundedFile.h"

namespace korvex {

namespace mrp1 {

// The smallest part a file can hold: two sparse records of one column start each and an index
// record without entries.  partCount is checked against it before any per-part array exists.
constexpr int64_t kSparseHeaderBytes = 24;
constexpr int64_t kIndexHeaderBytes = 8;
constexpr int64_t kSmallestPartBytes = 2 * (kSparseHeaderBytes + 4) + kIndexHeaderBytes;

// What reading a piece of a model file gave.  kDamaged carries one line (without the file's
// name) saying what is wrong; kShort means the file ends before its records do.
struct Verdict {
    enum Kind { kGood, kShort, kInvalidTag, kDamaged };
    Kind kind = kGood;
    std::string reason;

    bool Good() const { return kind == kGood; }
    static Verdict Short() { return {kShort, std::string()}; }
    static Verdict InvalidTag() { return {kInvalidTag, std::string()}; }
    static Verdict Damaged(std::string what) { return {kDamaged, std::move(what)}; }
};

struct FileHeader {
    int32_t n = 0;
    int32_t partCount = 0;
};

struct SparseHeader {
    int32_t rows = 0;
    int32_t cols = 0;
    int64_t nPtr = 0;
    int64_t nnz = 0;
};

struct IndexHeader {
    int32_t rows = 0;
    int32_t cols = 0;
    int64_t Entries() const { return int64_t(rows) * cols; }
};

// "Mi of part 2 of 3": the parts counted from 1, as a host with 1-based cells shows them.
inline std::string PartLabel(const char* record, int64_t part, int64_t partCount) {
    return std::string(record) + " of part " + std::to_string(part + 1) + " of " + std::to_string(partCount);
}

// Tag, n and partCount.
inline Verdict ReadFileHeader(CBoundedFile& file, FileHeader& header) {
    char tag[4];
    if (!file.Read(tag, 4)) return Verdict::Short();
    if (tag[0] != 'M' || tag[1] != 'R' || tag[2] != 'P' || tag[3] != '1') return Verdict::InvalidTag();
    if (!file.ReadInt32(header.n) || !file.ReadInt32(header.partCount)) return Verdict::Short();
    if (header.n < 0) return Verdict::Damaged("negative image side n = " + std::to_string(header.n));
    if (header.partCount < 0)
        return Verdict::Damaged("negative part count " + std::to_string(header.partCount));
    if (!file.Holds(header.partCount, kSmallestPartBytes)) return Verdict::Short();
    return {};
}

// The four sizes of a sparse record.  Good only when they are consistent and the rest of the
// file holds the record's three arrays, so that they can be allocated and read.
inline Verdict ReadSparseHeader(CBoundedFile& file, const std::string& label, SparseHeader& h) {
    if (!file.ReadInt32(h.rows) || !file.ReadInt32(h.cols) || !file.ReadInt64(h.nPtr) || !file.ReadInt64(h.nnz))
        return Verdict::Short();
    if (h.rows < 0 || h.cols < 0)
        return Verdict::Damaged(label + ": negative size " + std::to_string(h.rows) + " x " + std::to_string(h.cols));
    if (h.nPtr != int64_t(h.cols) + 1)
        return Verdict::Damaged(label + ": " + std::to_string(h.nPtr) + " column starts for " +
                                std::to_string(h.cols) + " columns");
    if (h.nnz < 0) return Verdict::Damaged(label + ": negative number of values " + std::to_string(h.nnz));
    // The column starts are int32, so no record can address more values than int32 counts.
    if (h.nnz > std::numeric_limits<int32_t>::max())
        return Verdict::Damaged(label + ": " + std::to_string(h.nnz) + " values, more than a column start can address");
    // nPtr <= 2^31 and nnz < 2^31: the byte count cannot overflow.
    if (file.Remaining() < 4 * h.nPtr + 8 * h.nnz) return Verdict::Short();
    return {};
}

// The arrays of a sparse record as read: column starts must run from 0 to nnz without
// decreasing, and each column's row indices must lie within the rows and increase strictly (the
// order every compressed-column consumer relies on).  Index is int32 or the host's index type.
template <class Index>
Verdict CheckSparseArrays(const std::string& label, const SparseHeader& h, const Index* starts, const Index* rowIndex) {
    if (starts[0] != 0)
        return Verdict::Damaged(label + ": the first column starts at " + std::to_string(int64_t(starts[0])) +
                                ", not 0");
    for (int64_t j = 0; j < h.cols; ++j) {
        const int64_t begin = int64_t(starts[j]);
        const int64_t end = int64_t(starts[j + 1]);
        if (end < begin)
            return Verdict::Damaged(label + ": column starts out of order at column " + std::to_string(j + 1));
        if (end > h.nnz)
            return Verdict::Damaged(label + ": column " + std::to_string(j + 1) + " ends at value " +
                                    std::to_string(end) + ", beyond the " + std::to_string(h.nnz) + " stored");
        for (int64_t k = begin; k < end; ++k) {
            const int64_t row = int64_t(rowIndex[k]);
            if (row < 0 || row >= h.rows)
                return Verdict::Damaged(label + ": row index " + std::to_string(row) + " outside the " +
                                        std::to_string(h.rows) + " rows");
            if (k > begin && row <= int64_t(rowIndex[k - 1]))
                return Verdict::Damaged(label + ": row indices of column " + std::to_string(j + 1) +
                                        " not increasing");
        }
    }
    if (int64_t(starts[h.cols]) != h.nnz)
        return Verdict::Damaged(label + ": the column starts end at " + std::to_string(int64_t(starts[h.cols])) +
                                ", not at the " + std::to_string(h.nnz) + " values stored");
    return {};
}

// Rows and columns of an index record; Good when the rest of the file holds its entries.
inline Verdict ReadIndexHeader(CBoundedFile& file, const std::string& label, IndexHeader& h) {
    if (!file.ReadInt32(h.rows) || !file.ReadInt32(h.cols)) return Verdict::Short();
    if (h.rows < 0 || h.cols < 0)
        return Verdict::Damaged(label + ": negative size " + std::to_string(h.rows) + " x " + std::to_string(h.cols));
    if (!file.Holds(h.Entries(), 4)) return Verdict::Short();
    return {};
}

// Ri(i) multiplies the intermediate vector Mi(i) produces.
inline Verdict CheckRiAgainstMi(const std::string& label, int64_t riCols, int64_t miRows) {
    if (riCols != miRows)
        return Verdict::Damaged(label + " has " + std::to_string(riCols) + " columns, but Mi has " +
                                std::to_string(miRows) + " rows");
    return {};
}

// Ri(i) has one row per pixel of the n x n image.
inline Verdict CheckRiRows(const std::string& label, int64_t riRows, int32_t n) {
    const int64_t pixels = int64_t(n) * n;
    if (riRows != pixels)
        return Verdict::Damaged(label + " has " + std::to_string(riRows) + " rows, not the n * n = " +
                                std::to_string(pixels) + " pixels");
    return {};
}

// Column j of Mi(i) multiplies the coefficient at places(i)[j].
inline Verdict CheckPlacesAgainstMi(const std::string& label, int64_t entries, int64_t miCols) {
    if (entries < miCols)
        return Verdict::Damaged(label + " holds " + std::to_string(entries) + " entries, but Mi has " +
                                std::to_string(miCols) + " columns");
    return {};
}

}  // namespace mrp1

}  // namespace korvex
