#include "tools/publish/delta.h"

#include <divsufsort.h>
#include <divsufsort64.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "install/package.h"
#include "install/patch.h"
#include "platform/hash.h"
#include "tools/publish/file_io.h"
#include "tools/publish/packer.h"
#include "tools/publish/progress.h"
#include "update/download.h"
#include "update/manifest.h"

namespace publish {

namespace {

void putLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[bytes[i] >> 4]);
        s.push_back(kDigits[bytes[i] & 15]);
    }
    return s;
}

// A match found longer than this is taken at once, even when going on where the last
// match pointed would match almost as well: scanning past such a match a byte at a time
// searches it again at each byte, which costs time quadratic in its length (long runs
// of one byte, repeated records) for a few bytes of difference stream at most.
constexpr int64_t kTakeAtOnce = 4096;
// A new match must beat going on at the last offset by more than this many bytes: a
// control triple and a seek cost about as much in the compressed streams.
constexpr int64_t kBetterBy = 8;
// Going on at the last offset after this many bytes where it found nothing is a new match;
// a match stretched forward or back stops once it has fallen this far behind its best.
constexpr int64_t kResumeAfter = 256;
// Bytes skipped between searches where nothing matches: a match of this many bytes more
// than kBetterBy is never missed.
constexpr int64_t kNothingStep = 8;
// The new file is matched in stretches of about a quarter of its share per thread, within
// these bounds: enough of them to keep every thread busy to the end, few enough that their
// borders cost nothing, and small enough that one per thread in memory is little.
constexpr int64_t kMinStretch = int64_t{4} << 20;
constexpr int64_t kMaxStretch = int64_t{8} << 20;
constexpr int64_t kStretchStep = int64_t{1} << 16;  // whole pages, which the matched stretch gives back
// The output of a chunk, of the kMaxPatchChunk the format allows: an LZMS compressor takes
// about nine times its block size, one per thread beside the suffix array, and on game-like
// pairs 1 MiB chunks make patches as small as 4 MiB ones.
constexpr size_t kChunk = size_t{1} << 20;
static_assert(kChunk <= kMaxPatchChunk);
constexpr size_t kChunkFrameSize = 8;               // a chunk's u32 container size and u32 output size

// The three streams as the matching loop makes them.
struct Streams {
    std::vector<uint8_t> control;
    std::vector<uint8_t> diff;
    std::vector<uint8_t> extra;
    int64_t pendingSeek = 0;  // of the last triple, not yet written
    bool any = false;

    // Room for the streams of a stretch of n bytes, which the difference and the extra
    // stream hold between them: no copy as they grow, and only what is written is in memory.
    void reserveFor(size_t n) {
        diff.reserve(n);
        extra.reserve(n);
    }

    void triple(int64_t diffLength, int64_t extraLength, int64_t seek) {
        if (diffLength == 0 && extraLength == 0 && any) {
            pendingSeek += seek;  // an empty step only moves the old position: the last one moves it instead
            return;
        }
        flushSeek();
        uint8_t t[kPatchTripleSize];
        putLe(t, static_cast<uint64_t>(diffLength), 8);
        putLe(t + 8, static_cast<uint64_t>(extraLength), 8);
        putLe(t + 16, 0, 8);
        control.insert(control.end(), t, t + sizeof t);
        pendingSeek = seek;
        any = true;
    }
    void flushSeek() {
        if (!any) return;
        putLe(control.data() + control.size() - 8, static_cast<uint64_t>(pendingSeek), 8);
    }
};

unsigned workerThreads(unsigned asked) {
    return asked != 0 ? asked : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDefaultThreads);
}

