// The download into a folder of parts, as the install job runs it, and the bytes of the
// parts it made ready, joined from the first as far as they are ready: what the tests
// compare with what the server sent.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_util.h"
#include "update/download.h"
#include "update/part_cache.h"

namespace testutil {

inline platform::Status downloadJoined(const Manifest& m, std::vector<uint8_t>& payload,
                                       const ProgressCallback& progress, const std::u16string& folder,
                                       platform::HttpSession* session = nullptr) {
    PartStore store(folder, m.parts);
    const platform::Status got = downloadParts(store, progress, session);
    payload.clear();
    for (size_t i = 0; i < m.parts.size() && store.isReady(i); ++i) {
        std::ifstream f(std::filesystem::path(store.readyPath(i)), std::ios::binary);
        payload.insert(payload.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return got;
}

// The same into a folder of its own, gone afterwards.
inline platform::Status downloadJoined(const Manifest& m, std::vector<uint8_t>& payload,
                                       const ProgressCallback& progress, platform::HttpSession* session = nullptr) {
    TempDir dir;
    return downloadJoined(m, payload, progress, dir.wide(), session);
}

}  // namespace testutil
