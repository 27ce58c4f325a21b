// The model's half forms: the block rule, the CHS4 file (round trip, exact length, damaged
// files refused without reading or allocating beyond the file), the CCS1 reader against a file
// written by SciPy, and the builds from one matrix and from the builder's blocks with their
// mirrored half.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "HalfFormChecks.h"
#include "MySPARSEFORM2.h"
#include "SparseTypes.h"
#include "TestSupport.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::Cleared;
using testsupport::CountOf;
using testsupport::DenseOfForm;
using testsupport::SameForm;
using testsupport::ScratchDir;

using Bytes = std::vector<uint8_t>;

// Fills a matrix whose cells are kept with probability density. A kept cell draws a second number
// for its value, between about -1.99 and 2.01: a draw of 0.5 gives 0.01, not a stored zero. The
// cells are visited row by row whatever the storage order of Matrix, so the same seed and sizes
// give the same entries for SparseRowsF and SparseColsF.
template <class Matrix>
Matrix RandomSparse(int rows, int cols, double density, uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    std::vector<Eigen::Triplet<float>> entries;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (draw(engine) < density) entries.emplace_back(r, c, static_cast<float>(draw(engine) * 4.0 - 2.0) + 0.01f);
    Matrix m(rows, cols);
    m.setFromTriplets(entries.begin(), entries.end());
    return m;
}

