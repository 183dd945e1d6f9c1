// OpenSSL objects, owned: shared by the Linux backend and the publisher tool.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>

#include "platform/owned.h"

namespace platform::posix {

inline void freeOpenSslBytes(unsigned char* p) { OPENSSL_free(p); }
inline void freeBio(BIO* b) { BIO_free(b); }

using Pkey = Owned<EVP_PKEY*, EVP_PKEY_free>;
using PkeyContext = Owned<EVP_PKEY_CTX*, EVP_PKEY_CTX_free>;
using DigestContext = Owned<EVP_MD_CTX*, EVP_MD_CTX_free>;
using EcdsaSignature = Owned<ECDSA_SIG*, ECDSA_SIG_free>;
using BigNumber = Owned<BIGNUM*, BN_free>;
using OpenSslBytes = Owned<unsigned char*, freeOpenSslBytes>;
using BioHandle = Owned<BIO*, freeBio>;

// A P-256 public key from its point X‖Y (32 bytes each, big-endian), checked to lie on
// the curve; empty for anything else.
Pkey importP256PublicKey(const uint8_t point[64]);

}  // namespace platform::posix
