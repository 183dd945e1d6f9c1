// SHA-256 with CNG (bcrypt.dll).
#include "platform/hash.h"

#include <windows.h>
#include <bcrypt.h>

namespace platform {

namespace {
bool succeeded(NTSTATUS s) { return s >= 0; }
}  // namespace

Sha256Hash::Sha256Hash() {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM,
                                               nullptr,  // pszImplementation: the default
                                               0)))      // dwFlags: a plain hash, no HMAC
        return;
    provider_ = alg;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!succeeded(BCryptCreateHash(alg, &hash,
                                    nullptr, 0,  // pbHashObject: the system manages it
                                    nullptr, 0,  // pbSecret: no HMAC key
                                    0)))         // dwFlags
        return;
    hash_ = hash;
}

Sha256Hash::~Sha256Hash() {
    if (hash_) BCryptDestroyHash(hash_);
    if (provider_) BCryptCloseAlgorithmProvider(provider_, 0);
}

bool Sha256Hash::ok() const { return hash_ != nullptr; }

bool Sha256Hash::update(const uint8_t* data, size_t length) {
    if (!hash_ || length > kMaxHashPiece) return false;
    // BCryptHashData takes a non-const pointer but does not write through it.
    return succeeded(BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0));
}

bool Sha256Hash::finish(uint8_t digest[32]) {
    if (!hash_) return false;
    return succeeded(BCryptFinishHash(hash_, digest, 32, 0));
}

}  // namespace platform