// The longest common prefix of two byte ranges.
size_t commonPrefix(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    const size_t n = std::min(an, bn);
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The sorted suffixes of the old file, with where those of each first two bytes begin, so
// that a search starts in the few suffixes that can match at all instead of in all of them.
template <class Index>
struct Suffixes {
    const uint8_t* old;
    int64_t size;
    const Index* sa;
    std::vector<int64_t> buckets;  // 65537 entries: first sorted index of each two-byte start

    Suffixes(const uint8_t* o, int64_t n, const Index* a) : old(o), size(n), sa(a), buckets(65537, n) {
        // A one-byte suffix counts as its byte and a zero, which sorts it first among its
        // byte's: the keys rise along the sorted order, so each bucket is one run.
        for (int64_t k = n - 1; k >= 0; --k) buckets[key(sa[k])] = k;
        for (int64_t b = 65535; b >= 0; --b) buckets[b] = std::min(buckets[b], buckets[b + 1]);
    }
    size_t key(int64_t at) const { return static_cast<size_t>(old[at]) << 8 | (at + 1 < size ? old[at + 1] : 0); }

    // The longest prefix of pattern that occurs in old, by binary search over the
    // suffixes that start as it does; pos gets where. Every suffix between two that share
    // their first m bytes with the pattern shares them too, so each comparison starts
    // after the shorter of the two bounds' common prefixes: a search costs about the
    // match's length once, not once per step.
    int64_t longestMatch(const uint8_t* pattern, int64_t patternSize, int64_t& pos) const {
        int64_t lo = 0, hi = size - 1;
        size_t lcpLo = 0, lcpHi = 0;  // bytes the suffixes at lo and hi are known to share with pattern
        if (patternSize >= 2) {
            const size_t b = static_cast<size_t>(pattern[0]) << 8 | pattern[1];
            if (buckets[b] == buckets[b + 1]) {
                // No suffix starts with these two bytes: one byte at most matches, and a
                // match that short is never taken.
                return 0;
            }
            lo = buckets[b];
            hi = buckets[b + 1] - 1;
            lcpLo = lcpHi = 1;  // a one-byte suffix in the bucket shares only its byte
        }
        const auto shared = [&](int64_t at, size_t known) {
            return known + commonPrefix(old + at + known, static_cast<size_t>(size - at) - known, pattern + known,
                                        static_cast<size_t>(patternSize) - known);
        };
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            const int64_t at = sa[mid];
            const size_t n = static_cast<size_t>(std::min(size - at, patternSize));
            const size_t l = shared(at, std::min(lcpLo, lcpHi));
            // As memcmp of the first n bytes would tell: a suffix that is a prefix of the
            // pattern, or the other way round, does not sort before it.
            if (l < n && old[at + static_cast<int64_t>(l)] < pattern[l]) {
                lo = mid;
                lcpLo = l;
            } else {
                hi = mid;
                lcpHi = l;
            }
        }
        const auto a = static_cast<int64_t>(shared(sa[lo], lcpLo));
        const auto b = static_cast<int64_t>(shared(sa[hi], lcpHi));
        pos = a > b ? sa[lo] : sa[hi];
        return std::max(a, b);
    }
};

