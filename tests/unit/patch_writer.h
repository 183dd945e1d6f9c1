// A test-side writer of game-file patches (install/patch.h), every block stored, as the
// stand-in cabinet.dll decodes them under Wine: written from the format, independent of
// the apply loop and of the publisher's maker, for the patch tests and the Windows tests'
// releases. A draft holds the decoded streams and the header's fields, so that a test can
// make a patch lie in any one of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container_writer.h"
#include "update/download.h"

namespace testutil {

struct PatchTriple {
    uint64_t diff;
    uint64_t extra;
    int64_t seek;
};

struct PatchDraft {
    char magic[4] = {'W', 'D', 'P', 'T'};
    uint32_t version = 1;
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    std::string oldDigest;                      // hex
    std::string newDigest;                      // hex
    std::vector<uint8_t> control, diff, extra;  // decoded
    size_t chunk = 4194304;                     // output bytes per chunk

    static void appendStream(std::vector<uint8_t>& out, const std::vector<uint8_t>& stream, size_t chunk) {
        for (size_t off = 0; off < stream.size(); off += chunk) {
            const size_t n = std::min(chunk, stream.size() - off);
            const std::vector<uint8_t> piece(stream.begin() + static_cast<std::ptrdiff_t>(off),
                                             stream.begin() + static_cast<std::ptrdiff_t>(off + n));
            const std::vector<uint8_t> container = storedContainer(piece, std::max<size_t>(n, 1));
            uint8_t frame[8];
            putLe(frame, container.size(), 4);
            putLe(frame + 4, n, 4);
            out.insert(out.end(), frame, frame + 8);
            out.insert(out.end(), container.begin(), container.end());
        }
    }
    static void putHex(uint8_t* to, const std::string& hex) {
        for (size_t i = 0; i < 32 && hex.size() == 64; ++i)
            to[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> c, d, e;
        appendStream(c, control, chunk);
        appendStream(d, diff, chunk);
        appendStream(e, extra, chunk);
        std::vector<uint8_t> p(112);
        std::memcpy(p.data(), magic, 4);
        putLe(p.data() + 4, version, 4);
        putLe(p.data() + 8, oldSize, 8);
        putLe(p.data() + 16, newSize, 8);
        putHex(p.data() + 24, oldDigest);
        putHex(p.data() + 56, newDigest);
        putLe(p.data() + 88, c.size(), 8);
        putLe(p.data() + 96, d.size(), 8);
        putLe(p.data() + 104, e.size(), 8);
        p.insert(p.end(), c.begin(), c.end());
        p.insert(p.end(), d.begin(), d.end());
        p.insert(p.end(), e.begin(), e.end());
        return p;
    }

    void addTriple(uint64_t diffLength, uint64_t extraLength, int64_t seek) {
        uint8_t t[24];
        putLe(t, diffLength, 8);
        putLe(t + 8, extraLength, 8);
        putLe(t + 16, static_cast<uint64_t>(seek), 8);
        control.insert(control.end(), t, t + 24);
    }
};

// The patch of the program given by triples, with the streams that make neu from old.
inline PatchDraft draftPatch(const std::vector<uint8_t>& old, const std::vector<uint8_t>& neu,
                             const std::vector<PatchTriple>& triples) {
    PatchDraft d;
    d.oldSize = old.size();
    d.newSize = neu.size();
    d.oldDigest = sha256Hex(old.data(), old.size());
    d.newDigest = sha256Hex(neu.data(), neu.size());
    size_t newPos = 0, oldPos = 0;
    for (const PatchTriple& t : triples) {
        d.addTriple(t.diff, t.extra, t.seek);
        for (uint64_t i = 0; i < t.diff && newPos < neu.size() && oldPos < old.size(); ++i)
            d.diff.push_back(static_cast<uint8_t>(neu[newPos++] - old[oldPos++]));
        for (uint64_t i = 0; i < t.extra && newPos < neu.size(); ++i) d.extra.push_back(neu[newPos++]);
        oldPos = static_cast<size_t>(static_cast<int64_t>(oldPos) + t.seek);
    }
    return d;
}

// The simplest patch there is: the new file's first bytes against the old file's, the rest
// as it is. Valid for any two files.
inline PatchDraft plainPatch(const std::vector<uint8_t>& old, const std::vector<uint8_t>& neu) {
    const uint64_t common = std::min(old.size(), neu.size());
    return draftPatch(old, neu, {{common, neu.size() - common, 0}});
}

}  // namespace testutil
