#include "update/download.h"

#include <algorithm>

#include "core/diagnostic_log.h"
#include "core/state.h"
#include "platform/hash.h"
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

platform::Status downloadParts(const Manifest& manifest, std::vector<uint8_t>& payload,
                               const ProgressCallback& progress, PartCache* cache) {
    using platform::FailureKind;
    using platform::Status;
    payload.clear();
    platform::reserveForFilling(payload, manifest.totalSize);
    const std::u16string base = updateServerUrl();
    for (const ManifestPart& p : manifest.parts) {
        const size_t offset = payload.size();
        {
            std::vector<uint8_t> kept;
            if (cache && cache->take(p, kept)) {  // verified again, so no request at all
                logEvent([&] {
                    return "part " + p.path + ": from the cache, " + std::to_string(kept.size()) + " bytes";
                });
                progress(offset + kept.size());
                payload.insert(payload.end(), kept.begin(), kept.end());
                continue;
            }
        }
        // Each part is received straight into its place in the payload, so the room for
        // it must be there before its first byte: appending then never moves what the
        // digest is reading.
        payload.reserve(offset + p.size);
        const std::u16string url = base + u"/" + utf8ToWide(p.path);
        Status last;
        const bool good = withRetries(kPartRetry, [&](int k) {
            payload.resize(offset);  // nothing of a failed attempt stays
            // Hashed beside the transfer, so the digest is ready with the last byte.
            StreamDigest digest(payload.data() + offset);
            const ProgressCallback forward = [&progress, &digest, offset](uint64_t n) {
                digest.add(static_cast<size_t>(n));
                progress(offset + n);
            };
            last = httpGetAppend(url, p.size, payload, forward);
            const size_t got = payload.size() - offset;
            if (last && got != p.size) last = Status::failure(FailureKind::WrongSize, static_cast<int64_t>(got));
            if (last) {
                const std::string text = digest.finish();
                if (text.empty() || text != p.sha256) last = Status::failure(FailureKind::DigestMismatch);
            }
            logEvent([&] {
                std::string line = "part " + loggableUrl(url) + " attempt " + std::to_string(k + 1) + " of " +
                                   std::to_string(kPartRetry.attempts) + ": " + platform::describe(last);
                if (last) line += ", " + std::to_string(got) + " bytes";
                return line;
            });
            return static_cast<bool>(last);
        });
        if (!good) {
            payload.resize(offset);  // the parts before it
            return last;
        }
        if (cache) cache->keep(p, payload.data() + offset, p.size);
    }
    return {};
}

ProgressCallback jobProgressSink(const Manifest& manifest) {
    return [&manifest](uint64_t n) {
        launcherState.bytesDone.exchange(n);
        const float total = static_cast<float>(std::max<uint64_t>(manifest.totalSize, 1));
        launcherState.workerProgress.exchange(static_cast<float>(n) * 0.8f / total);
    };
}