// The copy-with-differences / insert program for new[from, to): find where each stretch
// of it matches the old file best, stretch each match forward and back while it agrees in
// more than half its bytes, and fill what lies between two such stretches from the extra
// stream. It reads nothing of new outside [from, to). It starts and ends at old position 0,
// and only the file's first step may be empty, so the programs of consecutive stretches
// join as they are: already compressed, each on its own. done counts the new bytes
// covered, for the progress.
template <class Index>
void matchRange(const Suffixes<Index>& suffixes, const uint8_t* neu, int64_t from, int64_t to, Streams& out,
                std::atomic<int64_t>& done) {
    const uint8_t* old = suffixes.old;
    const int64_t oldSize = suffixes.size;
    const auto agreesAt = [&](int64_t i, int64_t offset) {
        return i + offset >= 0 && i + offset < oldSize && old[i + offset] == neu[i];
    };
    int64_t scan = from, length = 0, pos = 0;
    int64_t lastScan = from, lastPos = 0, lastOffset = -from;
    if (from > 0) {
        // A later stretch's first byte goes into the extra stream: its first step is then
        // never empty, whatever the step before it.
        out.extra.push_back(neu[from]);
        out.triple(0, 1, 0);
        ++done;
        scan = lastScan = from + 1;
        lastOffset = -lastScan;
    }
    int64_t agreedTo = lastScan;  // the end of the last bytes going on at the last offset matched well
    while (scan < to) {
        // How well going on at the last offset does over the stretch searched so far.
        int64_t oldScore = 0;
        int64_t scored = scan += length;
        while (scan < to) {
            length = suffixes.longestMatch(neu + scan, to - scan, pos);
            for (; scored < scan + length; ++scored)
                if (agreesAt(scored, lastOffset)) ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + kBetterBy || length >= kTakeAtOnce) break;
            // Where neither the old file nor the last offset has anything like these bytes
            // (new content), a search at every byte finds nothing: a match worth taking
            // is found as well from a later byte of it, and the step back recovers its start.
            const int64_t step = length <= kBetterBy && oldScore <= 0 ? std::min(kNothingStep, to - scan) : 1;
            if (step > 1)
                for (; scored < scan + step; ++scored)
                    if (agreesAt(scored, lastOffset)) ++oldScore;
            for (const int64_t end = scan + step; scan < end; ++scan)
                if (agreesAt(scan, lastOffset)) --oldScore;
        }
        // No better than going on, unless going on had found nothing for long before here:
        // then the bytes between are new content, and this is a match of its own.
        // Otherwise the last match's stretch forward would decide over both: taking the
        // new content as difference bytes, or leaving this match to the extra stream.
        if (length == oldScore && scan != to && (scan - agreedTo < kResumeAfter || length <= kBetterBy)) {
            if (length > kBetterBy) agreedTo = scan + length;
            continue;
        }

        // Forward from the last match: as far as it agrees in more than half the bytes,
        // and no further than kResumeAfter bytes past the best end, so that new content
        // is never taken as differences for the sake of matching bytes behind it.
        int64_t forward = 0;
        for (int64_t i = 0, agree = 0, best = 0; lastScan + i < scan && lastPos + i < oldSize;) {
            if (old[lastPos + i] == neu[lastScan + i]) ++agree;
            ++i;
            if (agree * 2 - i > best * 2 - forward) {
                best = agree;
                forward = i;
            } else if ((best * 2 - forward) - (agree * 2 - i) > kResumeAfter) {
                break;
            }
        }
        // Back from the new match, the same way.
        int64_t back = 0;
        if (scan < to) {
            for (int64_t i = 1, agree = 0, best = 0; scan >= lastScan + i && pos >= i; ++i) {
                if (old[pos - i] == neu[scan - i]) ++agree;
                if (agree * 2 - i > best * 2 - back) {
                    best = agree;
                    back = i;
                } else if ((best * 2 - back) - (agree * 2 - i) > kResumeAfter) {
                    break;
                }
            }
        }
        // Where the two overlap, the border goes where the bytes on each side agree best.
        if (lastScan + forward > scan - back) {
            const int64_t overlap = (lastScan + forward) - (scan - back);
            int64_t balance = 0, best = 0, split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (neu[lastScan + forward - overlap + i] == old[lastPos + forward - overlap + i]) ++balance;
                if (neu[scan - back + i] == old[pos - back + i]) --balance;
                if (balance > best) {
                    best = balance;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            back -= split;
        }

        for (int64_t i = 0; i < forward; ++i)
            out.diff.push_back(static_cast<uint8_t>(neu[lastScan + i] - old[lastPos + i]));
        const int64_t extraLength = (scan - back) - (lastScan + forward);
        out.extra.insert(out.extra.end(), neu + lastScan + forward, neu + lastScan + forward + extraLength);
        // The last step goes back to the old file's start, where the next stretch begins.
        const int64_t seek = scan < to ? (pos - back) - (lastPos + forward) : -(lastPos + forward);
        out.triple(forward, extraLength, seek);

        done += (scan - back) - lastScan;
        lastScan = scan - back;
        lastPos = pos - back;
        lastOffset = pos - scan;
        agreedTo = scan + length;
    }
    out.flushSeek();
}

