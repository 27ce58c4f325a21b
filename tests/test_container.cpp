// The encrypted kernel-source container and the maintenance words "korvexp" and "korvexs":
// container sizes and the length nibble, refusal of damaged or mis-sized containers and of a
// destination too small, the pass-phrase setting, agreement with an independent Python
// implementation of the format, and the whole path from source to container to binary cache to
// a context built from that cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BinaryCache.h"
#include "KernelContainer.h"
#include "MyGpu.h"
#include "PassPhrase.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReadTextFile;
using testsupport::RunOracle;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteTextFile;

namespace {

using Bytes = std::vector<unsigned char>;

// A reproducible 130-character pass phrase over the whole printable range.
std::string MakePhrase(unsigned seed) {
    // mt19937 yields the same sequence for a seed everywhere, but the standard leaves the mapping
    // of uniform_int_distribution open. The phrase is therefore repeatable within one build, not
    // across standard libraries, and no expected value here may quote it.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    std::string phrase(kPassPhraseBytes, ' ');
    for (char& c : phrase) c = static_cast<char>(printable(random));
    return phrase;
}

// Both phrases have the full 130 printable characters, so a test that swaps one for the other
// changes the key and not the validity of the setting. The derived strings further down copy from
// these two and must stay below them, since globals of one source file are initialised in order of
// definition.
const std::string kPhrase = MakePhrase(20240611u);
const std::string kOtherPhrase = MakePhrase(77u);

// Each draw is cut down to its low eight bits, so zero bytes and bytes above 0x7f occur too. A
// count of 0 gives an empty vector, whose data() may be null; callers that need a real pointer
// allocate more than the text.
Bytes RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// The string is built from a pair of iterators and not from a C string, so zero bytes inside the
// data do not cut it short.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadTextFile(path);
    return Bytes(text.begin(), text.end());
}

// A `from` at or beyond the end checks nothing and yields true, so a guard region only proves
// something when the buffer is larger than the text.
bool AllEqual(const Bytes& bytes, size_t from, unsigned char value) {
    for (size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != value) return false;
    return true;
}

// Each test runs in its own directory with the test pass phrase as the only setting.
class ContainerTest : public ::testing::Test {
protected:
    // Entering the scratch directory matters beyond File(): the maintenance words work on bare
    // file names such as "korvexct.cl" in the current directory.
    void SetUp() override { dir_.Enter(); }

    std::string File(const char* name) const { return dir_.File(name); }

    // Encrypts `plain` from a source file in the scratch directory; the container's bytes.
    Bytes Encrypt(const Bytes& plain, const char* container = "c.bin", int64_t seconds = 1700000000) {
        // Each call overwrites plain.src, and some tests go on to use that leftover as their
        // source file. The default second is fixed, so two calls with the same text and pass
        // phrase are expected to give identical containers. EXPECT is used because the ASSERT
        // macros do not compile in a function that returns a value.
        WriteBytes(File("plain.src"), plain);
        EXPECT_EQ(EncryptFileAt(File("plain.src").c_str(), File(container).c_str(), seconds), 0);
        return ReadBytes(File(container));
    }

    ScratchDir dir_;
    // Both settings are made when the fixture is constructed, before SetUp runs. A test that needs
    // another value creates its own ScopedEnv for the same variable, which is destroyed before
    // this one.
    ScopedEnv phrase_{"KORVEX_PASSPHRASE", kPhrase.c_str()};
    ScopedEnv phraseFile_{"KORVEX_PASSPHRASE_FILE", nullptr};
};

// ---------------------------------------------------------------------------------------------
// Sizes and the length nibble.

struct SizeCase {
    const char* name;
    size_t plainBytes;
    // This is 16 bytes of IV, the text rounded up to whole 16-byte blocks, and 32 bytes of HMAC.
    // For 17 bytes of text that makes 16 + 32 + 32 = 80.
    size_t containerBytes;
    // The text length modulo 16. It cannot tell 0 from 16 on its own; the number of blocks
    // decides, 48 bytes of container for the empty text against 64 for sixteen bytes.
    unsigned nibble;
};

