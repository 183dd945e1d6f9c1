// ECDSA P-256 checks with OpenSSL 3: the key is imported from its raw point, the
// signature converted from r‖s to the DER form that EVP expects.
#include "platform/signature.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/posix/openssl.h"

namespace platform {

namespace posix {

Pkey importP256PublicKey(const uint8_t publicKey[64]) {
    unsigned char point[65];
    point[0] = 0x04;  // uncompressed: X then Y
    for (int i = 0; i < 64; ++i) point[i + 1] = publicKey[i];
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    const PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return {};
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) return {};
    Pkey key(raw);
    const PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return {};
    return key;
}

}  // namespace posix

bool verifyP256Sha256(const uint8_t publicKey[64], const uint8_t* message, size_t length,
                      const uint8_t signature[64]) {
    using namespace posix;
    const Pkey key = importP256PublicKey(publicKey);
    if (!key) return false;

    const EcdsaSignature sig(ECDSA_SIG_new());
    BigNumber r(BN_bin2bn(signature, 32, nullptr));
    BigNumber s(BN_bin2bn(signature + 32, 32, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    (void)r.release();  // owned by sig now
    (void)s.release();
    unsigned char* derRaw = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &derRaw);
    if (derLength <= 0) return false;
    const OpenSslBytes der(derRaw);

    const DigestContext md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1)
        return false;
    // 1 is a good signature; 0 a bad one, anything else an error.
    return EVP_DigestVerify(md.get(), der.get(), static_cast<size_t>(derLength), message, length) == 1;
}

}  // namespace platform
