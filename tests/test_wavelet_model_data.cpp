// The wavelet model reader: models written by the Python writer read back with their row forms
// (against SciPy's compressed-row conversion), the report lines, and damaged files, each of which
// must fail with one line and leave the model empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CWLModelData.h"
#include "TestSupport.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReadRaw;

namespace {

// Runs CWLModelData::ReadModel and FitsTree on files that a script generates before the first
// test, so the tests share one scratch directory and must not change the case files in it. Valid
// cases are compared array by array with raw dumps lying beside each model file. Damaged cases are
// read into a model that already holds data, and both the exact report line and the emptied state
// are checked. The remaining tests pin small hand-worked values, the tag check, the pixel limit
// and the fit to a tree. Case names tie it together: the same string is script argument, file stem
// and test parameter.
const char* const kValidCases[] = {"example", "random", "nnz0", "empty"};

// Must list the same names as kDamaged below. A name found only there has no file, so its test
// would get the "could not be opened" line; a name found only here is generated but not tested by
// DamagedModel.
const char* const kDamagedCases[] = {
    "tag_byte0", "tag_byte1", "tag_byte2", "tag_byte3", "tag_lower", "cut_tag", "cut_header", "negative_n",
    "negative_parts", "parts_inflated", "n_inflated", "mi_negative_rows", "ri_negative_cols", "mi_negative_nnz",
    "mi_nptr", "mi_nnz_inflated", "mi_nnz_beyond_int32", "mi_cols_inflated", "mi_rows_inflated",
    "ri_rows_inflated", "ri_rows", "ri_cols", "mi_first_start", "mi_starts_order", "mi_start_beyond",
    "mi_last_start", "mi_row_high", "mi_row_negative", "mi_rows_unsorted", "mi_rows_repeated", "ri_row_high",
    "places_short", "places_negative_rows", "places_rows_inflated", "places_cols_inflated", "cut_ri0",
    "cut_ri1_header", "cut_ri1_starts", "cut_ri1_values", "cut_places_end"};

// All case files, written once for the binary by the cases script.
class ModelFiles : public ::testing::Environment {
public:
    // The script takes the output directory as its first argument and the case names after it. The
    // directory has to exist before the arguments are built, since its path is one of them.
    void SetUp() override {
        dir = std::make_unique<testsupport::ScratchDir>();
        std::vector<std::string> args = {dir->path()};
        args.insert(args.end(), std::begin(kValidCases), std::end(kValidCases));
        args.insert(args.end(), std::begin(kDamagedCases), std::end(kDamagedCases));
        // A fatal failure in a global environment's SetUp makes googletest skip the tests, so a
        // script that did not run shows up once here and not as a failure in each test.
        ASSERT_TRUE(testsupport::RunOracle("mrp1_cases.py", args));
    }
    // Ends the directory object's life while main is still running, not during static destruction.
    void TearDown() override { dir.reset(); }

    // Usable only between SetUp and TearDown, because dir is null outside them. This is why the
    // parameter lists hold bare names and the tests build the paths.
    static std::string Path(const std::string& name) { return dir->File(name + ".mrp1"); }
    // Parts count from 0 here, while the reader's messages count from 1: the Mi column starts of
    // the first part of "example" are in example.p0.Mi_col_ptr.
    static std::string Expected(const std::string& name, int part, const char* array) {
        return dir->File(name + ".p" + std::to_string(part) + "." + array);
    }
    // Flat int32 list: n, the part count, then eight numbers per part.
    static std::string Sizes(const std::string& name) { return dir->File(name + ".sizes.i32"); }

    static std::unique_ptr<testsupport::ScratchDir> dir;
};
std::unique_ptr<testsupport::ScratchDir> ModelFiles::dir;
// Registration has to happen before RUN_ALL_TESTS, so it is done by initialising a global.
// Googletest takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] const auto* const kFiles = ::testing::AddGlobalTestEnvironment(new ModelFiles);

// Copies count elements into a vector, so that a comparison covers length and contents together
// and a failure prints the values.
template <class T>
std::vector<T> Array(const T* data, Eigen::Index count) {
    // A table without entries may have a null data pointer; the test on count keeps it out of the
    // range constructor.
    return count > 0 ? std::vector<T>(data, data + count) : std::vector<T>();
}

// Flattens a table in storage order. For a table of two rows this puts the start and end of each
// matrix row side by side only if storage runs column by column.
std::vector<int32_t> PairsOf(const WLIndexTable& pairs) { return Array(pairs.data(), pairs.size()); }

// The pair table written as (start, end) per row from a compressed-row start array.
std::vector<int32_t> PairsFromStarts(const std::vector<int32_t>& starts) {
    std::vector<int32_t> pairs;
    // Written as r + 1 < size because size() - 1 would wrap around for an empty list. Starts {0,
    // 1, 2} describe two rows and give {0, 1, 1, 2}.
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
        pairs.push_back(starts[r]);
        pairs.push_back(starts[r + 1]);
    }
    return pairs;
}

