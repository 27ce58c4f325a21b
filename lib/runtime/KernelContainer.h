// The encrypted kernel-source container.
//
// Layout: 16-byte IV (low nibble of byte 15 = plain length mod 16), the AES-256-CBC ciphertext of
// the plain text in ceil(L/16) blocks (last block zero-filled, no padding block), then the
// HMAC-SHA-256 of the ciphertext.  The key of both is derived from the IV and the 130-byte pass
// phrase (PassPhrase.h): D = IV || 16 zero bytes, then 8192 times D = SHA-256(D || pass phrase).
// No magic and no length field: the file size is 48 + 16 * blocks.
//
// Neither operation prints anything; the maintenance modes report their results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex {

constexpr size_t kContainerIvBytes = 16;
constexpr size_t kContainerMacBytes = 32;
constexpr size_t kContainerKeyBytes = 32;
constexpr int kContainerKeyRounds = 8192;
// Hashed into the IV with the time and the length; readers take the IV from the file and never
// need it.
constexpr char kContainerIvTag[] = "korvex-iv";
static_assert(sizeof(kContainerIvTag) - 1 == 9, "the IV tag is 9 bytes");

// Encrypts sourcePath into containerPath (replaced only when the new container is complete).
// 0, or -1 on any failure; with an unusable pass phrase nothing is opened, and on any failure an
// existing container is left as it was.  When the container could not be written, *writeProblem
// (if given) says why ("No space left on device").
int EncryptFile(const char* sourcePath, const char* containerPath, std::string* writeProblem = nullptr);

// The same with the calendar time (seconds since 1970) that goes into the IV given.
int EncryptFileAt(const char* sourcePath, const char* containerPath, int64_t calendarSeconds,
                  std::string* writeProblem = nullptr);

// Decrypts containerPath into destination: the number of plain bytes, or -1 on any failure.
// A container whose plain text exceeds destinationSize is refused before anything is written.
// The authentication code is checked before decryption, so on a failure destination is untouched.
int DecryptToMemory(const char* containerPath, unsigned char* destination, size_t destinationSize);

// The 32-byte key of an IV as stored in a container; false when the digest is unavailable.
bool DeriveContainerKey(const unsigned char* iv, const unsigned char* passPhrase, unsigned char* key);

// How many keys this process has derived; lets a test see that a malformed container is turned
// away before the costly derivation.
uint64_t ContainerKeyDerivations();

}  // namespace korvex
