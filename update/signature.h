// The signature of manifest.txt: manifest.sig beside it on the server holds, one per
// line, r‖s of ECDSA P-256 signatures over the SHA-256 of manifest.txt's exact bytes. A
// launcher takes the manifest when one of them verifies with its key, so that a
// manifest signed with an old and a new key is taken by launchers of either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr uint64_t kMaxSignatureFileBytes = 1024;
inline constexpr size_t kSignatureSize = 64;  // r‖s, 32 bytes each, big-endian

// r‖s from the text of manifest.sig: exactly 128 lower-case hexadecimal digits, then at
// most one line break (LF or CR LF) and nothing else. False for anything else.
bool parseSignatureText(std::string_view text, uint8_t signature[kSignatureSize]);

// The signatures of manifest.sig: one or more lines, each exactly 128 lower-case
// hexadecimal digits ended by LF or CR LF (the last line's break may be left out), and
// nothing else: no empty line, no space. False for anything else.
bool parseSignatureFile(std::string_view text, std::vector<std::array<uint8_t, kSignatureSize>>& signatures);

// Whether signatureText is a well-formed manifest.sig of which one signature over
// manifest verifies with key (X‖Y). A file that is not well-formed gives false.
bool manifestSignatureValid(const uint8_t key[64], std::string_view manifest, std::string_view signatureText);