// Where one stretch's compressed stream lies in the pieces file.
struct Piece {
    uint64_t offset = 0;
    uint64_t size = 0;
};
using StretchPieces = std::array<Piece, 3>;  // control, difference, extra

// The new file in stretches, each matched against the one suffix array and its three
// streams compressed in chunks, on several threads; each stretch's framed chunks go into
// pieces as soon as they are made, and placed says where. Memory beside the old file and
// the suffix array: per thread a stretch of the new file (its pages given back once
// matched when options.newFile maps it), its streams and a compressor. A stretch starts
// without the match before it, which costs a few bytes at each border of megabytes.
template <class Index>
bool matchAndCompress(const Suffixes<Index>& suffixes, const uint8_t* neu, int64_t newSize, const DeltaOptions& options,
                      ScratchFile& pieces, std::vector<StretchPieces>& placed, std::string& error) {
    const unsigned threads = workerThreads(options.threads);
    const int64_t stretch = std::clamp<int64_t>(newSize / (int64_t{threads} * 4) + 1, kMinStretch, kMaxStretch) /
                            kStretchStep * kStretchStep;
    const size_t count = static_cast<size_t>((newSize + stretch - 1) / stretch);
    placed.assign(count, {});
    std::atomic<size_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;  // pieces, placed and error
    const std::string step = options.step + ", Vergleich";
    const auto fail = [&](const std::string& why) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failed.exchange(true)) error = why;
    };
    const auto work = [&] {
        try {
            LzmsCompressor compressor;
            std::string why;
            if (!compressor.create(options.store ? kMaxPatchChunk : kChunk, options.level, why)) return fail(why);
            Streams streams;
            std::vector<uint8_t> framed;
            for (size_t k; !failed && (k = next.fetch_add(1)) < count;) {
                const int64_t from = static_cast<int64_t>(k) * stretch;
                const int64_t to = std::min(newSize, from + stretch);
                streams = Streams();  // the last stretch's room goes back
                streams.reserveFor(static_cast<size_t>(to - from));
                matchRange(suffixes, neu, from, to, streams, done);
                if (options.newFile) options.newFile->evict(static_cast<size_t>(from), static_cast<size_t>(to - from));

                framed.clear();
                StretchPieces mine;
                const std::vector<uint8_t>* made[3] = {&streams.control, &streams.diff, &streams.extra};
                for (size_t s = 0; s < 3; ++s) {
                    mine[s].offset = framed.size();
                    const std::vector<uint8_t>& v = *made[s];
                    // Stored, a chunk costs only its framing: as large as the format
                    // allows, so that a stored patch stays below a stored package.
                    const size_t chunk = options.store ? kMaxPatchChunk : kChunk;
                    for (size_t off = 0; off < v.size(); off += chunk) {
                        const size_t n = std::min(chunk, v.size() - off);
                        const size_t frame = framed.size();
                        framed.resize(frame + kChunkFrameSize);
                        if (!compressor.appendContainer(v.data() + off, n, options.store, framed, why))
                            return fail(why);
                        putLe(framed.data() + frame, framed.size() - frame - kChunkFrameSize, 4);
                        putLe(framed.data() + frame + 4, n, 4);
                    }
                    mine[s].size = framed.size() - mine[s].offset;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    const uint64_t at = pieces.size();
                    if (!pieces.append(framed.data(), framed.size(), why)) {
                        if (!failed.exchange(true)) error = why;
                        return;
                    }
                    for (Piece& p : mine) p.offset += at;
                    placed[k] = mine;
                }
                if (options.progress)
                    options.progress->show(step, static_cast<uint64_t>(done.load()), static_cast<uint64_t>(newSize));
            }
        } catch (const std::bad_alloc&) {
            fail("Zu wenig Speicher für den Patch.");
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < std::min<size_t>(threads, count); ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
        fail("Die Threads für den Patch lassen sich nicht starten.");
    }
    work();
    for (auto& t : pool) t.join();
    return !failed;
}

