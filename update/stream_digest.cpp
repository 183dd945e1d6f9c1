#include "update/stream_digest.h"

#include <algorithm>

#include "update/download.h"

namespace {
// The hashing thread is woken once this much is waiting, not for every read: each wake
// costs both threads a system call.
constexpr size_t kWakeStep = size_t{1} << 20;
// Hashed per update, so that an abandoned digest stops soon.
constexpr size_t kHashStep = std::min<size_t>(size_t{1} << 20, platform::kMaxHashPiece);
}  // namespace

StreamDigest::StreamDigest(const uint8_t* bytes) : bytes_(bytes) {
    if (!hash_.ok()) {
        failed_ = true;
        return;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
        // No thread to be had: add() hashes on the receiving thread instead.
    }
}

StreamDigest::~StreamDigest() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = abandon_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void StreamDigest::hashUpTo(size_t end) {
    while (hashed_ < end && !failed_) {
        const size_t n = std::min(end - hashed_, kHashStep);
        if (!hash_.update(bytes_ + hashed_, n)) failed_ = true;
        hashed_ += n;
    }
}

void StreamDigest::run() {
    for (;;) {
        size_t end = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return abandon_ || closing_ || available_ > hashed_; });
            if (abandon_) return;
            end = available_;
            if (end == hashed_ && closing_) return;
        }
        hashUpTo(end);
        if (failed_) return;  // finish() reports it
    }
}

void StreamDigest::add(size_t available) {
    if (!thread_.joinable()) {
        hashUpTo(available);
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        available_ = available;
        if (available_ - signalled_ >= kWakeStep) {
            signalled_ = available_;
            wake = true;
        }
    }
    if (wake) wake_.notify_one();
}

std::string StreamDigest::finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    uint8_t digest[32];
    if (failed_ || !hash_.finish(digest)) return {};
    return sha256Text(digest);
}
