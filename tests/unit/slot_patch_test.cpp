#include "tools/slot_patch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_server.h"
#include "test_util.h"
#include "update/key_slot.h"
#include "update/url_slot.h"

using testutil::TestServer;

namespace {

const std::string kMarker = "@@WENDLORF-UPDATE-URL@@";
const std::string kDefault = "https://updates.wendlorf.example";

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string slotBytes(const std::string& address) {
    std::string slot = kMarker + address;
    slot.resize(kUrlSlotSize, '\0');
    return slot;
}

// A stand-in program file: a header, some code, the slot, more data.
std::vector<uint8_t> fakeProgram(const std::string& header, const std::string& slots, const std::string& tail = std::string(300, 't')) {
    std::string f = header + std::string(100, 'c') + slots + tail;
    return bytesOf(f);
}

std::string elfHeader() { return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0'); }
std::string peHeader() {
    std::string h(0x80, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    h[0x3C] = 0x40;  // e_lfanew
    std::memcpy(&h[0x40], "PE\0\0", 4);
    return h;
}

TEST(PatchUpdateUrl, RewritesTheOneSlotAndZeroFillsTheRest) {
    const std::string url200(200, 'u');
    struct Case {
        std::string header;
        std::string url;
    } cases[] = {
        {elfHeader(), "http://127.0.0.1:8000"},
        {peHeader(), "https://neu.example/spiel"},
        {elfHeader(), url200},
        {elfHeader(), ""},  // an offline build
        {peHeader(), "https://b\xc3\xbc" "cher.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        std::vector<uint8_t> file = fakeProgram(c.header, slotBytes(kDefault));
        std::string error;
        ASSERT_TRUE(patchUpdateUrl(file, c.url, error)) << error;
        EXPECT_EQ(file, fakeProgram(c.header, slotBytes(c.url)));  // nothing else moved
        std::string read;
        ASSERT_TRUE(readUpdateUrl(file, read, error)) << error;
        EXPECT_EQ(read, c.url);
    }
}

TEST(PatchUpdateUrl, PatchingTwiceLeavesNoTraceOfTheLongerAddress) {
    std::vector<uint8_t> file = fakeProgram(elfHeader(), slotBytes(kDefault));
    std::string error;
    ASSERT_TRUE(patchUpdateUrl(file, std::string(150, 'x'), error));
    ASSERT_TRUE(patchUpdateUrl(file, "https://kurz.example", error));
    EXPECT_EQ(file, fakeProgram(elfHeader(), slotBytes("https://kurz.example")));
}

TEST(PatchUpdateUrl, RefusesAndLeavesTheFileAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string url;
    } cases[] = {
        {"address of 201 bytes", fakeProgram(elfHeader(), slotBytes(kDefault)), std::string(201, 'u')},
        {"address with a zero byte", fakeProgram(elfHeader(), slotBytes(kDefault)), std::string("https://a\0b", 11)},
        {"no slot", fakeProgram(elfHeader(), std::string(300, 'd')), "https://a.example"},
        {"two slots", fakeProgram(elfHeader(), slotBytes(kDefault) + slotBytes(kDefault)), "https://a.example"},
        {"not a program", fakeProgram("#!/bin/sh\n", slotBytes(kDefault)), "https://a.example"},
        {"MZ without PE signature", fakeProgram(std::string("MZ") + std::string(0x7E, '\0'), slotBytes(kDefault)), "https://a.example"},
        {"slot cut off by the file's end", fakeProgram(elfHeader(), slotBytes(kDefault).substr(0, 100), ""), "https://a.example"},
        {"empty file", {}, "https://a.example"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = c.file;
        std::string error;
        EXPECT_FALSE(patchUpdateUrl(c.file, c.url, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(c.file, before);
    }
}

// ---- The key slot ----

const std::string kKeyMarker = "@@WENDLORF-UPDATE-KEY@@";

std::string keySlotBytes(const std::string& key = std::string(64, '\0')) { return kKeyMarker + key; }

std::string testKey() {
    std::string k(64, '\0');
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<char>(i * 37 + 1);
    return k;
}

TEST(PatchUpdateKey, WritesAndClearsTheKeyAndNothingElse) {
    const std::string key = testKey();
    for (const std::string& header : {elfHeader(), peHeader()}) {
        SCOPED_TRACE(header.substr(0, 2));
        const std::string both = slotBytes(kDefault) + std::string(40, 'd') + keySlotBytes();
        std::vector<uint8_t> file = fakeProgram(header, both);
        std::string error;
        std::array<uint8_t, 64> read{};
        bool present = true;
        ASSERT_TRUE(readUpdateKey(file, read, present, error)) << error;
        EXPECT_FALSE(present);

        ASSERT_TRUE(patchUpdateKey(file, reinterpret_cast<const uint8_t*>(key.data()), error)) << error;
        EXPECT_EQ(file, fakeProgram(header, slotBytes(kDefault) + std::string(40, 'd') + keySlotBytes(key)));
        ASSERT_TRUE(readUpdateKey(file, read, present, error)) << error;
        EXPECT_TRUE(present);
        EXPECT_EQ(std::string(read.begin(), read.end()), key);
        std::string url;
        ASSERT_TRUE(readUpdateUrl(file, url, error));
        EXPECT_EQ(url, kDefault);

        ASSERT_TRUE(patchUpdateKey(file, nullptr, error)) << error;  // --none
        EXPECT_EQ(file, fakeProgram(header, both));
        ASSERT_TRUE(readUpdateKey(file, read, present, error)) << error;
        EXPECT_FALSE(present);
    }
}

TEST(PatchUpdateKey, RefusesAndLeavesTheFileAlone) {
    const std::string key = testKey();
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"a launcher without a key slot", fakeProgram(elfHeader(), slotBytes(kDefault))},
        {"two key slots", fakeProgram(peHeader(), keySlotBytes() + keySlotBytes())},
        {"the slot cut off by the file's end", fakeProgram(elfHeader(), keySlotBytes().substr(0, 50), "")},
        {"not a program", fakeProgram("#!/bin/sh\n", keySlotBytes())},
        {"empty file", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = c.file;
        std::string error;
        EXPECT_FALSE(patchUpdateKey(c.file, reinterpret_cast<const uint8_t*>(key.data()), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(c.file, before);
        std::array<uint8_t, 64> read{};
        bool present = false;
        EXPECT_FALSE(readUpdateKey(c.file, read, present, error));
    }
}

// ---- Real program files ----

std::vector<uint8_t> readProgram(const char* path) {
    std::string s = testutil::readFile(path);
    return bytesOf(s);
}

// Runs a command line and returns what it printed.
std::string runAndCapture(const std::string& command) {
#ifdef _WIN32
    FILE* p = _popen(command.c_str(), "rb");
#elif defined(WL_HAS_POSIX)
    FILE* p = popen(command.c_str(), "r");
#endif
    if (!p) return "<cannot run>";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
#ifdef _WIN32
    _pclose(p);
#elif defined(WL_HAS_POSIX)
    pclose(p);
#endif
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

std::filesystem::path writeProgram(const testutil::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::path p = dir.path() / name;
    testutil::writeFile(p, std::string(bytes.begin(), bytes.end()));
    std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return p;
}

#ifdef _WIN32
const char* const kExe = ".exe";
#else
const char* const kExe = "";
#endif

TEST(PatchUpdateUrl, PatchedProgramSeesTheNewAddress) {
    std::vector<uint8_t> probe = readProgram(WL_SLOT_PROBE_FILE);
    ASSERT_FALSE(probe.empty()) << WL_SLOT_PROBE_FILE;
    testutil::TempDir dir;

    std::string current, error;
    ASSERT_TRUE(readUpdateUrl(probe, current, error)) << error;
    EXPECT_EQ(current, kDefault);
    EXPECT_EQ(runAndCapture(quoted(writeProgram(dir, std::string("unpatched") + kExe, probe))), kDefault);

    struct Case {
        std::string url;
        std::string seen;  // what the program reports
    } cases[] = {
        {"https://patched.example/spiel///", "https://patched.example/spiel"},
        {"", ""},  // emptied: offline
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<uint8_t> copy = probe;
        ASSERT_TRUE(patchUpdateUrl(copy, c.url, error)) << error;
        auto path = writeProgram(dir, "probe" + std::to_string(n++) + kExe, copy);
        EXPECT_EQ(runAndCapture(quoted(path)), c.seen);
    }
}

TEST(PatchUpdateUrl, TheBuiltLauncherHasExactlyOneSlotOfEachKind) {
    std::vector<uint8_t> launcher = readProgram(WL_LAUNCHER_FILE);
    ASSERT_FALSE(launcher.empty()) << WL_LAUNCHER_FILE;
    std::string current, error;
    ASSERT_TRUE(readUpdateUrl(launcher, current, error)) << error;
    EXPECT_EQ(current, kDefault);
    EXPECT_TRUE(patchUpdateUrl(launcher, "https://andere.example", error)) << error;
    std::array<uint8_t, 64> key{};
    bool present = true;
    ASSERT_TRUE(readUpdateKey(launcher, key, present, error)) << error;
    EXPECT_FALSE(present);  // as built: no key, unsigned mode
    EXPECT_TRUE(patchUpdateKey(launcher, key.data(), error)) << error;
}

// The key written into a copy of the probe is the key that program sees, and --none
// takes it out again.
TEST(PatchUpdateKey, PatchedProgramSeesTheNewKey) {
    std::vector<uint8_t> probe = readProgram(WL_SLOT_PROBE_FILE);
    ASSERT_FALSE(probe.empty()) << WL_SLOT_PROBE_FILE;
    testutil::TempDir dir;
    const std::string key = testKey();
    std::string hex;
    for (unsigned char b : key) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    std::string error;
    EXPECT_EQ(runAndCapture(quoted(writeProgram(dir, std::string("unpatched") + kExe, probe)) + " --key"), "");

    ASSERT_TRUE(patchUpdateKey(probe, reinterpret_cast<const uint8_t*>(key.data()), error)) << error;
    EXPECT_EQ(runAndCapture(quoted(writeProgram(dir, std::string("keyed") + kExe, probe)) + " --key"), hex);
    std::string url;
    ASSERT_TRUE(readUpdateUrl(probe, url, error));
    EXPECT_EQ(url, kDefault);

    ASSERT_TRUE(patchUpdateKey(probe, nullptr, error)) << error;
    EXPECT_EQ(runAndCapture(quoted(writeProgram(dir, std::string("cleared") + kExe, probe)) + " --key"), "");
}

#ifdef WL_HAS_XDG
// The patched launcher itself asks the patched address for its manifest.
TEST(PatchUpdateUrl, PatchedLauncherFetchesFromTheNewAddress) {
    TestServer& server = TestServer::shared();
    WL_REQUIRE_TEST_SERVER(server);
    const std::string key = TestServer::uniqueKey("launcher");
    std::filesystem::create_directories(server.root() / key);
    testutil::writeFile(server.root() / key / "manifest.txt", "version=0\n");  // unusable: nothing to install

    std::vector<uint8_t> launcher = readProgram(WL_LAUNCHER_FILE);
    std::string error;
    ASSERT_TRUE(patchUpdateUrl(launcher, server.base() + "/_tag-" + key + "/" + key + "/", error)) << error;
    testutil::TempDir dir;
    auto path = writeProgram(dir, "wendlorf-launcher", launcher);
    std::filesystem::create_directories(dir.path() / "home");
    std::string env = "env HOME=" + quoted(dir.path() / "home") + " XDG_CONFIG_HOME=" + quoted(dir.path() / "config") +
                      " XDG_DATA_HOME=" + quoted(dir.path() / "data") + " ";
    std::string cmd = env + quoted(path) + " --silent-install --noreg --dir " + quoted(dir.path() / "spiel") +
                      " >/dev/null 2>&1";
    runAndCapture(cmd);  // its exit code is the install job's affair
    EXPECT_EQ(server.count(key), 1);
    EXPECT_EQ(server.lastPath(key), "/_tag-" + key + "/" + key + "/manifest.txt");
    std::error_code ec;
    std::filesystem::remove_all(server.root() / key, ec);
}
#endif

}  // namespace
