#include "update/download.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/diagnostic_log.h"
#include "platform/hash.h"
#include "platform/http.h"
#include "platform/cache.h"
#include "platform/text.h"
#include "update/part_cache.h"
#include "update/retry.h"
#include "update/server_address.h"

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

// Bytes already in a part's file, hashed again before more are added.
constexpr size_t kRehashPiece = size_t{1} << 20;

// One part's file while it is received: the bytes on disk and their digest so far.
class Receiving {
public:
    platform::Status open(PartStore& store, size_t i) {
        using platform::FailureKind;
        const ManifestPart& p = store.parts()[i];
        path_ = store.partialPath(i);
        platform::Status opened = file_.open(path_);
        if (!opened && opened.kind() == FailureKind::InUse) {
            // Another launcher receives this part right now: a file of our own.
            path_ = store.privatePath(i);
            opened = file_.open(path_);
            if (opened) opened = file_.truncate(0);
        } else if (!opened) {
            // A folder, link or other thing of that name: it goes, the part is received anew.
            platform::removeFile(path_);
            opened = file_.open(path_);
        }
        if (!opened) return opened;
        if (file_.size() > p.size) return restart();
        return rehash();
    }

    // Drops the bytes there: the part from byte 0.
    platform::Status restart() {
        hash_ = std::make_unique<platform::Sha256Hash>();
        if (!hash_->ok()) return platform::Status::failure(platform::FailureKind::Other);
        return file_.truncate(0);
    }

    uint64_t size() const { return file_.size(); }
    const std::u16string& path() const { return path_; }

    platform::Status add(const uint8_t* bytes, size_t n) {
        if (platform::Status wrote = file_.append(bytes, n); !wrote) return wrote;
        for (size_t done = 0; done < n;) {
            const size_t piece = std::min(n - done, platform::kMaxHashPiece);
            if (!hash_->update(bytes + done, piece)) return platform::Status::failure(platform::FailureKind::Other);
            done += piece;
        }
        return {};
    }

    // The digest of the bytes there; the hash is spent afterwards.
    std::string digest() {
        uint8_t bytes[32];
        if (!hash_->finish(bytes)) return {};
        return sha256Text(bytes);
    }

    void close() { file_.close(); }

private:
    // The bytes an earlier try left are trusted no more than any file in the folder:
    // their digest is computed again, and one that cannot be read starts the part anew.
    platform::Status rehash() {
        hash_ = std::make_unique<platform::Sha256Hash>();
        if (!hash_->ok()) return platform::Status::failure(platform::FailureKind::Other);
        const uint64_t have = file_.size();
        if (have == 0) return {};
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kRehashPiece, have)));
        for (uint64_t done = 0; done < have;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), have - done));
            if (!file_.readAt(done, piece.data(), n) || !hash_->update(piece.data(), n)) return restart();
            done += n;
        }
        return {};
    }

    platform::PartFile file_;
    std::u16string path_;
    std::unique_ptr<platform::Sha256Hash> hash_;
};

// One downloadParts call: workers claim the parts in manifest order, each received
// straight into its file over a connection of its own.
class PartsDownload {
public:
    PartsDownload(PartStore& store, const ProgressCallback& progress, platform::HttpSession& session)
        : store_(store), parts_(store.parts().size()), stop_(new std::atomic<bool>[store.parts().size()]),
          progress_(progress), session_(session) {}

    platform::Status run() {
        const size_t n = store_.parts().size();
        for (size_t i = 0; i < n; ++i) stop_[i] = false;
        high_.assign(n, 0);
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

        if (failedAt_ < n) {
            store_.markFailed(parts_[failedAt_].status);
            return parts_[failedAt_].status;
        }
        if (store_.stop().load()) {
            const platform::Status given = platform::Status::failure(platform::FailureKind::Other);
            store_.markFailed(given);
            return given;
        }
        return {};
    }

private:
    enum class End { Open, Good, Failed, Cancelled };
    // A log line and when what it tells happened.
    struct Noted {
        int64_t at;
        std::string text;
    };
    struct PartState {
        std::vector<Noted> lines;  // its log lines, written out in manifest order
        End end = End::Open;
        platform::Status status;
    };

    void work() {
        for (;;) {
            size_t i = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (next_ >= parts_.size() || next_ > failedAt_ || store_.stop().load()) return;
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
            parts_[i].lines.push_back({logClock(), build()});
        } catch (...) {
        }
    }

    bool givenUp(size_t i) const { return stop_[i].load() || store_.stop().load(); }