// A file that cannot be opened gives an empty vector and no error, so callers that go on to use
// offsets have to check the size first.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file completely, so a shortened byte vector really gives a shorter file.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies through memcpy because a field need not be aligned for its type: the 64-bit count at
// offset 20 of a CCS1 file is not on a multiple of 8. The offset is not checked, so offset +
// sizeof(T) has to lie within the bytes.
template <class T>
T Get(const Bytes& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// T decides how many bytes are overwritten, which is why the damage cases name it explicitly
// instead of leaving it to the literal. The vector is not enlarged.
template <class T>
void Put(Bytes& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// ---------------------------------------------------------------------------------------------
// The block rule

struct BlockRuleCase {
    const char* name;
    // The inner size before padding; innerDimension below is this number rounded up to a multiple
    // of 4.
    int inner;
    std::vector<std::vector<std::pair<int, float>>> outerVectors;  // (inner index, value)
    uint32_t innerDimension;
    // Two numbers per outer vector, its first block and the one after its last. An empty outer
    // vector has both equal.
    std::vector<uint32_t> ptr;
    // The inner index at which each block starts, a multiple of 4.
    std::vector<uint32_t> idx;
    // Four values per block, with zeros at the places that have no entry.
    std::vector<float> values;
};

class BlockRule : public ::testing::TestWithParam<BlockRuleCase> {};

TEST_P(BlockRule, BuildsTheBlocks) {
    const BlockRuleCase& c = GetParam();
    std::vector<Eigen::Triplet<float>> entries;
    // The inner index becomes the row and the outer index the column, as SparseColsF stores its
    // matrix by columns.
    for (size_t o = 0; o < c.outerVectors.size(); ++o)
        for (const auto& [i, v] : c.outerVectors[o]) entries.emplace_back(i, static_cast<int>(o), v);
    SparseColsF S(c.inner, static_cast<int>(c.outerVectors.size()));
    S.setFromTriplets(entries.begin(), entries.end());

    MySPARSEFORM2 forms;
    SparseForm4 form;
    float total = 0.0f;
    const std::string out = Captured([&] { total = forms.BuildForm(FirstOuterVectors(S, S.cols()), form, 2); });

    EXPECT_EQ(form.InnerDimension, c.innerDimension);
    EXPECT_EQ(form.NumOuter, c.outerVectors.size());
    // The block count is checked before the arrays are read, since it sets how far the pointers
    // below are followed.
    ASSERT_EQ(form.NumBlocks, c.idx.size());
    EXPECT_EQ(std::vector<uint32_t>(form.ptr.get(), form.ptr.get() + 2 * form.NumOuter), c.ptr);
    EXPECT_EQ(std::vector<uint32_t>(form.idx.get(), form.idx.get() + form.NumBlocks), c.idx);
    EXPECT_EQ(std::vector<float>(form.values.get(), form.values.get() + 4 * form.NumBlocks), c.values);
    EXPECT_EQ(CountOf(out, "***PTR MEM      = "), 1);
    EXPECT_EQ(CountOf(out, "***IDX MEM      = "), 1);
    EXPECT_EQ(CountOf(out, "***VAL MEM      = "), 1);
    EXPECT_EQ(CountOf(out, " MB\n"), 3);
    // The return value is the size of the three arrays together, in units of 1048576 bytes.
    EXPECT_FLOAT_EQ(total, float(form.PtrBytes() + form.IdxBytes() + form.ValueBytes()) / 1048576.0f);
}

// An entry belongs to the block that starts at its inner index rounded down to a multiple of 4. So
// 5 and 6 share block 4 at places 1 and 2, while the neighbours 3 and 4 fall into blocks 0 and 4.
// Index 9 of an inner size of 10 goes to block 8, and the size grows to 12 so that this block is
// whole. Blocks are not shared between outer vectors, even with the same start.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRule,
    ::testing::Values(
        BlockRuleCase{"FiveAndSixShareBlockFour", 8, {{{5, 1.5f}, {6, 2.5f}}}, 8, {0, 1}, {4}, {0, 1.5f, 2.5f, 0}},
        BlockRuleCase{"ThreeAndFourMakeTwoBlocks", 8, {{{3, 1.0f}, {4, 2.0f}}}, 8, {0, 2}, {0, 4},
                      {0, 0, 0, 1.0f, 2.0f, 0, 0, 0}},
        BlockRuleCase{"EmptyOuterVector", 8, {{{1, 1.0f}}, {}, {{7, 3.0f}}}, 8, {0, 1, 1, 1, 1, 2}, {0, 4},
                      {0, 1.0f, 0, 0, 0, 0, 0, 3.0f}},
        BlockRuleCase{"InnerTenGivesTwelve", 10, {{{9, 4.0f}}}, 12, {0, 1}, {8}, {0, 4.0f, 0, 0}},
        BlockRuleCase{"InnerEightGivesEight", 8, {{{0, 1.0f}, {7, 2.0f}}}, 8, {0, 2}, {0, 4},
                      {1.0f, 0, 0, 0, 0, 0, 0, 2.0f}},
        BlockRuleCase{"NewOuterVectorOpensABlock", 8, {{{2, 1.0f}}, {{3, 2.0f}}}, 8, {0, 1, 1, 2}, {0, 0},
                      {0, 0, 1.0f, 0, 0, 0, 0, 2.0f}}),
    [](const ::testing::TestParamInfo<BlockRuleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The CHS4 file

TEST(Chs4File, RoundTripIsBitForBitWithTheExactLength) {
    ScratchDir dir;
    const std::string path = dir.File("model.chs4");
    MySPARSEFORM2 saved, loaded;
    Captured([&] { saved.BuildFromMatrix(RandomSparse<SparseRowsF>(38, 49, 0.3, 1)); });
    std::string out = Captured([&] { EXPECT_TRUE(saved.Save(path.c_str())); });
    EXPECT_EQ(out, "Save: (OK) " + path + "\n");

    const uint64_t no = uint64_t(saved.CRS4.NumOuter) + saved.CCS4.NumOuter;
    const uint64_t nb = uint64_t(saved.CRS4.NumBlocks) + saved.CCS4.NumBlocks;
    // The tag takes 4 bytes and the header of each form 12. An outer vector adds two 32-bit
    // numbers, 8 bytes, and a block adds its 4-byte start and four floats, 20 bytes. The 38 rows
    // leave 19 outer vectors in CRS4, so its ptr array alone takes 152 bytes.
    EXPECT_EQ(ReadBytes(path).size(), 4 + 12 * 2 + 8 * no + 20 * nb);

    out = Captured([&] { EXPECT_TRUE(loaded.Load(path.c_str())); });
    EXPECT_EQ(out, "Load: (OK) " + path + "\n");
    // The forms are compared with those in memory, as a matching file length says nothing about
    // the order or the content of the arrays.
    EXPECT_TRUE(SameForm(loaded.CRS4, saved.CRS4));
    EXPECT_TRUE(SameForm(loaded.CCS4, saved.CCS4));
}

TEST(Chs4File, ArraysSitOnPages) {
    MySPARSEFORM2 forms;
    Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(10, 9, 0.4, 2)); });
    // Both forms are checked because each holds three arrays of its own.
    for (const SparseForm4* f : {&forms.CRS4, &forms.CCS4}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f->ptr.get()) % kHostArrayAlignment, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f->idx.get()) % kHostArrayAlignment, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f->values.get()) % kHostArrayAlignment, 0u);
    }
}

TEST(Chs4File, OpeningFailuresAndOtherTags) {
    ScratchDir dir;
    MySPARSEFORM2 forms;
    Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(10, 9, 0.4, 3)); });
    const uint32_t blocks = forms.CRS4.NumBlocks;

    EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.Load(nullptr)); }), "Load: File name is NULL.\n");
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.Save(nullptr)); }), "Save: File name is NULL.\n");
    const std::string missing = dir.File("missing.chs4");
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.Load(missing.c_str())); }),
              "Load: File " + missing + " could not be opened.\n");
    const std::string unwritable = dir.File("no/such/dir.chs4");
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.Save(unwritable.c_str())); }),
              "Save: File " + unwritable + " could not be saved (No such file or directory).\n");

    // Another tag, and a file too short for any tag: false without a word, forms kept.
    const std::string other = dir.File("other.bin");
    // 16 bytes would be enough for a tag and one CHS4 header, so the unknown tag is the reason for
    // the refusal, not the length.
    WriteBytes(other, Bytes{'M', 'R', 'P', '1', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.Load(other.c_str())); }), "");
    const std::string tiny = dir.File("tiny.bin");
    // The first two letters of a known tag, but not the four bytes a tag needs.
    WriteBytes(tiny, Bytes{'C', 'H'});
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.Load(tiny.c_str())); }), "");
    // A file that is not recognised leaves the loaded model in place. That differs from a file
    // with a known tag and damaged content, which clears both forms, as the DamagedFile tests
    // check.
    EXPECT_EQ(forms.CRS4.NumBlocks, blocks);

    // The base form reads no other format.
    MySPARSEFORM_BASE base;
    // Four characters without a terminating zero, so the tag must not be handled as a C string.
    const char ccs1[4] = {'C', 'C', 'S', '1'};
    EXPECT_FALSE(base.LoadOther(other.c_str(), ccs1));
}