class ContainerSizes : public ContainerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ContainerSizes, SizeNibbleAndRoundTrip) {
    const SizeCase& c = GetParam();
    const Bytes plain = RandomBytes(c.plainBytes, 1);
    const Bytes container = Encrypt(plain);
    ASSERT_EQ(container.size(), c.containerBytes);
    // Byte 15 is the last byte of the IV, and only its low half carries the length. With 80 bytes
    // of container there are 32 of ciphertext, so a nibble of 1 means 16 + 1 = 17 bytes of text
    // and a nibble of 0 means all 32.
    EXPECT_EQ(container[15] & 0x0f, c.nibble);

    // Room to spare: the text and nothing after it.
    constexpr unsigned char kUntouched = 0xa5;
    Bytes destination(c.plainBytes + 64, kUntouched);
    ASSERT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()),
              static_cast<int>(c.plainBytes));
    // Only the text's range is compared here; the 64 bytes behind it are covered by the next
    // check, which would catch block padding copied out along with the text.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), destination.begin()));
    EXPECT_TRUE(AllEqual(destination, c.plainBytes, kUntouched)) << "bytes written past the text";

    // Exactly the text's size is enough.
    Bytes exact(c.plainBytes + 1, 0);
    // The vector is one byte longer than the capacity passed, so that the empty text still comes
    // with a non-null pointer. A null destination is an error of its own and would hide the result
    // wanted here.
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), exact.data(), c.plainBytes), static_cast<int>(c.plainBytes));
}

// The lengths sit on both sides of the block boundaries: 15, 16 and 17 need one, one and two
// blocks. The largest, 70001, is 4375 full blocks and one byte, hence 4376 * 16 + 48 = 70064 bytes
// and a nibble of 1.
INSTANTIATE_TEST_SUITE_P(Lengths, ContainerSizes,
                         ::testing::Values(SizeCase{"Empty", 0, 48, 0}, SizeCase{"One", 1, 64, 1},
                                           SizeCase{"Fifteen", 15, 64, 15}, SizeCase{"Sixteen", 16, 64, 0},
                                           SizeCase{"Seventeen", 17, 80, 1}, SizeCase{"ThirtyTwo", 32, 80, 0},
                                           // more than one 64 KiB piece of the streaming encryption
                                           SizeCase{"BeyondOnePiece", 70001, 70064, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Containers turned away on their size, before the costly key derivation.

struct BadSizeCase {
    const char* name;
    size_t bytes;
};

class RejectedSizes : public ContainerTest, public ::testing::WithParamInterface<BadSizeCase> {};

TEST_P(RejectedSizes, RefusedBeforeKeyDerivation) {
    WriteBytes(File("c.bin"), RandomBytes(GetParam().bytes, 2));
    Bytes destination(4096, 0);
    // The counter is compared as a difference, because other tests in the same process may already
    // have moved it. One reading covers both refusals below.
    const uint64_t before = ContainerKeyDerivations();
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()), -1);
    {
        // Without a pass phrase the answer is the same: the size alone decides.
        ScopedEnv none("KORVEX_PASSPHRASE", nullptr);
        EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()), -1);
    }
    EXPECT_EQ(ContainerKeyDerivations(), before);
    EXPECT_TRUE(AllEqual(destination, 0, 0));
}

// The first three sizes are below the 48 bytes that IV and HMAC need by themselves. The other two
// are large enough but leave 2 and 17 bytes for the ciphertext, neither of which is a whole number
// of blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, RejectedSizes,
                         ::testing::Values(BadSizeCase{"Zero", 0}, BadSizeCase{"Sixteen", 16},
                                           BadSizeCase{"FortySeven", 47}, BadSizeCase{"Fifty", 50},
                                           BadSizeCase{"SixtyFive", 65}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainerTest, ABlocklessContainerWithALengthNibbleIsRefusedBeforeKeyDerivation) {
    Bytes container = Encrypt({});
    // The size of 48 is valid, but a nibble of 5 claims five bytes in a last block that does not
    // exist. The upper half of the byte is kept, so the length claim is the only thing altered.
    container[15] = static_cast<unsigned char>((container[15] & 0xf0) | 5);
    WriteBytes(File("c.bin"), container);
    Bytes destination(64, 0);
    const uint64_t before = ContainerKeyDerivations();
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()), -1);
    // The altered IV byte would fail authentication anyway, so the -1 above does not show where
    // the refusal happened. The unchanged counter does.
    EXPECT_EQ(ContainerKeyDerivations(), before);
}

