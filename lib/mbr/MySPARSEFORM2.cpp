// Building the half forms from a matrix, from the model's blocks, and from a CCS1 file.
#include "MySPARSEFORM2.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "BlockRule.h"
#include "ClStatus.h"
#include "MessageText.h"
#include "RegularFile.h"
#include "ModelFileReader.h"

namespace korvex {

namespace {

void PrintTotal(const char* form, float total) {
    PrintLine(MessageText(form, " TOTAL MEM  = ", total, " MB").c_str());
}

void PrintCreating(const char* form) {
    PrintLine("-----------------");
    PrintLine(MessageText("Creating ", form).c_str());
}

// The CCS1 header after its tag.
#pragma pack(push, 1)
struct Ccs1Header {
    uint32_t rows;
    uint32_t cols;
    uint64_t ptrCount;
    uint64_t nnz;
};
#pragma pack(pop)
static_assert(sizeof(Ccs1Header) == 24, "the CCS1 header has no padding");

constexpr uint64_t kMaxIndex = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// The blocks of one projection side by side for the CRS4 pass: the entries of time sample t
// at starts[t] … starts[t + 1] − 1, in increasing inner index.
struct GatheredRows {
    std::vector<int64_t> starts;
    std::vector<uint32_t> inner;
    std::vector<float> values;

    // From `count` blocks of w pixels by b time samples, block(g) for g < count; entry (c, t)
    // of block g gets inner index g·w + c.
    template <class BlockOf>
    void Gather(int64_t w, int64_t b, int64_t count, BlockOf&& block) {
        starts.assign(size_t(b) + 1, 0);
        for (int64_t g = 0; g < count; ++g) {
            const SparseColsF& s = block(g);
            const int32_t* outer = s.outerIndexPtr();
            const int32_t* nonZeros = s.innerNonZeroPtr();
            for (int64_t t = 0; t < b; ++t) starts[size_t(t) + 1] += nonZeros ? nonZeros[t] : outer[t + 1] - outer[t];
        }
        for (int64_t t = 0; t < b; ++t) starts[size_t(t) + 1] += starts[size_t(t)];
        inner.resize(size_t(starts[size_t(b)]));
        values.resize(size_t(starts[size_t(b)]));
        std::vector<int64_t> next(starts.begin(), starts.end() - 1);
        for (int64_t g = 0; g < count; ++g) {
            const SparseColsF& s = block(g);
            const int32_t* outer = s.outerIndexPtr();
            const int32_t* nonZeros = s.innerNonZeroPtr();
            const int32_t* rows = s.innerIndexPtr();
            const float* v = s.valuePtr();
            const uint32_t first = static_cast<uint32_t>(g * w);
            for (int64_t t = 0; t < b; ++t) {
                const int32_t end = nonZeros ? outer[t] + nonZeros[t] : outer[t + 1];
                int64_t at = next[size_t(t)];
                for (int32_t k = outer[t]; k < end; ++k, ++at) {
                    inner[size_t(at)] = first + static_cast<uint32_t>(rows[k]);
                    values[size_t(at)] = v[k];
                }
                next[size_t(t)] = at;
            }
        }
    }
};

// Blocks of one image column exchanged for the CCS4 pass: the entries of pixel c at starts[c] …
// starts[c + 1] − 1, in increasing inner index.
struct ExchangedColumn {
    std::vector<int64_t> starts;
    std::vector<uint32_t> inner;
    std::vector<float> values;

