/*
 * Stores the parts of a download as files named by digest and lets a reader take them as one run
 * of joined bytes while they are still arriving. The receiving side puts a part at readyPath() and
 * only then calls markReady(), because read() opens that file as soon as the flag is set. mutex_
 * guards the ready and failure state that read() waits on, while readMutex_ guards the open files,
 * so disk reads don't hold up the marking. The free functions check, prune and delete the same
 * files by name, without needing a PartStore.
 */
#include "update/part_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <random>

#include "base/product.h"
#include "platform/cache.h"
#include "platform/files.h"
#include "platform/hash.h"
#include "platform/paths.h"
#include "update/download.h"

namespace {

constexpr size_t kDigestDigits = 64;
constexpr size_t kTokenDigits = 16;
constexpr const char16_t* kCacheSuffix = u".bin";
constexpr const char16_t* kPartialSuffix = u".part";
constexpr const char16_t* kTempSuffix = u".neu";
constexpr const char16_t* kRangesSuffix = u".ranges";
// Reading a kept part back to hash it: one piece at a time.
constexpr size_t kHashPiece = size_t{1} << 20;

bool isLowerHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// Only a digest that can match at all names a file: the manifest's text goes into a
// path, so "../" and the like must never get there.
bool usableDigest(const std::string& digest) {
    // Upper-case digits don't count: holdsPart() compares digests as text, so a digest written
    // with A-F never names a kept part.
    return digest.size() == kDigestDigits &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return isLowerHex(static_cast<char16_t>(c)); });
}

// The digits a part's files are named by: its digest, or for a digest that can never
// match (and so never names a kept part), the digest of that text, which is safe in a
// path and differs from part to part.
std::u16string nameDigits(const ManifestPart& p) {
    const std::string digits =
        usableDigest(p.sha256) ? p.sha256 : sha256Hex(reinterpret_cast<const uint8_t*>(p.sha256.data()), p.sha256.size());
    return std::u16string(digits.begin(), digits.end());
}

// Two launchers may receive the same part at once; the one that finds the part's file
// held writes under a name of its own.
std::u16string writerToken() {
    uint64_t token = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device random;
        // One draw fills the upper 32 bits and the other the lower. If the device or a draw
        // throws, token still holds the plain clock value.
        token ^= (static_cast<uint64_t>(random()) << 32) ^ random();
    } catch (const std::exception&) {
        // the clock alone then
    }
    std::u16string text(kTokenDigits, u'0');
    // Digit i takes four bits from the top down: i = 0 shifts by 60, i = 15 by 0. Leading zeros
    // stay, because isPartCacheFileName() accepts exactly 16 digits.
    for (size_t i = 0; i < kTokenDigits; ++i) text[i] = u"0123456789abcdef"[(token >> (60 - 4 * i)) & 15];
    return text;
}

}  // namespace

bool isPartCacheFileName(const std::u16string& name) {
    // The length is tested first, so that begin() + 64 stays inside the name.
    if (name.size() < kDigestDigits || !std::all_of(name.begin(), name.begin() + kDigestDigits, isLowerHex))
        return false;
    const std::u16string_view rest = std::u16string_view(name).substr(kDigestDigits);
    if (rest == kCacheSuffix || rest == kPartialSuffix || rest == kRangesSuffix) return true;
    // <digest>.<token>.neu, a private name
    const std::u16string_view temp = kTempSuffix;
    // The rest must be 1 + 16 + 4 = 21 characters. Testing that first keeps the index and the
    // ranges after it in bounds.
    return rest.size() == 1 + kTokenDigits + temp.size() && rest[0] == u'.' &&
           std::all_of(rest.begin() + 1, rest.begin() + 1 + kTokenDigits, isLowerHex) &&
           rest.substr(1 + kTokenDigits) == temp;
}

// ready_ and open_ take their size from the member parts_, which is declared before them; the
// parameter parts has been moved from by then.
PartStore::PartStore(std::u16string folder, std::vector<ManifestPart> parts, bool temporary)
    : folder_(std::move(folder)), parts_(std::move(parts)), temporary_(temporary), token_(writerToken()),
      ready_(parts_.size(), false), open_(parts_.size()) {
    offsets_.reserve(parts_.size());
    for (const ManifestPart& p : parts_) {
        // Each part starts where the ones before it end: sizes 10, 20 and 5 give offsets 0, 10 and
        // 30 and a total of 35.
        offsets_.push_back(total_);
        total_ += p.size;
    }
}

