// ECDSA P-256 checks with CNG (bcrypt.dll): SHA-256 of the message, the raw point
// imported as an ECCPUBLIC_BLOB, and BCryptVerifySignature on r‖s as it stands.
#include "platform/signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/hash.h"
#include "platform/win32/cng.h"

namespace platform {

namespace {

bool sha256(const uint8_t* data, size_t length, uint8_t digest[32]) {
    Sha256Hash hash;
    if (!hash.ok()) return false;
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min(length - done, kMaxHashPiece);
        if (!hash.update(data + done, piece)) return false;
        done += piece;
    }
    return hash.finish(digest);
}

}  // namespace

bool verifyP256Sha256(const uint8_t publicKey[64], const uint8_t* message, size_t length,
                      const uint8_t signature[64]) {
    uint8_t digest[32];
    if (!sha256(message, length, digest)) return false;

    const win32::AlgorithmProvider alg = win32::openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!alg) return false;

    // BCRYPT_ECCKEY_BLOB header, then X and Y.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header;
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = 32;
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, publicKey, 64);
    BCRYPT_KEY_HANDLE imported = nullptr;
    if (!win32::succeeded(BCryptImportKeyPair(alg.get(),
                                              nullptr,  // hImportKey: the blob is not encrypted
                                              BCRYPT_ECCPUBLIC_BLOB, &imported, blob, sizeof blob,
                                              0)))  // dwFlags
        return false;
    const win32::KeyHandle key(imported);

    // Only STATUS_SUCCESS is a good signature; STATUS_INVALID_SIGNATURE and every other
    // status are not.
    uint8_t sig[64];
    std::memcpy(sig, signature, 64);  // the API takes a non-const buffer
    return BCryptVerifySignature(key.get(),
                                 nullptr,  // pPaddingInfo: none for ECDSA
                                 digest, sizeof digest, sig, sizeof sig,
                                 0) == 0;  // dwFlags
}

}  // namespace platform
