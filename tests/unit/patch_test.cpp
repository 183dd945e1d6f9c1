// The apply loop of game-file patches: a patch of every step there is, across chunks of
// every size, and a table of patches that lie in one field each, which must fail without
// reading or writing out of bounds (the sanitizers of the fuzz build watch the same loop).
// Where the publisher's library is linked, its maker's patches round-trip through it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compression_api.h"
#include "install/patch.h"
#include "patch_writer.h"
#include "update/download.h"

#ifdef WL_HAVE_PACKER
#include <regex>

#include "test_util.h"
#include "tools/publish/delta.h"
#include "update/manifest.h"
#endif

namespace {

using platform::FailureKind;

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

// An old file of 300000 bytes and a new one made of it: its first 100000 bytes with a
// byte changed every 1000, 5000 bytes inserted, the old bytes from 150000 on, 1000 more.
struct Pair {
    std::vector<uint8_t> old = noise(300000, 1);
    std::vector<uint8_t> neu;
    std::vector<testutil::PatchTriple> triples = {{100000, 5000, 50000}, {150000, 1000, -300000}};
    Pair() {
        neu.assign(old.begin(), old.begin() + 100000);
        for (size_t i = 0; i < neu.size(); i += 1000) neu[i] ^= 0x5A;
        const std::vector<uint8_t> inserted = noise(5000, 2), appended = noise(1000, 3);
        neu.insert(neu.end(), inserted.begin(), inserted.end());
        neu.insert(neu.end(), old.begin() + 150000, old.end());
        neu.insert(neu.end(), appended.begin(), appended.end());
    }
    std::string oldDigest() const { return sha256Hex(old.data(), old.size()); }
    std::string newDigest() const { return sha256Hex(neu.data(), neu.size()); }
};

platform::Status apply(const std::vector<uint8_t>& patch, const Pair& p, GameBytes& out, const std::string& expected) {
    return applyPatch(patch.data(), patch.size(), p.old.data(), p.old.size(), p.oldDigest(), out, expected);
}

bool same(const GameBytes& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

TEST(Patch, AppliesAcrossChunksOfAnySize) {
    WL_SKIP_WITHOUT_DECODER();
    const Pair p;
    // 7 and 20 bytes: triples and runs of difference bytes cut across chunk borders.
    for (size_t chunk : {size_t{4194304}, size_t{65536}, size_t{20}, size_t{7}}) {
        SCOPED_TRACE(chunk);
        testutil::PatchDraft d = testutil::draftPatch(p.old, p.neu, p.triples);
        d.chunk = chunk;
        GameBytes out;
        const platform::Status s = apply(d.bytes(), p, out, p.newDigest());
        ASSERT_TRUE(s) << platform::describe(s);
        EXPECT_TRUE(same(out, p.neu));
    }
}

TEST(Patch, OnlyTheFirstStepMayBeEmpty) {
    WL_SKIP_WITHOUT_DECODER();
    const Pair p;
    // From the old file's middle on: the first step only moves the old position.
    const std::vector<uint8_t> tail(p.old.begin() + 200000, p.old.end());
    GameBytes out;
    const testutil::PatchDraft d = testutil::draftPatch(p.old, tail, {{0, 0, 200000}, {100000, 0, 0}});
    const platform::Status first =
        applyPatch(d.bytes().data(), d.bytes().size(), p.old.data(), p.old.size(), p.oldDigest(), out, "");
    ASSERT_TRUE(first) << platform::describe(first);
    EXPECT_TRUE(same(out, tail));
}

TEST(Patch, PatchesThatLieFail) {
    WL_SKIP_WITHOUT_DECODER();
    const Pair p;
    const std::string other = sha256Hex(reinterpret_cast<const uint8_t*>("x"), 1);
    std::string upper = p.newDigest();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto setU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { testutil::putLe(b.data() + at, v, 4); };
    const auto getU32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
    };
    constexpr size_t kFirstFrame = 112;  // the control stream's first chunk
    struct Case {
        const char* what;
        std::function<void(testutil::PatchDraft&)> draft;
        std::function<void(std::vector<uint8_t>&)> bytes;
        FailureKind kind;
        std::string expected;
    };
    using D = testutil::PatchDraft;
    using B = std::vector<uint8_t>;
    const auto none = [](D&) {};
    const auto asIs = [](B&) {};
    const FailureKind damaged = FailureKind::DamagedBlock, mismatch = FailureKind::DigestMismatch;
    const Case cases[] = {
        {"another magic", [](D& d) { d.magic[3] = 'K'; }, asIs, damaged, ""},
        {"format version 2", [](D& d) { d.version = 2; }, asIs, damaged, ""},
        {"for an old file of another size", [](D& d) { d.oldSize += 1; }, asIs, damaged, ""},
        {"for another old file", [&](D& d) { d.oldDigest = other; }, asIs, damaged, ""},
        {"a new size of 0", [](D& d) { d.newSize = 0; }, asIs, damaged, ""},
        {"a new size above 2 GiB", [](D& d) { d.newSize = (uint64_t{1} << 31) + 1; }, asIs, damaged, ""},
        {"a new size above what the streams give", [](D& d) { d.newSize += 1; }, asIs, damaged, ""},
        {"a new size below what the streams give", [](D& d) { d.newSize -= 1; }, asIs, damaged, ""},
        {"a control stream of a part triple", [](D& d) { d.control.pop_back(); }, asIs, damaged, ""},
        {"differences past the old file's end",
         [](D& d) {
             d.control.clear();
             d.addTriple(100000, 5000, 50000);
             d.addTriple(150001, 999, 0);
         },
         asIs, damaged, ""},
        {"extra bytes past the new file's end",
         [](D& d) {
             d.control.clear();
             d.addTriple(100000, 5000, 50000);
             d.addTriple(150000, 1001, 0);
         },
         asIs, damaged, ""},
        {"a seek before the old file's start",
         [](D& d) {
             d.control.clear();
             d.addTriple(100000, 5000, -100001);
             d.addTriple(150000, 1000, 0);
         },
         asIs, damaged, ""},
        {"a seek past the old file's end",
         [](D& d) {
             d.control.clear();
             d.addTriple(100000, 5000, 200001);
             d.addTriple(150000, 1000, 0);
         },
         asIs, damaged, ""},
        {"the smallest seek there is",
         [](D& d) {
             d.control.clear();
             d.addTriple(100000, 5000, INT64_MIN);
             d.addTriple(150000, 1000, 0);
         },
         asIs, damaged, ""},
        {"an empty step after the first",
         [](D& d) {
             d.control.clear();
             d.addTriple(100000, 5000, 50000);
             d.addTriple(0, 0, 0);
             d.addTriple(150000, 1000, 0);
         },
         asIs, damaged, ""},
        {"steps that end before the new file does", [](D& d) { d.control.resize(24); }, asIs, damaged, ""},
        {"a step after the new file is complete", [](D& d) { d.addTriple(1, 0, 0); }, asIs, damaged, ""},
        {"a byte after the last stream", none, [](B& b) { b.push_back(0); }, damaged, ""},
        {"the header alone", none, [](B& b) { b.resize(112); }, damaged, ""},
        {"shorter than the header", none, [](B& b) { b.resize(111); }, damaged, ""},
        {"a chunk that claims more than 4 MiB", none, [&](B& b) { setU32(b, kFirstFrame + 4, 4194305); }, damaged, ""},
        {"a chunk of no output", none, [&](B& b) { setU32(b, kFirstFrame + 4, 0); }, damaged, ""},
        {"a chunk whose container runs past its stream", none,
         [&](B& b) { setU32(b, kFirstFrame, getU32(b, kFirstFrame) + 1); }, damaged, ""},
        {"a chunk that yields less than its frame says", none,
         [&](B& b) { setU32(b, kFirstFrame + 4, getU32(b, kFirstFrame + 4) + 24); }, damaged, ""},
        {"a result that is not the header's new file", [&](D& d) { d.newDigest = other; }, asIs, mismatch, ""},
        {"a result that is not the manifest's game", none, asIs, mismatch, other},
        {"the manifest's digest in upper case", none, asIs, mismatch, upper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::PatchDraft d = testutil::draftPatch(p.old, p.neu, p.triples);
        c.draft(d);
        std::vector<uint8_t> bytes = d.bytes();
        c.bytes(bytes);
        GameBytes out;
        const platform::Status s = apply(bytes, p, out, c.expected.empty() ? p.newDigest() : c.expected);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.kind(), c.kind) << platform::describe(s);
    }
}

#ifdef WL_HAVE_PACKER
// The publisher's patches, through the launcher's apply loop: similar files, unlike ones,
// and the smallest and shortest there can be, with compressed streams and stored ones.
TEST(Patch, MadeByThePublisherRoundTrip) {
    const Pair p;
    std::vector<uint8_t> oneByte = {42};
    std::vector<uint8_t> shorter(p.neu.begin() + 1000, p.neu.begin() + 90000);
    std::vector<uint8_t> repeated(200000, 7);
    repeated[100000] = 8;
    struct Case {
        const char* what;
        const std::vector<uint8_t>& old;
        const std::vector<uint8_t>& neu;
        double maxShare;  // of the new file, with compressed streams
    };
    const std::vector<uint8_t> unlike = noise(50000, 9);
    // New content in place of old, and more that matches behind it than before it: the
    // part behind is a match of its own, neither differences of the new content nor extra.
    const std::vector<uint8_t> before = noise(100000, 10), replaced = noise(60000, 11), content = noise(60000, 12),
                               behind = noise(40000, 13);
    std::vector<uint8_t> oldAround = before, newAround = before;
    oldAround.insert(oldAround.end(), replaced.begin(), replaced.end());
    oldAround.insert(oldAround.end(), behind.begin(), behind.end());
    newAround.insert(newAround.end(), content.begin(), content.end());
    newAround.insert(newAround.end(), behind.begin(), behind.end());
    const Case cases[] = {
        {"changed, inserted, cut and appended", p.old, p.neu, 0.05},
        {"nothing in common", p.old, unlike, 1.01},
        {"from a file of one byte", oneByte, p.neu, 1.01},
        {"to a file of one byte", p.old, oneByte, 300},
        {"a piece of the middle", p.neu, shorter, 0.05},
        {"a run of one byte", repeated, repeated, 0.05},
        {"new content amid matches", oldAround, newAround, 0.31},  // the 60000 bytes of new content
    };
    for (const Case& c : cases) {
        for (bool store : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (store ? ", stored" : ""));
            publish::DeltaOptions options;
            options.store = store;
            std::vector<uint8_t> patch;
            std::string error;
            ASSERT_TRUE(
                publish::makePatch(c.old.data(), c.old.size(), c.neu.data(), c.neu.size(), options, patch, error))
                << error;
            GameBytes out;
            const platform::Status s =
                applyPatch(patch.data(), patch.size(), c.old.data(), c.old.size(),
                           sha256Hex(c.old.data(), c.old.size()), out, sha256Hex(c.neu.data(), c.neu.size()));
            ASSERT_TRUE(s) << platform::describe(s);
            EXPECT_TRUE(same(out, c.neu));
            if (!store) {
                EXPECT_LE(static_cast<double>(patch.size()), c.maxShare * static_cast<double>(c.neu.size()));
            }
        }
    }
}

