// ECDSA P-256 checks with OpenSSL 3: the key is imported from its raw point, the
// signature converted from r‖s to the DER form that EVP expects.
#include "platform/signature.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace platform {

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BytesFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// The public key from its uncompressed point, checked to lie on the curve.
std::unique_ptr<EVP_PKEY, PkeyFree> importPublicKey(const uint8_t publicKey[64]) {
    unsigned char point[65];
    point[0] = 0x04;  // uncompressed: X then Y
    for (int i = 0; i < 64; ++i) point[i + 1] = publicKey[i];
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

}  // namespace

bool verifyP256Sha256(const uint8_t publicKey[64], const uint8_t* message, size_t length,
                      const uint8_t signature[64]) {
    auto key = importPublicKey(publicKey);
    if (!key) return false;

    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    std::unique_ptr<BIGNUM, BnFree> r(BN_bin2bn(signature, 32, nullptr));
    std::unique_ptr<BIGNUM, BnFree> s(BN_bin2bn(signature + 32, 32, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    r.release();  // owned by sig now
    s.release();
    unsigned char* derRaw = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &derRaw);
    if (derLength <= 0) return false;
    std::unique_ptr<unsigned char, BytesFree> der(derRaw);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1)
        return false;
    // 1 is a good signature; 0 a bad one, anything else an error.
    return EVP_DigestVerify(md.get(), der.get(), static_cast<size_t>(derLength), message, length) == 1;
}

}  // namespace platform
