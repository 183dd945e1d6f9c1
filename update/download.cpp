#include "update/download.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/diagnostic_log.h"
#include "platform/hash.h"
#include "platform/http.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "update/part_cache.h"
#include "update/retry.h"
#include "update/server_address.h"
#include "update/stream_digest.h"

std::string sha256Text(const uint8_t digest[32]) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(64);
    for (int i = 0; i < 32; ++i) {
        s.push_back(kHex[digest[i] >> 4]);
        s.push_back(kHex[digest[i] & 15]);
    }
    return s;
}

std::string sha256Hex(const uint8_t* data, size_t length) {
    platform::Sha256Hash hash;
    if (!hash.ok()) return {};
    size_t done = 0;
    while (done < length) {
        size_t piece = std::min(length - done, platform::kMaxHashPiece);
        if (!hash.update(data + done, piece)) return {};
        done += piece;
    }
    uint8_t digest[32];
    if (!hash.finish(digest)) return {};
    return sha256Text(digest);
}

namespace {

std::atomic<int> partsInFlight{kPartsInFlight};

// One downloadParts call: workers claim the parts in manifest order, each received
// straight into its place in the payload over a connection of its own, while the
// verified ones go to the cache on a thread of their own.
class PartsDownload {
public:
    PartsDownload(const Manifest& manifest, std::vector<uint8_t>& payload, const ProgressCallback& progress,
                  PartCache* cache, platform::HttpSession& session)
        : manifest_(manifest), payload_(payload), progress_(progress), cache_(cache && cache->on() ? cache : nullptr),
          session_(session), parts_(manifest.parts.size()), stop_(new std::atomic<bool>[manifest.parts.size()]) {}

    platform::Status run() {
        const size_t n = manifest_.parts.size();
        uint64_t size = 0;
        offsets_.reserve(n);
        for (const ManifestPart& p : manifest_.parts) {
            offsets_.push_back(static_cast<size_t>(size));
            size += p.size;
        }
        for (size_t i = 0; i < n; ++i) stop_[i] = false;
        high_.assign(n, 0);
        payload_.clear();
        platform::reserveForFilling(payload_, static_cast<size_t>(size));
        // The parts arrive in any order, each into its own place: the room is all there
        // at once, and never moves.
        payload_.resize(static_cast<size_t>(size));
        base_ = payload_.data();
        base_url_ = updateServerUrl();

        std::vector<std::thread> workers;
        const size_t wanted = std::min<size_t>(n, static_cast<size_t>(std::max(1, partsInFlight.load())));
        for (size_t k = 1; k < wanted; ++k) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (...) {  // no more threads to be had: fewer parts at once
                break;
            }
        }
        work();
        for (std::thread& t : workers) t.join();
        if (failedAt_ >= n) {
            // Whole: the cache is needed no more (the job empties it once the game is
            // in), so the parts still waiting for the disk are not waited for.
            std::lock_guard<std::mutex> lock(writerMutex_);
            toKeep_.clear();
        }
        closeCacheWriter();

        if (failedAt_ < n) {
            payload_.resize(offsets_[failedAt_]);  // the parts before it
            return parts_[failedAt_].status;
        }
        return {};
    }

private:
    enum class End { Open, Good, Failed, Cancelled };
    struct PartState {
        std::vector<std::string> lines;  // its log lines, written out in manifest order
        End end = End::Open;
        platform::Status status;
    };