TEST_F(ContainerTest, ValidContainerDerivesTheKeyOnce) {
    Encrypt(RandomBytes(20, 3));
    Bytes destination(20, 0);
    // The reading is taken after Encrypt, so only the decryption can account for the difference of
    // one. If the counter never moved, the refusal tests would pass without proving anything.
    const uint64_t before = ContainerKeyDerivations();
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()), 20);
    EXPECT_EQ(ContainerKeyDerivations(), before + 1) << "the counter the refusal tests rely on";
}

// ---------------------------------------------------------------------------------------------
// Authentication: every byte of IV, ciphertext and HMAC counts, and nothing decrypted escapes.

class DamagedContainer : public ContainerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DamagedContainer, AnyFlippedByteIsRefusedAndLeavesTheDestinationZero) {
    const size_t length = GetParam();
    const Bytes plain = RandomBytes(length, 4);
    const Bytes container = Encrypt(plain);
    // Every position is tried, which for 0, 17 and 40 bytes of text means 48, 80 and 96 damaged
    // containers.
    for (size_t i = 0; i < container.size(); ++i) {
        // A fresh copy each round keeps the damage to a single byte; damage that piled up could
        // hide a position that is not authenticated.
        Bytes damaged = container;
        // Byte 15 has an odd index and so gets 0x80, which leaves its length nibble alone. Its
        // refusal therefore has to come from authentication and not from an impossible length.
        damaged[i] ^= (i % 2 == 0) ? 0x01 : 0x80;  // lowest and highest bit both get their turn
        WriteBytes(File("d.bin"), damaged);
        // The capacity exceeds the text by 32 bytes, so a destination that is too small cannot be
        // the reason for the -1.
        Bytes destination(length + 32, 0);
        EXPECT_EQ(DecryptToMemory(File("d.bin").c_str(), destination.data(), destination.size()), -1)
            << "byte " << i;
        EXPECT_TRUE(AllEqual(destination, 0, 0)) << "decrypted bytes handed out, byte " << i;
    }
    // The damaged copies went to d.bin, so c.bin is still as encrypted. This shows that the
    // refusals above were due to the flipped bytes and not to the setup.
    Bytes destination(length + 32, 0);
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()),
              static_cast<int>(length))
        << "the undamaged container still opens";
}

// Length 0 has no ciphertext, only IV and HMAC. Length 17 fills two blocks with 15 bytes of
// padding, and 40 fills three with 8.
INSTANTIATE_TEST_SUITE_P(Lengths, DamagedContainer, ::testing::Values(size_t{0}, size_t{17}, size_t{40}),
                         [](const auto& info) { return "Plain" + std::to_string(info.param); });

TEST_F(ContainerTest, AnotherPassPhraseIsRefused) {
    Encrypt(RandomBytes(100, 5));
    ScopedEnv other("KORVEX_PASSPHRASE", kOtherPhrase.c_str());
    Bytes destination(100, 0);
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()), -1);
    EXPECT_TRUE(AllEqual(destination, 0, 0));
}

TEST_F(ContainerTest, PassPhraseDifferingInItsLastCharacterIsRefused) {
    Encrypt(RandomBytes(33, 6));
    std::string nearly = kPhrase;
    // The replacement is chosen to differ from whatever the generated phrase ends in, and it stays
    // printable. Length and character range remain valid, so only a key that depends on the very
    // last character can lead to the refusal.
    nearly.back() = nearly.back() == 'x' ? 'y' : 'x';
    ScopedEnv other("KORVEX_PASSPHRASE", nearly.c_str());
    Bytes destination(33, 0);
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), destination.size()), -1);
}

// ---------------------------------------------------------------------------------------------
// A destination too small for the text.