// ---------------------------------------------------------------------------------------------
// The CCS1 reader against a file written by SciPy

TEST(Ccs1File, FormsHoldTheHalvesOfTheWrittenMatrix) {
    // The odd 21 also tests the rounding of the half: CRS4 keeps 21 / 2 = 10 measurements, and the
    // padded inner sizes are 32 and 24.
    constexpr int kRows = 30, kCols = 21;  // F = Aᵀ: 30 pixels (not a multiple of 4), 21 measurements
    ScratchDir dir;
    ASSERT_TRUE(testsupport::RunOracle("ccs1_writer.py", {dir.path(), std::to_string(kRows), std::to_string(kCols), "0.35", "7"}));
    // The dense copy of the matrix comes from the script as well, so the expected values do not
    // pass through the reader under test.
    const std::vector<float> F = testsupport::ReadRaw<float>(dir.File("dense.bin"));
    ASSERT_EQ(F.size(), size_t(kRows) * kCols);
    const std::string path = dir.File("model.ccs1");

    MySPARSEFORM2 forms;
    const std::string out = Captured([&] { ASSERT_TRUE(forms.Load(path.c_str())); });
    EXPECT_EQ(CountOf(out, "Creating CRS4\n"), 1);
    EXPECT_EQ(CountOf(out, "CRS4 TOTAL MEM  = "), 1);
    EXPECT_EQ(CountOf(out, "Creating CCS4\n"), 1);
    EXPECT_EQ(CountOf(out, "CCS4 TOTAL MEM  = "), 1);
    EXPECT_EQ(CountOf(out, "CRS4 VectorSize = 32\n"), 1);
    EXPECT_EQ(CountOf(out, "CCS4 InnerDim   = 24\n"), 1);

    // CRS4: rows of A = the first ⌊cols/2⌋ columns of F, inner = the pixels.
    const auto f = [&](int r, int c) { return F[size_t(r) * kCols + c]; };
    ASSERT_EQ(forms.CRS4.NumOuter, uint32_t(kCols / 2));
    ASSERT_EQ(forms.CRS4.InnerDimension, 32u);
    // DenseOfForm gives the outer vectors one after the other, each InnerDimension values long, so
    // entry i of vector o is at o * 32 + i.
    std::vector<float> dense = DenseOfForm(forms.CRS4);
    uint32_t blocks = 0;
    for (int o = 0; o < kCols / 2; ++o)
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(dense[size_t(o) * 32 + i], i < kRows ? f(i, o) : 0.0f) << "CRS4 " << o << ", " << i;
            // Counts the groups of four that hold at least one nonzero value. The last group
            // starts at 28 and has just the pixels 28 and 29, so the inner loop stops at kRows.
            if (i % 4 == 0) {
                bool any = false;
                for (int k = i; k < std::min(i + 4, kRows); ++k) any = any || f(k, o) != 0.0f;
                blocks += any;
            }
        }
    // Equal counts mean that no block of four zeros was stored and no entry opened a second block
    // for its group.
    EXPECT_EQ(forms.CRS4.NumBlocks, blocks);

    // CCS4: columns of A = the first ⌊rows/2⌋ rows of F, inner = the measurements.
    ASSERT_EQ(forms.CCS4.NumOuter, uint32_t(kRows / 2));
    ASSERT_EQ(forms.CCS4.InnerDimension, 24u);
    dense = DenseOfForm(forms.CCS4);
    blocks = 0;
    for (int o = 0; o < kRows / 2; ++o)
        for (int j = 0; j < 24; ++j) {
            EXPECT_EQ(dense[size_t(o) * 24 + j], j < kCols ? f(o, j) : 0.0f) << "CCS4 " << o << ", " << j;
            // The last group starts at 20 and has a single real measurement, index 20; 21 to 23
            // are padding.
            if (j % 4 == 0) {
                bool any = false;
                for (int k = j; k < std::min(j + 4, kCols); ++k) any = any || f(o, k) != 0.0f;
                blocks += any;
            }
        }
    EXPECT_EQ(forms.CCS4.NumBlocks, blocks);
}