// The state required after a failed read. A per-part table added to the model has to be added to
// this list by hand, and to the similar one in ReadsBackWhatTheWriterWrote.
void ExpectEmpty(const CWLModelData& model) {
    EXPECT_FALSE(model.loaded);
    EXPECT_EQ(model.n, 0);
    EXPECT_EQ(model.pixelCount, 0);
    EXPECT_EQ(model.partCount, 0);
    EXPECT_EQ(model.intermediateLength, 0);
    for (int64_t length : {model.Mi.length, model.Ri.length, model.places.length, model.MiRows.length,
                           model.MiPtr.length, model.RiRows.length, model.RiPtr.length, model.MiIdx.length})
        EXPECT_EQ(length, 0);
}

class ValidModel : public ::testing::TestWithParam<const char*> {};

// Every array against the writer's own: the column form as written, the row forms and MiIdx as
// SciPy converts them.  Values are float32 on both sides, so they match exactly.
TEST_P(ValidModel, ReadsBackWhatTheWriterWrote) {
    const std::string name = GetParam();
    CWLModelData model;
    // The inner check is on the return value, the outer one on the output: a successful read
    // reports nothing.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(model.ReadModel(ModelFiles::Path(name)), 0); }), "");
    ASSERT_TRUE(model.loaded);

    const std::vector<int32_t> sizes = ReadRaw<int32_t>(ModelFiles::Sizes(name));
    // Fatal, because the next lines index the first two entries.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(model.n, sizes[0]);
    EXPECT_EQ(model.pixelCount, sizes[0] * sizes[0]);
    // Fatal, because the part count bounds the loop below and its At(i) calls.
    ASSERT_EQ(model.partCount, sizes[1]);
    // Guards the indexing into sizes: three parts need 2 + 8 * 3 = 26 numbers.
    ASSERT_EQ(sizes.size(), 2u + 8u * model.partCount);
    for (int64_t length : {model.Mi.length, model.Ri.length, model.places.length, model.MiRows.length,
                           model.MiPtr.length, model.RiRows.length, model.RiPtr.length, model.MiIdx.length})
        EXPECT_EQ(length, model.partCount);

    // Starts at 0 so that a model without parts is expected to have intermediateLength 0.
    int32_t widest = 0;
    for (int32_t i = 0; i < model.partCount; ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        // The eight numbers of part i: rows, columns and value count of Mi, the same for Ri, then
        // rows and columns of places. Part 2 starts at entry 18.
        const int32_t* s = &sizes[2 + 8 * i];
        const WLSparseByColumns& mi = *model.Mi.At(i);
        const WLSparseByColumns& ri = *model.Ri.At(i);
        const WLIndexTable& places = *model.places.At(i);
        EXPECT_EQ(mi.rows(), s[0]);
        EXPECT_EQ(mi.cols(), s[1]);
        EXPECT_EQ(mi.nonZeros(), s[2]);
        EXPECT_EQ(ri.rows(), s[3]);
        EXPECT_EQ(ri.cols(), s[4]);
        EXPECT_EQ(ri.nonZeros(), s[5]);
        EXPECT_EQ(places.rows(), s[6]);
        EXPECT_EQ(places.cols(), s[7]);
        // Entry 4 is the column count of Ri; the largest one over the parts is what
        // intermediateLength must equal.
        widest = std::max(widest, s[4]);

        // A compressed matrix has one more start than it has columns, the last being the number of
        // values.
        EXPECT_EQ(Array(mi.outerIndexPtr(), mi.cols() + 1), ReadRaw<int32_t>(ModelFiles::Expected(name, i, "Mi_col_ptr")));
        EXPECT_EQ(Array(mi.innerIndexPtr(), mi.nonZeros()), ReadRaw<int32_t>(ModelFiles::Expected(name, i, "Mi_col_row")));
        EXPECT_EQ(Array(mi.valuePtr(), mi.nonZeros()), ReadRaw<float>(ModelFiles::Expected(name, i, "Mi_col_val")));
        EXPECT_EQ(Array(places.data(), places.size()), ReadRaw<int32_t>(ModelFiles::Expected(name, i, "places")));

        // Lets Mi and Ri go through the same checks. The members are references into the model, so
        // they hold only while the model is not read again.
        const struct {
            const char* label;
            const WLSparseByRows& rows;
            const WLIndexTable& pairs;
        } rowForms[] = {{"Mi", *model.MiRows.At(i), *model.MiPtr.At(i)}, {"Ri", *model.RiRows.At(i), *model.RiPtr.At(i)}};
        for (const auto& form : rowForms) {
            SCOPED_TRACE(form.label);
            const std::string prefix = std::string(form.label) + "_rows_";
            const std::vector<int32_t> starts = ReadRaw<int32_t>(ModelFiles::Expected(name, i, (prefix + "ptr").c_str()));
            // The raw comparisons below rely on this: an uncompressed Eigen matrix may have gaps
            // between rows, and its first nonZeros() entries would not be the stored values.
            EXPECT_TRUE(form.rows.isCompressed());
            EXPECT_EQ(Array(form.rows.outerIndexPtr(), form.rows.rows() + 1), starts);
            EXPECT_EQ(Array(form.rows.innerIndexPtr(), form.rows.nonZeros()),
                      ReadRaw<int32_t>(ModelFiles::Expected(name, i, (prefix + "col").c_str())));
            EXPECT_EQ(Array(form.rows.valuePtr(), form.rows.nonZeros()),
                      ReadRaw<float>(ModelFiles::Expected(name, i, (prefix + "val").c_str())));
            // One column per matrix row, holding the start and the end of that row's values.
            EXPECT_EQ(form.pairs.rows(), 2);
            EXPECT_EQ(form.pairs.cols(), form.rows.rows());
            EXPECT_EQ(PairsOf(form.pairs), PairsFromStarts(starts));
        }
        const WLIndexTable& idx = *model.MiIdx.At(i);
        EXPECT_EQ(idx.cols(), 1);
        EXPECT_EQ(Array(idx.data(), idx.size()), ReadRaw<int32_t>(ModelFiles::Expected(name, i, "MiIdx")));
    }
    EXPECT_EQ(model.intermediateLength, widest);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidModel, ::testing::ValuesIn(kValidCases));

