// SHA-256 through the platform's hashing service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// The largest piece one update() may take; the caller cuts longer input.
inline constexpr size_t kMaxHashPiece = 67108864;  // 64 MiB

// One SHA-256 computation. The constructor opens what the platform needs for it; the
// destructor releases it in reverse order, whatever happened in between.
class Sha256Hash {
public:
    Sha256Hash();
    ~Sha256Hash();
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;

    // Whether the provider and the hash object could be opened.
    bool ok() const;
    // Feeds length bytes (at most kMaxHashPiece).
    bool update(const uint8_t* data, size_t length);
    // Writes the 32 digest bytes; the object is spent afterwards.
    bool finish(uint8_t digest[32]);

private:
    struct State;  // the backend's handles
    std::unique_ptr<State> state_;
};

}  // namespace platform
