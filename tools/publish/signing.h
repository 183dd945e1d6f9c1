// Signing keys for releases: an ECDSA P-256 key pair whose private half stays in one
// file of the publisher's and whose public half (X‖Y, 128 hex digits) goes into the
// launcher's key slot. OpenSSL 3.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/posix/openssl.h"

namespace publish {

using PublicKey = std::array<uint8_t, 64>;  // X‖Y, big-endian

// 128 lower-case hex digits.
std::string keyHex(const PublicKey& key);

// 128 hex digits (either case) to X‖Y; false for anything else.
bool parseKeyHex(std::string_view text, PublicKey& key);

// Whether X‖Y is a point of the P-256 curve (OpenSSL's full public-key check).
bool validPublicKey(const PublicKey& key);

// Why text is no public key a launcher can carry, as a German sentence, or empty when it
// is one (then key holds it): 128 hex digits of a point of the curve. What set-key and
// the build's WENDLORF_UPDATE_KEY accept.
std::string publicKeyProblem(std::string_view text, PublicKey& key);

// Makes a new key pair and writes the private key to path (PKCS#8 PEM, mode 0600),
// never over an existing file. False with a German sentence in error; a failed write
// leaves no file behind.
bool generateKey(const std::filesystem::path& path, PublicKey& publicKey, std::string& error);

// A private key loaded from its file for signing; freed (and cleared by OpenSSL) with
// the object.
class SigningKey {
public:
    SigningKey() = default;

    // A PEM file with an unencrypted P-256 private key (PKCS#8 or SEC1 form).
    bool load(const std::filesystem::path& path, std::string& error);
    const PublicKey& publicKey() const { return public_; }
    // The text of manifest.sig for these bytes: r‖s as 128 lower-case hex digits and a
    // line feed.
    bool sign(std::string_view data, std::string& signatureText, std::string& error) const;

private:
    platform::posix::Pkey key_;
    PublicKey public_{};
};

}  // namespace publish