// The small cases with their values written out.
TEST(ModelReader, ExampleValues) {
    CWLModelData model;
    ASSERT_EQ(Captured([&] { model.ReadModel(ModelFiles::Path("example")); }), "");
    ASSERT_EQ(model.partCount, 2);
    // Places 10, 20, 30; Mi 2 x 3 with values at (0, 2) and (1, 0): row 0 comes first.
    EXPECT_EQ(PairsOf(*model.MiIdx.At(0)), (std::vector<int32_t>{30, 10}));
    // Row 0 owns values 0 up to 1 and row 1 owns values 1 up to 2, the end being exclusive.
    EXPECT_EQ(PairsOf(*model.MiPtr.At(0)), (std::vector<int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(Array(model.MiRows.At(0)->valuePtr(), 2), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(PairsOf(*model.places.At(1)), (std::vector<int32_t>{0, 5}));
    EXPECT_EQ(model.intermediateLength, 2);
}

TEST(ModelReader, EmptyPartsAndEmptyMatrices) {
    CWLModelData model;
    ASSERT_EQ(model.ReadModel(ModelFiles::Path("empty")), 0);
    EXPECT_TRUE(model.loaded);
    EXPECT_EQ(model.partCount, 0);
    EXPECT_EQ(model.intermediateLength, 0);
    EXPECT_EQ(model.pixelCount, 9);

    // Reads into the same model again, so the results of the "empty" file must be replaced, not
    // added to.
    ASSERT_EQ(model.ReadModel(ModelFiles::Path("nnz0")), 0);
    const WLSparseByColumns& mi = *model.Mi.At(0);
    EXPECT_EQ(mi.nonZeros(), 0);
    // Four columns without values still have five starts, all 0.
    EXPECT_EQ(Array(mi.outerIndexPtr(), mi.cols() + 1), (std::vector<int32_t>(5, 0)));
    // Three rows give three (start, end) pairs, six zeros in all.
    EXPECT_EQ(PairsOf(*model.MiPtr.At(0)), (std::vector<int32_t>(6, 0)));
    EXPECT_EQ(model.MiIdx.At(0)->size(), 0);
}

TEST(ModelReader, MissingFileCannotBeOpened) {
    CWLModelData model;
    // No test or case writes a file of this name.
    const std::string path = ModelFiles::dir->File("absent.mrp1");
    EXPECT_EQ(Captured([&] { EXPECT_EQ(model.ReadModel(path), 1); }), "File " + path + " could not be opened\n");
    ExpectEmpty(model);
}

// Any changed byte of the tag, whatever the rest holds.
TEST(ModelReader, EveryTagByteIsChecked) {
    std::ifstream in(ModelFiles::Path("example"), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rewritten in each round under a name that is not a case name, so the shared files stay as
    // generated.
    const std::string path = ModelFiles::dir->File("tag.mrp1");
    for (int at = 0; at < 4; ++at) {
        // XOR with a nonzero mask changes the byte whatever it was. 0x01 gives a near miss, 0x20
        // swaps the case of an ASCII letter (0x41 becomes 0x61), and 0x80 changes the top bit,
        // which a 7-bit comparison would overlook.
        for (unsigned flip : {0x01u, 0x20u, 0x80u}) {
            std::string bytes = original;
            bytes[at] = static_cast<char>(bytes[at] ^ flip);
            testsupport::WriteTextFile(path, bytes);
            CWLModelData model;
            EXPECT_EQ(Captured([&] { EXPECT_EQ(model.ReadModel(path), 1); }), "Failed: Invalid input file content!\n")
                << "byte " << at << " flipped by " << flip;
            ExpectEmpty(model);
        }
    }
}

struct DamagedCase {
    // File stem and also the suffix of the test name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    // What follows "could not be read" after ": " (empty: the file ends before its records do),
    // or null for a tag the reader refuses.
    const char* reason;
};

class DamagedModel : public ::testing::TestWithParam<DamagedCase> {};

// A damaged file replaces the model read before it by an empty one, with one line.
TEST_P(DamagedModel, FailsWithOneLineAndLeavesTheModelEmpty) {
    const DamagedCase& c = GetParam();
    CWLModelData model;
    // Fills the model first; with a fresh one, ExpectEmpty would pass even if a failed read left
    // old data behind.
    ASSERT_EQ(Captured([&] { model.ReadModel(ModelFiles::Path("random")); }), "");
    const std::string path = ModelFiles::Path(c.name);
    // Null is tested before the string is dereferenced. An empty reason gives the line without the
    // colon.
    const std::string expected = c.reason == nullptr ? "Failed: Invalid input file content!\n"
                                 : *c.reason == '\0' ? "File " + path + " could not be read\n"
                                                     : "File " + path + " could not be read: " + c.reason + "\n";
    EXPECT_EQ(Captured([&] { EXPECT_EQ(model.ReadModel(path), 1); }), expected);
    ExpectEmpty(model);
}

// The reasons show which check meets the damage first. An enlarged Mi row count is reported only
// through Ri, whose 3 columns no longer match it. A value count of 2^40 is refused as a number,
// whereas mi_nnz_inflated gets past that check and runs into the end of the file. Two columns need
// three starts, so four are refused. The largest n whose square fits int32 is 46340.
const DamagedCase kDamaged[] = {
    {"tag_byte0", nullptr},
    {"tag_byte1", nullptr},
    {"tag_byte2", nullptr},
    {"tag_byte3", nullptr},
    {"tag_lower", nullptr},
    {"cut_tag", ""},
    {"cut_header", ""},
    {"negative_n", "negative image side n = -2"},
    {"negative_parts", "negative part count -1"},
    {"parts_inflated", ""},
    {"n_inflated", "image side n = 2147483647 too large: n * n exceeds the int32 pixel count"},
    {"mi_negative_rows", "Mi of part 1 of 2: negative size -3 x 3"},
    {"ri_negative_cols", "Ri of part 2 of 2: negative size 4 x -1"},
    {"mi_negative_nnz", "Mi of part 1 of 2: negative number of values -1"},
    {"mi_nptr", "Mi of part 2 of 2: 4 column starts for 2 columns"},
    {"mi_nnz_inflated", ""},
    {"mi_nnz_beyond_int32", "Mi of part 1 of 2: 1099511627776 values, more than a column start can address"},
    {"mi_cols_inflated", ""},
    {"mi_rows_inflated", "Ri of part 1 of 2 has 3 columns, but Mi has 2147483647 rows"},
    {"ri_rows_inflated", "Ri of part 1 of 2 has 2147483647 rows, not the n * n = 4 pixels"},
    {"ri_rows", "Ri of part 1 of 2 has 5 rows, not the n * n = 4 pixels"},
    {"ri_cols", "Ri of part 1 of 2 has 2 columns, but Mi has 3 rows"},
    {"mi_first_start", "Mi of part 1 of 2: the first column starts at 1, not 0"},
    {"mi_starts_order", "Mi of part 1 of 2: column starts out of order at column 2"},
    {"mi_start_beyond", "Mi of part 1 of 2: column 2 ends at value 4, beyond the 3 stored"},
    {"mi_last_start", "Mi of part 1 of 2: the column starts end at 2, not at the 3 values stored"},
    {"mi_row_high", "Mi of part 1 of 2: row index 3 outside the 3 rows"},
    {"mi_row_negative", "Mi of part 1 of 2: row index -1 outside the 3 rows"},
    {"mi_rows_unsorted", "Mi of part 1 of 2: row indices of column 1 not increasing"},
    {"mi_rows_repeated", "Mi of part 1 of 2: row indices of column 1 not increasing"},
    {"ri_row_high", "Ri of part 2 of 2: row index 4 outside the 4 rows"},
    {"places_short", "places of part 1 of 2 holds 2 entries, but Mi has 3 columns"},
    {"places_negative_rows", "places of part 2 of 2: negative size -1 x 2"},
    {"places_rows_inflated", ""},
    {"places_cols_inflated", ""},
    {"cut_ri0", ""},
    {"cut_ri1_header", ""},
    {"cut_ri1_starts", ""},
    {"cut_ri1_values", ""},
    {"cut_places_end", ""},
};

// Names each test after its case instead of an index, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Files, DamagedModel, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// The limit a loader sets for the per-pixel row forms, checked before the parts are read.
TEST(ModelReader, PixelLimitIsCheckedBeforeTheParts) {
    CWLModelData model;
    const std::string random = ModelFiles::Path("random");  // n = 5, three parts
    // The limit is inclusive: 5 * 5 * 3 = 75 passes at 75 and fails at 74.
    EXPECT_EQ(model.ReadModel(random, 75), 0);
    EXPECT_EQ(Captured([&] { EXPECT_EQ(model.ReadModel(random, 74), 1); }),
              "File " + random + " could not be read: n * n * partCount = 75 exceeds the limit of 74\n");
    ExpectEmpty(model);
    // The parts of a file cut short are never reached.
    const std::string cut = ModelFiles::Path("cut_ri1_values");  // n = 2, two parts
    // Without a limit this file fails with the bare "could not be read" line, as kDamaged lists.
    // Getting the limit message, from 2 * 2 * 2 = 8 against 7, shows that this check comes first.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(model.ReadModel(cut, 7), 1); }),
              "File " + cut + " could not be read: n * n * partCount = 8 exceeds the limit of 7\n");
}

// The check a reconstruction runs once it knows the tree and image sizes.
TEST(ModelReader, FitsTreeChecksPlacesAndImageRows) {
    CWLModelData model;
    std::string reason;
    // The arguments are the number of tree coefficients and the image side; reason receives the
    // explanation on refusal.
    EXPECT_FALSE(model.FitsTree(100, 2, reason));
    EXPECT_EQ(reason, "no wavelet model is loaded");

    ASSERT_EQ(model.ReadModel(ModelFiles::Path("example")), 0);
    EXPECT_TRUE(model.FitsTree(31, 2, reason));  // the largest place read is 30
    // Coefficients count from 0, so index 30 needs a tree of at least 31.
    EXPECT_FALSE(model.FitsTree(30, 2, reason));
    EXPECT_EQ(reason, "places of part 1 of 2 point at coefficient 30, outside the 30 coefficients of the decomposition tree");
    // With 31 coefficients the places fit, which leaves the image size as the only mismatch: 3 * 3
    // = 9 pixels against 4 rows.
    EXPECT_FALSE(model.FitsTree(31, 3, reason));
    EXPECT_EQ(reason, "Ri of part 1 of 2 has 4 rows, not the 9 pixels of a 3 x 3 image");
    (*model.MiIdx.At(1))(0, 0) = -1;
    // Only MiIdx was altered, not places, so the refusal shows that the indices are taken from
    // MiIdx, that negative ones are caught, and that parts after the first are checked too.
    EXPECT_FALSE(model.FitsTree(31, 2, reason));
    EXPECT_EQ(reason, "places of part 2 of 2 point at coefficient -1, outside the 31 coefficients of the decomposition tree");

    // Places of columns without values are never read: Mi of nnz0 holds none.
    ASSERT_EQ(model.ReadModel(ModelFiles::Path("nnz0")), 0);
    // MiIdx is empty here, so even a tree with a single coefficient is large enough.
    EXPECT_TRUE(model.FitsTree(1, 2, reason));
}

}  // namespace