// ---------------------------------------------------------------------------------------------
// Builds from one matrix and from the builder's blocks

TEST(BuildFromMatrix, OneRowLeavesTheFormsAlone) {
    MySPARSEFORM2 forms;
    Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(12, 16, 0.4, 4)); });
    // The raw pointer is kept to show that the arrays were not even replaced by equal ones.
    const uint32_t* ptr = forms.CRS4.ptr.get();
    const uint32_t blocks = forms.CCS4.NumBlocks;
    // Half of one row is no row at all, so there is nothing to build. The call returns without
    // printing and keeps the earlier forms.
    EXPECT_EQ(Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(1, 16, 0.9, 5)); }), "");
    EXPECT_EQ(forms.CRS4.ptr.get(), ptr);
    EXPECT_EQ(forms.CCS4.NumBlocks, blocks);
    // Half of the 12 rows of the first matrix.
    EXPECT_EQ(forms.CRS4.NumOuter, 6u);
}

struct BlockTableCase {
    const char* name;
    int R, C, b, w;  // table rows (image columns), table columns (projections), times, pixels
};

class BuildFromBlocks : public ::testing::TestWithParam<BlockTableCase> {};

// The full matrix the blocks describe, written out from the mirror relation
//   A(p·b + t, g·w + c) = A((2C − 1 − p)·b + t, (R − 1 − g)·w + c),
// and built by BuildFromMatrix: the same forms, bit for bit.
TEST_P(BuildFromBlocks, EqualsTheFullMirroredMatrix) {
    const BlockTableCase& k = GetParam();
    // The table holds the first C of the 2C projections; the other half follows from the mirror
    // relation. Cell (g, p) is stored at p * R + g, and its matrix has the w pixels as rows and
    // the b times as columns, so it is transposed against A.
    BlockTable table;
    table.Resize(int64_t(k.R) * k.C);
    // The seed depends on the cell, so that two cells taken for one another would show up in the
    // comparison.
    for (int p = 0; p < k.C; ++p)
        for (int g = 0; g < k.R; ++g)
            table.Set(int64_t(p) * k.R + g, new SparseColsF(RandomSparse<SparseColsF>(k.w, k.b, 0.5, 100 + p * k.R + g)));

    std::vector<Eigen::Triplet<float>> entries;
    for (int p = 0; p < 2 * k.C; ++p)
        for (int g = 0; g < k.R; ++g) {
            // For the second half the projection and the table row are both reversed. With C = 3
            // and R = 4, projection 4 and row 1 take the block of projection 1 and row 2, at index
            // 1 * 4 + 2 = 6. The pixel c inside the block is not reversed.
            const SparseColsF& block = p < k.C ? *table.At(int64_t(p) * k.R + g)
                                               : *table.At(int64_t(2 * k.C - 1 - p) * k.R + (k.R - 1 - g));
            for (int t = 0; t < k.b; ++t)
                for (SparseColsF::InnerIterator it(block, t); it; ++it)
                    entries.emplace_back(p * k.b + t, g * k.w + int(it.index()), it.value());
        }
    SparseRowsF A(2 * k.C * k.b, k.R * k.w);
    A.setFromTriplets(entries.begin(), entries.end());

    MySPARSEFORM2 fromBlocks, fromMatrix;
    std::string out = Captured([&] { EXPECT_TRUE(fromBlocks.BuildFromBlocks(table, k.R)); });
    Captured([&] { fromMatrix.BuildFromMatrix(A); });
    // The two builds reach the forms by different ways, so equality checks the mirrored half, the
    // block borders and the order of the blocks together.
    EXPECT_TRUE(SameForm(fromBlocks.CRS4, fromMatrix.CRS4));
    EXPECT_TRUE(SameForm(fromBlocks.CCS4, fromMatrix.CCS4));
    EXPECT_EQ(CountOf(out, "CRS4 InnerDim   = " + std::to_string(RoundUpToBlock(k.R * k.w)) + "\n"), 1);
    EXPECT_EQ(CountOf(out, "VectorSize"), 0);
    EXPECT_EQ(CountOf(out, "Creating CRS4\n") + CountOf(out, "Creating CCS4\n"), 2);

    // Inner indices beyond the 2C·b measurements are padding: zero in every column.
    const uint32_t M = 2 * k.C * k.b;
    ASSERT_EQ(fromBlocks.CCS4.InnerDimension, RoundUpToBlock(M));
    const std::vector<float> dense = DenseOfForm(fromBlocks.CCS4);
    for (uint32_t o = 0; o < fromBlocks.CCS4.NumOuter; ++o)
        for (uint32_t i = M; i < fromBlocks.CCS4.InnerDimension; ++i)
            EXPECT_EQ(dense[size_t(o) * fromBlocks.CCS4.InnerDimension + i], 0.0f);
}

