// Nothing the library writes is lost or left half-written, and nothing it reads is mistaken for
// its own: the model path of PrepareMBR (a file that is not a model is never replaced; a FIFO or
// a folder is refused without waiting; a model whose geometry record disagrees is refused; a model
// that cannot be saved is used all the same; a damaged model is rebuilt), and the files written
// under a temporary name and renamed (a full disk leaves the old model, the container and the
// cache as they were, and a reader never sees a half-written cache).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "BinaryCache.h"
#include "KernelContainer.h"
#include "MbrScenario.h"
#include "ModelGeometryRecord.h"
#include "MyGpu.h"
#include "ProgramLoader.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::CountOf;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteTextFile;

constexpr int kSensors = 32;
constexpr int32_t kN = 32;
// The line of the driver's release, which a refused preparation prints after its refusal.
const std::string kReleased = "ReleaseMBRh\n";

// Names in a folder other than the given ones: temporaries left behind would show here.
std::vector<std::string> OtherNames(const std::string& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
}

// A folder on which writes beyond `bytes` fail: a tmpfs of that size where this process may mount
// one (a real full disk, ENOSPC), else the file-size limit of the process (EFBIG), which stops
// every write past that size the same way.
class SmallFolder {
public:
    explicit SmallFolder(size_t bytes) {
        path_ = scratch_.File("small");
        std::filesystem::create_directory(path_);
        const std::string options = "size=" + std::to_string((bytes + 4095) / 4096 * 4096);
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        limit_ = bytes;
    }
    ~SmallFolder() {
        Unlimit();
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    bool mounted() const { return mounted_; }
    // The limit applies while a write is made; set before the call that writes.
    void Limit() {
        if (mounted_) return;
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = limit_;
        setrlimit(RLIMIT_FSIZE, &limit);
        limited_ = true;
    }
    void Unlimit() {
        if (!limited_) return;
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
        limited_ = false;
    }
    const char* Reason() const { return mounted_ ? "No space left on device" : "File too large"; }

private:
    ScratchDir scratch_;
    std::string path_;
    bool mounted_ = false;
    bool limited_ = false;
    size_t limit_ = 0;
    struct rlimit saved_ = {};
    sighandler_t previous_ = SIG_DFL;
};

std::string Bytes(const std::string& path) { return ReadTextFile(path); }

class ModelPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scenario = new MbrScenario(MakeMbrScenario(kSensors, kN)); }
    static void TearDownTestSuite() {
        delete scenario;
        scenario = nullptr;
    }
    void SetUp() override { testsupport::EnsureContext(); }
    void TearDown() override { Captured([] { ReleaseMBR(); }); }

    static int Prepare(BPSetupParams setup, const char* file, std::string* out) {
        Captured([] { ReleaseMBR(); });
        int result = 1;
        *out = Captured([&] { result = PrepareMBR(&setup, file); });
        return result;
    }
    static bool Reconstructs() {
        std::vector<float> images(size_t(8) * kN * kN, 0.0f);
        int result = 1;
        Captured([&] { result = ReconMBR(images.data(), scenario->raw.data(), &scenario->params); });
        return result == 0;
    }
    static bool Built(const std::string& out) { return out.find("[BUILDING-MODEL]") != std::string::npos; }

    static MbrScenario* scenario;
};
MbrScenario* ModelPath::scenario = nullptr;