TEST_F(ContainerTest, TextLargerThanTheDestinationIsRefusedWithoutAnyWrite) {
    const Bytes plain = RandomBytes(100, 7);
    Encrypt(plain);
    constexpr unsigned char kGuard = 0x5a;
    Bytes destination(99 + 64, kGuard);  // 99 usable bytes, then a guard region
    // The capacity passed is one byte short of the text, while the vector really holds 163 bytes.
    // An overrun therefore lands in the guard bytes, where it can be seen, and not in foreign
    // memory.
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), 99), -1);
    EXPECT_TRUE(AllEqual(destination, 0, kGuard)) << "written into or past a destination too small";
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), destination.data(), 100), 100);
    // 100 bytes of text occupy seven blocks, or 112 bytes. Decrypting whole blocks straight into
    // the destination would change bytes 100 to 111, which must still hold the guard value.
    EXPECT_TRUE(AllEqual(destination, 100, kGuard));
}

// ---------------------------------------------------------------------------------------------
// The IV changes with the second, the text does not.

TEST_F(ContainerTest, TwoSecondsGiveTwoIvsAndTheSameText) {
    const Bytes plain = RandomBytes(45, 8);
    const Bytes first = Encrypt(plain, "first.bin", 1700000000);
    const Bytes second = Encrypt(plain, "second.bin", 1700000001);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(second.begin(), second.begin() + 16));
    EXPECT_EQ(first[15] & 0x0f, second[15] & 0x0f) << "the nibble is the length's";
    // The slice leaves out the 16 bytes of IV and the 32 of HMAC. For 45 bytes of text that is 48
    // bytes of ciphertext, which must differ although key and text are the same.
    EXPECT_NE(Bytes(first.begin() + 16, first.end() - 32), Bytes(second.begin() + 16, second.end() - 32));
    for (const char* name : {"first.bin", "second.bin"}) {
        Bytes destination(plain.size(), 0);
        EXPECT_EQ(DecryptToMemory(File(name).c_str(), destination.data(), destination.size()), 45) << name;
        EXPECT_EQ(destination, plain) << name;
    }
    // Same second, same source: the same container, since the tail of the last block is zeros.
    EXPECT_EQ(Encrypt(plain, "again.bin", 1700000000), first);
}

TEST_F(ContainerTest, TheClockedFormUsesTheCalendarTime) {
    const Bytes plain = RandomBytes(10, 9);
    WriteBytes(File("plain.src"), plain);
    ASSERT_EQ(EncryptFile(File("plain.src").c_str(), File("now.bin").c_str()), 0);
    Bytes destination(10, 0);
    EXPECT_EQ(DecryptToMemory(File("now.bin").c_str(), destination.data(), destination.size()), 10);
    EXPECT_EQ(destination, plain);
    // Encrypt gets second 1000 here, so the two containers could only match if EncryptFile had
    // used that second as well. The different file names keep one call from overwriting the
    // other's result.
    EXPECT_NE(ReadBytes(File("now.bin")), Encrypt(plain, "past.bin", 1000)) << "the IV of a second long gone";
}