// The first case pads 30 measurements to 32 and has 12 pixels; the second has 8 of both and needs
// no padding. The third pads 30 pixels to 32, and its cells are 5 pixels wide, so the block of
// four starting at pixel 4 takes one pixel from the first cell and three from the next.
INSTANTIATE_TEST_SUITE_P(Cases, BuildFromBlocks,
                         ::testing::Values(BlockTableCase{"PaddedBothWays", 4, 3, 5, 3},
                                           BlockTableCase{"Aligned", 2, 1, 4, 4},
                                           BlockTableCase{"BlocksAcrossTableCells", 6, 2, 3, 5}),
                         [](const ::testing::TestParamInfo<BlockTableCase>& info) { return std::string(info.param.name); });

// Blocks in the uncompressed mode (room left after each column's entries) hold the same
// matrix as their compressed copies: the same forms.
TEST(BuildFromBlocksTable, UncompressedBlocksGiveTheSameForms) {
    constexpr int R = 4, C = 3, b = 6, w = 5;
    BlockTable compressed, uncompressed;
    compressed.Resize(R * C);
    uncompressed.Resize(R * C);
    for (int k = 0; k < R * C; ++k) {
        const SparseColsF block = RandomSparse<SparseColsF>(w, b, 0.5, 300 + k);
        compressed.Set(k, new SparseColsF(block));
        auto* roomy = new SparseColsF(block);
        // Reserving room for two more entries per column switches Eigen to the uncompressed mode,
        // in which the columns no longer lie back to back. A build that took the start of the next
        // column as the end of this one would read the unused room as entries.
        roomy->reserve(Eigen::VectorXi::Constant(b, 2));
        uncompressed.Set(k, roomy);
    }
    // Without this check the test could pass without testing anything, should the copy have been
    // compressed again on its way into the table.
    ASSERT_FALSE(uncompressed.At(0)->isCompressed());
    MySPARSEFORM2 fromCompressed, fromUncompressed;
    Captured([&] { EXPECT_TRUE(fromCompressed.BuildFromBlocks(compressed, R)); });
    Captured([&] { EXPECT_TRUE(fromUncompressed.BuildFromBlocks(uncompressed, R)); });
    EXPECT_TRUE(SameForm(fromCompressed.CRS4, fromUncompressed.CRS4));
    EXPECT_TRUE(SameForm(fromCompressed.CCS4, fromUncompressed.CCS4));
}

TEST(BuildFromBlocksTable, MalformedTablesAreRefused) {
    // Makes a sound table of R * C blocks of 3 x 4, so that the damage applied afterwards is the
    // one thing wrong with it.
    const auto filled = [](int R, int C) {
        auto table = std::make_unique<BlockTable>();
        table->Resize(int64_t(R) * C);
        for (int k = 0; k < R * C; ++k) table->Set(k, new SparseColsF(RandomSparse<SparseColsF>(3, 4, 0.5, k)));
        return table;
    };
    struct Case {
        const char* name;
        int R;
        // Changes the finished table; for OddRows it does nothing, because the row count of 3 is
        // itself the fault.
        std::function<void(BlockTable&)> damage;
        const char* message;
    };
    // The messages name a block as (table row, projection). With two rows, index 3 is row 1 of
    // projection 1, and index 2 is row 0 of projection 1, reported as (0, 1).
    const Case cases[] = {
        {"OddRows", 3, [](BlockTable&) {}, "BuildFromBlocks: needs an even number of table rows, not 3.\n"},
        {"MissingBlock", 2, [](BlockTable& t) { t.ReleaseElement(3); }, "BuildFromBlocks: block (1, 1) is missing.\n"},
        {"OtherSize", 2, [](BlockTable& t) { t.Set(2, new SparseColsF(3, 5)); },
         "BuildFromBlocks: block (0, 1) is 3 x 5, block (0, 0) 3 x 4.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = filled(c.R, 2);
        c.damage(*table);
        MySPARSEFORM2 forms;
        // The forms are filled first, so that finding them cleared shows that the failed build
        // emptied them.
        Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(8, 8, 0.5, 9)); });
        EXPECT_EQ(Captured([&] { EXPECT_FALSE(forms.BuildFromBlocks(*table, c.R)); }), c.message);
        EXPECT_TRUE(Cleared(forms.CRS4));
        EXPECT_TRUE(Cleared(forms.CCS4));
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged files

