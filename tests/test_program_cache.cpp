// Kernel program loading and the binary cache: the file format (written here and read back
// byte by byte), the matching rules of both readers, the cache build on the real driver, and
// InitCL building from the cache when no source file is present.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BinaryCache.h"
#include "ClFault.h"
#include "MyGpu.h"
#include "ProgramLoader.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// Copies the bytes instead of casting the pointer, because an offset into the string need not be
// aligned for a uint32_t. The value is read in the machine's own byte order, and the offset is not
// checked: the callers assert the file's size first.
uint32_t U32At(const std::string& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Same as U32At for the two floats at the start of the file. They come back bit for bit, so the
// tests can compare them with EXPECT_EQ and no tolerance.
float F32At(const std::string& bytes, size_t offset) {
    float v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// The payload is one byte value repeated, so a test can tell from any byte of a loaded binary
// which entry it came from.
CacheEntry Entry(const char* platform, const char* device, const char* version, uint32_t type, size_t size,
                 unsigned char fill) {
    CacheEntry e;
    e.platformName = platform;
    e.deviceName = device;
    e.platformVersion = version;
    e.deviceType = type;
    e.payload.assign(size, fill);
    return e;
}

// Three entries of distinct payloads, written into the current directory.
void WriteThreeEntries() {
    // The order matters: lookups take the first match, and the empty texts of the third entry
    // occur in every name. Placed first, it would hide the other two. Sizes, fill bytes and device
    // types all differ, so a mix-up of entries shows.
    std::vector<CacheEntry> entries = {
        Entry("Alpha Platform", "Device One", "OpenCL 1.2 alpha", CL_DEVICE_TYPE_GPU, 100, 0x11),
        Entry("Beta Platform", "Device Two", "OpenCL 2.0 beta", CL_DEVICE_TYPE_CPU, 37, 0x22),
        Entry("", "", "", CL_DEVICE_TYPE_ACCELERATOR, 5, 0x33)};
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails at its own
    // reads.
    ASSERT_EQ(WriteCacheFile(kProgramBinaryName, entries), 0);
}

// The file stores its entry count n as the sine and cosine of n degrees. The loop includes both
// ends, 0 and the maximum.
TEST(CacheHeader, EntryCountRoundTripsThroughSineAndCosine) {
    for (int n = 0; n <= kCacheMaxEntries; ++n) {
        float s, c;
        EncodeEntryCount(n, s, c);
        // Exact equality holds only if the encoder also takes the sine in double precision and
        // rounds once to float.
        EXPECT_EQ(s, static_cast<float>(std::sin(n * M_PI / 180.0)));
        EXPECT_EQ(DecodeEntryCount(s, c), n) << n;
    }
    float s, c;
    EncodeEntryCount(91, s, c);
    // 91 degrees has the sine of 89 and a cosine of about -0.017. The decoder answers 0 for such a
    // pair, the same as for an empty cache.
    EXPECT_EQ(DecodeEntryCount(s, c), 0) << "beyond 90 the pair is ambiguous";
    // The squares add up to 0.25 + 0.25 = 0.5 instead of 1.
    EXPECT_EQ(DecodeEntryCount(0.5f, 0.5f), 0) << "not on the unit circle";
    // Every ordered comparison with NaN is false, so a decoder that rejects only when an error
    // exceeds a limit would let this pair through.
    EXPECT_EQ(DecodeEntryCount(NAN, 1.0f), 0);
    // This pair does lie on the unit circle, at 180 degrees, so the sum of squares alone cannot
    // reject it.
    EXPECT_EQ(DecodeEntryCount(0.0f, -1.0f), 0) << "sine and cosine disagree";
}

TEST(CacheFile, LayoutOfThreeEntries) {
    ScratchDir dir;
    dir.Enter();
    WriteThreeEntries();
    const std::string bytes = ReadTextFile(kProgramBinaryName);
    // 8 bytes of count, three headers of 780 bytes and 142 bytes of payload make 2490. This is an
    // ASSERT because the reads below go to fixed offsets up to 2485.
    ASSERT_EQ(bytes.size(), 8u + 3 * 780 + 100 + 37 + 5);
    EXPECT_EQ(F32At(bytes, 0), static_cast<float>(std::sin(3 * M_PI / 180.0)));
    EXPECT_EQ(F32At(bytes, 4), static_cast<float>(std::cos(3 * M_PI / 180.0)));
    // Offsets count from the start of the file, not from the end of the headers: 8 + 3 * 780 =
    // 2348.
    EXPECT_EQ(U32At(bytes, 8), 2348u) << "the first payload follows the three headers";
    EXPECT_EQ(U32At(bytes, 12), 100u);
    EXPECT_EQ(U32At(bytes, 16), static_cast<uint32_t>(CL_DEVICE_TYPE_GPU));
    // Within a header the texts follow three 4-byte numbers (offset, size, device type), hence 12.
    // Each text field is 256 bytes wide: 12, 268, 524, and the header ends at 780. The comparison
    // also needs a terminating zero inside the field.
    EXPECT_STREQ(bytes.c_str() + 8 + 12, "Alpha Platform");
    EXPECT_STREQ(bytes.c_str() + 8 + 268, "Device One");
    EXPECT_STREQ(bytes.c_str() + 8 + 524, "OpenCL 1.2 alpha");
    // Payloads are packed without padding, so each offset is the previous one plus the previous
    // size: 2348 + 100 = 2448, then 2448 + 37 = 2485.
    EXPECT_EQ(U32At(bytes, 8 + 780), 2448u);
    EXPECT_EQ(U32At(bytes, 8 + 780 + 4), 37u);
    EXPECT_EQ(U32At(bytes, 8 + 2 * 780), 2485u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2348]), 0x11);
    // The last byte of the first payload, directly before the first byte of the second at 2448: a
    // gap or an overlap by one byte would show here.
    EXPECT_EQ(static_cast<unsigned char>(bytes[2447]), 0x11);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2448]), 0x22);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2485]), 0x33);
}

