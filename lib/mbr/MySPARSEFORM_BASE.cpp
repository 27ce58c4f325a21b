// Form building, memory lines, statistics and the CHS4 file.
#include "MySPARSEFORM_BASE.h"

#include <cstring>

#include "AtomicFile.h"
#include "BlockRule.h"
#include "ClStatus.h"
#include "MessageText.h"
#include "ModelFileReader.h"
#include "RegularFile.h"

namespace korvex {

namespace {

// Keeps a matrix as two half forms, CRS4 and CCS4, and moves them between memory and a tagged
// binary file. BuildForm fills one form from a sparse matrix through the block rule and reports
// its size. Save writes the tag, then CRS4, then CCS4, and Load reads them back in that same
// order, checking counts, offsets and indices before accepting them. A file with another tag goes
// to LoadOther, which a derived class can override. Once Load has begun reading the forms, any
// problem clears both, so a half-loaded pair is not kept.
float Megabytes(uint64_t bytes) { return static_cast<float>(bytes) * (1.0f / 1024.0f) * (1.0f / 1024.0f); }

// An array of zero bytes counts as written without calling Write, so an empty form's pointer is
// not used.
bool WriteBytes(const void* data, uint64_t bytes, CAtomicFile& f) {
    return bytes == 0 || f.Write(data, static_cast<size_t>(bytes));
}

// Each form holds the first half of the outer vectors whose count is the other form's inner
// length: ⌊L/2⌋ outer vectors for an inner length L rounded up to a multiple of 4.
bool HalfFits(uint32_t innerDimension, uint32_t halfOuter) {
    // Halving loses whether L was even or odd, so both candidates are tried: half = 2 accepts 4
    // (from L = 4) and 8 (from L = 5). The 64-bit copy keeps 2 * half from wrapping.
    const uint64_t half = halfOuter;
    return innerDimension == RoundUpToBlock(2 * half) || innerDimension == RoundUpToBlock(2 * half + 1);
}

// Returns an empty string when the forms can belong to one matrix. For 6 rows by 10 columns, CRS4
// has 3 outer vectors of inner length 12 and CCS4 has 5 of inner length 8; each inner length is
// tested against the other form's outer count.
std::string HalvesProblem(const SparseForm4& crs4, const SparseForm4& ccs4) {
    if (!HalfFits(crs4.InnerDimension, ccs4.NumOuter))
        return MessageText("CRS4 InnerDimension ", crs4.InnerDimension, " does not fit CCS4's ", ccs4.NumOuter,
                           " columns, the first half of the matrix's columns.");
    if (!HalfFits(ccs4.InnerDimension, crs4.NumOuter))
        return MessageText("CCS4 InnerDimension ", ccs4.InnerDimension, " does not fit CRS4's ", crs4.NumOuter,
                           " rows, the first half of the matrix's rows.");
    return std::string();
}

}  // namespace

MySPARSEFORM_BASE::MySPARSEFORM_BASE() : tag("CHS4") {}

MySPARSEFORM_BASE::~MySPARSEFORM_BASE() = default;

// The callback replays outer vector o of S whenever the block rule asks for it, so S must stay
// unchanged until the fill returns. The result is the form's size in megabytes.
float MySPARSEFORM_BASE::BuildForm(const OuterVectors& S, SparseForm4& form, int shift) {
    FillByBlockRule(form, static_cast<uint64_t>(S.outerSize()), static_cast<uint64_t>(S.innerSize()), shift,
                    [&](uint64_t o, auto&& emit) {
                        for (OuterVectors::InnerIterator it(S, static_cast<Eigen::Index>(o)); it; ++it)
                            emit(it.index(), it.value());
                    });
    return FormMemory(form);
}

// The base class knows no other format and refuses without a message; an override decides by the
// four bytes Load has already read.
bool MySPARSEFORM_BASE::LoadOther(const char*, const char*) { return false; }

float MySPARSEFORM_BASE::FormMemory(const SparseForm4& form) const {
    float total = 0.0f;
    const auto line = [&](const char* label, uint64_t bytes) {
        const float mb = Megabytes(bytes);
        PrintLine(MessageText(label, mb, " MB").c_str());
        total += mb;
    };
    // An array that is not allocated gets no line and adds nothing to the total.
    if (form.ptr) line("***PTR MEM      = ", form.PtrBytes());
    if (form.idx) line("***IDX MEM      = ", form.IdxBytes());
    if (form.values) line("***VAL MEM      = ", form.ValueBytes());
    return total;
}

void MySPARSEFORM_BASE::Clear() {
    CCS4.Release();
    CRS4.Release();
}

// The three counts come first because ReadForm needs them to size the arrays that follow; their
// order must match counts[0] to counts[2] there.
bool MySPARSEFORM_BASE::WriteForm(const SparseForm4& form, CAtomicFile& f) {
    const uint32_t counts[3] = {form.InnerDimension, form.NumBlocks, form.NumOuter};
    return WriteBytes(counts, sizeof(counts), f) && WriteBytes(form.ptr.get(), form.PtrBytes(), f) &&
           WriteBytes(form.idx.get(), form.IdxBytes(), f) && WriteBytes(form.values.get(), form.ValueBytes(), f);
}

// Leaves the commit to the caller; the first failing step stops the rest.
bool MySPARSEFORM_BASE::Write(CAtomicFile& file) const {
    return file.Open() && file.Write(tag, 4) && WriteForm(CRS4, file) && WriteForm(CCS4, file);
}

bool MySPARSEFORM_BASE::Save(const char* fileName) const {
    if (fileName == nullptr) {
        PrintLine("Save: File name is NULL.");
        return false;
    }
    CAtomicFile file(fileName);
    // Commit is reached only after every write succeeded.
    const bool saved = Write(file) && file.Commit();
    if (saved)
        PrintLine(MessageText("Save: (OK) ", fileName).c_str());
    else
        PrintLine(MessageText("Save: File ", fileName, " could not be saved (", file.Problem(), ").").c_str());
    return saved;
}

// Returns an empty string on success, otherwise the problem, with the form released. The label
// only names the form in messages.
std::string MySPARSEFORM_BASE::ReadForm(SparseForm4& form, ModelFileReader& reader, const char* label) {
    form.Release();
    uint32_t counts[3];
    if (reader.Remaining() < sizeof(counts))
        return MessageText(label, ": the header is cut short (12 bytes needed, ", reader.Remaining(), " left).");
    if (!reader.Read(counts, sizeof(counts))) return MessageText(label, ": the header could not be read.");
    const uint32_t inner = counts[0], numBlocks = counts[1], numOuter = counts[2];
    if (inner % 4 != 0) return MessageText(label, ": InnerDimension ", inner, " is not a multiple of 4.");
    // Checked before anything is allocated: no count can ask for more than the file holds.
    const uint64_t needed = 8ull * numOuter + 20ull * numBlocks;
    // Each outer vector takes two 4-byte ptr entries, each block one idx entry and four floats: 2
    // outer vectors and 3 blocks need 16 + 60 = 76 bytes. More may remain, because CCS4 follows
    // CRS4; Load tests for leftovers after both.
    if (needed > reader.Remaining())
        return MessageText(label, ": NumOuter ", numOuter, " and NumBlocks ", numBlocks, " need ", needed,
                           " bytes, the file has ", reader.Remaining(), " left.");

    // The counts must be set before Allocate, which takes its sizes from the form.
    form.InnerDimension = inner;
    form.NumBlocks = numBlocks;
    form.NumOuter = numOuter;
    form.Allocate();
    if (!reader.Read(form.ptr.get(), form.PtrBytes()) || !reader.Read(form.idx.get(), form.IdxBytes()) ||
        !reader.Read(form.values.get(), form.ValueBytes())) {
        form.Release();
        return MessageText(label, ": the arrays could not be read.");
    }

    std::string problem;
    const uint32_t* ptr = form.ptr.get();
    // Offsets may repeat, as for an empty outer vector, but must not fall or pass NumBlocks, so
    // block ranges taken from them stay inside idx and values.
    for (uint64_t k = 0; k < 2ull * numOuter && problem.empty(); ++k) {
        if (ptr[k] > numBlocks)
            problem = MessageText(label, ": ptr[", k, "] = ", ptr[k], " is beyond NumBlocks ", numBlocks, ".");
        else if (k > 0 && ptr[k] < ptr[k - 1])
            problem = MessageText(label, ": ptr[", k, "] = ", ptr[k], " is less than ptr[", k - 1, "] = ", ptr[k - 1],
                                  ".");
    }
    const uint32_t* idx = form.idx.get();
    for (uint64_t b = 0; b < numBlocks && problem.empty(); ++b) {
        // A block covers four inner positions from idx[b]: with InnerDimension 8 only 0 and 4
        // pass. The sum is 64-bit so that an index near the 32-bit limit cannot wrap past the
        // test.
        if (idx[b] % 4 != 0)
            problem = MessageText(label, ": idx[", b, "] = ", idx[b], " is not a multiple of 4.");
        else if (uint64_t(idx[b]) + 4 > inner)
            problem = MessageText(label, ": idx[", b, "] = ", idx[b], " is beyond InnerDimension ", inner, ".");
    }
    if (!problem.empty()) form.Release();
    return problem;
}

void MySPARSEFORM_BASE::ReportDamage(const char* fileName, const std::string& problem) {
    PrintLine(MessageText("Load: File ", fileName, " could not be loaded. ", problem).c_str());
}

bool MySPARSEFORM_BASE::Load(const char* fileName) {
    if (fileName == nullptr) {
        PrintLine("Load: File name is NULL.");
        return false;
    }
    // Opened without waiting and only as a regular file: a FIFO would otherwise hang the call.
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    FileHandle file(OpenRegularFile(fileName, kind, length));
    if (!file) {
        PrintLine(MessageText("Load: File ", fileName,
                              kind == FileKind::NotRegular ? " is not a regular file." : " could not be opened.")
                      .c_str());
        return false;
    }
    char firstBytes[4];
    if (std::fread(firstBytes, 1, 4, file.get()) != 4) return false;
    // The forms are still untouched here; only the name and the four bytes are handed on, so an
    // override opens the file itself.
    if (std::memcmp(firstBytes, tag, 4) != 0) return LoadOther(fileName, firstBytes);

    // Starts at offset 4, just past the tag.
    ModelFileReader reader(file.get(), 4);
    std::string problem = ReadForm(CRS4, reader, "CRS4");
    if (problem.empty()) problem = ReadForm(CCS4, reader, "CCS4");
    if (problem.empty() && reader.Remaining() != 0)
        problem = MessageText(reader.Remaining(), reader.Remaining() == 1 ? " byte follows" : " bytes follow",
                              " the CCS4 form.");
    // Compared last, since it needs the counts of both forms.
    if (problem.empty()) problem = HalvesProblem(CRS4, CCS4);
    if (!problem.empty()) {
        Clear();
        ReportDamage(fileName, problem);
        return false;
    }
    PrintLine(MessageText("Load: (OK) ", fileName).c_str());
    return true;
}

// The KB figures take 16 bytes per counted unit, the size of four floats, so a longest vector of
// 64 prints 1 KB. The flag changes only the label of CRS4's inner dimension.
void MySPARSEFORM_BASE::PrintStats(bool innerDimLabel) const {
    const uint32_t longestColumn = CCS4.LongestOuterVector();
    const uint32_t longestRow = CRS4.LongestOuterVector();
    PrintLine("-----------------");
    PrintLine(MessageText("CCS4 InnerDim   = ", CCS4.InnerDimension).c_str());
    PrintLine(MessageText("CCS4 nnzPerCol  = ", longestColumn, " (max ", 16.0f * longestColumn / 1024.0f, " KB)").c_str());
    PrintLine(MessageText(innerDimLabel ? "CRS4 InnerDim   = " : "CRS4 VectorSize = ", CRS4.InnerDimension).c_str());
    PrintLine(MessageText("CRS4 nnzPerCol  = ", longestRow, " (max ", 16.0f * longestRow / 1024.0f, " KB)").c_str());
}

}  // namespace korvex