PartStore::~PartStore() = default;

std::u16string PartStore::readyPath(size_t i) const {
    return folder_ + platform::kPathSep + nameDigits(parts_[i]) + kCacheSuffix;
}

std::u16string PartStore::partialPath(size_t i) const {
    return folder_ + platform::kPathSep + nameDigits(parts_[i]) + kPartialSuffix;
}

std::u16string PartStore::rangesPath(size_t i) const {
    return folder_ + platform::kPathSep + nameDigits(parts_[i]) + kRangesSuffix;
}

std::u16string PartStore::privatePath(size_t i) const {
    return folder_ + platform::kPathSep + nameDigits(parts_[i]) + u"." + token_ + kTempSuffix;
}

void PartStore::markReady(size_t i) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_[i] = true;
    }
    // All waiters are woken, since readers may be waiting for different parts and each checks its
    // own again.
    changed_.notify_all();
}

void PartStore::markFailed(platform::Status why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first failure is the one readers get; later calls don't replace it.
        if (!failed_) failure_ = why;
        failed_ = true;
    }
    changed_.notify_all();
}

bool PartStore::isReady(size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_[i];
}

// Parts already ready can still be read after this. A read that needs any other part ends with the
// recorded failure, or with Other when there is none.
void PartStore::abandon() {
    stop_.store(true);
    changed_.notify_all();
}

platform::Status PartStore::read(uint64_t offset, uint8_t* to, size_t n) {
    using platform::FailureKind;
    using platform::Status;
    // Written as a subtraction because offset + n could wrap around. With a total of 35, offset 30
    // and n = 6 fail, since only 5 bytes are left.
    if (offset > total_ || n > total_ - offset) return Status::failure(FailureKind::CutOff);
    // Each round serves bytes from one part. With parts starting at 0, 10 and 30, offset 25 and n
    // = 10 first give i = 1, within = 15 and piece = 5, then the 5 bytes of part 2. An empty part
    // shares its start with the next one and is passed over, so piece is never 0.
    while (n > 0) {
        // The part that holds offset: the last one starting at or before it.
        const size_t i = static_cast<size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), offset) -
                                             offsets_.begin()) - 1;
        const uint64_t within = offset - offsets_[i];
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, parts_[i].size - within));
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return ready_[i] || failed_ || stop_.load(); });
            // Readiness is tested before failure, so a part that arrived before the download
            // failed is still served.
            if (!ready_[i]) return failed_ ? failure_ : Status::failure(FailureKind::Other);
        }
        std::lock_guard<std::mutex> lock(readMutex_);
        // Files are opened on first use, and again if a reader comes back to a part that was
        // closed at its end. The slot is filled only after the open and the size check succeed, so
        // a failed try leaves it empty for the next.
        if (!open_[i]) {
            auto file = std::make_unique<platform::InputFile>();
            if (Status opened = file->open(readyPath(i)); !opened) return opened;
            if (file->size() != parts_[i].size) return Status::failure(FailureKind::WrongSize);
            open_[i] = std::move(file);
        }
        if (Status got = open_[i]->readAt(within, to, piece); !got) return got;
        // A part's file is read front to back; once its end is read it is closed, so
        // that no more than a few parts are ever open.
        if (within + piece == parts_[i].size) open_[i].reset();
        offset += piece;
        to += piece;
        n -= piece;
    }
    return {};
}

bool holdsPart(const std::u16string& path, const ManifestPart& p) {
    if (!usableDigest(p.sha256)) return false;
    try {
        platform::InputFile file;
        // The size check comes before the hashing, so a file of the wrong length costs no read of
        // its content.
        if (!file.open(path) || file.size() != p.size) return false;
        platform::Sha256Hash hash;
        if (!hash.ok()) return false;
        // The buffer is at most 1 MiB and smaller for a small part. A part of 2.5 MiB is hashed in
        // pieces of 1, 1 and 0.5 MiB; an empty one skips the loop and is judged by the digest of
        // no bytes.
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kHashPiece, p.size)));
        for (uint64_t done = 0; done < p.size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), p.size - done));
            if (!file.readAt(done, piece.data(), n) || !hash.update(piece.data(), n)) return false;
            done += n;
        }
        uint8_t digest[32];
        return hash.finish(digest) && sha256Text(digest) == p.sha256;
    } catch (const std::bad_alloc&) {
        // Running out of memory counts as not holding the part.
        return false;
    }
}

