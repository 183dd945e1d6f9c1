// SHA-256 through the platform's hashing service (CNG on Windows, OpenSSL's EVP here).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The largest piece one update() may take; the caller cuts longer input.
inline constexpr size_t kMaxHashPiece = 67108864;  // 64 MiB

// One SHA-256 computation. The constructor opens the provider and the hash object;
// the destructor releases them in reverse order, whatever happened in between.
class Sha256Hash {
public:
    Sha256Hash();
    ~Sha256Hash();
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;

    // Whether the provider and the hash object could be opened.
    bool ok() const;
    // Feeds length bytes (at most kMaxHashPiece).
    bool update(const uint8_t* data, size_t length);
    // Writes the 32 digest bytes; the object is spent afterwards.
    bool finish(uint8_t digest[32]);

private:
    void* provider_ = nullptr;  // BCRYPT_ALG_HANDLE / unused
    void* hash_ = nullptr;      // BCRYPT_HASH_HANDLE / EVP_MD_CTX*
};

}  // namespace platform
