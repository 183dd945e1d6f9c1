// Updates through a patch, as the install job does them: a real folder with an installed
// game, releases with patches on the loopback test server, the real part cache and log.
// Each row checks that the right game is installed in the end, which files were fetched,
// and the one log line that says why the patch was not used. Linux: the publisher's own
// packages and patches (LZMS). Windows: stored packages and patches written here from the
// formats, which the stand-in cabinet.dll decodes under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "compression_api.h"
#include "base/diagnostic_log.h"
#include "core/state.h"
#include "install/job.h"
#include "patch_writer.h"
#include "retry_waits.h"
#include "stored_release.h"
#include "test_server.h"
#include "test_util.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/retry.h"
#include "user_folders.h"

#ifdef WL_HAVE_PACKER
#include "tools/publish/delta.h"
#include "tools/publish/packer.h"
#endif

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> gameBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>((i % 64 < 48) ? i % 7 : x >> 24);
    }
    return v;
}

// Version 19 of the game made of version 14: a few bytes changed, some appended.
std::vector<uint8_t> nextVersion(const std::vector<uint8_t>& old, uint32_t seed) {
    std::vector<uint8_t> v = old;
    for (size_t i = 1000; i < v.size(); i += 250000) v[i] ^= 0x33;
    const std::vector<uint8_t> more = gameBytes(2000, seed);
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

std::vector<uint8_t> packageOf(const std::vector<uint8_t>& game) {
#ifdef WL_HAVE_PACKER
    std::vector<uint8_t> package;
    std::string error;
    publish::PackOptions options;
    options.blockSize = 262144;
    EXPECT_TRUE(publish::makePackage(game.data(), game.size(), options, package, error)) << error;
    return package;
#else
    // Stored, in the smallest blocks Windows takes: 4 bytes a block more than the game,
    // which a stored patch of few steps stays below.
    return testutil::storedPackage(game, 65536);
#endif
}

std::vector<uint8_t> patchOf(const std::vector<uint8_t>& old, const std::vector<uint8_t>& neu) {
#ifdef WL_HAVE_PACKER
    std::vector<uint8_t> patch;
    std::string error;
    EXPECT_TRUE(publish::makePatch(old.data(), old.size(), neu.data(), neu.size(), {}, patch, error)) << error;
    return patch;
#else
    return testutil::plainPatch(old, neu).bytes();
#endif
}

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

struct Listed {
    std::string base;  // hex
    std::vector<uint8_t> bytes;
    size_t parts = 1;
};

// The package in its parts (teil_<i>.bin, one unless asked) and each patch in its parts
// (delta_<k>_<i>.bin), with manifest.txt.
Manifest writeRelease(const fs::path& dir, const std::vector<uint8_t>& game, const std::vector<Listed>& patches,
                      const std::vector<uint8_t>* givenPackage = nullptr, size_t packageParts = 1) {
    const std::vector<uint8_t> package = givenPackage ? *givenPackage : packageOf(game);
    fs::create_directories(dir);
    std::string manifest = "version=19\nname=19.0\ndatum=03.01.2027\nsha256=" + sha256Hex(game.data(), game.size()) + "\n";
    const size_t packagePartSize = package.size() / packageParts + 1;
    for (size_t off = 0, i = 1; off < package.size(); off += packagePartSize, ++i) {
        const size_t n = std::min(packagePartSize, package.size() - off);
        const std::string name = "teil_0" + std::to_string(i) + ".bin";
        testutil::writeFile(dir / name, std::string(package.begin() + static_cast<std::ptrdiff_t>(off),
                                                    package.begin() + static_cast<std::ptrdiff_t>(off + n)));
        manifest += "teil=" + name + ";" + std::to_string(n) + ";" + sha256Hex(package.data() + off, n) + "\n";
    }
    for (size_t k = 0; k < patches.size(); ++k) {
        const std::vector<uint8_t>& b = patches[k].bytes;
        const size_t partSize = b.size() / patches[k].parts + 1;
        for (size_t off = 0, i = 1; off < b.size(); off += partSize, ++i) {
            const size_t n = std::min(partSize, b.size() - off);
            const std::string name = "delta_" + std::to_string(k) + "_" + std::to_string(i) + ".bin";
            testutil::writeFile(dir / name, std::string(b.begin() + static_cast<std::ptrdiff_t>(off),
                                                        b.begin() + static_cast<std::ptrdiff_t>(off + n)));
            manifest += "deltateil=" + patches[k].base + ";" + name + ";" + std::to_string(n) + ";" +
                        sha256Hex(b.data() + off, n) + "\n";
        }
    }
    testutil::writeFile(dir / "manifest.txt", manifest);
    const Manifest m = parseManifest(manifest);
    EXPECT_TRUE(m.loaded);
    EXPECT_EQ(m.patches.size(), patches.size());
    return m;
}

// A part that fails is tried as kPartRetry says, its waits noted and not slept.
class PatchUpdate : public testutil::StateTest {
protected:
    testutil::UserFolders user;
    testutil::TempDir dir;
    testutil::NotedRetryWaits waits;
    fs::path folder() const { return dir.path() / "Wendlorf-Simulator"; }
    fs::path log() const { return dir.path() / "launcher.log"; }

    void SetUp() override {
        StateTest::SetUp();
        openDiagnosticLog(log().u16string());
    }
    void TearDown() override {
        openDiagnosticLog(u"");
        StateTest::TearDown();
    }

    void install(const std::vector<uint8_t>& game) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        testutil::writeFile(folder() / "VantorSim.exe", text(game));
        testutil::writeFile(folder() / "version.txt", "14\r\n14.0\r\n");
    }
    // The lines of the log that contain what.
    std::vector<std::string> logLines(const std::string& what) const {
        std::vector<std::string> found;
        std::istringstream in(testutil::readFile(log()));
        for (std::string line; std::getline(in, line);)
            if (line.find(what) != std::string::npos) found.push_back(line);
        return found;
    }
    // The file names the server was asked for under key.
    static std::vector<std::string> fetched(const std::string& key) {
        std::vector<std::string> names;
        for (const std::string& p : testutil::TestServer::shared().paths(key))
            names.push_back(p.substr(p.find_last_of('/') + 1));
        return names;
    }
    void run(const std::string& releaseFolder, const std::string& key, const Manifest& m) {
        resetLauncherState();
        setUpdateServerOverride(testutil::TestServer::shared().url("/_tag-" + key + "/" + releaseFolder));
        testutil::installNow(folder().u16string(), false, true, m);
        EXPECT_TRUE(launcherState.workerDone.load());
    }
};

