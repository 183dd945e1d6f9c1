// SHA-256 of bytes that arrive over time, computed beside the thread that receives them,
// so that a part's digest is ready with its last byte.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hash.h"

class StreamDigest {
public:
    // bytes: where the received bytes lie. They must stay there, unchanged once added,
    // until finish() has returned or this object is gone.
    explicit StreamDigest(const uint8_t* bytes);
    // Stops the hashing without waiting for the rest of the bytes.
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // The receiving thread: the first `available` bytes are there now (never fewer than
    // in the last call).
    void add(size_t available);
    // The digest of all bytes added, in text form (64 lower-case hex digits), once the
    // last of them is hashed; empty when hashing failed. Call once.
    std::string finish();

private:
    void hashUpTo(size_t end);  // the hashing side: bytes [hashed_, end)
    void run();

    const uint8_t* bytes_;
    platform::Sha256Hash hash_;
    bool failed_ = false;  // hashing side
    size_t hashed_ = 0;    // hashing side

    // Shared with the hashing thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    size_t available_ = 0;
    size_t signalled_ = 0;  // available_ when the hashing thread was last woken
    bool closing_ = false;  // no more bytes come: hash the rest and stop
    bool abandon_ = false;  // stop now, the digest is not wanted
    std::thread thread_;    // not joinable: no thread could be started, add() hashes itself
};
