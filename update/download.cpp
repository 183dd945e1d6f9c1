#include "update/download.h"

#include <algorithm>

#include "core/state.h"
#include "platform/hash.h"
#include "platform/text.h"
#include "update/part_cache.h"
#include "update/retry.h"
#include "update/server_address.h"

std::string sha256Hex(const uint8_t* data, size_t length) {
    std::string result;
    platform::Sha256Hash hash;
    if (!hash.ok()) return result;
    size_t done = 0;
    while (done < length) {
        size_t piece = std::min(length - done, platform::kMaxHashPiece);
        if (!hash.update(data + done, piece)) return result;
        done += piece;
    }
    uint8_t digest[32];
    if (!hash.finish(digest)) return result;
    static const char kHex[] = "0123456789abcdef";
    result.reserve(64);
    for (uint8_t b : digest) {
        result.push_back(kHex[b >> 4]);
        result.push_back(kHex[b & 15]);
    }
    return result;
}

bool downloadParts(const Manifest& manifest, std::vector<uint8_t>& payload,
                   const ProgressCallback& progress, PartCache* cache) {
    payload.clear();
    payload.reserve(manifest.totalSize);
    const std::u16string base = updateServerUrl();
    std::vector<uint8_t> part;
    for (const ManifestPart& p : manifest.parts) {
        const uint64_t offset = payload.size();
        if (cache && cache->take(p, part)) {  // verified again, so no request at all
            progress(offset + part.size());
            payload.insert(payload.end(), part.begin(), part.end());
            std::vector<uint8_t>().swap(part);
            continue;
        }
        const std::u16string url = base + u"/" + utf8ToWide(p.path);
        const ProgressCallback forward = [&progress, offset](uint64_t n) { progress(offset + n); };
        part.reserve(p.size);
        const bool good = withRetries(kPartRetry, [&](int) {
            if (!httpGet(url, p.size, part, forward) || part.size() != p.size) return false;
            const std::string digest = sha256Hex(part.data(), part.size());
            return !digest.empty() && digest == p.sha256;
        });
        if (!good) return false;
        if (cache) cache->keep(p, part);
        payload.insert(payload.end(), part.begin(), part.end());
        std::vector<uint8_t>().swap(part);  // at most one part buffer besides the payload
    }
    return true;
}

ProgressCallback jobProgressSink(const Manifest& manifest) {
    return [&manifest](uint64_t n) {
        launcherState.bytesDone.exchange(n);
        const float total = static_cast<float>(std::max<uint64_t>(manifest.totalSize, 1));
        launcherState.workerProgress.exchange(static_cast<float>(n) * 0.8f / total);
    };
}
