#include "update/signature.h"

#include <cstring>
#include <utility>

#include "platform/signature.h"

namespace {

// The order n of the P-256 group and the field prime p, big-endian.
constexpr uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
constexpr uint8_t kPrime[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isZero(const uint8_t* v) {
    for (int i = 0; i < 32; ++i)
        if (v[i] != 0) return false;
    return true;
}

// v < limit, both 32 bytes big-endian.
bool below(const uint8_t* v, const uint8_t* limit) { return std::memcmp(v, limit, 32) < 0; }

}  // namespace

bool parseSignatureText(std::string_view text, uint8_t signature[kSignatureSize]) {
    if (text.size() < 2 * kSignatureSize) return false;
    const std::string_view tail = text.substr(2 * kSignatureSize);
    if (!(tail.empty() || tail == "\n" || tail == "\r\n")) return false;
    for (size_t i = 0; i < kSignatureSize; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        signature[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parseSignatureFile(std::string_view text, std::vector<std::array<uint8_t, kSignatureSize>>& signatures) {
    std::vector<std::array<uint8_t, kSignatureSize>> read;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // A line with its break: the one-line rule takes digits and at most that break.
        const std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end + 1 - pos);
        std::array<uint8_t, kSignatureSize> signature;
        if (!parseSignatureText(line, signature.data())) return false;
        read.push_back(signature);
        pos += line.size();
    }
    if (read.empty()) return false;
    signatures = std::move(read);
    return true;
}

bool manifestSignatureValid(const uint8_t key[64], std::string_view manifest, std::string_view signatureText) {
    std::vector<std::array<uint8_t, kSignatureSize>> signatures;
    if (!parseSignatureFile(signatureText, signatures)) return false;
    // Out-of-range values are refused here, the same on every platform, before the
    // platform sees them: both coordinates below p, and not the all-zero "no key" (which
    // is no point of the curve); r and s in 1..n-1, else that signature is no signature.
    if (!below(key, kPrime) || !below(key + 32, kPrime) || (isZero(key) && isZero(key + 32))) return false;
    for (const auto& signature : signatures) {
        const uint8_t* r = signature.data();
        const uint8_t* s = signature.data() + 32;
        if (isZero(r) || isZero(s) || !below(r, kOrder) || !below(s, kOrder)) continue;
        if (platform::verifyP256Sha256(key, reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size(),
                                       signature.data()))
            return true;
    }
    return false;
}
