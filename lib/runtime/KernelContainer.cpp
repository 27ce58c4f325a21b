// Encryption and decryption of the kernel-source container with the primitives of libcrypto.
#include "KernelContainer.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "AtomicFile.h"
#include "PassPhrase.h"
#include "RegularFile.h"

namespace korvex {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kMinimumContainer = kContainerIvBytes + kContainerMacBytes;
// Encryption streams the source in pieces of this size (a whole number of blocks).
constexpr size_t kChunk = 64 * 1024;

uint64_t derivations = 0;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct EvpFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
template <class T>
using Evp = std::unique_ptr<T, EvpFree>;

// Heap bytes that are wiped before they are freed: keys, plain text.
class SecretBytes {
public:
    explicit SecretBytes(size_t size) : bytes_(size, 0) {}
    ~SecretBytes() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    unsigned char* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

bool ReadExactly(std::FILE* file, unsigned char* bytes, size_t count) {
    return std::fread(bytes, 1, count, file) == count;
}

void PutI64(unsigned char* p, int64_t value) {
    const uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The IV of a new container: the digest of time, length and tag, its last nibble the length
// mod 16, so that the reader knows how much of the last block is text.
bool MakeIv(int64_t calendarSeconds, int64_t length, unsigned char* iv) {
    unsigned char input[8 + 8 + sizeof(kContainerIvTag) - 1];
    PutI64(input, calendarSeconds);
    PutI64(input + 8, length);
    std::memcpy(input + 16, kContainerIvTag, sizeof(kContainerIvTag) - 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(input, sizeof(input), digest, &digestLength, EVP_sha256(), nullptr) != 1 || digestLength != 32)
        return false;
    std::memcpy(iv, digest, kContainerIvBytes);
    iv[15] = static_cast<unsigned char>((iv[15] & 0xf0) | (static_cast<uint64_t>(length) & 0x0f));
    return true;
}

// HMAC-SHA-256 keyed with the derived key.
class Mac {
public:
    bool Init(const unsigned char* key) {
        mac_.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (!mac_) return false;
        ctx_.reset(EVP_MAC_CTX_new(mac_.get()));
        if (!ctx_) return false;
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        return EVP_MAC_init(ctx_.get(), key, kContainerKeyBytes, params) == 1;
    }
    bool Update(const unsigned char* bytes, size_t count) {
        return count == 0 || EVP_MAC_update(ctx_.get(), bytes, count) == 1;
    }
    bool Final(unsigned char* out) {
        size_t length = 0;
        return EVP_MAC_final(ctx_.get(), out, &length, kContainerMacBytes) == 1 && length == kContainerMacBytes;
    }

private:
    Evp<EVP_MAC> mac_;
    Evp<EVP_MAC_CTX> ctx_;
};

// AES-256 in CBC mode over whole blocks: chaining from the IV, no padding block.
class Cbc {
public:
    bool Init(const unsigned char* key, const unsigned char* iv, bool encrypt) {
        ctx_.reset(EVP_CIPHER_CTX_new());
        if (!ctx_) return false;
        if (EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
        return EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1;
    }
    // count is a multiple of 16; out receives count bytes.
    bool Update(const unsigned char* in, size_t count, unsigned char* out) {
        if (count == 0) return true;
        if (count % kBlock != 0 || count > static_cast<size_t>(INT_MAX)) return false;
        int produced = 0;
        return EVP_CipherUpdate(ctx_.get(), out, &produced, in, static_cast<int>(count)) == 1 &&
               static_cast<size_t>(produced) == count;
    }
    bool Final() {
        unsigned char rest[kBlock];
        int produced = 0;
        return EVP_CipherFinal_ex(ctx_.get(), rest, &produced) == 1 && produced == 0;
    }

private:
    Evp<EVP_CIPHER_CTX> ctx_;
};

int Encrypt(const char* sourcePath, const char* containerPath, int64_t calendarSeconds, std::string* writeProblem) {
    if (sourcePath == nullptr || containerPath == nullptr) return -1;
    // The setting is checked first so that a missing pass phrase does not replace a container.
    CPassPhrase passPhrase;
    if (!passPhrase.ok()) return -1;

    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    File source(OpenRegularFile(sourcePath, kind, length));
    if (!source) return -1;
    // Written beside the old container and renamed over it only when complete: a failed write
    // (a full disk) leaves the old container as it was.
    CAtomicFile container(containerPath);
    const auto failed = [&] {
        if (writeProblem != nullptr) *writeProblem = container.Problem();
        return -1;
    };
    if (!container.Open()) return failed();

    unsigned char iv[kContainerIvBytes];
    if (!MakeIv(calendarSeconds, length, iv)) return -1;
    if (!container.Write(iv, sizeof(iv))) return failed();

    SecretBytes key(kContainerKeyBytes);
    if (!DeriveContainerKey(iv, passPhrase.bytes(), key.data())) return -1;
    Mac mac;
    Cbc cbc;
    if (!mac.Init(key.data()) || !cbc.Init(key.data(), iv, true)) return -1;

    SecretBytes plain(kChunk);
    std::vector<unsigned char> cipher(kChunk);
    uint64_t remaining = static_cast<uint64_t>(length);
    while (remaining > 0) {
        const size_t count = remaining < kChunk ? static_cast<size_t>(remaining) : kChunk;
        if (!ReadExactly(source.get(), plain.data(), count)) return -1;
        // The tail of the last block is not text; zeros keep the container reproducible.
        const size_t blocks = (count + kBlock - 1) / kBlock * kBlock;
        std::memset(plain.data() + count, 0, blocks - count);
        if (!cbc.Update(plain.data(), blocks, cipher.data())) return -1;
        if (!mac.Update(cipher.data(), blocks)) return -1;
        if (!container.Write(cipher.data(), blocks)) return failed();
        remaining -= count;
    }
    if (!cbc.Final()) return -1;

    unsigned char tag[kContainerMacBytes];
    if (!mac.Final(tag)) return -1;
    if (!container.Write(tag, sizeof(tag)) || !container.Commit()) return failed();
    return 0;
}

int Decrypt(const char* containerPath, unsigned char* destination, size_t destinationSize) {
    if (containerPath == nullptr || destination == nullptr) return -1;
    FileKind kind = FileKind::Missing;
    int64_t size = 0;
    File container(OpenRegularFile(containerPath, kind, size));
    if (!container) return -1;
    if (size < static_cast<int64_t>(kMinimumContainer) || size % static_cast<int64_t>(kBlock) != 0) return -1;
    const uint64_t cipherBytes = static_cast<uint64_t>(size) - kMinimumContainer;

    unsigned char iv[kContainerIvBytes];
    if (!ReadExactly(container.get(), iv, sizeof(iv))) return -1;
    const unsigned tail = iv[15] & 0x0f;
    // A container without blocks cannot hold a partial last block.
    if (cipherBytes == 0 && tail != 0) return -1;
    const uint64_t plainBytes = tail == 0 ? cipherBytes : cipherBytes - kBlock + tail;
    // Refused on its stated size, before anything is read, derived or written.
    if (plainBytes > destinationSize || plainBytes > static_cast<uint64_t>(INT_MAX)) return -1;

    CPassPhrase passPhrase;
    if (!passPhrase.ok()) return -1;

    std::vector<unsigned char> cipher(static_cast<size_t>(cipherBytes));
    unsigned char storedTag[kContainerMacBytes];
    if (!ReadExactly(container.get(), cipher.data(), cipher.size())) return -1;
    if (!ReadExactly(container.get(), storedTag, sizeof(storedTag))) return -1;
    container.reset();

    SecretBytes key(kContainerKeyBytes);
    if (!DeriveContainerKey(iv, passPhrase.bytes(), key.data())) return -1;
    // Authenticate before decrypting: a damaged container or a wrong pass phrase never puts a
    // single decrypted byte where the caller could take it.
    Mac mac;
    unsigned char tag[kContainerMacBytes];
    if (!mac.Init(key.data()) || !mac.Update(cipher.data(), cipher.size()) || !mac.Final(tag)) return -1;
    if (CRYPTO_memcmp(tag, storedTag, sizeof(tag)) != 0) return -1;

    SecretBytes plain(cipher.size());
    Cbc cbc;
    if (!cbc.Init(key.data(), iv, false) || !cbc.Update(cipher.data(), cipher.size(), plain.data()) || !cbc.Final())
        return -1;
    if (plainBytes > 0) std::memcpy(destination, plain.data(), static_cast<size_t>(plainBytes));
    return static_cast<int>(plainBytes);
}

}  // namespace

bool DeriveContainerKey(const unsigned char* iv, const unsigned char* passPhrase, unsigned char* key) {
    ++derivations;
    Evp<EVP_MD> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    Evp<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!sha256 || !ctx) return false;
    unsigned char d[kContainerKeyBytes] = {};
    std::memcpy(d, iv, kContainerIvBytes);
    bool ok = true;
    for (int round = 0; ok && round < kContainerKeyRounds; ++round) {
        unsigned int length = 0;
        ok = EVP_DigestInit_ex(ctx.get(), sha256.get(), nullptr) == 1 &&
             EVP_DigestUpdate(ctx.get(), d, sizeof(d)) == 1 &&
             EVP_DigestUpdate(ctx.get(), passPhrase, kPassPhraseBytes) == 1 &&
             EVP_DigestFinal_ex(ctx.get(), d, &length) == 1 && length == sizeof(d);
    }
    if (ok) std::memcpy(key, d, sizeof(d));
    OPENSSL_cleanse(d, sizeof(d));
    return ok;
}

uint64_t ContainerKeyDerivations() { return derivations; }

int EncryptFile(const char* sourcePath, const char* containerPath, std::string* writeProblem) {
    return EncryptFileAt(sourcePath, containerPath, static_cast<int64_t>(std::time(nullptr)), writeProblem);
}

int EncryptFileAt(const char* sourcePath, const char* containerPath, int64_t calendarSeconds,
                  std::string* writeProblem) {
    try {
        return Encrypt(sourcePath, containerPath, calendarSeconds, writeProblem);
    } catch (...) {
        return -1;
    }
}

int DecryptToMemory(const char* containerPath, unsigned char* destination, size_t destinationSize) {
    try {
        return Decrypt(containerPath, destination, destinationSize);
    } catch (...) {
        return -1;
    }
}

}  // namespace korvex
