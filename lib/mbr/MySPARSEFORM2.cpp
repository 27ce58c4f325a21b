// Building the half forms from a matrix, from the model's blocks, and from a CCS1 file.
#include "MySPARSEFORM2.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "BlockRule.h"
#include "ClStatus.h"
#include "MessageText.h"
#include "ModelFileReader.h"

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
    FileHandle file(std::fopen(fileName, "rb"));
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
        PrintCreating("CRS4");
        FillByBlockRule(CRS4, uint64_t(C * b), uint64_t(R * w), 2, [&](uint64_t r, auto&& emit) {
            const int64_t p = int64_t(r) / b, t = int64_t(r) % b;
            for (int64_t g = 0; g < R; ++g)
                for (SparseColsF::InnerIterator it(blockAt(g, p), t); it; ++it) emit(g * w + it.index(), it.value());
        });
        PrintTotal("CRS4", FormMemory(CRS4));
        PrintCreating("CCS4");

        // T has 2C rows and R/2 columns of exchanged blocks (outer = pixels, inner = times),
        // element (i, g) at g·2C + i: the first C rows from the blocks themselves, the other C
        // rows mirrored.  Each block is exchanged exactly once.
        const int64_t halfR = R / 2, rowsT = 2 * C;
        CVectorOfMatrices<SparseRowsF> T;
        T.Resize(rowsT * halfR);
        std::atomic<bool> outOfMemory{false};
#pragma omp parallel for schedule(static)
        for (int64_t p = 0; p < C; ++p) {
            for (int64_t g = 0; g < halfR && !outOfMemory.load(std::memory_order_relaxed); ++g) {
                try {
                    T.Set(g * rowsT + p, new SparseRowsF(blockAt(g, p)));
                } catch (...) {
                    outOfMemory = true;
                }
            }
        }
#pragma omp parallel for schedule(static)
        for (int64_t q = 0; q < C; ++q) {
            for (int64_t g = 0; g < halfR && !outOfMemory.load(std::memory_order_relaxed); ++g) {
                try {
                    T.Set(g * rowsT + C + q, new SparseRowsF(blockAt(R - 1 - g, C - 1 - q)));
                } catch (...) {
                    outOfMemory = true;
                }
            }
        }
        if (outOfMemory) throw std::bad_alloc();

        // Column g·w + c of A: outer vector c of T(0, g) … T(2C − 1, g), inner index i·b + t.
        FillByBlockRule(CCS4, uint64_t(halfR * w), uint64_t(rowsT * b), 2, [&](uint64_t o, auto&& emit) {
            const int64_t g = int64_t(o) / w, c = int64_t(o) % w;
            for (int64_t i = 0; i < rowsT; ++i)
                for (SparseRowsF::InnerIterator it(*T.At(g * rowsT + i), c); it; ++it)
                    emit(i * b + it.index(), it.value());
        });
#pragma omp parallel for schedule(static)
        for (int64_t k = 0; k < T.length; ++k) T.ReleaseElement(k);
    } catch (...) {
        Clear();
        throw;
    }
    PrintTotal("CCS4", FormMemory(CCS4));
    PrintStats(true);
    return true;
}