// A file that is not one of our models is neither read as one nor replaced by one.
TEST_F(ModelPath, AFileThatIsNotAModelIsRefusedAndKept) {
    struct Case {
        const char* name;
        std::string content;
        const char* why;
    };
    const Case cases[] = {
        {"text", "measurement notes\nframe 1: ok\n", "begins with neither \"CHS4\" nor \"CCS1\""},
        {"empty", "", "holds 0 bytes, fewer than a model's tag"},
        {"three_bytes", "CHS", "holds 3 bytes, fewer than a model's tag"},
        {"other_tag", std::string("MRP1") + std::string(64, '\1'), "begins with neither"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string file = dir.File(std::string(c.name) + ".chs4");
        WriteTextFile(file, c.content);
        std::string out;
        EXPECT_EQ(Prepare(scenario->setup, file.c_str(), &out), 1) << c.name;
        EXPECT_EQ(out, "Error: PrepareMBR: " + file + " is not a model file (it " + std::string(c.why).substr(0) +
                           (std::string(c.why) == "begins with neither" ? " \"CHS4\" nor \"CCS1\"" : "") +
                           "): it is neither loaded nor replaced\n" + kReleased)
            << c.name;
        EXPECT_FALSE(Built(out)) << c.name;
        EXPECT_EQ(Bytes(file), c.content) << c.name;
        EXPECT_TRUE(OtherNames(dir.path(), {std::string(c.name) + ".chs4"}).empty()) << c.name;
        EXPECT_FALSE(KorvexGpu->mbrReady) << c.name;
    }
}

// A FIFO would hang a reader that waits for a writer; a folder is no file.  Both are refused at
// once, and nothing is built or renamed over them.
TEST_F(ModelPath, AFifoOrAFolderIsRefusedWithoutWaiting) {
    for (const bool fifo : {true, false}) {
        ScratchDir dir;
        const std::string path = dir.File("model.chs4");
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
        // Should the call open the FIFO for reading and wait, this thread frees it (opening for
        // writing succeeds only while a reader waits) and says so.
        std::atomic<bool> done{false}, rescued{false};
        std::thread rescuer([&] {
            for (int i = 0; i < 200 && !done.load(); ++i) {
                const int fd = fifo ? open(path.c_str(), O_WRONLY | O_NONBLOCK) : -1;
                if (fd >= 0) {
                    rescued = true;
                    close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::string out;
        const int result = Prepare(scenario->setup, path.c_str(), &out);
        done = true;
        rescuer.join();
        EXPECT_FALSE(rescued.load()) << "the call waited on the FIFO";
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, "Error: PrepareMBR: the model path " + path + " cannot be used (" +
                           (fifo ? "it is not a regular file" : "it is a folder") +
                           "): no model is read from it or saved to it\n" + kReleased);
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_TRUE(fifo ? S_ISFIFO(status.st_mode) : S_ISDIR(status.st_mode));
    }
}

// A model saved by the library carries its geometry record; the same geometry loads it, any
// other is refused with the first field that differs, and the file stays as it was.
TEST_F(ModelPath, AModelMadeForAnotherGeometryIsRefused) {
    ScratchDir dir;
    const std::string file = dir.File("model.chs4");
    std::string out;
    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    ASSERT_TRUE(Built(out));
    EXPECT_NE(out.find("Save: (OK) " + file + "\n"), std::string::npos) << out;
    ModelGeometry stored;
    uint64_t recordedBytes = 0;
    std::string problem;
    ASSERT_EQ(ReadGeometryRecord(file + ".geometry", stored, recordedBytes, problem), GeometryRecordState::Read)
        << problem;
    EXPECT_EQ(recordedBytes, std::filesystem::file_size(file));
    EXPECT_EQ(stored.c, scenario->setup.c);
    EXPECT_EQ(stored.N, kN);
    EXPECT_EQ(stored.LAS, kSensors);
    EXPECT_EQ(stored.angles.size(), size_t(kSensors));
    const std::string model = Bytes(file);

    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    EXPECT_FALSE(Built(out));
    EXPECT_NE(out.find("Load: (OK) " + file), std::string::npos) << out;
    EXPECT_EQ(out.find("could not be checked"), std::string::npos) << out;
    EXPECT_TRUE(Reconstructs());

    struct Case {
        const char* name;
        std::function<void(BPSetupParams&, std::vector<double>&)> change;
        std::string difference;
    };
    const double r = scenario->radius[0];
    const Case cases[] = {
        {"radius", [](BPSetupParams&, std::vector<double>& radius) { radius[0] += 1.0; },
         "radius 0 is 40 there and 41 here"},
        {"speed_of_sound", [](BPSetupParams& p, std::vector<double>&) { p.c *= 1.02; }, "c is "},
        {"sampling_rate", [](BPSetupParams& p, std::vector<double>&) { p.fs = 20; }, "fs is 40 there and 20 here"},
        {"near", [](BPSetupParams& p, std::vector<double>&) { p.near_distance += 0.5; }, "near is "},
        {"samples_per_pixel", [](BPSetupParams& p, std::vector<double>&) { p.q = 2; }, "q is 1 there and 2 here"},
    };
    ASSERT_EQ(r, 40.0);
    for (const Case& c : cases) {
        BPSetupParams p = scenario->setup;
        std::vector<double> radius = scenario->radius;
        c.change(p, radius);
        p.radius = radius.data();
        EXPECT_EQ(Prepare(p, file.c_str(), &out), 1) << c.name;
        EXPECT_EQ(CountOf(out, "\n"), 2) << c.name << ": one line and the release\n" << out;
        EXPECT_EQ(out.rfind("Error: PrepareMBR: the model in " + file + " was made for another geometry: " +
                                c.difference,
                            0),
                  0u)
            << c.name << "\n" << out;
        EXPECT_FALSE(Built(out)) << c.name;
        EXPECT_EQ(Bytes(file), model) << c.name << ": the user's file is never rebuilt over";
    }

    // Without its record (a model made elsewhere) the model loads, with one line saying that its
    // geometry could not be checked.
    ASSERT_EQ(unlink((file + ".geometry").c_str()), 0);
    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    EXPECT_FALSE(Built(out));
    EXPECT_NE(out.find("PrepareMBR: the geometry of the model in " + file + " could not be checked (it has no record " +
                       file + ".geometry beside it)\n"),
              std::string::npos)
        << out;
}

// A damaged model of ours is built again and replaces the file; the line says so.
TEST_F(ModelPath, ADamagedModelIsRebuiltAndReplaced) {
    ScratchDir dir;
    const std::string file = dir.File("model.chs4");
    WriteTextFile(file, std::string("CHS4") + std::string(40, '\7'));
    std::string out;
    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    EXPECT_NE(out.find("Load: File " + file + " could not be loaded."), std::string::npos) << out;
    EXPECT_NE(out.find("PrepareMBR: the model in " + file + " could not be loaded; it is built again and replaces "
                       "the file\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(Built(out));
    EXPECT_NE(out.find("Save: (OK) " + file), std::string::npos) << out;
    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    EXPECT_FALSE(Built(out));
}

// A model that cannot be saved (a full disk, a folder that does not exist) is used all the same,
// with one line saying why it was not saved; the old file under that name stays as it was and no
// temporary is left.
TEST_F(ModelPath, AModelThatCannotBeSavedIsUsedAllTheSame) {
    {
        ScratchDir dir;
        const std::string file = dir.File("no/such/folder/model.chs4");
        std::string out;
        ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
        EXPECT_NE(out.find("Save: File " + file +
                           " could not be saved (No such file or directory); the model is used without being saved\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(KorvexGpu->mbrReady);
        EXPECT_TRUE(Reconstructs());
    }
    SmallFolder small(16 * 1024);
    const std::string file = small.File("model.chs4");
    const std::string damaged = std::string("CHS4") + std::string(100, '\7');
    WriteTextFile(file, damaged);
    std::string out;
    small.Limit();
    const int result = Prepare(scenario->setup, file.c_str(), &out);
    small.Unlimit();
    ASSERT_EQ(result, 0) << out;
    EXPECT_NE(out.find("Save: File " + file + " could not be saved (" + small.Reason() +
                       "); the model is used without being saved\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(KorvexGpu->mbrReady);
    EXPECT_TRUE(Reconstructs());
    EXPECT_EQ(Bytes(file), damaged) << "the old file is untouched";
    EXPECT_TRUE(OtherNames(small.path(), {"model.chs4"}).empty()) << "a temporary was left behind";
}

// ---------------------------------------------------------------------------------------------
// The container and the binary cache

const std::string kPhrase(130, 'k');

// "korvexs" decrypts korvexctcl.bin and writes the cache under the same name: on a disk too
// small for the cache the container survives whole.
TEST(KernelFilesOnAFullDisk, AFailedCacheBuildKeepsTheContainer) {
    CleanUpCL();
    ScopedEnv phrase("KORVEX_PASSPHRASE", kPhrase.c_str());
    ScratchDir source;
    const std::string text = ReadTextFile(testsupport::KernelSourcePath());
    WriteTextFile(source.File(kProgramSourceName), text);
    ASSERT_EQ(EncryptFile(source.File(kProgramSourceName).c_str(), source.File("container").c_str()), 0);
    const std::string container = Bytes(source.File("container"));

    SmallFolder small(container.size() + 8192);
    WriteTextFile(small.File(kProgramBinaryName), container);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(small.path().c_str()), 0);
    small.Limit();
    int result = 0;
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexs"); });
    small.Unlimit();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 1) << out;
    EXPECT_NE(out.find(std::string("could not write output file korvexctcl.bin (") + small.Reason() +
                       "); the old file is kept"),
              std::string::npos)
        << out;
    EXPECT_EQ(Bytes(small.File(kProgramBinaryName)), container) << "the container was lost";
    EXPECT_TRUE(OtherNames(small.path(), {kProgramBinaryName}).empty());
    EXPECT_EQ(KorvexGpu, nullptr);

    // The encryption mode on a full disk: the old container stays too.
    WriteTextFile(small.File(kProgramSourceName), text + std::string(64 * 1024, ' '));
    ASSERT_EQ(chdir(small.path().c_str()), 0);
    small.Limit();
    const std::string encrypted = Captured([&] { result = InitCL(nullptr, nullptr, "korvexp"); });
    small.Unlimit();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 1) << encrypted;
    EXPECT_NE(encrypted.find("Error: the container korvexctcl.bin could not be written ("), std::string::npos)
        << encrypted;
    EXPECT_EQ(Bytes(small.File(kProgramBinaryName)), container);
    testsupport::EnsureContext();
}

// A reader of the cache while another writer replaces it again and again sees the old file or the
// new one, never a part of either.
TEST(KernelFilesWhileRebuilt, AReaderSeesAWholeCacheOrTheOldOne) {
    ScratchDir dir;
    const std::string path = dir.File(kProgramBinaryName);
    std::vector<std::vector<CacheEntry>> versions(2);
    std::vector<std::string> images;
    for (int v = 0; v < 2; ++v) {
        CacheEntry entry;
        entry.platformName = "platform " + std::to_string(v);
        entry.deviceName = "device";
        entry.platformVersion = "1.2";
        entry.payload.assign(size_t(3) << 20, static_cast<unsigned char>('a' + v));
        versions[v].push_back(entry);
        ASSERT_EQ(Captured([&] { EXPECT_EQ(WriteCacheFile(path.c_str(), versions[v]), 0); }), "");
        images.push_back(Bytes(path));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string seen = Bytes(path);
            ++reads;
            if (seen != images[0] && seen != images[1]) ++torn;
        }
    });
    for (int k = 0; k < 40; ++k) WriteCacheFile(path.c_str(), versions[k % 2]);
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_TRUE(OtherNames(dir.path(), {kProgramBinaryName}).empty());
}

// The writer itself: an old file stays until the new one is complete, and keeps its permissions.
TEST(AtomicFile, TheOldFileStaysUntilTheNewOneIsComplete) {
    ScratchDir dir;
    const std::string path = dir.File("data");
    WriteTextFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
        CAtomicFile file(path);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("new contents", 12));
        EXPECT_EQ(Bytes(path), "old");
        // Dropped without Commit: nothing changes and the temporary goes.
    }
    EXPECT_EQ(Bytes(path), "old");
    EXPECT_TRUE(OtherNames(dir.path(), {"data"}).empty());
    CAtomicFile file(path);
    ASSERT_TRUE(file.Open() && file.Write("new contents", 12) && file.Commit()) << file.Problem();
    EXPECT_EQ(Bytes(path), "new contents");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_TRUE(OtherNames(dir.path(), {"data"}).empty());
}

}  // namespace