TEST_F(ContainerTest, MissingFilesAndNullArgumentsFail) {
    Bytes destination(16, 0);
    EXPECT_EQ(EncryptFile(File("absent.src").c_str(), File("c.bin").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(File("c.bin"))) << "no container without a source";
    EXPECT_EQ(DecryptToMemory(File("absent.bin").c_str(), destination.data(), destination.size()), -1);
    EXPECT_EQ(EncryptFile(nullptr, File("c.bin").c_str()), -1);
    EXPECT_EQ(DecryptToMemory(nullptr, destination.data(), destination.size()), -1);
    // A valid container is made first so that the null destination is the only thing wrong in the
    // next call. It also leaves plain.src behind, which makes the missing directory the only fault
    // in the last one.
    Encrypt({1, 2, 3});
    EXPECT_EQ(DecryptToMemory(File("c.bin").c_str(), nullptr, 16), -1);
    EXPECT_EQ(EncryptFile(File("plain.src").c_str(), (dir_.path() + "/no/such/dir/c.bin").c_str()), -1);
}

// ---------------------------------------------------------------------------------------------
// The pass-phrase setting.

struct SettingCase {
    const char* name;
    const char* value;        // KORVEX_PASSPHRASE, null for unset
    const char* fileContent;  // written to a file named by KORVEX_PASSPHRASE_FILE; null: not set
    // When false while fileContent is set, the variable names a file that is never written, which
    // is how the missing-file cases are made.
    bool fileExists;
};

const std::string kShort = kOtherPhrase.substr(0, 129);
const std::string kLong = kOtherPhrase + "Z";
// The tab replaces character 60, so the length is still 60 + 1 + 69 = 130 and only the character
// itself can be objected to.
const std::string kWithTab = kOtherPhrase.substr(0, 60) + "\t" + kOtherPhrase.substr(61);
// 128 characters and one two-byte UTF-8 character make 130 bytes, so a check of the byte count
// alone would accept this value.
const std::string kWithUtf8 = kOtherPhrase.substr(0, 128) + "\xc3\xa9";
const std::string kGoodFile = kPhrase + "\n";
// With its newline this file is exactly 130 bytes long. It is refused only if the line end is
// removed before the length is checked, which leaves 129.
const std::string kShortFile = kShort + "\n";
// One line end is taken off and the second newline stays, giving 131 bytes.
const std::string kTwoNewlines = kPhrase + "\n\n";
// 0x7f lies directly above 0x7e, the last printable character, and the length is right at 130, so
// this tests the upper edge of the range.
const std::string kWithDel = kOtherPhrase.substr(0, 129) + "\x7f";

class SettingTest : public ContainerTest, public ::testing::WithParamInterface<SettingCase> {
protected:
    // Applies the case's setting (the fixture's valid value is replaced or removed).
    void Apply() {
        const SettingCase& c = GetParam();
        // The setting is replaced here and not at construction, so whatever a test encrypts before
        // calling Apply is still made with the fixture's valid phrase. A null value unsets the
        // variable.
        value_.emplace("KORVEX_PASSPHRASE", c.value);
        if (c.fileContent != nullptr) {
            if (c.fileExists) WriteTextFile(File("phrase.txt"), c.fileContent);
            // The variable is set whether or not the file was written. Cases with a null
            // fileContent skip this and keep the variable unset, as the fixture left it.
            file_.emplace("KORVEX_PASSPHRASE_FILE", File("phrase.txt").c_str());
        }
    }
    // Nothing printed may carry either secret or any 20-character piece of one.
    static void ExpectNoSecret(const std::string& out) {
        // For 130 characters the pieces start at 0, 10 and so on up to 110. A leaked run of 29 or
        // more characters always contains one of them whole, wherever it begins.
        for (const std::string* secret : {&kPhrase, &kOtherPhrase})
            for (size_t i = 0; i + 20 <= secret->size(); i += 10)
                EXPECT_EQ(out.find(secret->substr(i, 20)), std::string::npos) << "secret printed";
    }
    // Empty until Apply runs. As members of the derived class these are destroyed before the
    // fixture's own two settings, so the changes are undone in the reverse of the order they were
    // made.
    std::optional<ScopedEnv> value_;
    std::optional<ScopedEnv> file_;
};

// GoogleTest ties a parameter list to the fixture class, so the refused and the accepted settings
// each need a class, even though neither adds anything.
class UnusableSetting : public SettingTest {};
class UsableSetting : public SettingTest {};

TEST_P(UnusableSetting, OperationsFailAndTheModesSaySoWithoutTheSecret) {
    // A valid container and a previous container made with the good phrase.
    const Bytes plain = RandomBytes(50, 10);
    // The container takes the name the maintenance words use and is made before Apply. It is valid
    // under the good phrase, so the failures below can only come from the setting.
    const Bytes container = Encrypt(plain, "korvexctcl.bin");
    WriteTextFile(File("korvexct.cl"), "__kernel void k(void) {}\n");
    Apply();

    Bytes destination(64, 0);
    const uint64_t before = ContainerKeyDerivations();
    EXPECT_EQ(DecryptToMemory(File("korvexctcl.bin").c_str(), destination.data(), destination.size()), -1);
    EXPECT_TRUE(AllEqual(destination, 0, 0));
    EXPECT_EQ(EncryptFile(File("korvexct.cl").c_str(), File("korvexctcl.bin").c_str()), -1);
    EXPECT_EQ(ContainerKeyDerivations(), before) << "no key without a usable pass phrase";
    EXPECT_EQ(ReadBytes(File("korvexctcl.bin")), container) << "the existing container was replaced";

    // The words act only while there is no context, and an earlier test in the process may have
    // left one.
    CleanUpCL();
    int result = 0;
    std::string out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexp"); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("pass phrase"), std::string::npos) << out;
    EXPECT_EQ(testsupport::CountOf(out, "\n"), 1) << "one clear line:\n" << out;
    ExpectNoSecret(out);

    out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexs"); });
    EXPECT_EQ(result, 1);
    // rfind with position 0 looks at the start of the string only, so this is a prefix test; the
    // line about the pass phrase may follow.
    EXPECT_EQ(out.rfind("\nPuP result = -1\n", 0), 0u) << out;
    EXPECT_NE(out.find("pass phrase"), std::string::npos) << out;
    ExpectNoSecret(out);
    EXPECT_EQ(KorvexGpu, nullptr);
    EXPECT_EQ(ReadBytes(File("korvexctcl.bin")), container);
}

// The values break the length of 130 or the range 0x20 to 0x7e, or provide no phrase at all. A
// value that is set but malformed must fail even with a good file beside it, whereas an empty
// value counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnusableSetting,
    ::testing::Values(SettingCase{"Unset", nullptr, nullptr, false},
                      SettingCase{"Short", kShort.c_str(), nullptr, false},
                      SettingCase{"Long", kLong.c_str(), nullptr, false},
                      SettingCase{"Tab", kWithTab.c_str(), nullptr, false},
                      SettingCase{"Delete", kWithDel.c_str(), nullptr, false},
                      SettingCase{"NonAscii", kWithUtf8.c_str(), nullptr, false},
                      SettingCase{"MalformedValueDoesNotFallBackToTheFile", kShort.c_str(), kGoodFile.c_str(), true},
                      SettingCase{"MissingFile", nullptr, kGoodFile.c_str(), false},
                      SettingCase{"ShortFile", nullptr, kShortFile.c_str(), true},
                      SettingCase{"FileWithTwoNewlines", nullptr, kTwoNewlines.c_str(), true},
                      SettingCase{"EmptyValueAndNoFile", "", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every accepted form yields the same key material as the plain value.
TEST_P(UsableSetting, OpensWhatThePlainValueOpens) {
    const Bytes plain = RandomBytes(70, 11);
    const Bytes container = Encrypt(plain, "by-value.bin");
    Apply();
    Bytes destination(70, 0);
    EXPECT_EQ(DecryptToMemory(File("by-value.bin").c_str(), destination.data(), destination.size()), 70);
    EXPECT_EQ(destination, plain);
    EXPECT_EQ(Encrypt(plain, "by-setting.bin"), container) << "same second, same key, same container";
}

// A carriage return and newline count as one line end and are removed together, unlike two
// newlines.
const std::string kCrLfFile = kPhrase + "\r\n";

// In ValueWinsOverAnotherFile the file holds a well-formed but different phrase. Reading it by
// mistake would give another key, so the container made with kPhrase would not open.
INSTANTIATE_TEST_SUITE_P(
    Settings, UsableSetting,
    ::testing::Values(SettingCase{"Value", kPhrase.c_str(), nullptr, false},
                      SettingCase{"FileWithNewline", nullptr, kGoodFile.c_str(), true},
                      SettingCase{"FileWithCrLf", nullptr, kCrLfFile.c_str(), true},
                      SettingCase{"FileWithoutNewline", nullptr, kPhrase.c_str(), true},
                      SettingCase{"ValueWinsOverAMissingFile", kPhrase.c_str(), kGoodFile.c_str(), false},
                      SettingCase{"ValueWinsOverAnotherFile", kPhrase.c_str(), kOtherPhrase.c_str(), true},
                      SettingCase{"EmptyValueFallsBackToTheFile", "", kGoodFile.c_str(), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// An independent implementation of the format (tests/oracles/container_format.py).

class ContainerOracle : public ContainerTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        // The base SetUp must come first, because it enters the scratch directory that the phrase
        // file is written to.
        ContainerTest::SetUp();
        // Written without a line end, so the file's bytes are exactly the phrase.
        WriteTextFile(File("phrase.raw"), kPhrase);
    }
};

TEST_P(ContainerOracle, OracleOpensOurContainerAndChecksItsIv) {
    const size_t length = GetParam();
    const Bytes plain = RandomBytes(length, 12);
    Encrypt(plain, "ours.bin", 1712345678);
    // The second and the tag repeat what went into our IV, which lets the oracle check the IV as
    // well as the text.
    ASSERT_TRUE(RunOracle("container_format.py", {"decrypt", File("ours.bin"), File("phrase.raw"),
                                                  File("oracle.out"), "1712345678", kContainerIvTag}));
    EXPECT_EQ(ReadBytes(File("oracle.out")), plain);
}

TEST_P(ContainerOracle, WeOpenTheOraclesContainer) {
    const size_t length = GetParam();
    const Bytes plain = RandomBytes(length, 13);
    WriteBytes(File("plain.src"), plain);
    ASSERT_TRUE(RunOracle("container_format.py", {"encrypt", File("plain.src"), File("phrase.raw"),
                                                  File("theirs.bin"), "1600000000", "oracle-iv"}));
    // DecryptToMemory is told neither the second nor the tag, so the IV stored in the container
    // must be enough. The extra 16 bytes give a non-null pointer for the empty text and room to
    // notice padding written after it.
    Bytes destination(length + 16, 0);
    ASSERT_EQ(DecryptToMemory(File("theirs.bin").c_str(), destination.data(), destination.size()),
              static_cast<int>(length));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), destination.begin()));
    EXPECT_TRUE(AllEqual(destination, length, 0));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ContainerOracle,
                         ::testing::Values(size_t{0}, size_t{17}, size_t{32}, size_t{1000}, size_t{70001}),
                         [](const auto& info) { return "Plain" + std::to_string(info.param); });

TEST_F(ContainerTest, OracleRefusesOurContainerUnderAnotherPassPhrase) {
    Encrypt(RandomBytes(30, 14), "ours.bin");
    WriteTextFile(File("other.raw"), kOtherPhrase);
    EXPECT_FALSE(RunOracle("container_format.py", {"decrypt", File("ours.bin"), File("other.raw"), File("o.out")}));
}

// ---------------------------------------------------------------------------------------------
// The maintenance words.

class MaintenanceMode : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        CleanUpCL();  // the words only act while there is no context
    }
};