#define WL_REQUIRE_RELEASES()                               \
    WL_REQUIRE_TEST_SERVER(testutil::TestServer::shared()); \
    WL_SKIP_WITHOUT_DECODER()

TEST_F(PatchUpdate, OnlyThePatchIsDownloadedOrElseTheWholePackage) {
    WL_REQUIRE_RELEASES();
    testutil::TestServer& server = testutil::TestServer::shared();
    const std::vector<uint8_t> v14 = gameBytes(4000000, 14), v18 = nextVersion(v14, 18), v19 = nextVersion(v14, 19);
    const std::string base = sha256Hex(v14.data(), v14.size());
    std::vector<uint8_t> modified = v14;
    modified[123456] ^= 1;

    const std::vector<uint8_t> patch = patchOf(v14, v19);
    std::vector<uint8_t> lyingSizes = patch;  // the new size one byte larger than the streams give
    testutil::putLe(lyingSizes.data() + 16, v19.size() + 1, 8);
    enum class Server { AsWritten, PatchPartMissing };
    struct Case {
        const char* what;
        const std::vector<uint8_t>& installed;
        std::vector<uint8_t> patch;
        Server server;
        const char* cause;  // of the log line, or nullptr when the patch is used
    };
    const Case cases[] = {
        {"the patch for the installed game", v14, patch, Server::AsWritten, nullptr},
        {"an installed game file changed by the player", modified, patch, Server::AsWritten, "none for the installed"},
        {"a patch part missing on the server", v14, patch, Server::PatchPartMissing, "download: status 404"},
        {"a patch that makes another game", v14, patchOf(v14, v18), Server::AsWritten, "apply: digest mismatch"},
        {"a patch whose header lies about the size", v14, lyingSizes, Server::AsWritten, "apply: damaged block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string releaseFolder = testutil::TestServer::uniqueKey("patched");
        const Manifest m = writeRelease(server.root() / releaseFolder, v19, {{base, c.patch}});
        ASSERT_LT(m.patches[0].totalSize, m.totalSize) << "a patch smaller than the package";
        if (c.server == Server::PatchPartMissing) fs::remove(server.root() / releaseFolder / "delta_0_1.bin");
        install(c.installed);
        fs::remove(log());
        const std::string key = testutil::TestServer::uniqueKey("fetch");

        run(releaseFolder, key, m);

        EXPECT_EQ(launcherState.workerMessage, u"");
        EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), text(v19));
        EXPECT_EQ(testutil::readFile(folder() / "version.txt"), "19\r\n19.0\r\n");
        EXPECT_FALSE(fs::exists(folder() / "VantorSim.exe.neu"));
        EXPECT_EQ(launcherState.job.fraction.load(), 1.0f);
        const std::vector<std::string> notUsed = logLines("patch not used");
        if (!c.cause) {
            std::vector<std::string> files = fetched(key);  // a large part may come in ranges
            files.erase(std::unique(files.begin(), files.end()), files.end());
            EXPECT_EQ(files, std::vector<std::string>{"delta_0_1.bin"});
            EXPECT_EQ(launcherState.job.bytesDone.load(), m.patches[0].totalSize) << "the progress counts the patch";
            EXPECT_EQ(launcherState.job.bytesTotal.load(), m.patches[0].totalSize);
            EXPECT_EQ(notUsed.size(), 0u);
            EXPECT_EQ(logLines("patch applied").size(), 1u);
            continue;
        }
        // The whole package after the patch, in the same job; what the player sees is the
        // same as without a patch, and the log says once why.
        const std::vector<std::string> files = fetched(key);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.back(), "teil_01.bin");
        if (c.server == Server::PatchPartMissing) {
            EXPECT_EQ(std::count(files.begin(), files.end(), "delta_0_1.bin"), kPartRetry.attempts);
        }
        EXPECT_EQ(launcherState.job.bytesDone.load(), m.totalSize);
        EXPECT_EQ(launcherState.job.bytesTotal.load(), m.totalSize);
        ASSERT_EQ(notUsed.size(), 1u);
        EXPECT_NE(notUsed[0].find(c.cause), std::string::npos) << notUsed[0];
        EXPECT_NE(notUsed[0].find("the whole package instead"), std::string::npos) << notUsed[0];
    }
}

