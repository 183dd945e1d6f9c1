#include "update/download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;
using platform::FailureKind;
using platform::Status;

std::atomic<int> partsInFlight{kPartsInFlight};

// Bytes already in a part's file, hashed again before more are added.
constexpr size_t kRehashPiece = size_t{1} << 20;
// The least a connection takes over of another's range: half of what is left there, when
// that is at least this much. Less is not worth the new request.
constexpr uint64_t kMinSplit = uint64_t{1} << 20;
// A range is shared out only when at its own speed it would take at least this long
// still: less is over before a new request's answer pays off, and the bytes its server
// had on their way when it stops early are lost.
constexpr std::chrono::milliseconds kMinSplitTime{500};
// Its speed is known once its bytes came for this long: a younger connection is still
// in its slow start, and would look slower than it is.
constexpr std::chrono::milliseconds kSpeedKnownAfter{1000};
// The longest a server's Retry-After is waited for before a range is asked for again.
constexpr std::chrono::milliseconds kMaxRetryAfter{30000};

// The bytes [start, end) of a part, of which the first `got` are in its file.
struct Range {
    uint64_t id = 0;
    uint64_t start = 0, end = 0, got = 0;
    bool busy = false;       // a connection is on it
    bool splitting = false;  // a connection asks for its second half right now
    bool flowing = false;    // its server answered and its bytes are coming
    Clock::time_point since{};  // when they began to come
    uint64_t gotThen = 0;       // got at that moment
    uint64_t pos() const { return start + got; }
    uint64_t left() const { return end - pos(); }
};

// A connection's request for the second half of another's range, until its server
// answered with that range.
struct Pending {
    uint64_t id = 0;
    uint64_t parent = 0;  // the range it is taken from
    uint64_t mid = 0, end = 0;
};

// One downloadParts call. The parts stay what is checked (size, digest, their file in
// the cache), but connections fetch ranges of them: each takes the next range in
// manifest order, and one with nothing left to take takes over the second half of the
// largest range still on its way, so that the connections end together.
class PartsDownload {
public:
    PartsDownload(PartStore& store, const ProgressCallback& progress, platform::HttpSession& session)
        : store_(store), parts_(store.parts().size()), stop_(new std::atomic<bool>[store.parts().size()]),
          progress_(progress), session_(session) {}

    Status run() {
        const size_t n = store_.parts().size();
        for (size_t i = 0; i < n; ++i) stop_[i] = false;
        high_.assign(n, 0);
        base_url_ = updateServerUrl();
        limit_ = std::max(1, partsInFlight.load());

        std::vector<std::thread> workers;
        for (int k = 1; k < limit_ && n > 0; ++k) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (...) {  // no more threads to be had: fewer connections
                break;
            }
        }
        work();
        for (std::thread& t : workers) t.join();
        // What no connection ended (given up while it waited for its retry) ends here.
        for (size_t i = 0; i < n; ++i)
            if (parts_[i].end == End::Open) endPart(i, End::Cancelled, {});

        if (failedAt_ < n) {
            store_.markFailed(parts_[failedAt_].status);
            return parts_[failedAt_].status;
        }
        if (store_.stop().load()) {
            const Status given = Status::failure(FailureKind::Other);
            store_.markFailed(given);
            return given;
        }
        return {};
    }

