#include "update/part_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <random>

#include "base/product.h"
#include "platform/cache.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "update/download.h"

namespace {

constexpr size_t kDigestDigits = 64;
constexpr size_t kTokenDigits = 16;
constexpr const char16_t* kCacheSuffix = u".bin";
constexpr const char16_t* kTempSuffix = u".neu";

bool isLowerHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// Only a digest that can match at all names a file: the manifest's text goes into a
// path, so "../" and the like must never get there.
bool usableDigest(const std::string& digest) {
    return digest.size() == kDigestDigits &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return isLowerHex(static_cast<char16_t>(c)); });
}

std::u16string cacheName(const std::string& digest) {
    return std::u16string(digest.begin(), digest.end()) + kCacheSuffix;
}

// Two launchers may keep the same part at once; each writes under a name of its own,
// so that neither renames the other's half-written file into place.
std::u16string writerToken() {
    uint64_t token = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device random;
        token ^= (static_cast<uint64_t>(random()) << 32) ^ random();
    } catch (const std::exception&) {
        // the clock alone then
    }
    std::u16string text(kTokenDigits, u'0');
    for (size_t i = 0; i < kTokenDigits; ++i) text[i] = u"0123456789abcdef"[(token >> (60 - 4 * i)) & 15];
    return text;
}

}  // namespace

bool isPartCacheFileName(const std::u16string& name) {
    if (name.size() < kDigestDigits || !std::all_of(name.begin(), name.begin() + kDigestDigits, isLowerHex))
        return false;
    const std::u16string_view rest = std::u16string_view(name).substr(kDigestDigits);
    if (rest == kCacheSuffix) return true;
    // <digest>.<token>.neu, a temporary name
    const std::u16string_view temp = kTempSuffix;
    return rest.size() == 1 + kTokenDigits + temp.size() && rest[0] == u'.' &&
           std::all_of(rest.begin() + 1, rest.begin() + 1 + kTokenDigits, isLowerHex) &&
           rest.substr(1 + kTokenDigits) == temp;
}

PartCache::PartCache(const std::u16string& folder, const Manifest& manifest) {
    try {
        if (folder.empty() || !platform::createCacheFolder(folder)) return;
        token_ = writerToken();
        std::vector<std::u16string> named;
        for (const ManifestPart& p : manifest.parts)
            if (usableDigest(p.sha256)) named.push_back(cacheName(p.sha256));
        for (const ManifestPatch& patch : manifest.patches)
            for (const ManifestPart& p : patch.parts)
                if (usableDigest(p.sha256)) named.push_back(cacheName(p.sha256));
        for (const std::u16string& name : platform::folderEntries(folder)) {
            if (!isPartCacheFileName(name)) continue;  // not ours: left alone
            if (std::find(named.begin(), named.end(), name) != named.end()) continue;
            platform::removeFile(folder + platform::kPathSep + name);
        }
        folder_ = folder;
    } catch (const std::bad_alloc&) {
        folder_.clear();  // without a cache the download is what it always was
    }
}

bool PartCache::take(const ManifestPart& p, std::vector<uint8_t>& out) {
    out.clear();
    if (!on() || !usableDigest(p.sha256)) return false;
    try {
        const std::u16string path = folder_ + platform::kPathSep + cacheName(p.sha256);
        if (platform::readRegularFile(path, p.size, out) && sha256Hex(out.data(), out.size()) == p.sha256)
            return true;
        out.clear();
        // A damaged, planted or foreign file: fetched again and replaced. A folder of
        // that name cannot be removed and stays as it is.
        platform::removeFile(path);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(out);
    }
    return false;
}

void PartCache::keep(const ManifestPart& p, const uint8_t* bytes, size_t size) {
    if (!on() || !writable_ || !usableDigest(p.sha256) || size != p.size) return;
    try {
        const std::u16string path = folder_ + platform::kPathSep + cacheName(p.sha256);
        const std::u16string temp = folder_ + platform::kPathSep + std::u16string(p.sha256.begin(), p.sha256.end()) +
                                    u"." + token_ + kTempSuffix;
        if (!platform::writeFileAtomically(temp, path, bytes, size)) writable_ = false;
    } catch (const std::bad_alloc&) {
        writable_ = false;
    }
}

void PartCache::forget(const ManifestPart& p) {
    if (!on() || !usableDigest(p.sha256)) return;
    try {
        platform::removeFile(folder_ + platform::kPathSep + cacheName(p.sha256));
    } catch (const std::bad_alloc&) {
    }
}

std::u16string partCacheFolder() { return platform::cacheFolderPath(); }

size_t emptyPartCache(const std::u16string& folder) {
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
    if (!platform::removeEmptyFolder(folder)) return removal;
    removal.folder = true;
    try {
        const size_t sep = folder.find_last_of(platform::kPathSep);
        if (sep == std::u16string::npos || sep == 0) return removal;
        const std::u16string parent = folder.substr(0, sep);
        const size_t parentSep = parent.find_last_of(platform::kPathSep);
        const std::u16string parentName = parentSep == std::u16string::npos ? parent : parent.substr(parentSep + 1);
        if (parentName == kProductName) platform::removeEmptyFolder(parent);
    } catch (const std::bad_alloc&) {
    }
    return removal;
}