// Which patches a release keeps: one of any size the manifest can list (this one is
// larger than the 48 MiB older launchers took at most), none that saves nothing, none
// that needs more parts than a manifest lists; a line says what became of each.
TEST(Patch, AReleaseKeepsPatchesOfAnySizeThatFitTheManifest) {
    const testutil::TempDir tmp;
    // A new file of 49 MiB that nothing in the older one of a byte helps: the stored
    // patch carries all of it.
    const std::vector<uint8_t> bytes = noise(size_t{49} << 20, 4);
    testutil::writeFile(tmp.path() / "game.exe", std::string(bytes.begin(), bytes.end()));
    const std::filesystem::path older = tmp.path() / "older.exe";
    testutil::writeFile(older, "*");
    publish::MappedFile game;
    std::string error;
    ASSERT_TRUE(game.open(tmp.path() / "game.exe", bytes.size(), error)) << error;
    publish::DeltaOptions options;
    options.store = true;
    const auto release = [&](uint64_t packageSize, uint64_t partSize, std::vector<publish::ReleasePatch>& patches,
                             std::string& said) {
        said.clear();
        EXPECT_TRUE(publish::makeReleasePatches(
            game, packageSize, partSize, {older}, options, patches, [&](const std::string& line) { said += line; },
            error))
            << error;
    };
    std::vector<publish::ReleasePatch> first;
    std::string said;
    release(uint64_t{60} << 20, kMaxPartSize, first, said);
    ASSERT_EQ(first.size(), 1u) << said;
    const uint64_t size = first[0].bytes.size();
    ASSERT_GT(size, uint64_t{48} << 20);
    EXPECT_TRUE(std::regex_match(said, std::regex("Patch von .*older\\.exe: " + std::to_string(size) +
                                                  " Bytes \\(5\\d\\.\\d MB\\), \\d+\\.\\d % des Pakets")))
        << said;

    struct Case {
        const char* what;
        uint64_t packageSize;
        uint64_t partSize;
        std::string said;  // how the line ends; empty: the patch is kept
    };
    const uint64_t fewest = (size + kMaxManifestParts - 1) / kMaxManifestParts;  // the part size for 99 parts
    const Case cases[] = {
        {"in 99 parts", size + 1, fewest, ""},
        {"in 100 parts", size + 1, fewest - 1,
         ", " + std::to_string((size + fewest - 2) / (fewest - 1)) + " Teile zu höchstens " +
             std::to_string(fewest - 1) + " Bytes; der Launcher nimmt höchstens 99 Teile; weggelassen."},
        {"as large as the package", size, kMaxPartSize, ", nicht kleiner als das Paket; weggelassen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<publish::ReleasePatch> patches;
        release(c.packageSize, c.partSize, patches, said);
        EXPECT_EQ(patches.size(), c.said.empty() ? 1u : 0u) << said;
        if (!c.said.empty()) {
            ASSERT_GE(said.size(), c.said.size());
            EXPECT_EQ(said.substr(said.size() - c.said.size()), c.said);
        }
    }
}
#endif

}  // namespace