// The SHA-256 of data; the pages of file, which data maps, are given back as they are hashed.
bool digestOf(const uint8_t* data, size_t size, const MappedFile* file, uint8_t digest[32]) {
    platform::Sha256Hash hash;
    if (!hash.ok()) return false;
    for (size_t at = 0; at < size; at += platform::kMaxHashPiece) {
        const size_t n = std::min(platform::kMaxHashPiece, size - at);
        if (!hash.update(data + at, n)) return false;
        if (file) file->evict(at, n);
    }
    return hash.finish(digest);
}

// Anonymous memory for n entries, left as the system gives it (zero pages, touched only
// when written), in huge pages where it has them: the sort and the search jump across the
// suffix array at random, and with small pages nearly every jump misses the TLB.
template <class T>
class HugeArray {
public:
    explicit HugeArray(size_t n) : bytes_(std::max<size_t>(n * sizeof(T), 1)) {
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        (void)::madvise(p, bytes_, MADV_HUGEPAGE);  // advice: without it the pages are small
        data_ = static_cast<T*>(p);
    }
    ~HugeArray() { ::munmap(data_, bytes_); }
    HugeArray(const HugeArray&) = delete;
    HugeArray& operator=(const HugeArray&) = delete;
    T* get() const { return data_; }

private:
    size_t bytes_;
    T* data_ = nullptr;
};

// The suffix array, the matching and the compression, into pieces; the suffix array is
// gone when this returns.
template <class Index, class Sort>
bool suffixesAndMatch(const uint8_t* old, size_t oldSize, const uint8_t* neu, size_t newSize, Sort sort,
                      const DeltaOptions& options, ScratchFile& pieces, std::vector<StretchPieces>& placed,
                      std::string& error) {
    const HugeArray<Index> sa(oldSize);
    if (options.progress) options.progress->show(options.step + ", Suffixarray");
    if (sort(old, sa.get(), static_cast<Index>(oldSize)) != 0) {
        error = "libdivsufsort konnte das Suffixarray der alten Datei nicht bilden.";
        return false;
    }
    const Suffixes<Index> suffixes(old, static_cast<int64_t>(oldSize), sa.get());
    return matchAndCompress(suffixes, neu, static_cast<int64_t>(newSize), options, pieces, placed, error);
}

}  // namespace