TEST_F(MaintenanceMode, EmptySourceGivesAnEmptyContainerThatBuildsNothing) {
    WriteTextFile("korvexct.cl", "");
    // Here and in the tests below, result starts as the opposite of the expected value, so an
    // InitCL that never ran could not pass.
    int result = 1;
    std::string out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexp"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    const Bytes container = ReadBytes("korvexctcl.bin");
    // No text means no blocks, only 16 bytes of IV and 32 of HMAC.
    ASSERT_EQ(container.size(), 48u);

    out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexs"); });
    // Decryption succeeds with a length of 0, which is what gets printed, yet InitCL returns 1
    // because there is no text to build.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "\nPuP result = 0\n");
    EXPECT_EQ(ReadBytes("korvexctcl.bin"), container) << "no cache was written";
    EXPECT_EQ(KorvexGpu, nullptr);
}

TEST_F(MaintenanceMode, NoContainerReportsMinusOne) {
    int result = 0;
    // The mixed spelling is deliberate: the words are recognised regardless of case.
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, "KorvexS"); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "\nPuP result = -1\n");
    EXPECT_FALSE(std::filesystem::exists("korvexctcl.bin"));
}

TEST_F(MaintenanceMode, NoSourceFailsTheEncryption) {
    int result = 0;
    Captured([&] { result = InitCL(nullptr, nullptr, "korvexp"); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(KorvexGpu, nullptr);
}

// The text buffer of "korvexs" holds 1,000,000 bytes with the terminator, so a text of exactly
// that size must be refused rather than terminated one byte past the buffer.
TEST_F(MaintenanceMode, TextThatLeavesNoRoomForItsTerminatorIsRefused) {
    // Should it ever reach the compiler, the text stops it at once.
    std::string text = "#error this text must never be compiled\n/*";
    text += std::string(1000000 - text.size() - 2, 'a') + "*/";
    ASSERT_EQ(text.size(), 1000000u);
    WriteTextFile("korvexct.cl", text);
    int result = 1;
    Captured([&] { result = InitCL(nullptr, nullptr, "korvexp"); });
    ASSERT_EQ(result, 0);
    const Bytes container = ReadBytes("korvexctcl.bin");
    // 1000000 is a multiple of 16, so no padding is added. The encryption accepts this length; the
    // limit belongs to "korvexs" alone.
    EXPECT_EQ(container.size(), 48u + 1000000u);
    const std::string out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexs"); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "\nPuP result = -1\n");
    EXPECT_EQ(ReadBytes("korvexctcl.bin"), container);
}

TEST_F(MaintenanceMode, WithADeviceTypeTheWordIsAPlatformPrefix) {
    WriteTextFile("korvexct.cl", "__kernel void k(void) {}\n");
    int result = 0;
    // A non-null first argument is what turns the third from a maintenance word into a platform
    // prefix, and no platform is expected to have a name starting with it.
    const std::string out = Captured([&] { result = InitCL("gpu", nullptr, "korvexs"); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("No available OpenCL Device was found on platform korvexs"), std::string::npos) << out;
    EXPECT_EQ(out.find("PuP result"), std::string::npos) << out;
    EXPECT_EQ(KorvexGpu, nullptr);
    EXPECT_FALSE(std::filesystem::exists("korvexctcl.bin"));
}

// Source -> container -> binary cache -> a context built from the cache alone.
TEST_F(MaintenanceMode, SourceToContainerToCacheToContext) {
    std::filesystem::copy_file(testsupport::KernelSourcePath(), "korvexct.cl");
    const std::string source = ReadTextFile("korvexct.cl");
    ASSERT_FALSE(source.empty());

    int result = 1;
    std::string out = Captured([&] { result = InitCL(nullptr, nullptr, "KORVEXP"); });
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(KorvexGpu, nullptr);
    const Bytes container = ReadBytes("korvexctcl.bin");
    // Integer division rounds the length up to whole blocks: 17 becomes 32 / 16 * 16 = 32, while
    // 16 becomes 31 / 16 * 16 = 16.
    EXPECT_EQ(container.size(), 48 + (source.size() + 15) / 16 * 16);
    EXPECT_EQ(container[15] & 0x0f, source.size() % 16);
    {
        Bytes text(source.size(), 0);
        ASSERT_EQ(DecryptToMemory("korvexctcl.bin", text.data(), text.size()), static_cast<int>(source.size()));
        EXPECT_EQ(std::string(text.begin(), text.end()), source);
    }

    // On success the cache replaces the container under the same file name, so everything that
    // needs the container has to happen before this call.
    out = Captured([&] { result = InitCL(nullptr, nullptr, "korvexs"); });
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(KorvexGpu, nullptr);
    EXPECT_EQ(out.rfind("\nPuP result = " + std::to_string(source.size()) + "\n", 0), 0u) << out;
    const std::string cache = ReadTextFile("korvexctcl.bin");
    ASSERT_GE(cache.size(), kCacheHeaderBytes);
    float s, c;
    // The header starts with two floats that together encode the number of entries. memcpy reads
    // them without relying on the alignment of the string's buffer.
    std::memcpy(&s, cache.data(), 4);
    std::memcpy(&c, cache.data() + 4, 4);
    const int entries = DecodeEntryCount(s, c);
    EXPECT_GE(entries, 1) << "the file is now a binary cache";
    // Strictly greater, because the program binaries must follow the header and the entry table.
    EXPECT_GT(cache.size(), kCacheHeaderBytes + kCacheEntryBytes * entries);

    // With the source gone and the container already overwritten, the cache is the only thing in
    // this directory to build from.
    std::filesystem::remove("korvexct.cl");
    ScopedEnv files("KORVEXFILES1", dir_.path().c_str());
    CleanUpCL();
    out = Captured([&] { result = InitCL(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(KorvexGpu, nullptr);
    EXPECT_EQ(out.find("Using ProgramSource"), std::string::npos) << out;
    // Leaves no context behind for later tests in the process.
    CleanUpCL();
    EXPECT_EQ(KorvexGpu, nullptr);
}

}  // namespace