private:
    enum class End { Open, Good, Failed, Cancelled };
    enum class Phase { Waiting, Opening, Open, Checking, Ended };
    // A log line and when what it tells happened.
    struct Noted {
        int64_t at;
        std::string text;
    };
    struct Part {
        // Under mutex_.
        Phase phase = Phase::Waiting;
        std::vector<Noted> lines;  // its log lines, written out in manifest order
        End end = End::Open;
        Status status;
        int failures = 0;  // attempts spent
        Clock::time_point pausedUntil{};
        uint64_t resumedFrom = 0;  // the bytes on disk it went on from
        bool wholeAgain = false;   // asked for the rest, the server sent all of it

        // Under m, which is taken after mutex_ when both are.
        std::mutex m;
        platform::PartFile file;
        std::u16string path;
        std::vector<Range> ranges;  // in order, from 0 to the part's size
        std::vector<Pending> pending;
        uint64_t hashed = 0;  // the bytes from 0 on that went into hash
        std::unique_ptr<platform::Sha256Hash> hash;
        uint64_t generation = 0;  // a new one when the part starts again or ends
        uint64_t received = 0;    // bytes in the file now
        size_t rangeCount = 1;    // the ranges it came in since it last started from 0
        std::vector<Range> loaded;  // what the record of an earlier run says is in
        bool recorded = false;      // a record of its ranges is beside the file
        Clock::time_point savedAt{};
    };
    enum class TaskKind { None, Open, Range, Split };
    struct Task {
        TaskKind kind = TaskKind::None;
        size_t part = 0;
        uint64_t range = 0;
    };

    // ---- Claiming, under mutex_ ----

    size_t lastPart() const { return failedAt_ < parts_.size() ? failedAt_ + 1 : parts_.size(); }

    bool finished() const {
        if (store_.stop().load()) return true;
        for (size_t i = 0; i < lastPart(); ++i)
            if (parts_[i].phase != Phase::Ended) return false;
        return true;
    }

    // The next thing to fetch, and until when to wait when there is none.
    Task claim(Clock::time_point now, Clock::time_point& wake) {
        if (active_ >= limit_) return {};
        // In manifest order; a part being tried again only when no part is left that was
        // never tried, so that its retries never keep the later parts from starting.
        for (const bool retries : {false, true}) {
            for (size_t i = 0; i < lastPart(); ++i) {
                Part& p = parts_[i];
                if (p.phase == Phase::Waiting) {
                    p.phase = Phase::Opening;
                    return {TaskKind::Open, i, 0};
                }
                if (p.phase != Phase::Open || givenUp(i) || (p.failures > 0) != retries) continue;
                if (now < p.pausedUntil) {
                    wake = std::min(wake, p.pausedUntil);
                    continue;
                }
                std::lock_guard<std::mutex> lock(p.m);
                for (Range& r : p.ranges) {
                    if (r.busy || r.left() == 0) continue;
                    r.busy = true;
                    return {TaskKind::Range, i, r.id};
                }
            }
        }
        if (wholeParts_) return {};
        // Nothing left to take: half of the range on its way that would take longest.
        size_t best = SIZE_MAX;
        double bestSeconds = std::chrono::duration<double>(kMinSplitTime).count();
        uint64_t bestId = 0;
        for (size_t i = 0; i < lastPart(); ++i) {
            Part& p = parts_[i];
            if (p.phase != Phase::Open || givenUp(i)) continue;
            std::lock_guard<std::mutex> lock(p.m);
            for (const Range& r : p.ranges) {
                // Only a range whose bytes are coming, and for long enough to tell their
                // speed: one its server may still refuse is not shared out.
                if (!r.busy || !r.flowing || r.splitting || r.left() < 2 * kMinSplit || now - r.since < kSpeedKnownAfter)
                    continue;
                const double elapsed = std::chrono::duration<double>(now - r.since).count();
                const double speed = static_cast<double>(r.got - r.gotThen) / elapsed;
                const double seconds = speed > 0 ? static_cast<double>(r.left()) / speed : 1e9;
                if (seconds > bestSeconds) {
                    best = i;
                    bestSeconds = seconds;
                    bestId = r.id;
                }
            }
        }
        if (best == SIZE_MAX) return {};
        Part& p = parts_[best];
        std::lock_guard<std::mutex> lock(p.m);
        Range& r = *rangeOf(p, bestId);
        r.splitting = true;
        const uint64_t id = ++ids_;
        p.pending.push_back({id, r.id, r.pos() + r.left() / 2, r.end});
        return {TaskKind::Split, best, id};
    }

    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    if (finished()) return;
                    const Clock::time_point now = Clock::now();
                    Clock::time_point wake = now + std::chrono::milliseconds(50);
                    task = claim(now, wake);
                    if (task.kind != TaskKind::None) break;
                    changed_.wait_until(lock, wake);
                }
                ++active_;
            }
            try {
                if (task.kind == TaskKind::Open)
                    open(task.part);
                else
                    fetch(task.part, task.range, task.kind == TaskKind::Split);
            } catch (...) {  // std::bad_alloc, most likely
                std::lock_guard<std::mutex> lock(mutex_);
                if (parts_[task.part].phase != Phase::Ended)
                    failPart(task.part, Status::failure(FailureKind::OutOfMemory));
            }
            std::lock_guard<std::mutex> lock(mutex_);
            --active_;
            changed_.notify_all();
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

    static Range* rangeOf(Part& p, uint64_t id) {
        for (Range& r : p.ranges)
            if (r.id == id) return &r;
        return nullptr;
    }

    std::u16string urlOf(size_t i) const { return base_url_ + u"/" + utf8ToWide(store_.parts()[i].path); }

    // ---- A part's file, under its m ----

    // Starts the part again from byte 0: one range, nothing hashed, no file bytes; every
    // transfer on the old ranges stops at its next bytes.
    Status restartLocked(size_t i, Part& p, uint64_t size, bool busy, uint64_t& id) {
        dropRecordLocked(i, p);
        ++p.generation;
        p.pending.clear();
        p.ranges.assign(1, Range{++ids_, 0, size, 0, busy, false});
        id = p.ranges[0].id;
        p.rangeCount = 1;
        p.hashed = 0;
        p.received = 0;
        p.hash = std::make_unique<platform::Sha256Hash>();
        if (!p.hash->ok()) return Status::failure(FailureKind::Other);
        return p.file.truncate(0);
    }

    // Hashes what lies in the file from p.hashed on as far as its ranges are in.
    Status catchUpLocked(Part& p) {
        std::vector<uint8_t> piece;
        for (const Range& r : p.ranges) {
            if (r.pos() <= p.hashed || r.start > p.hashed) continue;
            while (p.hashed < r.pos()) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kRehashPiece, r.pos() - p.hashed));
                piece.resize(n);
                if (Status read = p.file.readAt(p.hashed, piece.data(), n); !read) return read;
                if (!p.hash->update(piece.data(), n)) return Status::failure(FailureKind::Other);
                p.hashed += n;
            }
        }
        return {};
    }

    // ---- The tasks ----

    // Takes part i from the cache, or opens its file and goes on where its bytes end.
    void open(size_t i) {
        const ManifestPart& mp = store_.parts()[i];
        Part& p = parts_[i];
        if (holdsPart(store_.readyPath(i), mp)) {  // verified again, so no request at all
            count(i, mp.size);
            store_.markReady(i);
            std::lock_guard<std::mutex> lock(mutex_);
            note(i, [&] { return "part " + mp.path + ": from the cache, " + std::to_string(mp.size) + " bytes"; });
            endPart(i, End::Good, {});
            return;
        }
        platform::removeFile(store_.readyPath(i));  // a damaged, planted or foreign file
        Status opened;
        uint64_t have = 0;
        {
            std::lock_guard<std::mutex> lock(p.m);
            opened = openFileLocked(i, p);
            have = p.hashed;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!opened) {
            note(i, [&] { return "part " + mp.path + ": no file to receive it in: " + platform::describe(opened); });
            failPart(i, opened);
            return;
        }
        p.phase = Phase::Open;
        p.resumedFrom = have;
        changed_.notify_all();  // its range can be shared out now
        count(i, have);
        const bool whole = have == mp.size;
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> partLock(p.m);
            if (!p.loaded.empty()) {
                // Ranges an earlier run had on their way: this connection takes the first
                // one not whole, the others are there to be taken.
                p.ranges = std::move(p.loaded);
                p.loaded.clear();
                p.rangeCount = p.ranges.size();
                for (Range& r : p.ranges) {
                    r.id = ++ids_;
                    if (id == 0 && r.left() > 0) {
                        r.busy = true;
                        id = r.id;
                    }
                }
            } else {
                id = ++ids_;
                p.ranges.assign(1, Range{id, 0, mp.size, have, !whole, false});
            }
        }
        if (whole || id == 0) {
            // Whole already (the last run ended before its check): no request.
            p.phase = Phase::Checking;
            lock.unlock();
            check(i, true);
            return;
        }
        lock.unlock();
        fetch(i, id, false);
    }

    Status openFileLocked(size_t i, Part& p) {
        const ManifestPart& mp = store_.parts()[i];
        p.path = store_.partialPath(i);
        Status opened = p.file.open(p.path);
        if (!opened && opened.kind() == FailureKind::InUse) {
            // Another launcher receives this part right now: a file of our own.
            p.path = store_.privatePath(i);
            opened = p.file.open(p.path);
            if (opened) opened = p.file.truncate(0);
        } else if (!opened) {
            // A folder, link or other thing of that name: it goes, the part is received anew.
            platform::removeFile(p.path);
            opened = p.file.open(p.path);
        }
        if (!opened) return opened;
        p.hash = std::make_unique<platform::Sha256Hash>();
        if (!p.hash->ok()) return Status::failure(FailureKind::Other);
        if (p.file.size() > mp.size) return p.file.truncate(0);
        uint64_t have = p.file.size();
        if (p.path == store_.partialPath(i)) {
            const RecordRead record = readRecord(i, p);
            if (record == RecordRead::Damaged) return restartFile(i, p);
            if (record == RecordRead::Ranges) {
                have = p.loaded.front().got;
                for (const Range& r : p.loaded) p.received += r.got;
                p.received -= have;  // added below with the bytes hashed again
            }
        }
        // The bytes an earlier try left are trusted no more than any file in the folder:
        // their digest is computed again, and what cannot be read starts the part anew.
        // Those of later ranges are hashed when the bytes before them are in.
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kRehashPiece, have)));
        for (uint64_t done = 0; done < have;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), have - done));
            if (!p.file.readAt(done, piece.data(), n) || !p.hash->update(piece.data(), n)) return restartFile(i, p);
            done += n;
        }
        p.hashed = have;
        p.received += have;
        return {};
    }

    // The part's file from byte 0 again, without a record.
    Status restartFile(size_t i, Part& p) {
        p.loaded.clear();
        p.hashed = 0;
        p.received = 0;
        dropRecordLocked(i, p);
        p.hash = std::make_unique<platform::Sha256Hash>();
        return p.hash->ok() ? p.file.truncate(0) : Status::failure(FailureKind::Other);
    }

    // ---- The record of a part's ranges, beside its file ----
    //
    // "wendlorf-ranges 1" and a line "start end got" per range, from 0 to the part's
    // size, in one block written over itself (never cut short), so that a launcher killed
    // at any moment leaves the last record whole. It is written when a range is taken
    // over and every kRecordEvery while bytes arrive: what it says is in was written to
    // the file before, and is hashed again before it counts.

    static constexpr size_t kRecordBytes = 4096;
    static constexpr auto kRecordEvery = std::chrono::milliseconds(100);
    enum class RecordRead { None, Ranges, Damaged };

    RecordRead readRecord(size_t i, Part& p) {
        const ManifestPart& mp = store_.parts()[i];
        platform::PartFile f;
        if (platform::fileSize(store_.rangesPath(i)) == 0) return RecordRead::None;
        if (!f.open(store_.rangesPath(i))) return RecordRead::Damaged;
        if (f.size() != kRecordBytes) return RecordRead::Damaged;
        std::string text(kRecordBytes, '\0');
        if (!f.readAt(0, reinterpret_cast<uint8_t*>(text.data()), text.size())) return RecordRead::Damaged;
        f.close();
        p.recorded = true;
        std::istringstream in(text);
        std::string head, version;
        if (!(in >> head >> version) || head != "wendlorf-ranges" || version != "1") return RecordRead::Damaged;
        std::vector<Range> ranges;
        uint64_t start = 0, end = 0, got = 0, expect = 0;
        while (in >> start >> end >> got) {
            if (start != expect || end <= start || end > mp.size || got > end - start || start + got > p.file.size())
                return RecordRead::Damaged;
            ranges.push_back(Range{0, start, end, got, false, false});
            expect = end;
        }
        if (expect != mp.size || ranges.empty()) return RecordRead::Damaged;
        p.loaded = std::move(ranges);
        return RecordRead::Ranges;
    }

    // Under p.m: writes the record when the part is in more than one range (or had a
    // record); done ranges are joined with the one after them.
    void saveRecordLocked(size_t i, Part& p, Clock::time_point now) {
        if (p.ranges.size() <= 1 && !p.recorded) return;
        p.savedAt = now;
        std::string text = "wendlorf-ranges 1\n";
        Range joined = p.ranges.front();
        const auto line = [&](const Range& r) {
            text += std::to_string(r.start) + " " + std::to_string(r.end) + " " + std::to_string(r.got) + "\n";
        };
        for (size_t k = 1; k < p.ranges.size(); ++k) {
            const Range& r = p.ranges[k];
            if (joined.left() == 0) {  // whole: the next one's bytes follow on
                joined.end = r.end;
                joined.got += r.got;
                continue;
            }
            line(joined);
            joined = r;
        }
        line(joined);
        if (text.size() > kRecordBytes) return;  // the last record stays: it says less than is in
        text.resize(kRecordBytes, '\n');
        platform::PartFile f;
        if (!f.open(store_.rangesPath(i))) return;
        if (f.writeAt(0, reinterpret_cast<const uint8_t*>(text.data()), text.size())) p.recorded = true;
    }

    void dropRecordLocked(size_t i, Part& p) {
        if (!p.recorded) return;
        platform::removeFile(store_.rangesPath(i));
        p.recorded = false;
    }

    // One transfer of a range of part i: the range itself (split: the second half of
    // another, which becomes this one's once its server answered with it).
    void fetch(size_t i, uint64_t id, bool split) {
        const ManifestPart& mp = store_.parts()[i];
        Part& p = parts_[i];
        const std::u16string url = urlOf(i);
        uint64_t from = 0, end = 0, generation = 0;
        {
            std::lock_guard<std::mutex> lock(p.m);
            generation = p.generation;
            if (split) {
                for (const Pending& q : p.pending) {
                    if (q.id != id) continue;
                    from = q.mid;
                    end = q.end;
                }
            } else if (const Range* r = rangeOf(p, id)) {
                from = r->pos();
                end = r->end;
            }
        }
        if (from >= end) {  // nothing left of it by now
            dropPending(i, id);
            return;
        }
        if (!split && wholeParts_ && from > 0) {
            // This server sends whole parts only: the part from its first byte.
            std::lock_guard<std::mutex> lock(mutex_);
            std::lock_guard<std::mutex> partLock(p.m);
            if (Status again = restartLocked(i, p, mp.size, true, id); !again) {
                failPart(i, again);
                return;
            }
            generation = p.generation;
            from = 0;
            end = mp.size;
        }
        const uint64_t asked = from;
        const uint64_t askedEnd = end;
        bool superseded = false;  // the range went to another connection, or the part ended
        bool reachedEnd = false;  // stopped where the range now ends
        Status wrote;
        uint64_t skip = 0;
        bool taken = !split;
        bool flowing = false;  // its body is coming
        const BodySink sink = [&](const uint8_t* bytes, size_t n) {
            if (!flowing) {
                flowing = true;
                ++transferring_;
            }
            if (givenUp(i)) return false;
            uint64_t in = 0;
            {
                std::lock_guard<std::mutex> lock(p.m);
                if (p.generation != generation) {
                    superseded = true;
                    return false;
                }
                if (!taken) {
                    if (!takeOver(i, p, id, skip)) {
                        superseded = true;
                        return false;
                    }
                    taken = true;
                    changed_.notify_all();  // two ranges now where one was: more to share out
                }
                if (skip >= n) {
                    skip -= n;
                    return true;
                }
                bytes += skip;
                n -= static_cast<size_t>(skip);
                skip = 0;
                Range* r = rangeOf(p, id);
                if (!r) {
                    superseded = true;
                    return false;
                }
                if (!r->flowing) {
                    r->flowing = true;
                    r->since = Clock::now();
                    r->gotThen = r->got;
                }
                const size_t fits = static_cast<size_t>(std::min<uint64_t>(n, r->left()));
                if (fits > 0) {
                    const uint64_t at = r->pos();
                    if (wrote = p.file.writeAt(at, bytes, fits); !wrote) return false;
                    if (at == p.hashed) {
                        for (size_t done = 0; done < fits;) {
                            const size_t piece = std::min(fits - done, platform::kMaxHashPiece);
                            if (!p.hash->update(bytes + done, piece)) {
                                wrote = Status::failure(FailureKind::Other);
                                return false;
                            }
                            done += piece;
                        }
                        p.hashed += fits;
                    }
                    r->got += fits;
                    p.received += fits;
                    if (wrote = catchUpLocked(p); !wrote) return false;
                }
                in = p.received;
                if (r->left() == 0 && (fits < n || r->end < askedEnd)) reachedEnd = true;
                if (p.recorded || p.ranges.size() > 1) {
                    const Clock::time_point now = Clock::now();
                    if (now - p.savedAt >= kRecordEvery) saveRecordLocked(i, p, now);
                }
            }
            count(i, in);
            return !reachedEnd;
        };
        bool restarted = false;
        const std::function<void()> restart = [&] {
            // The server sent the whole part where the rest was asked for.
            restarted = true;
            std::lock_guard<std::mutex> lock(mutex_);
            wholeParts_ = true;
            std::lock_guard<std::mutex> partLock(p.m);
            if (p.generation != generation) {
                superseded = true;
                return;
            }
            if (wrote = restartLocked(i, p, mp.size, true, id); !wrote) return;
            generation = p.generation;
        };
        uint64_t got = 0;
        HttpReply reply;
        const Status fetched = httpGetRange(url, from, end, mp.size, sink, split ? nullptr : &restart, got, reply,
                                            &session_, &stop_[i]);
        if (flowing) --transferring_;
        ended(i, id, split && !taken, fetched, reply, wrote, superseded, reachedEnd, restarted, asked);
    }

    // A split's first bytes came: from here on it is a range of its own, and the range it
    // was taken from ends where it starts. False when nothing is left to take over.
    bool takeOver(size_t i, Part& p, uint64_t id, uint64_t& skip) {
        const auto q = std::find_if(p.pending.begin(), p.pending.end(), [&](const Pending& x) { return x.id == id; });
        if (q == p.pending.end()) return false;
        const Pending pend = *q;
        p.pending.erase(q);
        const auto parent =
            std::find_if(p.ranges.begin(), p.ranges.end(), [&](const Range& r) { return r.id == pend.parent; });
        if (parent == p.ranges.end()) return false;
        parent->splitting = false;
        const uint64_t start = std::max(pend.mid, parent->pos());
        if (start >= parent->end || parent->end != pend.end) return false;
        parent->end = start;
        p.ranges.insert(parent + 1, Range{pend.id, start, pend.end, 0, true, false});
        ++p.rangeCount;
        skip = start - pend.mid;
        saveRecordLocked(i, p, Clock::now());
        return true;
    }

    void dropPending(size_t i, uint64_t id) {
        Part& p = parts_[i];
        std::lock_guard<std::mutex> lock(p.m);
        const auto q = std::find_if(p.pending.begin(), p.pending.end(), [&](const Pending& x) { return x.id == id; });
        if (q == p.pending.end()) return;
        if (Range* parent = rangeOf(p, q->parent)) parent->splitting = false;
        p.pending.erase(q);
    }

    // What a transfer of part i's range came to.
    void ended(size_t i, uint64_t id, bool untaken, Status fetched, const HttpReply& reply, Status wrote,
               bool superseded, bool reachedEnd, bool restarted, uint64_t from) {
        const ManifestPart& mp = store_.parts()[i];
        Part& p = parts_[i];
        if (untaken) {
            // A split that never became a range: the range it was taken from still has all.
            dropPending(i, id);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!fetched && reply.rangeRefused) {
                wholeParts_ = true;  // this server answers no range that ends before the part does
            } else if (!fetched && limitedBy(fetched)) {
                lowerLimit();
            }
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (p.phase != Phase::Open) return;  // ended, or being checked, meanwhile
        if (givenUp(i)) {
            std::lock_guard<std::mutex> partLock(p.m);
            if (Range* r = rangeOf(p, id)) r->busy = r->flowing = false;
            return;
        }
        bool complete = false;
        Status outcome;  // of the range: ok, or why not
        {
            std::lock_guard<std::mutex> partLock(p.m);
            Range* r = rangeOf(p, id);
            if (superseded || !r) return;  // restarted or taken over meanwhile
            r->busy = false;
            r->flowing = false;
            if (restarted) p.wholeAgain = true;
            if (!wrote) {
                outcome = wrote;
            } else if (reachedEnd || (fetched && r->left() == 0)) {
                // done
            } else if (fetched) {
                // The body ended before the range did: the part is not the manifest's.
                outcome = Status::failure(FailureKind::WrongSize, static_cast<int64_t>(p.received));
            } else {
                outcome = fetched;
            }
            complete = p.hashed == mp.size;
        }
        if (outcome) {
            if (complete) {
                p.phase = Phase::Checking;
                lock.unlock();
                check(i, false);
            }
            return;
        }
        if (limitedBy(outcome) && active_ > 1) {
            // Other connections are getting their bytes: the server takes fewer at once.
            // The range waits for one of them, no attempt spent.
            lowerLimit();
            const int64_t seconds = retryAfterSeconds(reply.retryAfter);
            if (seconds > 0)
                p.pausedUntil = Clock::now() + retryWait(std::min<std::chrono::milliseconds>(
                                                   std::chrono::seconds(seconds), kMaxRetryAfter));
            return;
        }
        attemptFailed(i, outcome, from, restarted);
    }

    static bool limitedBy(const Status& failed) {
        if (failed.kind() == FailureKind::Connect) return true;
        return failed.kind() == FailureKind::HttpStatus && (failed.code() == 503 || failed.code() == 429);
    }

    // Under mutex_: as many connections as are getting their bytes now; while none is
    // yet, one fewer than are asking.
    void lowerLimit() {
        const int flowing = transferring_.load();
        const int now = std::max(1, flowing > 0 ? flowing : active_ - 1);
        if (now >= limit_) return;
        limit_ = now;
        logEvent([&] { return "download: the server allows " + std::to_string(now) + " connections"; });
    }

    // Under mutex_: an attempt of part i failed; it is tried again after its pause, or
    // it failed when its attempts are spent.
    void attemptFailed(size_t i, Status failed, uint64_t from, bool restarted) {
        const ManifestPart& mp = store_.parts()[i];
        Part& p = parts_[i];
        ++p.failures;
        const int k = p.failures;
        note(i, [&] {
            std::string line = "part " + loggableUrl(urlOf(i)) + " attempt " + std::to_string(k) + " of " +
                               std::to_string(kPartRetry.attempts) + ": " + platform::describe(failed);
            if (from > 0)
                line += restarted ? ", the whole part again (not the rest of it)" : ", on from byte " + std::to_string(from);
            return line;
        });
        // Bytes that make no good part start again from 0; bytes cut off are kept for the
        // next try.
        const FailureKind kind = failed.kind();
        if (kind == FailureKind::WrongSize || kind == FailureKind::DigestMismatch || kind == FailureKind::TooLarge) {
            std::lock_guard<std::mutex> partLock(p.m);
            uint64_t id = 0;
            (void)restartLocked(i, p, mp.size, false, id);
        }
        {
            // The next attempt goes on from the bytes from 0 on that are in.
            std::lock_guard<std::mutex> partLock(p.m);
            p.resumedFrom = p.hashed;
        }
        p.wholeAgain = false;
        if (k >= kPartRetry.attempts) {
            failPart(i, failed);
            return;
        }
        p.pausedUntil = Clock::now() + retryWait(kPartRetry.waitStep * k);
        changed_.notify_all();
    }

    // All bytes of part i are in: its digest decides. Called with Phase::Checking set (or
    // for a part whole on disk), without locks.
    void check(size_t i, bool wholeOnDisk) {
        const ManifestPart& mp = store_.parts()[i];
        Part& p = parts_[i];
        std::string text;
        {
            std::lock_guard<std::mutex> lock(p.m);
            uint8_t digest[32];
            if (p.hash && p.hash->finish(digest)) text = sha256Text(digest);
            p.hash.reset();
            ++p.generation;  // nothing more goes into the file
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (text.empty() || text != mp.sha256) {
            p.phase = Phase::Open;
            if (wholeOnDisk) {
                // Whole on disk, but not the part: it is received anew.
                std::lock_guard<std::mutex> partLock(p.m);
                uint64_t id = 0;
                if (Status again = restartLocked(i, p, mp.size, false, id); !again) failPart(i, again);
                p.resumedFrom = 0;
                changed_.notify_all();
                return;
            }
            attemptFailed(i, Status::failure(FailureKind::DigestMismatch), p.resumedFrom, p.wholeAgain);
            return;
        }
        const int k = p.failures + 1;
        const uint64_t from = p.resumedFrom;
        const bool again = p.wholeAgain;
        size_t ranges = 1;
        {
            std::lock_guard<std::mutex> partLock(p.m);
            ranges = p.rangeCount;
        }
        note(i, [&] {
            if (wholeOnDisk)
                return "part " + mp.path + ": whole on disk, " + std::to_string(mp.size) + " bytes";
            std::string line = "part " + loggableUrl(urlOf(i)) + " attempt " + std::to_string(k) + " of " +
                               std::to_string(kPartRetry.attempts) + ": " + platform::describe(Status()) + ", " +
                               std::to_string(mp.size) + " bytes";
            // The bytes an earlier try left, which this one went on from.
            if (from > 0)
                line += again ? ", the whole part again (not the rest of it)" : ", on from byte " + std::to_string(from);
            if (ranges > 1) line += ", in " + std::to_string(ranges) + " ranges";
            return line;
        });
        lock.unlock();
        std::u16string path;
        {
            std::lock_guard<std::mutex> partLock(p.m);
            p.file.close();
            path = p.path;
        }
        // Verified: under its final name, where the reader finds it. A rename that fails
        // is no failure when the part is in its place all the same: a part of the same
        // bytes, received beside this one, got there first.
        if (!platform::renameCacheFile(path, store_.readyPath(i)) && !holdsPart(store_.readyPath(i), mp)) {
            lock.lock();
            note(i, [&] { return "part " + mp.path + ": cannot be renamed to its final name"; });
            failPart(i, Status::failure(FailureKind::AccessDenied));
            return;
        }
        store_.markReady(i);
        lock.lock();
        endPart(i, End::Good, {});
    }

    // Under mutex_: part i failed its download; every later part is given up.
    void failPart(size_t i, Status why) {
        endPart(i, End::Failed, why);
    }

    // Under mutex_.
    void endPart(size_t i, End end, Status status) {
        Part& p = parts_[i];
        if (p.phase == Phase::Ended) return;
        p.phase = Phase::Ended;
        p.end = end;
        p.status = status;
        stop_[i] = true;  // what is still on its way for it stops
        {
            std::lock_guard<std::mutex> partLock(p.m);
            ++p.generation;
            p.pending.clear();
            if (end == End::Good) {
                dropRecordLocked(i, p);
            } else if (p.file.isOpen()) {
                // What is kept for the next try: the ranges as far as they are in, or without
                // more than one, the bytes from 0 on.
                if (p.ranges.size() > 1 || p.recorded) {
                    saveRecordLocked(i, p, Clock::now());
                } else if (p.hashed < p.file.size()) {
                    (void)p.file.truncate(p.hashed);
                }
                const bool empty = p.received == 0 || p.file.size() == 0;
                p.file.close();
                if (empty) {  // nothing to go on from
                    platform::removeFile(p.path);
                    dropRecordLocked(i, p);
                }
            }
        }
        if (end == End::Failed && i < failedAt_) {
            // The first failure in manifest order is the download's: every later part is
            // given up, every earlier one still runs to its end.
            failedAt_ = i;
            for (size_t j = i + 1; j < parts_.size(); ++j) stop_[j] = true;
        }
        changed_.notify_all();
        // The log tells the parts in manifest order, as far as they are over, and
        // nothing after the one that failed the download.
        while (logged_ < parts_.size() && logged_ <= failedAt_ && parts_[logged_].end != End::Open) {
            for (const Noted& line : parts_[logged_].lines) logEventAt(line.at, line.text);
            std::vector<Noted>().swap(parts_[logged_].lines);
            ++logged_;
        }
    }

    // The bytes of part i in its file now. The count given on is what every part has
    // brought at most: it never falls back when a part starts again.
    void count(size_t i, uint64_t n) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        if (n <= high_[i]) return;
        total_ += n - high_[i];
        high_[i] = n;
        progress_(total_);
    }

    PartStore& store_;
    std::vector<Part> parts_;
    std::unique_ptr<std::atomic<bool>[]> stop_;  // per part: give it up
    const ProgressCallback& progress_;
    platform::HttpSession& session_;
    std::u16string base_url_;

    std::mutex mutex_;  // guards what follows, up to the progress, and the parts' phases
    std::condition_variable changed_;
    int limit_ = kPartsInFlight;  // connections at once
    int active_ = 0;              // connections on a task
    std::atomic<int> transferring_{0};  // connections whose body is coming
    std::atomic<bool> wholeParts_{false};  // the server answers no range: parts are fetched whole
    uint64_t ids_ = 0;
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