bool makePatchFile(const uint8_t* old, size_t oldSize, const uint8_t* neu, size_t newSize, const DeltaOptions& options,
                   MappedFile& patch, std::string& error) {
    if (oldSize == 0 || oldSize > kMaxUnpackedSize || newSize == 0 || newSize > kMaxUnpackedSize) {
        error = "Alte und neue Spieldatei müssen je 1 bis 2147483648 Bytes groß sein.";
        return false;
    }
    uint8_t oldDigest[32], newDigest[32];
    if (!digestOf(old, oldSize, nullptr, oldDigest) || !digestOf(neu, newSize, options.newFile, newDigest)) {
        error = "SHA-256 ist fehlgeschlagen.";
        return false;
    }
    try {
        ScratchFile pieces, made;
        if (!pieces.create(options.scratch, error) || !made.create(options.scratch, error)) return false;
        std::vector<StretchPieces> placed;
        // 32-bit positions up to 2^31 - 1 bytes; only a file of exactly 2 GiB needs 64.
        const bool matched =
            oldSize <= static_cast<size_t>(std::numeric_limits<saidx_t>::max())
                ? suffixesAndMatch<saidx_t>(old, oldSize, neu, newSize, divsufsort, options, pieces, placed, error)
                : suffixesAndMatch<saidx64_t>(old, oldSize, neu, newSize, divsufsort64, options, pieces, placed, error);
        if (!matched) return false;

        // The header, then each stream's pieces in the order of the stretches.
        uint8_t header[kPatchHeaderSize] = {};
        std::memcpy(header, "WDPT", 4);
        putLe(header + 4, kPatchFormatVersion, 4);
        putLe(header + 8, oldSize, 8);
        putLe(header + 16, newSize, 8);
        std::memcpy(header + 24, oldDigest, 32);
        std::memcpy(header + 56, newDigest, 32);
        for (size_t s = 0; s < 3; ++s) {
            uint64_t bytes = 0;
            for (const StretchPieces& p : placed) bytes += p[s].size;
            putLe(header + 88 + 8 * s, bytes, 8);
        }
        if (!made.append(header, sizeof header, error)) return false;
        for (size_t s = 0; s < 3; ++s)
            for (const StretchPieces& p : placed)
                if (!made.appendFrom(pieces, p[s].offset, p[s].size, error)) return false;
        pieces = ScratchFile();
        if (!made.map(patch, error)) return false;

        // The launcher's own apply loop, before the patch counts.
        if (options.progress) options.progress->show(options.step + ", Prüfen");
        GameBytes check;
        const bool same = static_cast<bool>(
            applyPatch(patch.data(), patch.size(), old, oldSize, hex(oldDigest, 32), check, hex(newDigest, 32)));
        patch.evictAll();
        if (!same) {
            patch = MappedFile();
            error = "Interner Fehler: Der neue Patch ergibt nicht die neue Spieldatei.";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher für den Patch.";
        return false;
    }
}

bool makePatch(const uint8_t* old, size_t oldSize, const uint8_t* neu, size_t newSize, const DeltaOptions& options,
               std::vector<uint8_t>& patch, std::string& error) {
    MappedFile made;
    if (!makePatchFile(old, oldSize, neu, newSize, options, made, error)) return false;
    try {
        patch.assign(made.data(), made.data() + made.size());
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher für den Patch.";
        return false;
    }
    return true;
}

std::string patchPartFileName(const std::string& partDigest) { return "delta-" + partDigest + ".bin"; }

namespace {

constexpr uint64_t kMaxOlderFile = kMaxManifestParts * kMaxPartSize;  // the largest package there can be

std::string megabytes(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}

}  // namespace

bool readOlderGame(const std::filesystem::path& path, OlderGame& game, std::string& error) {
    game = OlderGame();
    if (!game.file.open(path, kMaxOlderFile, error)) return false;
    PackageHeader header{};
    if (readPackageHeader(game.file.data(), game.file.size(), header)) {
        if (!unpackPackage(game.file.data(), game.file.size(), game.unpacked, "")) {
            error = "'" + path.string() + "' ist ein beschädigtes Spielpaket.";
            return false;
        }
        game.file = MappedFile();
        return true;
    }
    if (game.file.size() == 0 || game.file.size() > kMaxUnpackedSize) {
        error = "'" + path.string() + "' muss ein Spielpaket oder eine Spieldatei von 1 bis 2147483648 Bytes sein.";
        return false;
    }
    return true;
}

bool makeReleasePatches(const MappedFile& game, uint64_t packageSize, uint64_t partSize,
                        const std::vector<std::filesystem::path>& alternatives, const DeltaOptions& options,
                        std::vector<ReleasePatch>& patches, const std::function<void(const std::string&)>& say,
                        std::string& error) {
    if (partSize < 1 || partSize > kMaxPartSize) {
        error = "Die Teilgröße muss zwischen 1 und " + std::to_string(kMaxPartSize) + " Bytes liegen.";
        return false;
    }
    uint8_t digest[32];
    if (!digestOf(game.data(), game.size(), &game, digest)) {
        error = "SHA-256 ist fehlgeschlagen.";
        return false;
    }
    const std::string gameDigest = hex(digest, 32);
    std::vector<std::string> bases;  // of every alternative so far, kept or not
    for (const std::filesystem::path& alt : alternatives) {
        const std::string what = "Patch von " + alt.string() + ": ";
        OlderGame old;
        if (!readOlderGame(alt, old, error)) return false;
        const std::string base = sha256Hex(old.data(), old.size());
        if (base.size() != 64) {
            error = "SHA-256 ist fehlgeschlagen.";
            return false;
        }
        if (base == gameDigest) {
            say(what + "dieselbe Spieldatei wie im Paket; kein Patch nötig.");
            continue;
        }
        if (std::find(bases.begin(), bases.end(), base) != bases.end()) {
            say(what + "dieselbe Spieldatei wie eine vorher genannte; weggelassen.");
            continue;
        }
        bases.push_back(base);
        ReleasePatch patch;
        patch.from = alt.string();
        patch.base = base;
        DeltaOptions these = options;
        these.step = "Patch von " + alt.filename().string();
        these.newFile = &game;
        const bool made = makePatchFile(old.data(), old.size(), game.data(), game.size(), these, patch.bytes, error);
        if (options.progress) options.progress->finish();
        if (!made) return false;
        const uint64_t size = patch.bytes.size();
        const double share = static_cast<double>(size) / static_cast<double>(packageSize);
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f %%", 100.0 * share);
        if (options.store ? size >= packageSize : share >= kMaxPatchShare) {
            say(what + std::to_string(size) + " Bytes, " + percent + " des Pakets (" + std::to_string(packageSize) +
                " Bytes), nicht kleiner als " + (options.store ? "das Paket" : "0,8 × das Paket") + "; weggelassen.");
            continue;
        }
        if (const uint64_t parts = (size + partSize - 1) / partSize; parts > kMaxManifestParts) {
            say(what + std::to_string(size) + " Bytes, " + std::to_string(parts) + " Teile zu höchstens " +
                std::to_string(partSize) + " Bytes; der Launcher nimmt höchstens " + std::to_string(kMaxManifestParts) +
                " Teile; weggelassen.");
            continue;
        }
        say(what + std::to_string(size) + " Bytes (" + megabytes(size) + "), " + percent + " des Pakets");
        patches.push_back(std::move(patch));
    }
    return true;
}

size_t refusedPatchLines(std::string_view manifestText, const Manifest& m) {
    size_t lines = 0;
    for (size_t pos = 0; pos < manifestText.size();) {
        const size_t eol = std::min(manifestText.find('\n', pos), manifestText.size());
        if (manifestText.substr(pos, eol - pos).rfind("deltateil=", 0) == 0) ++lines;
        pos = eol + 1;
    }
    size_t accepted = 0;
    for (const ManifestPatch& p : m.patches) accepted += p.parts.size();
    return lines - std::min(lines, accepted);
}

bool patchContentProblems(const ManifestPatch& p, const std::vector<uint8_t>& joined, const Manifest& m,
                          const std::string& what, std::vector<std::string>& problems) {
    const size_t before = problems.size();
    if (p.totalSize >= m.totalSize)
        problems.push_back(what + std::to_string(p.totalSize) +
                           " Bytes, nicht kleiner als das Paket; der Launcher "
                           "lädt dann das Paket.");
    PatchHeader h;
    if (!readPatchHeader(joined.data(), joined.size(), h)) {
        problems.push_back(what + "die Teile ergeben keinen Patch (falscher Kopf oder falsche Länge).");
        return false;
    }
    if (hex(h.oldDigest, 32) != p.base)
        problems.push_back(what + "der Patch gilt für eine andere Spieldatei, als manifest.txt nennt.");
    if (hex(h.newDigest, 32) != m.sha256)
        problems.push_back(what + "der Patch ergibt eine andere Spieldatei als sha256= aus manifest.txt.");
    return problems.size() == before;
}

}  // namespace publish