    // From `count` blocks of w pixels by b time samples, block(i) for i < count; entry (c, t)
    // of block i gets inner index i·b + t.
    template <class BlockOf>
    void Exchange(int64_t w, int64_t b, int64_t count, BlockOf&& block) {
        starts.assign(size_t(w) + 1, 0);
        int64_t* const counts = starts.data() + 1;
        for (int64_t i = 0; i < count; ++i) {
            const SparseColsF& s = block(i);
            const int32_t* outer = s.outerIndexPtr();
            const int32_t* nonZeros = s.innerNonZeroPtr();
            const int32_t* rows = s.innerIndexPtr();
            for (int64_t t = 0; t < b; ++t) {
                const int32_t end = nonZeros ? outer[t] + nonZeros[t] : outer[t + 1];
                for (int32_t k = outer[t]; k < end; ++k) ++counts[rows[k]];
            }
        }
        for (int64_t c = 0; c < w; ++c) starts[size_t(c) + 1] += starts[size_t(c)];
        inner.resize(size_t(starts[size_t(w)]));
        values.resize(size_t(starts[size_t(w)]));
        std::vector<int64_t> next(starts.begin(), starts.end() - 1);
        for (int64_t i = 0; i < count; ++i) {
            const SparseColsF& s = block(i);
            const int32_t* outer = s.outerIndexPtr();
            const int32_t* nonZeros = s.innerNonZeroPtr();
            const int32_t* rows = s.innerIndexPtr();
            const float* v = s.valuePtr();
            for (int64_t t = 0; t < b; ++t) {
                const int32_t end = nonZeros ? outer[t] + nonZeros[t] : outer[t + 1];
                const uint32_t index = static_cast<uint32_t>(i * b + t);
                for (int32_t k = outer[t]; k < end; ++k) {
                    const size_t at = size_t(next[size_t(rows[k])]++);
                    inner[at] = index;
                    values[at] = v[k];
                }
            }
        }
    }
};

// Reads and checks the column-compressed matrix of a CCS1 file; empty on success.
std::string ReadCcs1(ModelFileReader& reader, Ccs1Header& header, std::vector<int32_t>& starts,
                     std::vector<int32_t>& rowIndices, std::vector<float>& values) {
    if (reader.Remaining() < sizeof(header))
        return MessageText("CCS1: the header is cut short (28 bytes needed, ", reader.Remaining() + 4, " in the file).");
    if (!reader.Read(&header, sizeof(header))) return "CCS1: the header could not be read.";
    if (header.rows > kMaxIndex || header.cols > kMaxIndex)
        return MessageText("CCS1: ", header.rows, " rows by ", header.cols, " columns exceed 32-bit signed indices.");
    if (header.ptrCount != uint64_t(header.cols) + 1)
        return MessageText("CCS1: ptrCount is ", header.ptrCount, ", expected cols + 1 = ", uint64_t(header.cols) + 1,
                           ".");
    if (header.nnz > kMaxIndex)
        return MessageText("CCS1: nnz ", header.nnz, " exceeds 32-bit signed indices.");
    // The forms hold an array entry per row; a row count beyond everything the file stores
    // would make a few bytes of file ask for gigabytes.  A model has entries in nearly all of
    // its rows.
    if (header.rows > header.nnz + header.ptrCount)
        return MessageText("CCS1: ", header.rows, " rows but only ", header.nnz, " entries and ", header.cols,
                           " columns; a model's rows cannot outnumber them.");
    // Checked before anything is allocated: no count can ask for more than the file holds.
    const uint64_t needed = 4 * header.ptrCount + 8 * header.nnz;
    if (needed != reader.Remaining())
        return MessageText("CCS1: ptrCount ", header.ptrCount, " and nnz ", header.nnz, " need ", needed,
                           " bytes after the header, the file has ", reader.Remaining(), ".");

    starts.resize(header.ptrCount);
    rowIndices.resize(header.nnz);
    values.resize(header.nnz);
    if (!reader.Read(starts.data(), 4 * header.ptrCount) || !reader.Read(rowIndices.data(), 4 * header.nnz) ||
        !reader.Read(values.data(), 4 * header.nnz))
        return "CCS1: the arrays could not be read.";

    const int64_t nnz = static_cast<int64_t>(header.nnz);
    for (uint64_t j = 0; j < header.ptrCount; ++j) {
        if (starts[j] < 0 || starts[j] > nnz)
            return MessageText("CCS1: column start ", j, " is ", starts[j], ", outside 0 ... nnz = ", nnz, ".");
        if (j > 0 && starts[j] < starts[j - 1])
            return MessageText("CCS1: column start ", j, " is ", starts[j], ", less than the previous ", starts[j - 1],
                               ".");
    }
    const int64_t rows = header.rows;
    for (uint64_t j = 0; j < header.cols; ++j) {
        for (int32_t k = starts[j]; k < starts[j + 1]; ++k) {
            if (rowIndices[k] < 0 || rowIndices[k] >= rows)
                return MessageText("CCS1: row index ", rowIndices[k], " of column ", j, " is outside 0 ... ", rows - 1,
                                   ".");
            // The block rule visits each column in increasing row order.
            if (k > starts[j] && rowIndices[k] <= rowIndices[k - 1])
                return MessageText("CCS1: row indices of column ", j, " do not increase (", rowIndices[k - 1], " then ",
                                   rowIndices[k], ").");
        }
    }
    return std::string();
}

}  // namespace

MySPARSEFORM2::MySPARSEFORM2() { tag = "CHS4"; }

bool MySPARSEFORM2::LoadOther(const char* fileName, const char firstBytes[4]) {
    if (std::memcmp(firstBytes, "CCS1", 4) != 0) return false;
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    FileHandle file(OpenRegularFile(fileName, kind, length));
    if (!file) {
        PrintErrorLine(MessageText("File ", fileName, " could not be opened.").c_str());
        return false;
    }
    Clear();
    ModelFileReader reader(file.get(), 0);
    char tagBytes[4];
    Ccs1Header header{};
    std::vector<int32_t> starts, rowIndices;
    std::vector<float> values;
    std::string problem;
    if (!reader.Read(tagBytes, 4))
        problem = "CCS1: the tag could not be read again.";
    else
        problem = ReadCcs1(reader, header, starts, rowIndices, values);
    file.reset();
    if (!problem.empty()) {
        ReportDamage(fileName, problem);
        return false;
    }

    // F = Aᵀ: its columns are the rows of A.
    const OuterVectors F(header.rows, header.cols, starts[header.cols] - starts[0], starts.data(), rowIndices.data(),
                         values.data());
    PrintCreating("CRS4");
    PrintTotal("CRS4", BuildForm(FirstOuterVectors(F, header.cols / 2), CRS4, 2));
    PrintCreating("CCS4");
    const SparseRowsF byRows = F;
    PrintTotal("CCS4", BuildForm(FirstOuterVectors(byRows, header.rows / 2), CCS4, 2));
    PrintStats();
    return true;
}

void MySPARSEFORM2::BuildFromMatrix(const SparseRowsF& A) {
    if (A.rows() <= 1) return;
    Clear();
    PrintCreating("CRS4");
    PrintTotal("CRS4", BuildForm(FirstOuterVectors(A, A.rows() / 2), CRS4, 2));
    PrintCreating("CCS4");
    const SparseColsF byColumns = A;
    PrintTotal("CCS4", BuildForm(FirstOuterVectors(byColumns, A.cols() / 2), CCS4, 2));
    PrintStats();
}

bool MySPARSEFORM2::BuildFromBlocks(const BlockTable& table, int64_t tableRows) {
    Clear();
    const int64_t R = tableRows;
    std::string problem;
    if (R < 2 || R % 2 != 0)
        problem = MessageText("needs an even number of table rows, not ", R, ".");
    else if (table.length < R || table.length % R != 0)
        problem = MessageText("a table of ", table.length, " blocks does not have ", R, " rows.");
    const int64_t C = problem.empty() ? table.length / R : 0;
    int64_t b = 0, w = 0;
    for (int64_t k = 0; k < table.length && problem.empty(); ++k) {
        const SparseColsF* block = table.At(k);
        if (block == nullptr) {
            problem = MessageText("block (", k % R, ", ", k / R, ") is missing.");
        } else if (k == 0) {
            b = block->outerSize();
            w = block->innerSize();
        } else if (block->outerSize() != b || block->innerSize() != w) {
            problem = MessageText("block (", k % R, ", ", k / R, ") is ", block->innerSize(), " x ",
                                  block->outerSize(), ", block (0, 0) ", w, " x ", b, ".");
        }
    }
    if (problem.empty() && (uint64_t(R) * w > UINT32_MAX - 3 || uint64_t(2 * C) * b > UINT32_MAX - 3))
        problem = "the assembled matrix exceeds 32-bit indices.";
    if (!problem.empty()) {
        PrintLine(MessageText("BuildFromBlocks: ", problem).c_str());
        return false;
    }
    const auto blockAt = [&](int64_t g, int64_t p) -> const SparseColsF& { return *table.At(p * R + g); };

    try {
        // Row p·b + t of A: outer vector t of blocks (0, p) … (R − 1, p), one after another.
        // The R blocks of each projection are first gathered time sample by time sample, so
        // that both passes of the block rule read each row from one place instead of from R
        // blocks.
        PrintCreating("CRS4");
        {
            std::vector<GatheredRows> rows(static_cast<size_t>(C));
            std::atomic<bool> outOfMemory{false};
#pragma omp parallel for schedule(static)
            for (int64_t p = 0; p < C; ++p) {
                if (outOfMemory.load(std::memory_order_relaxed)) continue;
                try {
                    rows[size_t(p)].Gather(w, b, R, [&](int64_t g) -> const SparseColsF& { return blockAt(g, p); });
                } catch (...) {
                    outOfMemory = true;
                }
            }
            if (outOfMemory) throw std::bad_alloc();
            FillByBlockRule(CRS4, uint64_t(C * b), uint64_t(R * w), 2, [&](uint64_t r, auto&& emit) {
                const GatheredRows& projection = rows[size_t(int64_t(r) / b)];
                const int64_t t = int64_t(r) % b;
                for (int64_t k = projection.starts[size_t(t)]; k < projection.starts[size_t(t) + 1]; ++k)
                    emit(int64_t(projection.inner[size_t(k)]), projection.values[size_t(k)]);
            });
#pragma omp parallel for schedule(static)
            for (int64_t p = 0; p < C; ++p) rows[size_t(p)] = GatheredRows();
        }
        PrintTotal("CRS4", FormMemory(CRS4));
        PrintCreating("CCS4");

        // T(i, g) is block (g, i) for i < C and block (R − 1 − g, 2C − 1 − i) for i ≥ C, with
        // outer and inner exchanged.  The 2C exchanged blocks of one column g are kept together,
        // pixel by pixel, with inner index i·b + t: a counting sort of their entries by pixel,
        // which keeps each pixel's entries in increasing i·b + t.  One thread counts and places
        // the entries of a column, so that its blocks are still in the caches when placed.
        const int64_t halfR = R / 2, rowsT = 2 * C;
        const auto blockOfT = [&](int64_t i, int64_t g) -> const SparseColsF& {
            return i < C ? blockAt(g, i) : blockAt(R - 1 - g, rowsT - 1 - i);
        };
        std::vector<ExchangedColumn> T(static_cast<size_t>(halfR));
        std::atomic<bool> outOfMemory{false};
#pragma omp parallel for schedule(static)
        for (int64_t g = 0; g < halfR; ++g) {
            if (outOfMemory.load(std::memory_order_relaxed)) continue;
            try {
                T[size_t(g)].Exchange(w, b, rowsT, [&](int64_t i) -> const SparseColsF& { return blockOfT(i, g); });
            } catch (...) {
                outOfMemory = true;
            }
        }
        if (outOfMemory) throw std::bad_alloc();

        // Column g·w + c of A: outer vector c of T(0, g) … T(2C − 1, g), inner index i·b + t.
        FillByBlockRule(CCS4, uint64_t(halfR * w), uint64_t(rowsT * b), 2, [&](uint64_t o, auto&& emit) {
            const ExchangedColumn& column = T[size_t(int64_t(o) / w)];
            const int64_t c = int64_t(o) % w;
            for (int64_t k = column.starts[size_t(c)]; k < column.starts[size_t(c) + 1]; ++k)
                emit(int64_t(column.inner[size_t(k)]), column.values[size_t(k)]);
        });
#pragma omp parallel for schedule(static)
        for (int64_t g = 0; g < halfR; ++g) T[size_t(g)] = ExchangedColumn();
    } catch (...) {
        Clear();
        throw;
    }
    PrintTotal("CCS4", FormMemory(CCS4));
    PrintStats(true);
    return true;
}

}  // namespace korvex
