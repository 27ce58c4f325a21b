// Reading the container pass phrase from the environment or from the file it names.
#include "PassPhrase.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvex {

namespace {

// The constructor tries the value variable, then the file variable, and passes whatever the first
// usable one yields through a single check, Accept, which alone fills the 130-byte buffer. The
// outcome stays in the object as a status, from which PassPhraseProblem later words its message.
// The secret is wiped when the object dies, and the file reader wipes its own stack copy before
// returning.
constexpr const char* kValueVariable = "KORVEX_PASSPHRASE";
constexpr const char* kFileVariable = "KORVEX_PASSPHRASE_FILE";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// Copies exactly kPassPhraseBytes printable characters; anything else is malformed.
PassPhraseStatus Accept(const unsigned char* text, size_t length, unsigned char* out) {
    if (length != kPassPhraseBytes) return PassPhraseStatus::Malformed;
    for (size_t i = 0; i < length; ++i)
        if (!IsPrintableAscii(text[i])) return PassPhraseStatus::Malformed;
    // Copied only after the whole text has passed, so a malformed phrase leaves out as it was.
    std::memcpy(out, text, kPassPhraseBytes);
    return PassPhraseStatus::Ok;
}

PassPhraseStatus ReadFromFile(const char* path, unsigned char* out) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return PassPhraseStatus::Unreadable;
    // Room for the phrase, "\r\n" and one more byte, so that a longer file is seen as too long
    // without reading all of it.
    unsigned char text[kPassPhraseBytes + 3];
    size_t length = std::fread(text, 1, sizeof(text), file.get());
    PassPhraseStatus status = PassPhraseStatus::Unreadable;
    // A short read is normal at the end of a file; only a stream error, such as reading a
    // directory, keeps the status Unreadable.
    if (!std::ferror(file.get())) {
        // A 132-byte file ending in "\r\n" shrinks to 130 and can pass. A full buffer of 133 bytes
        // still has at least 131 left, so Accept refuses it.
        if (length > 0 && text[length - 1] == '\n') {
            --length;
            if (length > 0 && text[length - 1] == '\r') --length;
        }
        status = Accept(text, length, out);
    }
    OPENSSL_cleanse(text, sizeof(text));
    return status;
}

}  // namespace

CPassPhrase::CPassPhrase() {
    const char* value = std::getenv(kValueVariable);
    if (value != nullptr && value[0] != '\0') {
        sourceName_ = kValueVariable;
        status_ = Accept(reinterpret_cast<const unsigned char*>(value), std::strlen(value), bytes_);
        return;
    }
    const char* path = std::getenv(kFileVariable);
    if (path != nullptr && path[0] != '\0') {
        sourceName_ = kFileVariable;
        status_ = ReadFromFile(path, bytes_);
        return;
    }
    status_ = PassPhraseStatus::Missing;
}

// OPENSSL_cleanse is used because a plain memset of a dying object may be optimised away.
CPassPhrase::~CPassPhrase() { OPENSSL_cleanse(bytes_, sizeof(bytes_)); }

std::string PassPhraseProblem(const CPassPhrase& passPhrase) {
    switch (passPhrase.status()) {
        case PassPhraseStatus::Ok:
            return std::string();
        case PassPhraseStatus::Missing:
            return std::string("No container pass phrase: set ") + kValueVariable + " or " + kFileVariable + ".";
        case PassPhraseStatus::Unreadable:
            return std::string("The container pass phrase file named by ") + kFileVariable + " cannot be read.";
        case PassPhraseStatus::Malformed:
            return std::string("The container pass phrase from ") + passPhrase.sourceName() +
                   " must be exactly 130 printable ASCII characters.";
    }
    return std::string();
}

}  // namespace korvex