    void fetch(size_t i) {
        using platform::FailureKind;
        using platform::Status;
        const ManifestPart& p = store_.parts()[i];
        if (holdsPart(store_.readyPath(i), p)) {  // verified again, so no request at all
            note(i, [&] { return "part " + p.path + ": from the cache, " + std::to_string(p.size) + " bytes"; });
            count(i, p.size);
            store_.markReady(i);
            finish(i, End::Good, {});
            return;
        }
        platform::removeFile(store_.readyPath(i));  // a damaged, planted or foreign file
        const std::u16string url = base_url_ + u"/" + utf8ToWide(p.path);
        Receiving part;
        Status last = part.open(store_, i);
        if (!last) {
            note(i, [&] { return "part " + p.path + ": no file to receive it in: " + platform::describe(last); });
            finish(i, End::Failed, last);
            return;
        }
        bool cancelled = false;
        const bool good = withRetries(
            kPartRetry,
            [&](int k) {
                uint64_t from = part.size();
                count(i, from);
                uint64_t got = 0;
                bool wrote = true;
                if (from == p.size) {
                    // Whole already (the last run ended before its check): no request.
                    const std::string text = part.digest();
                    if (!text.empty() && text == p.sha256) {
                        last = Status();
                        note(i, [&] { return "part " + p.path + ": whole on disk, " + std::to_string(p.size) + " bytes"; });
                        return true;
                    }
                    if (Status again = part.restart(); !again) {
                        last = again;
                        return false;
                    }
                }
                const BodySink sink = [&](const uint8_t* bytes, size_t n) {
                    if (givenUp(i)) return false;
                    if (Status added = part.add(bytes, n); !added) {
                        last = added;
                        wrote = false;
                        return false;
                    }
                    count(i, part.size());
                    return true;
                };
                bool restarted = false;
                const auto restart = [&] {
                    restarted = true;
                    if (Status again = part.restart(); !again) {
                        last = again;
                        wrote = false;
                    }
                };
                from = part.size();
                Status fetched = httpGetRest(url, from, p.size, sink, restart, got, &session_, &stop_[i]);
                if (givenUp(i)) {  // given up: no later part counts any more, nor is tried
                    cancelled = true;
                    return true;  // ends the tries; cancelled says how
                }
                if (wrote) last = fetched;
                if (last && part.size() != p.size) last = Status::failure(FailureKind::WrongSize, static_cast<int64_t>(part.size()));
                if (last) {
                    const std::string text = part.digest();
                    if (text.empty() || text != p.sha256) last = Status::failure(FailureKind::DigestMismatch);
                }
                // Bytes that make no good part start again from 0; bytes cut off are kept
                // for the next try.
                const FailureKind kind = last.kind();
                if (kind == FailureKind::WrongSize || kind == FailureKind::DigestMismatch || kind == FailureKind::TooLarge)
                    (void)part.restart();
                note(i, [&] {
                    std::string line = "part " + loggableUrl(url) + " attempt " + std::to_string(k + 1) + " of " +
                                       std::to_string(kPartRetry.attempts) + ": " + platform::describe(last);
                    if (last) line += ", " + std::to_string(p.size) + " bytes";
                    // The bytes an earlier try left, which this one went on from.
                    if (from > 0)
                        line += restarted ? ", the whole part again (not the rest of it)"
                                          : ", on from byte " + std::to_string(from);
                    return line;
                });
                return static_cast<bool>(last);
            },
            [&](std::chrono::milliseconds pause) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, pause, [&] { return givenUp(i); })) {
                    cancelled = true;
                    return false;
                }
                return true;
            });
        const bool empty = part.size() == 0;
        part.close();
        if ((!good || cancelled) && empty) platform::removeFile(part.path());  // nothing to go on from
        if (good && !cancelled) {
            // Verified: under its final name, where the reader finds it.
            // A rename that fails is no failure when the part is in its place all the
            // same: a part of the same bytes, received beside this one, got there first.
            if (!platform::renameCacheFile(part.path(), store_.readyPath(i)) && !holdsPart(store_.readyPath(i), p)) {
                last = Status::failure(FailureKind::AccessDenied);
                note(i, [&] { return "part " + p.path + ": cannot be renamed to its final name"; });
                finish(i, End::Failed, last);
                return;
            }
            store_.markReady(i);
            finish(i, End::Good, {});
        } else {
            finish(i, cancelled ? End::Cancelled : End::Failed, last);
        }
    }

    // The bytes of part i so far. The count given on is what every part has brought at
    // most: it never falls back when a part starts again.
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
            for (const Noted& line : parts_[logged_].lines) logEventAt(line.at, line.text);
            std::vector<Noted>().swap(parts_[logged_].lines);
            ++logged_;
        }
    }

    PartStore& store_;
    std::vector<PartState> parts_;
    std::unique_ptr<std::atomic<bool>[]> stop_;  // per part: give it up
    const ProgressCallback& progress_;
    platform::HttpSession& session_;
    std::u16string base_url_;

    std::mutex mutex_;  // guards what follows, up to the progress
    std::condition_variable changed_;
    size_t next_ = 0;             // the next part to claim
    size_t failedAt_ = SIZE_MAX;  // the first failed part so far
    size_t logged_ = 0;           // parts whose lines are out

    std::mutex progressMutex_;
    std::vector<uint64_t> high_;  // per part: the most bytes an attempt brought
    uint64_t total_ = 0;
};

}  // namespace

void setPartsInFlightForTests(int n) { partsInFlight = n < 1 ? 1 : n; }

platform::Status downloadParts(PartStore& store, const ProgressCallback& progress, platform::HttpSession* session) {
    std::unique_ptr<platform::HttpSession> own;
    try {
        if (!session) {
            own = std::make_unique<platform::HttpSession>();
            session = own.get();
        }
        PartsDownload download(store, progress, *session);
        return download.run();
    } catch (const std::bad_alloc&) {
        const platform::Status none = platform::Status::failure(platform::FailureKind::OutOfMemory);
        store.markFailed(none);
        return none;
    }
}