bool preparePartCache(const std::u16string& folder, const Manifest& manifest) {
    try {
        if (folder.empty() || !platform::createCacheFolder(folder)) return false;
        // The names to keep come from the package, the patches and the launcher files alike, so
        // preparing for one kind of download doesn't delete what is kept of another. Private .neu
        // names are never listed.
        std::vector<std::u16string> named;
        const auto name = [&](const ManifestPart& p) {
            if (!usableDigest(p.sha256)) return;
            const std::u16string digits(p.sha256.begin(), p.sha256.end());
            named.push_back(digits + kCacheSuffix);
            named.push_back(digits + kPartialSuffix);
            named.push_back(digits + kRangesSuffix);
        };
        for (const ManifestPart& p : manifest.parts) name(p);
        for (const ManifestPatch& patch : manifest.patches)
            for (const ManifestPart& p : patch.parts) name(p);
        for (const ManifestLauncher& l : manifest.launchers) name(l.file);
        for (const std::u16string& entry : platform::folderEntries(folder)) {
            if (!isPartCacheFileName(entry)) continue;  // not ours: left alone
            if (std::find(named.begin(), named.end(), entry) != named.end()) continue;
            // The result is not checked: a file that cannot be deleted doesn't make the
            // preparation fail.
            platform::removeFile(folder + platform::kPathSep + entry);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void forgetParts(const std::u16string& folder, const std::vector<ManifestPart>& parts) {
    if (folder.empty()) return;
    try {
        for (const ManifestPart& p : parts) {
            // nameDigits() also covers a digest that is not usable, so files under the substitute
            // name are removed too. Private .neu files are not touched.
            const std::u16string digits = nameDigits(p);
            platform::removeFile(folder + platform::kPathSep + digits + kCacheSuffix);
            platform::removeFile(folder + platform::kPathSep + digits + kPartialSuffix);
            platform::removeFile(folder + platform::kPathSep + digits + kRangesSuffix);
        }
    } catch (const std::bad_alloc&) {
    }
}

std::u16string partCacheFolder() { return platform::cacheFolderPath(); }

size_t emptyPartCache(const std::u16string& folder) {
    // Declared outside the try, so that the count so far is still returned when memory runs out
    // midway.
    size_t removed = 0;
    if (folder.empty()) return removed;
    try {
        for (const std::u16string& name : platform::folderEntries(folder))
            if (isPartCacheFileName(name) && platform::removeFile(folder + platform::kPathSep + name)) ++removed;
    } catch (const std::bad_alloc&) {
    }
    return removed;
}

PartCacheRemoval removePartCache(const std::u16string& folder) {
    PartCacheRemoval removal;
    if (folder.empty()) return removal;
    removal.files = emptyPartCache(folder);
    // This fails while foreign files remain, and then the parent is not tried either.
    if (!platform::removeEmptyFolder(folder)) return removal;
    removal.folder = true;
    try {
        // For C:\A\B\cache the parent is C:\A\B and its name B, which must equal kProductName. A
        // folder without a separator, or directly below the root (sep == 0), has no parent to
        // consider.
        const size_t sep = folder.find_last_of(platform::kPathSep);
        if (sep == std::u16string::npos || sep == 0) return removal;
        const std::u16string parent = folder.substr(0, sep);
        const size_t parentSep = parent.find_last_of(platform::kPathSep);
        const std::u16string parentName = parentSep == std::u16string::npos ? parent : parent.substr(parentSep + 1);
        // Whether the parent went is not reported; removal.folder speaks of the cache folder
        // alone.
        if (parentName == kProductName) platform::removeEmptyFolder(parent);
    } catch (const std::bad_alloc&) {
    }
    return removal;
}