// An empty cache is still a valid file: the count 0 is written as sine 0 and cosine 1. That sets
// it apart from a file too short for the header, which the reader reports as a failure.
TEST(CacheFile, EmptyCacheIsEightBytes) {
    ScratchDir dir;
    dir.Enter();
    std::vector<CacheEntry> none;
    ASSERT_EQ(WriteCacheFile(kProgramBinaryName, none), 0);
    const std::string bytes = ReadTextFile(kProgramBinaryName);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(F32At(bytes, 0), 0.0f);
    EXPECT_EQ(F32At(bytes, 4), 1.0f);
}

TEST(CacheFile, MoreThanNinetyEntriesWriteNoFile) {
    ScratchDir dir;
    dir.Enter();
    std::vector<CacheEntry> entries(91, Entry("P", "D", "V", 4, 1, 0));
    std::string out = Captured([&] { EXPECT_EQ(WriteCacheFile(kProgramBinaryName, entries), 1); });
    // The count has to be checked before the file is opened for writing, or an empty file would be
    // left behind.
    EXPECT_FALSE(std::filesystem::exists(kProgramBinaryName));
    EXPECT_NE(out.find("no file written"), std::string::npos) << out;
    // 90 is the last count that works. Its sine is 1 and its computed cosine is a tiny positive
    // number, not exactly zero, which the decoder has to accept. Listing the file proves that the
    // count survives.
    entries.resize(90);
    EXPECT_EQ(WriteCacheFile(kProgramBinaryName, entries), 0);
    out = Captured([&] { EXPECT_EQ(ListCache(), 0); });
    EXPECT_EQ(testsupport::CountOf(out, "Platform : P\n"), 90) << "ninety entries are the most the header encodes";
}