// Load of `path` in a child process whose address space may grow by 64 MB at most: a load that
// allocated what a damaged count asks for (gigabytes) would fail there.  0: refused cleanly.
int LoadInBoundedChild(const std::string& path, uint64_t allocateFirst = 0) {
    // Text still waiting in the buffer would otherwise be copied into the child along with the
    // rest of the memory.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The child's output goes to /dev/null, so that its load report does not mix with the
        // output of the tests.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The first number in statm is the size of the whole address space in pages, the same
        // quantity that RLIMIT_AS limits. With 50000 pages of 4096 bytes the limit becomes
        // 204800000 + 67108864 bytes.
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
        const rlimit bound = {limit, limit};
        // Without a working limit the result would mean nothing, so the child ends with 5 instead
        // of loading. It leaves by _exit throughout, which skips the exit handlers inherited from
        // the test program.
        if (pages == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(5);
        try {
            // Tries the limit itself instead of a file. Reading an element back makes the result
            // depend on the allocation, so it cannot simply be left out; 6 or 7 means that the
            // memory was granted.
            if (allocateFirst > 0) {
                std::vector<char> big(allocateFirst, 1);
                _exit(big[allocateFirst / 2] == 1 ? 6 : 7);
            }
            MySPARSEFORM2 forms;
            // A damaged file that loads gives 1, so just a refusal by return value counts as 0.
            // Running out of memory gives 3 and other exceptions 4.
            _exit(forms.Load(path.c_str()) ? 1 : 0);
        } catch (const std::bad_alloc&) {
            _exit(3);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A child killed by a signal is told apart from the exit codes by the added 100, for example
    // 111 for signal 11, a segmentation fault.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Checks the tool before it is relied on: 1 GB is far beyond the 64 MB allowed, so the allocation
// must throw and the child end with 3. Another result would mean that the tests of damaged files
// prove nothing about memory.
TEST(BoundedChild, RefusesAGigabyte) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot bound a process under ASan";
    EXPECT_EQ(LoadInBoundedChild("", uint64_t(1) << 30), 3);
}

// Offsets of the arrays of a CHS4 file and of a CCS1 file.
struct Layout {
    // Byte offsets in the CHS4 file; end is its full length.
    size_t crsPtr, crsIdx, crsVal, ccsHead, ccsPtr, ccsIdx, ccsVal, end;
    uint32_t crsOuter, crsBlocks, ccsInner, ccsBlocks;
    // Byte offsets in the CCS1 file, where starts holds cols + 1 numbers and rowIdx and values nnz
    // each.
    size_t starts, rowIdx, values;
    uint32_t rows, cols, nnz;
};

struct Damage {
    const char* name;
    bool ccs1;  // damage the CCS1 file, else the CHS4 file
    // Gets the layout along with the bytes, because most offsets depend on the block counts of the
    // random base matrix.
    std::function<void(Bytes&, const Layout&)> apply;
    const char* expected;  // part of the one line, "" when any reason will do
};

// Writes one intact file of each format per suite and notes where its arrays lie. Each test then
// damages its own copy of the bytes, so the cases do not depend on each other or on their order.
class DamagedFile : public ::testing::TestWithParam<Damage> {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        MySPARSEFORM2 forms;
        Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(24, 36, 0.3, 11)); });
        const std::string chs4 = dir_->File("base.chs4");
        Captured([&] { forms.Save(chs4.c_str()); });
        chs4_ = new Bytes(ReadBytes(chs4));
        Layout& l = layout_;
        l.crsOuter = forms.CRS4.NumOuter;
        l.crsBlocks = forms.CRS4.NumBlocks;
        l.ccsInner = forms.CCS4.InnerDimension;
        l.ccsBlocks = forms.CCS4.NumBlocks;
        // The tag and the header take 4 + 12 bytes. The header holds InnerDimension at offset 4,
        // NumBlocks at 8 and NumOuter at 12, the places the damage cases overwrite.
        l.crsPtr = 16;
        // 8 bytes per outer vector: the 24 rows leave 12 of them, so idx starts at 16 + 96 = 112.
        l.crsIdx = l.crsPtr + 8 * size_t(forms.CRS4.NumOuter);
        l.crsVal = l.crsIdx + 4 * size_t(forms.CRS4.NumBlocks);
        // The second form follows directly with a header of its own but no second tag, so its ptr
        // array begins 12 bytes later.
        l.ccsHead = l.crsVal + 16 * size_t(forms.CRS4.NumBlocks);
        l.ccsPtr = l.ccsHead + 12;
        l.ccsIdx = l.ccsPtr + 8 * size_t(forms.CCS4.NumOuter);
        l.ccsVal = l.ccsIdx + 4 * size_t(forms.CCS4.NumBlocks);
        l.end = l.ccsVal + 16 * size_t(forms.CCS4.NumBlocks);

        // The outcome is kept and checked in the tests that need this file, so the CHS4 cases
        // still run when the script cannot.
        ccs1Written_ = testsupport::RunOracle("ccs1_writer.py", {dir_->path(), "26", "18", "0.3", "12"});
        ccs1_ = new Bytes(ReadBytes(dir_->File("model.ccs1")));
        // 28 bytes are the tag, two 32-bit sizes and two 64-bit counts. With a shorter file,
        // possibly an empty one, the fields could not be read, and the layout keeps its zeros.
        if (ccs1_->size() >= 28) {
            l.rows = Get<uint32_t>(*ccs1_, 4);
            l.cols = Get<uint32_t>(*ccs1_, 8);
            l.nnz = static_cast<uint32_t>(Get<uint64_t>(*ccs1_, 20));
            l.starts = 28;
            // One start per column and a final one: for 18 columns, 28 + 4 * 19 = 104.
            l.rowIdx = l.starts + 4 * (size_t(l.cols) + 1);
            l.values = l.rowIdx + 4 * size_t(l.nnz);
        }
    }
    static void TearDownTestSuite() {
        delete chs4_;
        delete ccs1_;
        delete dir_;
    }

    static ScratchDir* dir_;
    static Bytes* chs4_;
    static Bytes* ccs1_;
    static bool ccs1Written_;
    static Layout layout_;
};

