// The signature of manifest.txt: manifest.sig beside it on the server holds r‖s of an
// ECDSA P-256 signature over the SHA-256 of manifest.txt's exact bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr uint64_t kMaxSignatureFileBytes = 1024;
inline constexpr size_t kSignatureSize = 64;  // r‖s, 32 bytes each, big-endian

// r‖s from the text of manifest.sig: exactly 128 lower-case hexadecimal digits, then at
// most one line break (LF or CR LF) and nothing else. False for anything else.
bool parseSignatureText(std::string_view text, uint8_t signature[kSignatureSize]);

// Whether signatureText is a well-formed manifest.sig whose signature over manifest
// verifies with key (X‖Y). Any malformed part gives false.
bool manifestSignatureValid(const uint8_t key[64], std::string_view manifest, std::string_view signatureText);
