// The library's own files when they are damaged or not files at all: a binary cache whose sizes,
// offsets or entry count do not fit the file is refused with one line before anything is
// allocated for it or handed to the driver, and a FIFO or a directory in place of the kernel
// program, the cache or the container neither blocks nor misleads InitCL, the listings or the
// maintenance modes.  Every case runs under a watchdog: a reader that blocks ends the binary.
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BinaryCache.h"
#include "ClFault.h"
#include "KernelContainer.h"
#include "MyGpu.h"
#include "ProgramLoader.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteTextFile;

namespace {

const std::string kDamaged = "Error: the binary cache ";

void PutU32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
uint32_t GetU32(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}
void PutCount(std::string& bytes, int count) {
    float s, c;
    EncodeEntryCount(count, s, c);
    std::memcpy(&bytes[0], &s, 4);
    std::memcpy(&bytes[4], &c, 4);
}

// The real cache of this machine's driver, built once from the kernel program.
const std::string& RealCache() {
    static const std::string* cache = [] {
        ScratchDir dir;
        dir.Enter();
        const std::string source = ReadTextFile(testsupport::KernelSourcePath());
        int result = 1;
        const std::string out = Captured([&] { result = BuildProgramCache(source.c_str()); });
        EXPECT_EQ(result, 0) << out;
        return new std::string(ReadTextFile(kProgramBinaryName));
    }();
    return *cache;
}

struct Damage {
    const char* label;
    std::function<void(std::string&)> apply;
};

// Each way a cache can lie about its own layout.  The real cache has one entry per device; the
// first entry's header starts at byte 8.
const Damage kDamages[] = {
    {"size_one_byte_short", [](std::string& b) { PutU32(b, 12, GetU32(b, 12) - 1); }},
    {"size_one_byte_long", [](std::string& b) { PutU32(b, 12, GetU32(b, 12) + 1); }},
    {"size_4_GiB", [](std::string& b) { PutU32(b, 12, 0xFFFFFFFFu); }},
    {"offset_past_the_end", [](std::string& b) { PutU32(b, 8, static_cast<uint32_t>(b.size()) + 16); }},
    {"offset_inside_the_headers", [](std::string& b) { PutU32(b, 8, 4); }},
    {"payload_cut_short", [](std::string& b) { b.resize(b.size() - 100); }},
    {"trailing_bytes", [](std::string& b) { b.append(64, '\0'); }},
    {"entry_count_inflated", [](std::string& b) { PutCount(b, 5); }},
    {"entry_count_90", [](std::string& b) { PutCount(b, 90); }},
    {"headers_cut_short", [](std::string& b) { b.resize(8 + 400); }},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

class CacheFiles : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override {
        CleanUpCL();
        clfault::Reset();
        ASSERT_GT(RealCache().size(), 8u + 780u);
        alarm(120);
    }
    void TearDown() override {
        alarm(0);
        CleanUpCL();
        clfault::Reset();
    }
};

TEST_P(CacheFiles, ADamagedCacheIsRefusedWithOneLineAndNeverReachesTheDriver) {
    std::string bytes = RealCache();
    GetParam().apply(bytes);
    ScratchDir dir;
    WriteTextFile(dir.File(kProgramBinaryName), bytes);
    const std::string path = dir.path() + "/" + kProgramBinaryName;

    // InitCL without a source file: one line naming the damage, then the usual abort report.
    {
        ScopedEnv env("KORVEXFILES1", dir.path().c_str());
        int result = 0;
        const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
        EXPECT_EQ(result, 1) << out;
        EXPECT_EQ(KorvexGpu, nullptr);
        EXPECT_EQ(testsupport::CountOf(out, kDamaged + path + " is damaged: "), 1) << out;
        EXPECT_NE(out.find("No suitable Binaries found. Aborting..."), std::string::npos) << out;
        EXPECT_EQ(clfault::Calls("clCreateProgramWithBinary"), 0) << "nothing of it reaches the driver";
    }
    // The readers of the current directory.
    dir.Enter();
    int result = 0;
    std::string out = Captured([&] { result = ListOclBinaries(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.rfind(kDamaged + kProgramBinaryName + " is damaged: ", 0), 0u) << out;
    EXPECT_EQ(testsupport::CountOf(out, "\n"), 1) << "one line and no listing:\n" << out;
    char version[256];
    size_t needed = 0;
    out = Captured([&] { result = GetVersionCL(nullptr, nullptr, nullptr, sizeof(version), version, &needed); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(testsupport::CountOf(out, kDamaged), 1) << out;
    std::vector<unsigned char> binary;
    Captured([&] { EXPECT_FALSE(LoadProgramBinary("", "", "", binary)); });
}

INSTANTIATE_TEST_SUITE_P(Layouts, CacheFiles, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        CleanUpCL();
        clfault::Reset();
        alarm(120);
    }
    void TearDown() override {
        alarm(0);
        CleanUpCL();
    }
};

TEST_F(KernelFiles, TheIntactCacheStillServesInitCL) {
    ScratchDir dir;
    WriteTextFile(dir.File(kProgramBinaryName), RealCache());
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    int result = 1;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// A FIFO stands in for a file: nothing waits for a writer.
TEST_F(KernelFiles, AFifoInPlaceOfTheCacheIsNotOpened) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.File(kProgramBinaryName).c_str(), 0600), 0);
    {
        ScopedEnv env("KORVEXFILES1", dir.path().c_str());
        int result = 0;
        const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
        EXPECT_EQ(result, 1);
        EXPECT_NE(out.find("could not open input file " + dir.path() + "/korvexctcl.bin\n"), std::string::npos)
            << out;
    }
    dir.Enter();
    int result = 0;
    const std::string out = Captured([&] { result = ListOclBinaries(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "could not open input file korvexctcl.bin\n");
    // The maintenance mode that decrypts the container of the same name.
    unsigned char destination[64] = {};
    EXPECT_EQ(DecryptToMemory(kProgramBinaryName, destination, sizeof(destination)), -1);
}

TEST_F(KernelFiles, AFifoOrADirectoryInPlaceOfTheProgramSourceIsRefused) {
    for (const bool fifo : {true, false}) {
        ScratchDir dir;
        const std::string path = dir.File(kProgramSourceName);
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
        ScopedEnv env("KORVEXFILES1", dir.path().c_str());
        int result = 0;
        const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
        EXPECT_EQ(result, 1);
        EXPECT_NE(out.find("Error: the kernel program " + path + " is not a regular file\n"), std::string::npos)
            << out;
        EXPECT_EQ(clfault::Calls("clCreateProgramWithSource"), 0);
        // The encryption mode reads the same name from the current directory.
        dir.Enter();
        ScopedEnv phrase("KORVEX_PASSPHRASE", std::string(130, 'p').c_str());
        EXPECT_EQ(EncryptFile(kProgramSourceName, "container.bin"), -1);
    }
}

TEST_F(KernelFiles, AnEmptyProgramSourceFailsInitCL) {
    ScratchDir dir;
    WriteTextFile(dir.File(kProgramSourceName), "");
    ScopedEnv env("KORVEXFILES1", dir.path().c_str());
    int result = 0;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(KorvexGpu, nullptr);
    EXPECT_NE(out.find("Error: the kernel program defines no kernels\n"), std::string::npos) << out;
}

}  // namespace