ScratchDir* DamagedFile::dir_ = nullptr;
Bytes* DamagedFile::chs4_ = nullptr;
Bytes* DamagedFile::ccs1_ = nullptr;
bool DamagedFile::ccs1Written_ = false;
Layout DamagedFile::layout_ = {};

TEST_P(DamagedFile, IsRefusedWithOneLineAndClearedForms) {
    const Damage& d = GetParam();
    if (d.ccs1) {
        ASSERT_TRUE(ccs1Written_);
    }
    Bytes bytes = d.ccs1 ? *ccs1_ : *chs4_;
    // Example: Chs4InnerDimensionBitFlip adds 0x100000 to the inner size 36. The result 1048612 is
    // still a multiple of 4, so it has to be caught by comparing it with the other form.
    d.apply(bytes, layout_);
    const std::string path = dir_->File(std::string(d.name) + (d.ccs1 ? ".ccs1" : ".chs4"));
    WriteBytes(path, bytes);

    // First in the bounded child, so that a reader that allocates what the damage asks for
    // fails there rather than exhausting this machine's memory.
    ASSERT_EQ(LoadInBoundedChild(path), 0);
    MySPARSEFORM2 forms;
    Captured([&] { forms.BuildFromMatrix(RandomSparse<SparseRowsF>(8, 8, 0.5, 13)); });
    const std::string out = Captured([&] { EXPECT_FALSE(forms.Load(path.c_str())); });
    // One newline means one reason: the reader stops at the first fault it finds.
    EXPECT_EQ(CountOf(out, "\n"), 1) << out;
    // rfind with position 0 looks at the beginning only, so this tests that the line starts with
    // the text.
    EXPECT_EQ(out.rfind("Load: File " + path + " could not be loaded. ", 0), 0u) << out;
    EXPECT_NE(out.find(d.expected), std::string::npos) << out;
    // The forms held a valid model before the load, so nothing of the old model and nothing half
    // read may remain.
    EXPECT_TRUE(Cleared(forms.CRS4));
    EXPECT_TRUE(Cleared(forms.CCS4));
}

