// The container pass phrase: a deployment setting of exactly 130 printable ASCII characters,
// read at run time and never compiled into the library.
//
// Sources, first match wins:
//   KORVEX_PASSPHRASE       the pass phrase itself, when set and not empty;
//   KORVEX_PASSPHRASE_FILE  otherwise, when set and not empty: the name of a file holding it (one
//                           trailing "\n" or "\r\n" is ignored).
// A set KORVEX_PASSPHRASE that is malformed is an error; it never falls back to the file, so a
// mistyped value cannot silently open containers with another secret.
#pragma once

#include <cstddef>
#include <string>

namespace korvex {

constexpr size_t kPassPhraseBytes = 130;

enum class PassPhraseStatus { Ok, Missing, Unreadable, Malformed };

// Holds the pass phrase for the duration of one container operation and wipes it on destruction.
class CPassPhrase {
public:
    CPassPhrase();  // reads the setting
    ~CPassPhrase();
    CPassPhrase(const CPassPhrase&) = delete;
    CPassPhrase& operator=(const CPassPhrase&) = delete;

    PassPhraseStatus status() const { return status_; }
    bool ok() const { return status_ == PassPhraseStatus::Ok; }
    // The 130 bytes, no terminator; meaningful only when ok().
    const unsigned char* bytes() const { return bytes_; }
    // The variable the setting came from (or would have), for messages.
    const char* sourceName() const { return sourceName_; }

private:
    unsigned char bytes_[kPassPhraseBytes] = {};
    PassPhraseStatus status_ = PassPhraseStatus::Missing;
    const char* sourceName_ = "";
};

// One line saying what is wrong with the setting, naming the variables but never the secret;
// empty when the setting is usable.
std::string PassPhraseProblem(const CPassPhrase& passPhrase);

}  // namespace korvex
