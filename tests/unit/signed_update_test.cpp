// Signed updates: with a key in the program file the launcher takes the server's
// manifest only with a good manifest.sig beside it, and never goes back to an older
// version. The releases are the signed ones of tests/fixtures/signed (made with the
// publisher tool by scripts/make-signed-fixture.sh), served by the loopback test
// server; the same tests run on both backends (OpenSSL here, CNG under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(WL_HAS_POSIX)
#include <sys/wait.h>
#endif

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "compression_api.h"
#include "core/silent.h"
#include "core/state.h"
#include "install/version_file.h"
#include "run_program.h"
#include "stored_parts.h"
#include "stored_release.h"
#include "test_server.h"
#include "test_util.h"
#include "tools/slot_patch.h"
#include "update/download.h"
#include "update/key_slot.h"
#include "update/manifest.h"
#include "update/retry.h"
#include "update/server_address.h"
#include "update/signature.h"

namespace fs = std::filesystem;
using testutil::TestServer;

namespace {

using Key = std::array<uint8_t, 64>;

fs::path fixture(const std::string& name = "") { return fs::path(WL_SOURCE_DIR) / "tests" / "fixtures" / "signed" / name; }
std::string fixtureText(const std::string& name) { return testutil::readFile(fixture(name)); }

Key keyFromHex(std::string hex) {
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    Key key{};
    EXPECT_EQ(hex.size(), 128u);
    for (size_t i = 0; i < key.size() && 2 * i + 1 < hex.size(); ++i)
        key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return key;
}

Key fixtureKey() { return keyFromHex(fixtureText("key.hex")); }
Key otherKey() { return keyFromHex(fixtureText("other-key.hex")); }

// ---- The check itself ----

TEST(ManifestSignature, OnlyAWellFormedSignatureOfTheExactBytesVerifies) {
    const std::string manifest = fixtureText("v21/manifest.txt");
    const std::string sig = fixtureText("v21/manifest.sig");
    ASSERT_EQ(sig.size(), 129u);
    ASSERT_EQ(sig.back(), '\n');
    const std::string digits = sig.substr(0, 128);
    const std::string other = fixtureText("v21-other-key.sig");
    const Key key = fixtureKey();

    auto withDigit = [&](size_t i, char c) {
        std::string s = digits;
        s[i] = c;
        return s;
    };
    std::string upper = digits;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";  // n
    std::string flipped = digits;
    flipped[77] = flipped[77] == '0' ? '1' : '0';
    std::string changed = manifest;
    changed[manifest.find("name=21.0") + 8] = '1';  // "name=21.1"

    struct Case {
        const char* what;
        std::string manifest;
        std::string signature;
        bool valid;
    } cases[] = {
        {"as written: digits and a line feed", manifest, sig, true},
        {"without the line feed", manifest, digits, true},
        {"with CR LF", manifest, digits + "\r\n", true},
        {"a byte of the manifest changed", changed, sig, false},
        {"the manifest one byte longer", manifest + "\n", sig, false},
        {"the manifest one byte shorter", manifest.substr(0, manifest.size() - 1), sig, false},
        {"the signature of another key", manifest, other, false},
        {"one digit of the signature changed", manifest, flipped, false},
        {"upper-case digits", manifest, upper, false},
        {"empty", manifest, "", false},
        {"127 digits", manifest, digits.substr(0, 127), false},
        {"126 digits and a line feed", manifest, digits.substr(0, 126) + "\n", false},
        {"129 digits", manifest, digits + "0", false},
        {"two line feeds", manifest, digits + "\n\n", false},
        {"a trailing space", manifest, digits + " ", false},
        {"a lone CR", manifest, digits + "\r", false},
        {"a leading space", manifest, " " + digits, false},
        {"a line feed first", manifest, "\n" + digits, false},
        {"a 'g'", manifest, withDigit(64, 'g'), false},
        {"a NUL byte", manifest, withDigit(3, '\0'), false},
        {"1025 bytes", manifest, sig + std::string(1025 - sig.size(), ' '), false},
        {"r = 0", manifest, std::string(64, '0') + digits.substr(64), false},
        {"s = 0", manifest, digits.substr(0, 64) + std::string(64, '0'), false},
        {"r = n", manifest, order + digits.substr(64), false},
        {"s = n", manifest, digits.substr(0, 64) + order, false},
        {"r and s all ones", manifest, std::string(128, 'f'), false},
        // One signature per line: a manifest signed with an old and a new key.
        {"this key's first of two", manifest, sig + other, true},
        {"this key's second of two", manifest, other + sig, true},
        {"this key's second, without a line feed", manifest, other + digits, true},
        {"two lines with CR LF", manifest, digits + "\r\n" + other.substr(0, 128) + "\r\n", true},
        {"two of the other key", manifest, other + other, false},
        {"an empty line between", manifest, sig + "\n" + other, false},
        {"a malformed line beside a good one", manifest, other.substr(0, 127) + "\n" + sig, false},
        {"a line of r = 0 beside a good one", manifest, std::string(64, '0') + digits.substr(64) + "\n" + sig, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manifestSignatureValid(key.data(), c.manifest, c.signature), c.valid);
    }
    // The other signature is good for its own key: the fixture holds what it says.
    EXPECT_TRUE(manifestSignatureValid(otherKey().data(), manifest, other));
    // A manifest signed with both keys is taken by a launcher of either, and refused by
    // one of a third key (the curve's generator: a point, never the signer).
    const Key generator = keyFromHex(
        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    EXPECT_TRUE(manifestSignatureValid(key.data(), manifest, sig + other));
    EXPECT_TRUE(manifestSignatureValid(otherKey().data(), manifest, sig + other));
    EXPECT_FALSE(manifestSignatureValid(generator.data(), manifest, sig + other));
    std::vector<std::array<uint8_t, kSignatureSize>> lines;
    ASSERT_TRUE(parseSignatureFile(sig + other, lines));
    EXPECT_EQ(lines.size(), 2u);
}

TEST(ManifestSignature, AMalformedKeyNeverVerifies) {
    const std::string manifest = fixtureText("v21/manifest.txt");
    const std::string sig = fixtureText("v21/manifest.sig");
    Key offCurve = fixtureKey();
    offCurve[63] ^= 1;
    Key xIsP = fixtureKey();
    const uint8_t p[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                           0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(xIsP.data(), p, 32);
    Key ones;
    ones.fill(0xFF);
    Key zero{};
    Key swapped = fixtureKey();  // Y‖X
    std::rotate(swapped.begin(), swapped.begin() + 32, swapped.end());
    struct Case {
        const char* what;
        Key key;
    } cases[] = {{"not on the curve", offCurve}, {"X = p", xIsP}, {"all ones", ones}, {"all zero", zero},
                 {"X and Y swapped", swapped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(manifestSignatureValid(c.key.data(), manifest, sig));
    }
}

TEST(KeySlot, AsBuiltItHoldsTheMarkerAndNoKey) {
    EXPECT_EQ(std::memcmp(updateKeySlot, "@@WENDLORF-UPDATE-KEY@@", kKeySlotMarkerSize), 0);
    for (size_t i = kKeySlotKeyOffset; i < kKeySlotSize; ++i) EXPECT_EQ(updateKeySlot[i], 0) << i;
    uint8_t key[kUpdateKeySize];
    EXPECT_FALSE(updateKey(key));
    EXPECT_FALSE(hasUpdateKey());
}

// ---- Fetching and installing ----

// The key slot is set in memory per test, like a patched program file, and restored
// afterwards; each test serves its releases from its own folders on the server.
class SignedUpdate : public testutil::StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        std::memcpy(savedSlot_, updateKeySlot, kKeySlotSize);
        // No test waits the real pause before a signature is fetched again.
        setSignatureRetryPauseForTests([this] { ++pauses; });
        server = &TestServer::shared();
        WL_REQUIRE_TEST_SERVER(*server);
    }
    void TearDown() override {
        setSignatureRetryPauseForTests({});
        std::memcpy(updateKeySlot, savedSlot_, kKeySlotSize);
        std::error_code ec;
        for (const auto& f : folders_) fs::remove_all(server->root() / f, ec);
        StateTest::TearDown();
    }

    void setKey(const Key& key) { std::memcpy(updateKeySlot + kKeySlotKeyOffset, key.data(), key.size()); }
    void clearKey() { std::memset(updateKeySlot + kKeySlotKeyOffset, 0, kUpdateKeySize); }

    // A copy of a fixture release (v21, v20) in a new folder on the server.
    std::string serveRelease(const std::string& release) {
        std::string folder = TestServer::uniqueKey("signed");
        folders_.push_back(folder);
        fs::copy(fixture(release), server->root() / folder);
        return folder;
    }
    fs::path served(const std::string& folder, const std::string& file) const { return server->root() / folder / file; }

    // The launcher state after start-up with --url pointing at folder, counting the
    // requests under tag, and --dir installDir.
    void startLauncher(const std::string& folder, const std::string& tag, const std::u16string& installDir) {
        resetLauncherState();
        launcherState.installDir = installDir;
        launcherState.noRegistry = true;
        setUpdateServerOverride(server->url("/_tag-" + tag + "/" + folder));
        refreshStatus();
    }
    // What the server saw under tag, without the address in front; the parts, which
    // go several at once and so arrive in any order, sorted after the rest.
    std::vector<std::string> requested(const std::string& folder, const std::string& tag) const {
        std::vector<std::string> names;
        const std::string prefix = "/_tag-" + tag + "/" + folder + "/";
        for (const auto& p : server->paths(tag)) names.push_back(p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()) : p);
        const auto parts = std::stable_partition(names.begin(), names.end(),
                                                 [](const std::string& n) { return n.rfind("teil_", 0) != 0; });
        std::sort(parts, names.end());
        return names;
    }

    TestServer* server = nullptr;
    testutil::TempDir dir;
    int pauses = 0;  // pauses before a second fetch of manifest.txt and manifest.sig

private:
    unsigned char savedSlot_[kKeySlotSize];
    std::vector<std::string> folders_;
};

using Names = std::vector<std::string>;

std::string installedDigest(const fs::path& folder) {
    const std::string game = testutil::readFile(folder / "VantorSim.exe");
    return sha256Hex(reinterpret_cast<const uint8_t*>(game.data()), game.size());
}

// Whether the releases get unpacked here: on Linux, and under Wine with the stand-in
// cabinet.dll beside the test (the fixture packages are stored).
bool unpacks() { return testutil::lzmsDecoder() != testutil::Decoder::None; }

// A game installed earlier, as the launcher leaves it.
void fakeInstall(const fs::path& folder, int32_t version) {
    fs::create_directories(folder);
    testutil::writeFile(folder / "VantorSim.exe", "MZ installed " + std::to_string(version));
    testutil::writeFile(folder / "version.txt", std::to_string(version) + "\r\n" + std::to_string(version) + ".0\r\n");
}

// The ways a game file's version.txt says no version: the launcher reads each as
// kUnknownInstalledVersion.
struct UnknownVersion {
    const char* what;
    std::function<void(const fs::path& versionFile)> make;
};
const UnknownVersion kUnknownVersions[] = {
    {"no version.txt", [](const fs::path& f) { fs::remove(f); }},
    {"an empty version.txt", [](const fs::path& f) { testutil::writeFile(f, ""); }},
    {"no number in it", [](const fs::path& f) { testutil::writeFile(f, "neunzehn\r\n19.0\r\n"); }},
    {"version 1", [](const fs::path& f) { testutil::writeFile(f, "1\r\n1.0\r\n"); }},
    {"a folder in its place",
     [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
     }},
};

// A copy of program that carries package as the launcher's built-in one: on Windows as
// resource RCDATA 10, on Linux behind the program with the trailer.
void carryPackage(const fs::path& program, const std::vector<uint8_t>& package) {
#ifdef _WIN32
    HANDLE update = BeginUpdateResourceW(program.c_str(), FALSE);
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(10), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<uint8_t*>(package.data()), static_cast<DWORD>(package.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
#else
    std::vector<uint8_t> trailer(8);
    testutil::putLe(trailer.data(), package.size(), 8);
    std::string bytes = testutil::readFile(program);
    bytes.append(package.begin(), package.end());
    bytes.append(trailer.begin(), trailer.end());
    bytes += "WLPKGEND";
    testutil::writeFile(program, bytes);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
#endif
}

const std::vector<uint8_t> kBuiltInGame = [] {
    const std::string text = "MZ built in " + std::to_string(kBuiltInVersion) + std::string(5000, 'b');
    return std::vector<uint8_t>(text.begin(), text.end());
}();

// The silent install as far as this platform can take it. Wine 8's own cabinet.dll has
// no Compression API decompressor, so without the stand-in the road ends with the
// verified download of every part; otherwise the game is unpacked and written too.
bool installOrDownload() {
#ifdef _WIN32
    if (!unpacks()) {
        LauncherState& s = launcherState;
        applyManifest(fetchManifest());
        if (!manifestWins()) return false;
        std::vector<uint8_t> payload;
        return testutil::downloadJoined(s.remoteManifest, payload, [](uint64_t) {}) &&
               payload.size() == s.remoteManifest.totalSize;
    }
#endif
    return runSilentInstall() == 0;
}

TEST_F(SignedUpdate, ASignedReleaseInstalls) {
    setKey(fixtureKey());
    const std::string folder = serveRelease("v21");
    const std::string tag = TestServer::uniqueKey("t");
    startLauncher(folder, tag, dir.wide(u"Spiel"));
    EXPECT_TRUE(installOrDownload());
    EXPECT_EQ(launcherState.connectionState, ConnectionState::Online);
    EXPECT_EQ(launcherState.remoteManifest.version, 21);
    EXPECT_EQ(requested(folder, tag), (Names{"manifest.txt", "manifest.sig", "teil_01.bin", "teil_02.bin"}));
    if (unpacks()) {
        EXPECT_EQ(installedDigest(dir.path() / "Spiel"), launcherState.remoteManifest.sha256);
        EXPECT_EQ(readInstalledVersion(dir.wide(u"Spiel")), 21);
    }
}

TEST_F(SignedUpdate, EveryTamperedReleaseLeavesTheLauncherOfflineWithNoPartRequested) {
    setKey(fixtureKey());
    const std::string sig = fixtureText("v21/manifest.sig");
    // A signature that does not verify is fetched once more with its manifest, after a
    // pause; a signature that cannot be fetched (in as many tries as a manifest gets)
    // gives up at once.
    const Names mismatch{"manifest.txt", "manifest.sig", "manifest.txt", "manifest.sig"};
    Names unfetched{"manifest.txt"};
    unfetched.insert(unfetched.end(), kManifestRetry.attempts, "manifest.sig");
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> tamper;
        Names requests;
    } cases[] = {
        {"a byte of the manifest changed",
         [](const fs::path& f) {
             std::string m = testutil::readFile(f / "manifest.txt");
             m[m.find("name=21.0") + 8] = '1';
             testutil::writeFile(f / "manifest.txt", m);
         },
         mismatch},
        {"no manifest.sig", [](const fs::path& f) { fs::remove(f / "manifest.sig"); }, unfetched},
        {"signed with another key",
         [](const fs::path& f) { testutil::writeFile(f / "manifest.sig", fixtureText("v21-other-key.sig")); },
         mismatch},
        {"truncated", [&](const fs::path& f) { testutil::writeFile(f / "manifest.sig", sig.substr(0, 100)); },
         mismatch},
        {"over-long", [&](const fs::path& f) { testutil::writeFile(f / "manifest.sig", sig.substr(0, 128) + "00\n"); },
         mismatch},
        {"not hex",
         [&](const fs::path& f) {
             std::string s = sig;
             s[10] = 'x';
             testutil::writeFile(f / "manifest.sig", s);
         },
         mismatch},
        {"more than 1 KiB",
         [&](const fs::path& f) { testutil::writeFile(f / "manifest.sig", sig + std::string(1000, ' ')); }, unfetched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pauses = 0;
        const std::string folder = serveRelease("v21");
        c.tamper(server->root() / folder);
        const std::string tag = TestServer::uniqueKey("t");
        startLauncher(folder, tag, dir.wide(u"Spiel"));
        EXPECT_EQ(runSilentInstall(), 1);  // no manifest, and a test program embeds no package
        EXPECT_EQ(launcherState.connectionState, ConnectionState::Offline);
        EXPECT_FALSE(launcherState.remoteManifest.loaded);
        EXPECT_EQ(requested(folder, tag), c.requests);
        EXPECT_EQ(pauses, c.requests == mismatch ? 1 : 0);
        EXPECT_FALSE(fs::exists(dir.path() / "Spiel"));
    }
}

// An upload in progress: one of manifest.txt and manifest.sig is the new release's, the
// other still the previous one's. The upload ends during the pause, and the second
// fetch of both finds them matching; the log tells why the launcher fetched twice.
TEST_F(SignedUpdate, ASignatureFromAnotherUploadIsFetchedOnceMoreAfterAPause) {
    setKey(fixtureKey());
    struct Case {
        const char* what;
        const char* firstManifest;   // manifest.txt when the launcher first asks
        const char* firstSignature;  // manifest.sig then
        bool uploadEnds;             // the new release's files are both up after the pause
    } cases[] = {
        {"the new signature before the new manifest (the order the README gives)", "v20", "v21", true},
        {"the new manifest before the new signature", "v21", "v20", true},
        {"a signature that never matches", "v20", "v21", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = serveRelease("v21");
        testutil::writeFile(served(folder, "manifest.txt"),
                            fixtureText(std::string(c.firstManifest) + "/manifest.txt"));
        testutil::writeFile(served(folder, "manifest.sig"),
                            fixtureText(std::string(c.firstSignature) + "/manifest.sig"));
        pauses = 0;
        setSignatureRetryPauseForTests([&] {
            ++pauses;
            if (!c.uploadEnds) return;
            for (const char* name : {"manifest.txt", "manifest.sig"})
                testutil::writeFile(served(folder, name), fixtureText(std::string("v21/") + name));
        });
        const fs::path log = dir.path() / ("launcher-" + folder + ".log");
        openDiagnosticLog(log.u16string());
        const std::string tag = TestServer::uniqueKey("t");
        const std::u16string target = dir.wide(u"Spiel-" + testutil::u16(folder));
        startLauncher(folder, tag, target);
        const bool installed = installOrDownload();
        openDiagnosticLog(u"");

        EXPECT_EQ(pauses, 1);
        const Names both{"manifest.txt", "manifest.sig", "manifest.txt", "manifest.sig"};
        const std::string text = testutil::readFile(log);
        EXPECT_NE(text.find("manifest: signature not valid for the launcher's key; manifest.txt and manifest.sig "
                            "once more in " +
                            std::to_string(kSignatureRetryPause.count()) + " ms"),
                  std::string::npos)
            << text;
        if (c.uploadEnds) {
            EXPECT_TRUE(installed);
            EXPECT_EQ(launcherState.remoteManifest.version, 21);
            Names expected = both;
            for (const auto& p : launcherState.remoteManifest.parts) expected.push_back(p.path);
            EXPECT_EQ(requested(folder, tag), expected);
            EXPECT_EQ(text.find("again"), std::string::npos) << text;
            if (unpacks()) {
                EXPECT_EQ(readInstalledVersion(target), 21);
            }
        } else {
            EXPECT_FALSE(installed);
            EXPECT_EQ(launcherState.connectionState, ConnectionState::Offline);
            EXPECT_EQ(requested(folder, tag), both);
            EXPECT_NE(text.find("manifest: signature not valid for the launcher's key, again: no manifest"),
                      std::string::npos)
                << text;
        }
    }
}

// A signature file far over the bound is given up once a read passes the bound: the
// server sends 100 000 bytes at once and holds back the rest for 15 s, and the fetch
// does not wait for it (a read takes at most 64 KiB).
TEST_F(SignedUpdate, AnOverLargeSignatureIsNotReadPastTheBound) {
    setKey(fixtureKey());
    const std::string folder = serveRelease("v21");
    testutil::writeFile(served(folder, "manifest.sig"), fixtureText("v21/manifest.sig") + std::string(300000, ' '));
    const std::string tag = TestServer::uniqueKey("t");
    setUpdateServerOverride(server->url("/_tag-" + tag + "/_split-100000-15000/" + folder));
    const auto start = std::chrono::steady_clock::now();
    const Manifest m = fetchManifest();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(m.loaded);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(server->count(tag), 1 + kManifestRetry.attempts);  // the manifest once, the signature each try
}

TEST_F(SignedUpdate, WithoutAKeyTheSignatureIsNeverAskedFor) {
    clearKey();
    const std::string folder = serveRelease("v21");
    testutil::writeFile(served(folder, "manifest.sig"), "kaputt\n");
    const std::string tag = TestServer::uniqueKey("t");
    startLauncher(folder, tag, dir.wide(u"Spiel"));
    EXPECT_TRUE(installOrDownload());
    EXPECT_EQ(requested(folder, tag), (Names{"manifest.txt", "teil_01.bin", "teil_02.bin"}));
    if (unpacks()) {
        EXPECT_EQ(readInstalledVersion(dir.wide(u"Spiel")), 21);
    }
}

TEST_F(SignedUpdate, AnOlderSignedReleaseLeavesTheNewerInstallUntouched) {
    setKey(fixtureKey());
    const std::u16string installDir = dir.wide(u"Spiel");
    fakeInstall(dir.path() / "Spiel", 21);
    const std::string game = testutil::readFile(dir.path() / "Spiel" / "VantorSim.exe");
    const std::string versionFile = testutil::readFile(dir.path() / "Spiel" / "version.txt");

    // The host serves the validly signed version 20 again.
    const std::string v20 = serveRelease("v20");
    const std::string tag = TestServer::uniqueKey("t");
    startLauncher(v20, tag, installDir);
    ASSERT_EQ(launcherState.installedVersion, 21);
    EXPECT_EQ(runSilentInstall(), 0);
    EXPECT_EQ(requested(v20, tag), (Names{"manifest.txt", "manifest.sig"}));
    EXPECT_TRUE(launcherState.remoteManifest.loaded);
    EXPECT_EQ(launcherState.remoteManifest.version, 20);
    EXPECT_EQ(testutil::readFile(dir.path() / "Spiel" / "VantorSim.exe"), game);
    EXPECT_EQ(testutil::readFile(dir.path() / "Spiel" / "version.txt"), versionFile);
    EXPECT_FALSE(fs::exists(dir.path() / "Spiel" / "VantorSim.exe.neu"));
    // The window shows the installed game as up to date.
    refreshStatus();
    EXPECT_TRUE(launcherState.readyToPlay);
    EXPECT_EQ(launcherState.statusText, u"Bereit zur Abfahrt");

    // Without a key the launcher does as it always did: it installs what the server offers.
    clearKey();
    const std::string unsignedTag = TestServer::uniqueKey("t");
    startLauncher(v20, unsignedTag, installDir);
    EXPECT_TRUE(installOrDownload());
    EXPECT_EQ(requested(v20, unsignedTag), (Names{"manifest.txt", "teil_01.bin", "teil_02.bin"}));
    if (unpacks()) {
        EXPECT_EQ(readInstalledVersion(installDir), 20);
    }
}

// With a key, a game whose version cannot be read is up to date against the built-in
// package: the window offers to play it, not to install the package over it. A release
// the server signed is still offered. Run only in the copy below, which carries a package.
TEST_F(SignedUpdate, DISABLED_InACopyWithAPackageTheWindowKeepsAGameOfUnknownVersion) {
    ASSERT_EQ(builtInVersion(), kBuiltInVersion);
    const fs::path folder = dir.path() / "Spiel";
    const Manifest v21 = parseManifest(fixtureText("v21/manifest.txt"));
    ASSERT_TRUE(v21.loaded);
    for (const UnknownVersion& c : kUnknownVersions) {
        SCOPED_TRACE(c.what);
        fakeInstall(folder, 21);
        c.make(folder / "version.txt");
        setKey(fixtureKey());
        resetLauncherState();
        launcherState.installDir = folder.u16string();
        refreshStatus();
        ASSERT_EQ(launcherState.installedVersion, kUnknownInstalledVersion);
        EXPECT_TRUE(launcherState.readyToPlay);
        EXPECT_EQ(launcherState.statusText, u"Bereit zur Abfahrt");

        applyManifest(v21);
        refreshStatus();
        EXPECT_FALSE(launcherState.readyToPlay);
        EXPECT_EQ(launcherState.statusText, u"Update bereit");

        // Without a key the launcher does as it always did: the package is offered.
        clearKey();
        resetLauncherState();
        launcherState.installDir = folder.u16string();
        refreshStatus();
        EXPECT_FALSE(launcherState.readyToPlay);
        EXPECT_EQ(launcherState.statusText, u"Update bereit");
        fs::remove_all(folder);
    }
}

TEST_F(SignedUpdate, TheWindowKeepsAGameOfUnknownVersionInAProgramWithAPackage) {
    const std::string arguments =
        " --gtest_also_run_disabled_tests "
        "--gtest_filter=SignedUpdate.DISABLED_InACopyWithAPackageTheWindowKeepsAGameOfUnknownVersion";
    const std::vector<uint8_t> package = testutil::storedPackage(kBuiltInGame, 4096);
#ifdef _WIN32
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const fs::path copy = dir.path() / "mit-paket.exe";
    fs::copy_file(fs::path(self), copy);
    carryPackage(copy, package);
    const int code = testutil::runProgram(L"\"" + copy.wstring() + L"\"" + fs::path(arguments).wstring());
#elif defined(WL_HAS_LINUX_KERNEL)
    const fs::path copy = dir.path() / "mit-paket";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
    carryPackage(copy, package);
    const int code = testutil::runProgram("'" + copy.string() + "'" + arguments + " >/dev/null 2>&1");
#else
    GTEST_SKIP() << "no way to find this program's own file";
    const int code = 0;
#endif
    EXPECT_EQ(code, 0) << "the copy's test failed: run it with" << arguments;
}

// ---- The built launcher, patched with the key ----

class PatchedLauncher : public SignedUpdate {
protected:
    // The built launcher with the fixture key in its slot, in the test's folder.
    fs::path patchedLauncher() {
        const std::string bytes = testutil::readFile(WL_LAUNCHER_FILE);
        std::vector<uint8_t> program(bytes.begin(), bytes.end());
        std::string error;
        const Key key = fixtureKey();
        EXPECT_TRUE(patchUpdateKey(program, key.data(), error)) << error;
#ifdef _WIN32
        fs::path p = dir.path() / "launcher.exe";
        // The stand-in cabinet.dll of the test's own folder, if it has one, beside it.
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const fs::path standIn = fs::path(self).parent_path() / "cabinet.dll";
        if (fs::exists(standIn)) fs::copy_file(standIn, dir.path() / "cabinet.dll");
#else
        fs::path p = dir.path() / "launcher";
#endif
        testutil::writeFile(p, std::string(program.begin(), program.end()));
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
        return p;
    }

    int silentInstall(const fs::path& launcher, const std::string& folder, const std::string& tag, const fs::path& target) {
        const std::string url = server->base() + "/_tag-" + tag + "/" + folder;
#ifdef _WIN32
        const std::wstring cmd = L"\"" + launcher.wstring() + L"\" --silent-install --noreg --url " +
                                 fs::path(url).wstring() + L" --dir \"" + target.wstring() + L"\"";
        return testutil::runProgram(cmd);
#elif defined(WL_HAS_XDG)
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
        const std::string cmd = "env HOME=" + q(home) + " XDG_CONFIG_HOME=" + q(home / "config") +
                                " XDG_DATA_HOME=" + q(home / "data") + " " + q(launcher) +
                                " --silent-install --noreg --url " + url + " --dir " + q(target) + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }
};

TEST_F(PatchedLauncher, TakesTheSignedReleaseAndRefusesATamperedOne) {
    const fs::path launcher = patchedLauncher();
    const fs::path target = dir.path() / "Spiel";

    const std::string tampered = serveRelease("v21");
    std::string m = testutil::readFile(served(tampered, "manifest.txt"));
    m[m.find("name=21.0") + 8] = '1';
    testutil::writeFile(served(tampered, "manifest.txt"), m);
    std::string tag = TestServer::uniqueKey("t");
    EXPECT_EQ(silentInstall(launcher, tampered, tag, target), 1);
    // The launcher's own pause before it fetches both once more (the one real wait here).
    EXPECT_EQ(requested(tampered, tag), (Names{"manifest.txt", "manifest.sig", "manifest.txt", "manifest.sig"}));
    EXPECT_FALSE(fs::exists(target));

    // Exit 0 with nothing downloaded: the signature verified, and the release is older
    // than the game installed (a manifest that did not count would have failed with 1).
    fakeInstall(target, 22);
    const std::string good = serveRelease("v21");
    tag = TestServer::uniqueKey("t");
    EXPECT_EQ(silentInstall(launcher, good, tag, target), 0);
    EXPECT_EQ(requested(good, tag), (Names{"manifest.txt", "manifest.sig"}));
    EXPECT_EQ(readInstalledVersion(target.u16string()), 22);

    if (unpacks()) {  // under Wine, the stand-in is beside the patched launcher
        fs::remove_all(target);
        tag = TestServer::uniqueKey("t");
        EXPECT_EQ(silentInstall(launcher, good, tag, target), 0);
        EXPECT_EQ(requested(good, tag), (Names{"manifest.txt", "manifest.sig", "teil_01.bin", "teil_02.bin"}));
        EXPECT_EQ(installedDigest(target), parseManifest(fixtureText("v21/manifest.txt")).sha256);
    }
}

// The silent install with a key and the built-in package leaves a game of unknown
// version as it is and exits 0 when the server gives nothing; a release the server
// signed is installed over it, and into an empty folder the package still goes.
TEST_F(PatchedLauncher, ABuiltInPackageNeverReplacesAGameOfUnknownVersion) {
    const fs::path launcher = patchedLauncher();
    carryPackage(launcher, testutil::storedPackage(kBuiltInGame, 4096));
    const fs::path target = dir.path() / "Spiel";
    const std::string nothing = TestServer::uniqueKey("leer");  // a folder the server does not have
    for (const UnknownVersion& c : kUnknownVersions) {
        SCOPED_TRACE(c.what);
        fakeInstall(target, 21);
        c.make(target / "version.txt");
        const std::string game = testutil::readFile(target / "VantorSim.exe");
        const std::string tag = TestServer::uniqueKey("t");
        EXPECT_EQ(silentInstall(launcher, nothing, tag, target), 0);
        EXPECT_EQ(requested(nothing, tag), Names(kManifestRetry.attempts, "manifest.txt"));
        EXPECT_EQ(testutil::readFile(target / "VantorSim.exe"), game);
        EXPECT_EQ(readInstalledVersion(target.u16string()), kUnknownInstalledVersion);
        fs::remove_all(target);
    }
    if (!unpacks()) return;  // under Wine, the stand-in is beside the patched launcher
    fakeInstall(target, 21);
    fs::remove(target / "version.txt");
    const std::string good = serveRelease("v21");
    std::string tag = TestServer::uniqueKey("t");
    EXPECT_EQ(silentInstall(launcher, good, tag, target), 0);
    EXPECT_EQ(requested(good, tag), (Names{"manifest.txt", "manifest.sig", "teil_01.bin", "teil_02.bin"}));
    EXPECT_EQ(installedDigest(target), parseManifest(fixtureText("v21/manifest.txt")).sha256);

    const fs::path fresh = dir.path() / "Neu";
    tag = TestServer::uniqueKey("t");
    EXPECT_EQ(silentInstall(launcher, nothing, tag, fresh), 0);
    EXPECT_EQ(testutil::readFile(fresh / "VantorSim.exe"), std::string(kBuiltInGame.begin(), kBuiltInGame.end()));
    EXPECT_EQ(readInstalledVersion(fresh.u16string()), kBuiltInVersion);
}

}  // namespace
