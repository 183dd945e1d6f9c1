// ECDSA P-256 signature checks through the platform's crypto service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Whether signature (r‖s, 32 bytes each, big-endian) is a valid ECDSA P-256 signature
// over the SHA-256 of message, made with the private half of publicKey (the point's
// X‖Y, 32 bytes each, big-endian). Every failure of the platform, a key that is not a
// point of the curve and a malformed signature all give false.
bool verifyP256Sha256(const uint8_t publicKey[64], const uint8_t* message, size_t length,
                      const uint8_t signature[64]);

}  // namespace platform