TEST_F(PatchUpdate, TheCacheResumesAnInterruptedPatchDownload) {
    WL_REQUIRE_RELEASES();
    testutil::TestServer& server = testutil::TestServer::shared();
    const std::vector<uint8_t> v14 = gameBytes(4000000, 14), v19 = nextVersion(v14, 19);
    const std::string releaseFolder = testutil::TestServer::uniqueKey("patched");
    const fs::path release = server.root() / releaseFolder;
    const Manifest m = writeRelease(release, v19, {{sha256Hex(v14.data(), v14.size()), patchOf(v14, v19), 2}});
    ASSERT_EQ(m.patches[0].parts.size(), 2u);
    install(v14);

    // The connection breaks after the patch's first part: neither the rest of the patch
    // nor the package arrives, and the job fails as any download does.
    fs::rename(release / "delta_0_2.bin", dir.path() / "delta_0_2.bin");
    fs::rename(release / "teil_01.bin", dir.path() / "teil_01.bin");
    run(releaseFolder, testutil::TestServer::uniqueKey("first"), m);
    EXPECT_EQ(launcherState.workerMessage, u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.");
    EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), text(v14));
    EXPECT_TRUE(fs::exists(testutil::UserFolders::cacheFolder() / (m.patches[0].parts[0].sha256 + ".bin")));

    // The next try fetches the second part alone.
    fs::rename(dir.path() / "delta_0_2.bin", release / "delta_0_2.bin");
    fs::rename(dir.path() / "teil_01.bin", release / "teil_01.bin");
    const std::string key = testutil::TestServer::uniqueKey("second");
    run(releaseFolder, key, m);
    EXPECT_EQ(launcherState.workerMessage, u"");
    EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), text(v19));
    EXPECT_EQ(fetched(key), std::vector<std::string>{"delta_0_2.bin"});
    EXPECT_EQ(
        testutil::UserFolders::cacheFolder().empty()
            ? 0
            : std::distance(fs::directory_iterator(testutil::UserFolders::cacheFolder()), fs::directory_iterator()),
        0)
        << "an install that succeeded empties the cache";
}

}  // namespace

namespace {

// A patch larger than the 48 MiB the launcher once held in memory, applied while its
// parts arrive: 56 MiB of new content behind an 8 MiB game, as a content update brings.
// Stored patch and package on both platforms, so that the patch stays the smaller.
TEST_F(PatchUpdate, APatchOfAnySizeTheManifestAllows) {
    WL_REQUIRE_RELEASES();
    testutil::TestServer& server = testutil::TestServer::shared();
    const std::vector<uint8_t> v14 = gameBytes(size_t{8} << 20, 14);
    std::vector<uint8_t> v19 = nextVersion(v14, 19);
    const std::vector<uint8_t> content = gameBytes(size_t{56} << 20, 56);
    v19.insert(v19.end(), content.begin(), content.end());
    const std::vector<uint8_t> patch = testutil::plainPatch(v14, v19).bytes();
    ASSERT_GT(patch.size(), uint64_t{48} << 20);
    const std::vector<uint8_t> package = testutil::storedPackage(v19, 65536);
    const std::string releaseFolder = testutil::TestServer::uniqueKey("large");
    const Manifest m = writeRelease(server.root() / releaseFolder, v19,
                                    {{sha256Hex(v14.data(), v14.size()), patch, 3}}, &package, 3);
    ASSERT_LT(m.patches[0].totalSize, m.totalSize);
    install(v14);
    const std::string key = testutil::TestServer::uniqueKey("large");

    run(releaseFolder, key, m);

    EXPECT_EQ(launcherState.workerMessage, u"");
    EXPECT_TRUE(testutil::readFile(folder() / "VantorSim.exe") == text(v19));
    std::vector<std::string> files = fetched(key);
    // Large parts come in ranges over several connections: only the patch's parts asked for.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"delta_0_1.bin", "delta_0_2.bin", "delta_0_3.bin"}));
    EXPECT_EQ(logLines("patch applied").size(), 1u);
    fs::remove_all(server.root() / releaseFolder);
}

}  // namespace
