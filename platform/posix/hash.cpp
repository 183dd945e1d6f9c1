// SHA-256 with OpenSSL's EVP digest interface.
#include "platform/hash.h"

#include <openssl/evp.h>

namespace platform {

Sha256Hash::Sha256Hash() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return;
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr /* default engine */) != 1) {
        EVP_MD_CTX_free(ctx);
        return;
    }
    hash_ = ctx;
}

Sha256Hash::~Sha256Hash() {
    if (hash_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hash_));
}

bool Sha256Hash::ok() const { return hash_ != nullptr; }

bool Sha256Hash::update(const uint8_t* data, size_t length) {
    if (!hash_ || length > kMaxHashPiece) return false;
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hash_), data, length) == 1;
}

bool Sha256Hash::finish(uint8_t digest[32]) {
    if (!hash_) return false;
    unsigned int n = 0;
    bool good = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(hash_), digest, &n) == 1 && n == 32;
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hash_));
    hash_ = nullptr;
    return good;
}

}  // namespace platform