TEST(CacheReaders, ListPrintsEveryEntry) {
    ScratchDir dir;
    dir.Enter();
    WriteThreeEntries();
    int result = 1;
    const std::string out = Captured([&] { result = ListOclBinaries(); });
    EXPECT_EQ(result, 0);
    const std::string dashes(33, '-');
    // The whole output is compared. A line of dashes stands before each entry and one more after
    // the last, so three entries give four lines. Empty texts still print their labels.
    EXPECT_EQ(out, dashes + "\nPlatform : Alpha Platform\nDevice   : Device One\nVersion  : OpenCL 1.2 alpha\n" + dashes +
                       "\nPlatform : Beta Platform\nDevice   : Device Two\nVersion  : OpenCL 2.0 beta\n" + dashes +
                       "\nPlatform : \nDevice   : \nVersion  : \n" + dashes + "\n");
}

TEST(CacheReaders, MissingOrShortFile) {
    ScratchDir dir;
    dir.Enter();
    int result = 0;
    std::string out = Captured([&] { result = ListOclBinaries(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "could not open input file korvexctcl.bin\n");
    testsupport::WriteTextFile(kProgramBinaryName, "abc");
    out = Captured([&] { result = ListOclBinaries(); });
    // Three bytes cannot hold the two floats of the count, so this is a failure, unlike the
    // complete but invalid header below.
    EXPECT_EQ(result, 1) << "a short header";
    // A header that fails the checks reads as an empty cache.
    testsupport::WriteTextFile(kProgramBinaryName, std::string("\x00\x00\x00\x3f\x00\x00\x00\x3f", 8));
    // The eight bytes above were given with their length, since a plain literal would end at its
    // first zero byte and write an empty file.
    out = Captured([&] { result = ListOclBinaries(); });
    EXPECT_EQ(result, 0);
    // With no entries only the closing line of dashes remains.
    EXPECT_EQ(out, std::string(33, '-') + "\n");
    std::vector<unsigned char> binary;
    // Empty names would match an entry with empty texts, so a false result here means that no
    // entry was read at all.
    EXPECT_FALSE(LoadProgramBinary("", "", "", binary));
}

// The order is platform, version, device, as LoadProgramBinary takes them, while Entry takes
// platform, device, version. All are plain strings, so the compiler does not notice a swap.
struct LookupCase {
    const char* label;
    const char* platform;
    const char* version;
    const char* device;
    int expectedFill;  // payload byte of the chosen entry; the third entry has empty texts
};

class BinaryLookup : public ::testing::TestWithParam<LookupCase> {};

// The entry's text must occur in the name asked for, not the other way round, and all three texts
// must match. The search runs in file order and stops at the first hit.
TEST_P(BinaryLookup, FirstEntryWhoseTextsOccurInTheNames) {
    const LookupCase& c = GetParam();
    ScratchDir dir;
    // The reader is pointed at a directory other than the one the file is written in, so the test
    // also covers the lookup through the environment variable.
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    {
        ScratchDir cwd;  // the writer uses the current directory
        cwd.Enter();
        WriteThreeEntries();
        std::filesystem::copy_file(kProgramBinaryName, dir.File(kProgramBinaryName));
    }
    std::vector<unsigned char> binary;
    ASSERT_TRUE(LoadProgramBinary(c.platform, c.version, c.device, binary));
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(binary[0], c.expectedFill);
    // The size must come from the entry's header: reading the first payload to the end of the file
    // would give 142 bytes instead of 100.
    EXPECT_EQ(binary.size(), c.expectedFill == 0x11 ? 100u : c.expectedFill == 0x22 ? 37u : 5u);
}

// The two fall-through cases each spoil one text of the first entry. The second entry does not
// match either, so the search ends at the third, whose empty texts occur in any string.
INSTANTIATE_TEST_SUITE_P(
    MatchingRules, BinaryLookup,
    ::testing::Values(
        LookupCase{"exact", "Alpha Platform", "OpenCL 1.2 alpha", "Device One", 0x11},
        LookupCase{"substrings_of_longer_names", "The Alpha Platform 3", "OpenCL 1.2 alpha rev 7",
                   "My Device One X", 0x11},
        LookupCase{"second_entry", "Beta Platform", "OpenCL 2.0 beta", "Device Two", 0x22},
        LookupCase{"case_sensitive_falls_to_empty_entry", "alpha platform", "OpenCL 1.2 alpha", "Device One", 0x33},
        LookupCase{"other_version_falls_to_empty_entry", "Alpha Platform", "OpenCL 1.1 alpha", "Device One", 0x33},
        LookupCase{"empty_entry_matches_anything", "x", "y", "z", 0x33}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

TEST(CacheReaders, FindCacheVersionComparesTheDeviceType) {
    ScratchDir dir;
    dir.Enter();
    WriteThreeEntries();
    char buffer[64];
    size_t needed = 0;
    ASSERT_EQ(FindCacheVersion("Alpha Platform", "Device One", CL_DEVICE_TYPE_GPU, sizeof(buffer), buffer, &needed), 0);
    EXPECT_STREQ(buffer, "OpenCL 1.2 alpha");
    // The size counts the terminating zero: 16 characters and one more.
    EXPECT_EQ(needed, 17u);
    // The first entry has the wrong type for a CPU, and the empty third entry is an accelerator.
    EXPECT_EQ(FindCacheVersion("Alpha Platform", "Device One", CL_DEVICE_TYPE_CPU, sizeof(buffer), buffer, &needed), 1);
    // "Alpha" does not contain "Alpha Platform", so a shortened name cannot select the first
    // entry. The empty third entry matches by its texts and its type, and its version needs one
    // byte for the zero.
    ASSERT_EQ(FindCacheVersion("Alpha", "Dev", CL_DEVICE_TYPE_ACCELERATOR, sizeof(buffer), buffer, &needed), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(needed, 1u);
    // The version text is not compared; the size is stored before the copy is attempted.
    needed = 0;
    // The filler shows whether a failing call has touched the buffer.
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(FindCacheVersion("Beta Platform", "Device Two", CL_DEVICE_TYPE_CPU, 15, buffer, &needed), 1);
    EXPECT_EQ(needed, 16u);
    EXPECT_EQ(buffer[0], '#') << "one byte short copies nothing";
    EXPECT_EQ(FindCacheVersion("Beta Platform", "Device Two", CL_DEVICE_TYPE_CPU, 16, buffer, &needed), 0);
    EXPECT_STREQ(buffer, "OpenCL 2.0 beta");
    needed = 0;
    // A null buffer fails whatever size is claimed, yet still delivers the size. A caller can
    // therefore ask once for the size, allocate, and ask again.
    EXPECT_EQ(FindCacheVersion("Beta Platform", "Device Two", CL_DEVICE_TYPE_CPU, 100, nullptr, &needed), 1);
    EXPECT_EQ(needed, 16u);
}

TEST(KernelFiles, DirectoryNormalisation) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // Quotes are dropped even when only the opening one is there, a final backslash becomes a
    // slash and a missing slash is added. An empty value stays empty: a slash there would turn a
    // file in the current directory into one in the root.
    const Case cases[] = {{"\"/opt/k/\"", "/opt/k/"}, {"/opt/k\\", "/opt/k/"}, {"/opt/k", "/opt/k/"},
                          {"\"/opt/k", "/opt/k/"},   {"\"\"", ""},           {"", ""},
                          {"rel", "rel/"}};
    for (const Case& c : cases) {
        ScopedEnv env("KORVEXFILES1", c.value);
        EXPECT_EQ(KernelFileDirectory(), c.expected) << c.value;
    }
    // An unset variable must give the same result as an empty one.
    ScopedEnv unset("KORVEXFILES1", nullptr);
    EXPECT_EQ(KernelFileDirectory(), "");
}

TEST(KernelFiles, BuildOptionsByFirstCharacterOfThePlatform) {
    const std::string base = "-cl-single-precision-constant -cl-denorms-are-zero";
    // The two options have 29 and 20 characters with one space between them. The vendor parts
    // begin with a space of their own, so they can be appended directly.
    EXPECT_EQ(base.size(), 50u);
    EXPECT_EQ(BuildOptions("AMD Accelerated Parallel Processing"),
              base + " -D__V_AMD__ -fno-bin-source -fno-bin-llvmir -fno-bin-amdil");
    // Only the first letter counts, so any platform name starting with A gets the same options as
    // AMD. The lower-case "intel" below gets none, as case matters.
    EXPECT_EQ(BuildOptions("Apple"), base + " -D__V_AMD__ -fno-bin-source -fno-bin-llvmir -fno-bin-amdil");
    EXPECT_EQ(BuildOptions("Intel(R) OpenCL"), base + " -D__V_INTEL__");
    EXPECT_EQ(BuildOptions("intel"), base);
    EXPECT_EQ(BuildOptions("NVIDIA CUDA"), base + " -D__V_NVIDIA__");
    EXPECT_EQ(BuildOptions("Portable Computing Language"), base);
    // An empty name has no first character to look at and must fall back to the common options.
    EXPECT_EQ(BuildOptions(""), base);
}

class ProgramLoading : public ::testing::Test {
protected:
    // InitCL has to start from nothing in each test, otherwise a KorvexGpu left by an earlier one
    // could pass for its result. Faults still armed after a test that stopped early are cleared as
    // well.
    void SetUp() override {
        CleanUpCL();
        clfault::Reset();
    }
    void TearDown() override { CleanUpCL(); }
};

TEST_F(ProgramLoading, QuotedDirectoryWithTrailingSlashFindsTheSource) {
    ScratchDir dir;
    std::filesystem::copy_file(testsupport::KernelSourcePath(), dir.File(kProgramSourceName));
    // The path comes without a final slash, so quotes and slash are both added here, giving a
    // value such as "/some/dir/" with the quotes included.
    const std::string value = "\"" + dir.path() + "/\"";
    ScopedEnv env("KORVEXFILES1", value.c_str());
    int result = 1;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(out.find("Using ProgramSource\n"), std::string::npos) << out;
}

TEST_F(ProgramLoading, NeitherFilePresent) {
    ScratchDir dir;
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    int result = 0;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(KorvexGpu, nullptr);
    // The missing source is passed over without a message of its own; the first complaint is about
    // the binary cache, which is tried next. The text stops before the line number, so edits to
    // the reporting source do not break the test.
    const std::string expected = "could not open input file " + dir.path() + "/korvexctcl.bin\n" +
                                 "No suitable Binaries found. Aborting...in line ";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find(" in file korvexct_setup\n"), std::string::npos) << out;
}

TEST_F(ProgramLoading, BuildLogIsPrintedWhenTheCompilerHasSomethingToSay) {
    ScratchDir dir;
    // The added kernel is valid, so the build succeeds; the #warning makes the compiler write a
    // log all the same. The line breaks matter, as a directive needs a line of its own.
    const std::string source = ReadTextFile(testsupport::KernelSourcePath()) +
                               "\n__kernel void korvex_test_warning(__global float* out) { int unused; out[0] = 1.0f; }\n"
                               "#warning korvex test warning\n";
    testsupport::WriteTextFile(dir.File(kProgramSourceName), source);
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    int result = 1;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(out.find("clGetProgramBuildInfo returned: \n"), std::string::npos) << out;
    EXPECT_NE(out.find("korvex test warning"), std::string::npos) << out;
}

TEST_F(ProgramLoading, CleanSourcePrintsNoBuildLog) {
    int result = 1;
    ScopedEnv env("KORVEXFILES1", testsupport::KernelDir().c_str());
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(out.find("clGetProgramBuildInfo returned"), std::string::npos) << out;
}

TEST_F(ProgramLoading, FailedBuildReportsAndShowsTheCompilersLog) {
    ScratchDir dir;
    testsupport::WriteTextFile(dir.File(kProgramSourceName), "__kernel void broken( { }\n");
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    int result = 0;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::regex_search(
        out, testsupport::ReportRegex("Error: Building Program (clBuildProgram)\n", "BUILD_PROGRAM_FAILURE (-11)",
                                      "korvexct_setup")))
        << out;
    // Only the common options are checked. The vendor's part comes after them, so the test holds
    // on any platform.
    EXPECT_NE(out.find("Options: -cl-single-precision-constant -cl-denorms-are-zero"), std::string::npos) << out;
    // The report's own heading has a capital E, so this lower-case word is looked for in the
    // compiler's text.
    EXPECT_NE(out.find("error"), std::string::npos) << out;
}

// The cache built on this machine serves InitCL when no source file is present, and the two
// readers find its entry.
TEST_F(ProgramLoading, CacheBuildThenInitFromBinaries) {
    ScratchDir dir;
    dir.Enter();
    // The source is handed over as text and never stored in this directory. A source file here
    // would be preferred by InitCL, and the cache would not be exercised.
    const std::string source = ReadTextFile(testsupport::KernelSourcePath());
    int result = 1;
    std::string out = Captured([&] { result = BuildProgramCache(source.c_str()); });
    ASSERT_EQ(result, 0) << out;
    EXPECT_NE(out.find(" OpenCL platforms found!\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(36, '-') + "\nPlatform : "), std::string::npos) << out;
    EXPECT_NE(out.find("Devices  : \n  "), std::string::npos) << out;
    EXPECT_NE(out.find(" in file korvexct_OclBin\n"), std::string::npos) << out;

    out = Captured([&] { result = ListOclBinaries(); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Device   : "), std::string::npos) << out;

    size_t needed = 0;
    // The first call only asks for the size: it returns 1 because there is no buffer, but fills in
    // needed for the allocation below.
    out = Captured([&] { result = GetVersionCL(nullptr, nullptr, nullptr, 0, nullptr, &needed); });
    EXPECT_EQ(result, 1) << "a null buffer";
    ASSERT_GT(needed, 1u) << out;
    std::vector<char> version(needed, '#');
    // The size passed is one less than needed, and the call stores the full size in needed again,
    // so the next call can pass it unchanged.
    Captured([&] { result = GetVersionCL(nullptr, nullptr, nullptr, needed - 1, version.data(), &needed); });
    EXPECT_EQ(result, 1) << "one byte short";
    EXPECT_EQ(version[0], '#');
    Captured([&] { result = GetVersionCL(nullptr, nullptr, nullptr, needed, version.data(), &needed); });
    EXPECT_EQ(result, 0);
    cl_platform_id platform;
    clGetPlatformIDs(1, &platform, nullptr);
    // Zero-filled and queried with one byte less than its size, so the text is terminated in any
    // case.
    char expected[1024] = {};
    clGetPlatformInfo(platform, CL_PLATFORM_VERSION, sizeof(expected) - 1, expected, nullptr);
    EXPECT_STREQ(version.data(), expected);

    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 0) << out;
    // Without this message the program can only have come from the cache, since the run succeeded.
    EXPECT_EQ(out.find("Using ProgramSource"), std::string::npos) << out;
    ASSERT_NE(KorvexGpu, nullptr);
    size_t devices = 0;
    clGetProgramInfo(KorvexGpu->program, CL_PROGRAM_NUM_DEVICES, sizeof(devices), &devices, nullptr);
    EXPECT_EQ(devices, 1u);
}

TEST_F(ProgramLoading, ABinaryThatTheDriverRejectsIsReported) {
    ScratchDir dir;
    {
        ScratchDir cwd;
        cwd.Enter();
        // Empty texts make the entry match whatever platform and device the machine has, so the
        // made-up payload is sure to reach the driver.
        std::vector<CacheEntry> entries = {Entry("", "", "", CL_DEVICE_TYPE_ALL, 64, 0x5a)};
        ASSERT_EQ(WriteCacheFile(kProgramBinaryName, entries), 0);
        std::filesystem::copy_file(kProgramBinaryName, dir.File(kProgramBinaryName));
    }
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    int result = 0;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(KorvexGpu, nullptr);
    // The expected text ends at the opening bracket, which leaves open the error code a driver
    // chooses.
    EXPECT_NE(out.find("Error: Loading Binary into cl_program (clCreateProgramWithBinary)\n("), std::string::npos)
        << out;
}

TEST_F(ProgramLoading, CacheBuildOfABrokenSourceIgnoresTheDevice) {
    ScratchDir dir;
    dir.Enter();
    int result = 1;
    const std::string out = Captured([&] { result = BuildProgramCache("__kernel void broken( { }\n"); });
    // A device whose build fails is left out of the cache; it does not make the whole run fail.
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(out.find(" clGetProgramBuildInfo returned: \n"), std::string::npos) << out;
    // Drivers either report a zero binary size for the device (which is then ignored) or refuse
    // the binary-size query of a program that failed to build (which fails the platform); both
    // leave a valid cache without entries.
    const bool ignored = out.find("  THE DEVICE IS IGNORED\n") != std::string::npos;
    const bool refused = out.find("Error: clGetProgramInfo\n(INVALID_PROGRAM (-44) )") != std::string::npos;
    EXPECT_TRUE(ignored || refused) << out;
    // Eight bytes are the count alone, so the file is a readable cache with zero entries.
    EXPECT_EQ(ReadTextFile(kProgramBinaryName).size(), 8u);
}

TEST_F(ProgramLoading, CacheBuildFailuresAreReported) {
    ScratchDir dir;
    dir.Enter();
    const std::string source = ReadTextFile(testsupport::KernelSourcePath());
    int result = 0;
    clfault::Arm("clCreateProgramWithSource", 1, CL_OUT_OF_HOST_MEMORY);
    std::string out = Captured([&] { result = BuildProgramCache(source.c_str()); });
    EXPECT_EQ(result, 0) << "the failing platform contributes nothing; an empty cache is written";
    EXPECT_TRUE(std::regex_search(
        out, testsupport::ReportRegex("Error: Loading Source into cl_program (clCreateProgramWithSource)\n",
                                      "OUT_OF_HOST_MEMORY (-6)", "korvexct_OclBin")))
        << out;
    EXPECT_EQ(ReadTextFile(kProgramBinaryName).size(), 8u);
    // Each fault is cleared before the next is armed, so that every case sees only its own
    // failure.
    clfault::Reset();
    clfault::Arm("clGetPlatformIDs", 1, CL_OUT_OF_HOST_MEMORY);
    out = Captured([&] { result = BuildProgramCache(source.c_str()); });
    // Without the list of platforms there is nothing to go through, so this ends the run with 1,
    // while the failure of a single platform above still returned 0.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Error: clGetPlatformIDs -6\n");
    clfault::Reset();
    // This fault strikes later than the first one, after a program has been created. Only the
    // report is checked, not the result.
    clfault::Arm("clGetProgramInfo", 3, CL_OUT_OF_HOST_MEMORY);
    out = Captured([&] { result = BuildProgramCache(source.c_str()); });
    EXPECT_NE(out.find("Error: clGetProgramInfo\n(OUT_OF_HOST_MEMORY (-6) )"), std::string::npos) << out;
    // TearDown does not clear faults, so the test does it itself before the clean-up makes further
    // OpenCL calls.
    clfault::Reset();
}

}  // namespace
