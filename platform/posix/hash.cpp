// SHA-256 with OpenSSL's EVP digest interface.
#include "platform/hash.h"

#include <openssl/evp.h>

#include <new>

#include "platform/posix/openssl.h"

namespace platform {

struct Sha256Hash::State {
    posix::DigestContext context;
};

Sha256Hash::Sha256Hash() {
    posix::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr /* default engine */) != 1) return;
    state_.reset(new (std::nothrow) State{std::move(context)});
}

Sha256Hash::~Sha256Hash() = default;

bool Sha256Hash::ok() const { return state_ != nullptr; }

bool Sha256Hash::update(const uint8_t* data, size_t length) {
    if (!state_ || length > kMaxHashPiece) return false;
    return EVP_DigestUpdate(state_->context.get(), data, length) == 1;
}

bool Sha256Hash::finish(uint8_t digest[32]) {
    if (!state_) return false;
    unsigned int n = 0;
    const bool good = EVP_DigestFinal_ex(state_->context.get(), digest, &n) == 1 && n == 32;
    state_.reset();  // spent
    return good;
}

}  // namespace platform