    void work() {
        for (;;) {
            size_t i = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (next_ >= parts_.size() || next_ > failedAt_) return;
                i = next_++;
            }
            try {
                fetch(i);
            } catch (...) {  // std::bad_alloc, most likely
                finish(i, End::Failed, platform::Status::failure(platform::FailureKind::OutOfMemory));
            }
        }
    }

    template <typename Build>
    void note(size_t i, Build&& build) noexcept {
        try {
            parts_[i].lines.push_back(build());
        } catch (...) {
        }
    }

    void fetch(size_t i) {
        using platform::FailureKind;
        using platform::Status;
        const ManifestPart& p = manifest_.parts[i];
        uint8_t* const into = base_ + offsets_[i];
        if (cache_) {
            bool taken = false;
            {
                std::vector<uint8_t> kept;
                // One kept part in memory at a time; never waits for a part being written.
                std::lock_guard<std::mutex> lock(takeMutex_);
                if (cache_->take(p, kept) && kept.size() == p.size) {  // verified again, so no request at all
                    std::copy(kept.begin(), kept.end(), into);
                    taken = true;
                }
            }
            if (taken) {
                note(i, [&] { return "part " + p.path + ": from the cache, " + std::to_string(p.size) + " bytes"; });
                count(i, p.size);
                finish(i, End::Good, {});
                return;
            }
        }
        const std::u16string url = base_url_ + u"/" + utf8ToWide(p.path);
        const std::atomic<bool>& stop = stop_[i];
        Status last;
        bool cancelled = false;
        const bool good = withRetries(
            kPartRetry,
            [&](int k) {
                size_t got = 0;
                {
                    // Hashed beside the transfer, so the digest is ready with the last byte.
                    StreamDigest digest(into);
                    const ProgressCallback forward = [this, i, &digest](uint64_t n) {
                        digest.add(static_cast<size_t>(n));
                        count(i, n);
                    };
                    last = httpGetInto(url, into, p.size, got, forward, &session_, &stop);
                    if (stop.load()) {  // given up: no later part counts any more
                        cancelled = true;
                        return false;
                    }
                    if (last && got != p.size) last = Status::failure(FailureKind::WrongSize, static_cast<int64_t>(got));
                    if (last) {
                        const std::string text = digest.finish();
                        if (text.empty() || text != p.sha256) last = Status::failure(FailureKind::DigestMismatch);
                    }
                }
                note(i, [&] {
                    std::string line = "part " + loggableUrl(url) + " attempt " + std::to_string(k + 1) + " of " +
                                       std::to_string(kPartRetry.attempts) + ": " + platform::describe(last);
                    if (last) line += ", " + std::to_string(got) + " bytes";
                    return line;
                });
                return static_cast<bool>(last);
            },
            [&](std::chrono::milliseconds pause) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, pause, [&] { return stop.load(); })) {
                    cancelled = true;
                    return false;
                }
                return true;
            });
        if (good) {
            keepLater(i);
            finish(i, End::Good, {});
        } else {
            finish(i, cancelled ? End::Cancelled : End::Failed, last);
        }
    }

    // The bytes of part i's attempt so far. The count given on is what every part has
    // brought at most: it never falls back when a part starts again.
    void count(size_t i, uint64_t n) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        if (n <= high_[i]) return;
        total_ += n - high_[i];
        high_[i] = n;
        progress_(total_);
    }

    void finish(size_t i, End end, platform::Status status) {
        std::lock_guard<std::mutex> lock(mutex_);
        parts_[i].end = end;
        parts_[i].status = status;
        if (end == End::Failed && i < failedAt_) {
            // The first failure in manifest order is the download's: every later part is
            // given up, every earlier one still runs to its end.
            failedAt_ = i;
            for (size_t j = i + 1; j < parts_.size(); ++j) stop_[j] = true;
            changed_.notify_all();
        }
        // The log tells the parts in manifest order, as far as they are over, and
        // nothing after the one that failed the download.
        while (logged_ < parts_.size() && logged_ <= failedAt_ && parts_[logged_].end != End::Open) {
            for (const std::string& line : parts_[logged_].lines) logEvent(line);
            std::vector<std::string>().swap(parts_[logged_].lines);
            ++logged_;
        }
    }

    // Writing a part to the disk (and its fsync) happens beside the transfers.
    void keepLater(size_t i) {
        if (!cache_) return;
        {
            std::lock_guard<std::mutex> lock(writerMutex_);
            if (!writerTried_) {
                writerTried_ = true;
                try {
                    writer_ = std::thread([this] { writeCache(); });
                } catch (...) {
                }
            }
            if (writer_.joinable()) {
                try {
                    toKeep_.push_back(i);
                    writerWake_.notify_one();
                    return;
                } catch (...) {
                }
            }
        }
        keepNow(i);  // no thread for it: here, then
    }

    void keepNow(size_t i) {
        std::lock_guard<std::mutex> lock(keepMutex_);
        cache_->keep(manifest_.parts[i], base_ + offsets_[i], manifest_.parts[i].size);
    }

    void writeCache() {
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(writerMutex_);
                writerWake_.wait(lock, [this] { return writerClosing_ || !toKeep_.empty(); });
                if (toKeep_.empty()) return;
                i = toKeep_.front();
                toKeep_.pop_front();
            }
            keepNow(i);
        }
    }

    void closeCacheWriter() {
        {
            std::lock_guard<std::mutex> lock(writerMutex_);
            writerClosing_ = true;
        }
        writerWake_.notify_one();
        if (writer_.joinable()) writer_.join();
    }

    const Manifest& manifest_;
    std::vector<uint8_t>& payload_;
    const ProgressCallback& progress_;
    PartCache* const cache_;
    platform::HttpSession& session_;
    uint8_t* base_ = nullptr;
    std::u16string base_url_;
    std::vector<size_t> offsets_;

    std::mutex mutex_;  // guards what follows, up to the progress
    std::condition_variable changed_;
    std::vector<PartState> parts_;
    std::unique_ptr<std::atomic<bool>[]> stop_;  // per part: give it up
    size_t next_ = 0;                            // the next part to claim
    size_t failedAt_ = SIZE_MAX;                 // the first failed part so far
    size_t logged_ = 0;                          // parts whose lines are out

    std::mutex progressMutex_;
    std::vector<uint64_t> high_;  // per part: the most bytes an attempt brought
    uint64_t total_ = 0;

    // Taking a part and keeping another touch different files and no common state of
    // the cache; each of the two goes one at a time.
    std::mutex takeMutex_;
    std::mutex keepMutex_;
    std::mutex writerMutex_;
    std::condition_variable writerWake_;
    std::deque<size_t> toKeep_;
    bool writerTried_ = false;
    bool writerClosing_ = false;
    std::thread writer_;
};

}  // namespace

void setPartsInFlightForTests(int n) { partsInFlight = n < 1 ? 1 : n; }

platform::Status downloadParts(const Manifest& manifest, std::vector<uint8_t>& payload,
                               const ProgressCallback& progress, PartCache* cache, platform::HttpSession* session) {
    std::unique_ptr<platform::HttpSession> own;
    if (!session) {
        own = std::make_unique<platform::HttpSession>();
        session = own.get();
    }
    PartsDownload download(manifest, payload, progress, cache, *session);
    return download.run();
}
