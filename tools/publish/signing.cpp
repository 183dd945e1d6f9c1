/*
 * Makes P-256 key pairs, keeps the private half in an unencrypted PEM file, loads it again and
 * signs bytes with ECDSA over SHA-256. Public keys and signatures are turned from OpenSSL's own
 * forms into two 32-byte big-endian numbers side by side, written as 128 hex digits. A SigningKey
 * has to be loaded before it can sign. Key generation, loading and signing report failure as false
 * with a German sentence in error.
 */
#include "tools/publish/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/posix/openssl.h"
#include "tools/publish/file_io.h"

namespace publish {

namespace {

constexpr uint64_t kMaxKeyFile = 65536;

using platform::posix::BigNumber;
using platform::posix::BioHandle;
using platform::posix::DigestContext;
using platform::posix::EcdsaSignature;
using platform::posix::Pkey;

// Returns -1 for a character that is no hex digit; it lies outside 0..15, so parseKeyHex can tell
// it from the digit 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex(const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // High half first: the byte 0xA7 becomes "a7", the order parseKeyHex reads back.
        s.push_back(kHex[bytes[i] >> 4]);
        s.push_back(kHex[bytes[i] & 15]);
    }
    return s;
}

// Whether the key is an EC key on P-256.
bool isP256(EVP_PKEY* key) {
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    size_t n = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &n) != 1) return false;
    // Both are names of the same curve, so either one is accepted.
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

bool publicPoint(EVP_PKEY* key, PublicKey& out) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                     EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    // OpenSSL allocates the numbers for the caller. The handles take them before the return, so x
    // is freed even when y could not be read.
    const BigNumber xs(x), ys(y);
    // Pads with leading zeros to 32 bytes, so a short coordinate still fills its half and y starts
    // at byte 32. Testing got first keeps null numbers out of the conversion.
    return got && BN_bn2binpad(x, out.data(), 32) == 32 && BN_bn2binpad(y, out.data() + 32, 32) == 32;
}

// Never asks for a passphrase: an encrypted key file is refused instead of a prompt.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::string keyHex(const PublicKey& key) { return hex(key.data(), key.size()); }

bool parseKeyHex(std::string_view text, PublicKey& key) {
    // The length test comes first because the loop reads up to index 127 without looking at the
    // size again.
    if (text.size() != 2 * key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "4f" gives 4 << 4 | 15 = 79. A bad digit further on returns false with the earlier bytes
        // of key already overwritten.
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool validPublicKey(const PublicKey& key) {
    return static_cast<bool>(platform::posix::importP256PublicKey(key.data()));
}

std::string publicKeyProblem(std::string_view text, PublicKey& key) {
    if (!parseKeyHex(text, key)) return "Der Schlüssel muss aus 128 Hex-Ziffern bestehen (wie keygen ihn ausgibt).";
    // The digits were well-formed here, so key already holds the refused bytes; callers must go by
    // the returned text.
    if (!validPublicKey(key)) return "Die 128 Hex-Ziffern sind kein öffentlicher P-256-Schlüssel.";
    return {};
}

bool generateKey(const std::filesystem::path& path, PublicKey& publicKey, std::string& error) {
    Pkey key(EVP_EC_gen("P-256"));
    // The public half is taken before the file is created, so a failure here leaves nothing on
    // disk.
    if (!key || !publicPoint(key.get(), publicKey)) {
        error = "Der Schlüssel lässt sich nicht erzeugen.";
        return false;
    }
    // O_EXCL: an existing file, perhaps the key every player's launcher trusts, is never
    // overwritten; O_NOFOLLOW: nor is a file a link points to.
    platform::posix::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        error = errno == EEXIST ? "Die Datei '" + path.string() + "' gibt es schon; sie wird nicht überschrieben."
                                : "Die Datei '" + path.string() + "' lässt sich nicht anlegen (" +
                                      std::strerror(errno) + ").";
        return false;
    }
    bool good = ::fchmod(file.get(), 0600) == 0;  // whatever the umask made of the mode
    {
        // BIO_NOCLOSE leaves the descriptor to file, which still needs it for fsync and close
        // after the BIO is freed at the end of this block.
        const BioHandle bio(BIO_new_fd(file.get(), BIO_NOCLOSE));
        good = good && bio &&
               PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr /* not encrypted */, nullptr, 0, nullptr,
                                        nullptr) == 1 &&
               BIO_flush(bio.get()) == 1;
    }
    // The call stands left of && so that it runs even after an earlier failure; the same holds for
    // close below, which must run in any case.
    good = ::fsync(file.get()) == 0 && good;
    good = ::close(file.release()) == 0 && good;  // a late write error shows here
    // The O_EXCL open proves that this call made the file, so removing it cannot destroy an older
    // key.
    if (!good) {
        error = "Die Datei '" + path.string() + "' lässt sich nicht schreiben.";
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool SigningKey::load(const std::filesystem::path& path, std::string& error) {
    std::vector<uint8_t> text;
    if (!readWholeFile(path, kMaxKeyFile, text, error)) return false;
    EVP_PKEY* raw = nullptr;
    {
        // The BIO reads text in place without copying it, so it has to be gone before the buffer
        // is wiped below.
        const BioHandle bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        if (bio) raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    }
    // Wipes the PEM text whether or not a key was read from it. Unlike a plain memset before the
    // buffer is freed, this call is not optimized away.
    OPENSSL_cleanse(text.data(), text.size());
    Pkey key(raw);
    if (!key || !isP256(key.get()) || !publicPoint(key.get(), public_)) {
        error = "Die Datei '" + path.string() +
                "' enthält keinen unverschlüsselten privaten P-256-Schlüssel (wie ihn 'keygen' schreibt).";
        return false;
    }
    // key_ is set only here, after all the checks, so sign has no key until a load has succeeded.
    key_ = std::move(key);
    return true;
}

bool SigningKey::sign(std::string_view data, std::string& signatureText, std::string& error) const {
    // Set in advance for all the early returns below and cleared only on success.
    error = "Die Signatur lässt sich nicht erzeugen.";
    EVP_PKEY* key = key_.get();
    if (!key) return false;
    const DigestContext md(EVP_MD_CTX_new());
    if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1)
        return false;
    size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // With a null buffer this only asks how much room a signature may need. The second call writes
    // it and sets length to the real size, which can be smaller, so the decoder gets length and
    // not der.size().
    if (EVP_DigestSign(md.get(), nullptr, &length, bytes, data.size()) != 1) return false;
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(md.get(), der.data(), &length, bytes, data.size()) != 1) return false;
    // d2i_ECDSA_SIG moves the pointer it is given, hence the separate p.
    const unsigned char* p = der.data();
    const EcdsaSignature sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
    if (!sig) return false;
    uint8_t rs[64];
    // r and s still belong to sig and are not freed here. DER drops leading zeros, so a 31-byte r
    // is padded back to 32 to keep s at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32) != 32)
        return false;
    signatureText = hex(rs, sizeof rs) + "\n";
    error.clear();
    return true;
}

}  // namespace publish