// The last outer vector of CRS4 is assumed to start after block 0 (the base matrix has entries
// in its early rows).
const Damage kDamages[] = {
    {"Chs4CutAfterTag", false, [](Bytes& b, const Layout&) { b.resize(4); }, "CRS4: the header is cut short"},
    {"Chs4CutInHeader", false, [](Bytes& b, const Layout&) { b.resize(10); }, "CRS4: the header is cut short"},
    {"Chs4CutInPtr", false, [](Bytes& b, const Layout& l) { b.resize(l.crsPtr + 6); }, "CRS4: NumOuter"},
    {"Chs4CutInCcs4Header", false, [](Bytes& b, const Layout& l) { b.resize(l.ccsHead + 8); },
     "CCS4: the header is cut short"},
    {"Chs4CutInValues", false, [](Bytes& b, const Layout& l) { b.resize(l.ccsVal + 5); }, "CCS4: NumOuter"},
    {"Chs4OneByteShort", false, [](Bytes& b, const Layout& l) { b.resize(l.end - 1); }, "CCS4: NumOuter"},
    {"Chs4OneByteLong", false, [](Bytes& b, const Layout&) { b.push_back(0); }, "1 byte follows the CCS4 form."},
    {"Chs4NumOuterBitFlip", false, [](Bytes& b, const Layout&) { b[15] ^= 0x40; }, "CRS4: NumOuter"},
    {"Chs4NumBlocksBitFlip", false, [](Bytes& b, const Layout&) { b[8] ^= 0x01; }, ""},
    {"Chs4NumBlocksAllOnes", false, [](Bytes& b, const Layout&) { Put<uint32_t>(b, 8, 0xFFFFFFFFu); },
     "NumBlocks 4294967295 need"},
    {"Chs4NumOuterAllOnes", false, [](Bytes& b, const Layout&) { Put<uint32_t>(b, 12, 0xFFFFFFFFu); },
     "CRS4: NumOuter 4294967295"},
    {"Chs4Ccs4NumBlocksAllOnes", false,
     [](Bytes& b, const Layout& l) { Put<uint32_t>(b, l.ccsHead + 4, 0xFFFFFFFFu); }, "CCS4: NumOuter"},
    {"Chs4InnerDimensionNotMultipleOf4", false,
     [](Bytes& b, const Layout&) { Put<uint32_t>(b, 4, Get<uint32_t>(b, 4) + 1); }, "is not a multiple of 4"},
    {"Chs4InnerDimensionBitFlip", false, [](Bytes& b, const Layout&) { b[6] ^= 0x10; }, "does not fit"},
    {"Chs4PtrOutOfOrder", false,
     [](Bytes& b, const Layout& l) { Put<uint32_t>(b, l.crsPtr + 8 * l.crsOuter - 4, 0); }, "is less than ptr["},
    {"Chs4PtrBeyondNumBlocks", false,
     [](Bytes& b, const Layout& l) { Put<uint32_t>(b, l.crsPtr + 8 * l.crsOuter - 4, l.crsBlocks + 1); },
     "is beyond NumBlocks"},
    {"Chs4IdxNotMultipleOf4", false,
     [](Bytes& b, const Layout& l) { Put<uint32_t>(b, l.crsIdx, Get<uint32_t>(b, l.crsIdx) + 1); },
     "CRS4: idx[0]"},
    {"Chs4IdxBeyondInnerDimension", false,
     [](Bytes& b, const Layout& l) { Put<uint32_t>(b, l.ccsIdx + 4 * (l.ccsBlocks - 1), l.ccsInner); },
     "is beyond InnerDimension"},
    {"Ccs1CutInHeader", true, [](Bytes& b, const Layout&) { b.resize(20); }, "CCS1: the header is cut short"},
    {"Ccs1CutInValues", true, [](Bytes& b, const Layout&) { b.resize(b.size() - 3); }, "CCS1: ptrCount"},
    {"Ccs1OneByteLong", true, [](Bytes& b, const Layout&) { b.push_back(0); }, "CCS1: ptrCount"},
    {"Ccs1PtrCountNotColsPlusOne", true, [](Bytes& b, const Layout& l) { Put<uint64_t>(b, 12, l.cols); },
     "ptrCount is 18, expected cols + 1 = 19"},
    {"Ccs1RowsAllOnes", true, [](Bytes& b, const Layout&) { Put<uint32_t>(b, 4, 0xFFFFFFFFu); },
     "exceed 32-bit signed indices"},
    // A tiny file must not make the reader allocate for two billion empty rows.
    {"Ccs1RowsInflated", true, [](Bytes& b, const Layout&) { Put<uint32_t>(b, 4, 0x7FFFFFFFu); }, "rows but only"},
    {"Ccs1NnzAllOnes", true, [](Bytes& b, const Layout&) { Put<uint64_t>(b, 20, ~uint64_t(0)); },
     "exceeds 32-bit signed indices"},
    {"Ccs1NnzInflated", true, [](Bytes& b, const Layout&) { Put<uint64_t>(b, 20, 0x7FFFFFFF); }, "need"},
    {"Ccs1NnzBitFlip", true, [](Bytes& b, const Layout&) { b[20] ^= 0x01; }, "need"},
    {"Ccs1StartsOutOfOrder", true, [](Bytes& b, const Layout& l) { Put<int32_t>(b, l.starts + 4, int32_t(l.nnz)); },
     "less than the previous"},
    {"Ccs1StartBeyondNnz", true,
     [](Bytes& b, const Layout& l) { Put<int32_t>(b, l.starts + 4 * l.cols, int32_t(l.nnz) + 1); },
     "outside 0 ... nnz"},
    {"Ccs1NegativeStart", true, [](Bytes& b, const Layout& l) { Put<int32_t>(b, l.starts, -1); }, "is -1, outside"},
    {"Ccs1RowIndexBeyondRows", true,
     [](Bytes& b, const Layout& l) { Put<int32_t>(b, l.rowIdx + 4 * (l.nnz - 1), int32_t(l.rows)); },
     "is outside 0 ... 25"},
    {"Ccs1NegativeRowIndex", true, [](Bytes& b, const Layout& l) { Put<int32_t>(b, l.rowIdx, -5); },
     "row index -5"},
    {"Ccs1RowIndicesRepeat", true,
     [](Bytes& b, const Layout& l) {
         for (uint32_t j = 0; j < l.cols; ++j) {
             // The entries of column j run from starts[j] up to, but not including, starts[j + 1].
             const int32_t s = Get<int32_t>(b, l.starts + 4 * j), e = Get<int32_t>(b, l.starts + 4 * (j + 1));
             if (e - s >= 2) {
                 // Copies the first row index of the column over the second, so that rows 2, 5, 9
                 // become 2, 2, 9. The values stay within range and the counts are unchanged,
                 // which leaves the order as the one thing to refuse.
                 Put<int32_t>(b, l.rowIdx + 4 * (s + 1), Get<int32_t>(b, l.rowIdx + 4 * s));
                 return;
             }
         }
     },
     "do not increase"},
};

// The name of a case also becomes part of the file written for it, so names must be unique and fit
// for both uses.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
