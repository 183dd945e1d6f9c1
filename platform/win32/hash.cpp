// SHA-256 with CNG (bcrypt.dll).
#include "platform/hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "platform/win32/cng.h"

namespace platform {

struct Sha256Hash::State {
    // Opened in this order, released in reverse.
    win32::AlgorithmProvider provider;
    win32::HashHandle hash;
};

Sha256Hash::Sha256Hash() : state_(new (std::nothrow) State) {
    if (!state_) return;
    state_->provider = win32::openAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!state_->provider) return;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (win32::succeeded(BCryptCreateHash(state_->provider.get(), &hash,
                                          nullptr, 0,  // pbHashObject: the system manages it
                                          nullptr, 0,  // pbSecret: a plain hash, no HMAC key
                                          0)))         // dwFlags
        state_->hash.reset(hash);
}

Sha256Hash::~Sha256Hash() = default;

bool Sha256Hash::ok() const { return state_ && state_->hash; }

bool Sha256Hash::update(const uint8_t* data, size_t length) {
    if (!ok() || length > kMaxHashPiece) return false;
    // BCryptHashData takes a non-const pointer but does not write through it.
    return win32::succeeded(BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0));
}

bool Sha256Hash::finish(uint8_t digest[32]) {
    if (!ok()) return false;
    return win32::succeeded(BCryptFinishHash(state_->hash.get(), digest, 32, 0));
}

}  // namespace platform
