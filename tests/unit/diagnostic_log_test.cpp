// The diagnostic log: its lines, its size limit, that it never stands in a job's way,
// and what the built launcher writes there after a silent install that fails, on both
// backends (under Wine the Windows program writes to its %LocalAppData%).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


#include "base/diagnostic_log.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "run_program.h"
#include "test_server.h"
#include "test_util.h"
#include "update/retry.h"
#include "user_folders.h"

namespace fs = std::filesystem;
using testutil::TestServer;

namespace {

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = fs::exists(file) ? testutil::readFile(file) : std::string();
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(DiagnosticLog, TimeStampsAreUtcToTheMillisecond) {
    EXPECT_EQ(utcTimestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(utcTimestamp(951782400000 + 3723004), "2000-02-29T01:02:03.004Z");  // a leap day
    EXPECT_EQ(utcTimestamp(1798761599999), "2026-12-31T23:59:59.999Z");
    EXPECT_EQ(utcTimestamp(-1), "1969-12-31T23:59:59.999Z");
}

TEST(DiagnosticLog, AddressesLoseWhatCouldBeSecret) {
    const struct {
        std::u16string url;
        std::string shown;
    } cases[] = {
        {u"https://updates.example/spiel/manifest.txt", "https://updates.example/spiel/manifest.txt"},
        {u"https://name:geheim@updates.example/manifest.txt", "https://updates.example/manifest.txt"},
        {u"https://updates.example/teil_01.bin?token=abc#x", "https://updates.example/teil_01.bin"},
        {u"http://127.0.0.1:8000/a@b/teil.bin", "http://127.0.0.1:8000/a@b/teil.bin"},  // '@' in the path stays
    };
    for (const auto& c : cases) EXPECT_EQ(loggableUrl(c.url), c.shown);
}

class LogFileTest : public ::testing::Test {
protected:
    void TearDown() override { openDiagnosticLog(u""); }
    testutil::TempDir dir;
};

TEST_F(LogFileTest, OneLinePerEventAndOneOlderFileKept) {
    const fs::path file = dir.path() / "Wendlorf-Simulator" / "launcher.log";
    openDiagnosticLog(file.u16string());  // makes the folder
    logEvent("erste Zeile");
    logEvent("mit\nZeilenumbruch");
    logEvent("download", platform::Status::failure(platform::FailureKind::HttpStatus, 404));
    std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 24 + 1 + 11u);
    EXPECT_EQ(lines[0].substr(24), " erste Zeile");
    EXPECT_EQ(lines[0][10], 'T');
    EXPECT_EQ(lines[0][23], 'Z');
    EXPECT_EQ(lines[1].substr(24), " mit Zeilenumbruch");
    EXPECT_EQ(lines[2].substr(24), " download: status 404");

    // Full: the log becomes the older file, replacing the one before, and starts anew.
    testutil::writeFile(file.parent_path() / "launcher.old.log", "vorvorige\n");
    testutil::writeFile(file, std::string(kMaxLogBytes - 30, 'x') + "\n");
    logEvent("passt nicht mehr hinein");
    EXPECT_EQ(fs::file_size(file.parent_path() / "launcher.old.log"), kMaxLogBytes - 29);
    lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(24), " passt nicht mehr hinein");
    // Until it is full, it grows.
    logEvent("kurz");
    EXPECT_EQ(linesOf(file).size(), 2u);
}

// Texts from the server reach the log; a terminal that shows it must not act on them.
TEST_F(LogFileTest, ControlCharactersAreWrittenEscaped) {
    const fs::path file = dir.path() / "launcher.log";
    openDiagnosticLog(file.u16string());
    const struct {
        std::string text, shown;
    } cases[] = {
        {"name \x1b]0;gekapert\x07 da", "name \\x1b]0;gekapert\\x07 da"},
        {"\x1b[2J\x1b[31mrot", "\\x1b[2J\\x1b[31mrot"},
        {std::string("nul\0mitten", 10), "nul\\x00mitten"},
        {"tab\there, del\x7f", "tab\\x09here, del\\x7f"},
        {"c1 \xc2\x9b" "31m und \xc2\x85", "c1 \\u009b31m und \\u0085"},
        {"name=\xe2\x80\xaegpj.exe", "name=\\u202egpj.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9", "\\u2066x\\u2067y\\u2068z\\u2069"},
        // Their neighbours are text: a dash, U+202F, U+2065 (unassigned), U+206A.
        {"\xe2\x80\x93 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa", "\xe2\x80\x93 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
        {"cut \xe2\x80", "cut \xe2\x80"},
        {"Umlaute \xc3\xa4\xc3\xb6\xc3\xbc und \xc2\xa0 bleiben", "Umlaute \xc3\xa4\xc3\xb6\xc3\xbc und \xc2\xa0 bleiben"},
        {"C:\\Spiele\\Wendlorf", "C:\\Spiele\\Wendlorf"},
        {"zwei\r\nZeilen", "zwei  Zeilen"},
    };
    for (const auto& c : cases) logEvent(c.text);
    const std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(25), cases[i].shown) << i;
}

// A second name for the log is a way to make another file grow; a log that cannot make
// room would grow on every run.
TEST_F(LogFileTest, AHardLinkedLogOrOneThatCannotMakeRoomStaysAsItIs) {
    const fs::path file = dir.path() / "launcher.log";
    const fs::path other = dir.path() / "eigene.txt";
    testutil::writeFile(other, "meins\n");
    fs::create_hard_link(other, file);
    openDiagnosticLog(file.u16string());
    logEvent("darf nicht hinein");
    EXPECT_EQ(testutil::readFile(other), "meins\n");
    fs::remove(file);
    logEvent("jetzt wieder");
    EXPECT_EQ(linesOf(file).size(), 1u);
    EXPECT_EQ(testutil::readFile(other), "meins\n");

    // The older log's name is taken by a folder: the full log cannot move there.
    const std::string full(kMaxLogBytes - 10, 'x');
    testutil::writeFile(file, full);
    fs::create_directories(dir.path() / "launcher.old.log" / "inhalt");
    logEvent("passt nicht mehr hinein");
    logEvent("und das auch nicht");
    EXPECT_EQ(fs::file_size(file), full.size());
    EXPECT_TRUE(fs::is_directory(dir.path() / "launcher.old.log" / "inhalt"));
    // Once there is room again, the next run (the next opening) logs again.
    fs::remove_all(dir.path() / "launcher.old.log");
    openDiagnosticLog(file.u16string());
    logEvent("wieder Platz");
    EXPECT_EQ(linesOf(dir.path() / "launcher.old.log").size(), 1u);
    ASSERT_EQ(linesOf(file).size(), 1u);
    EXPECT_EQ(linesOf(file)[0].substr(25), "wieder Platz");
}

TEST_F(LogFileTest, ALogThatCannotBeWrittenIsSkipped) {
    // The log's name is a folder, and the log's folder is a file: nothing is written,
    // nothing fails, nothing waits.
    fs::create_directories(dir.path() / "launcher.log");
    openDiagnosticLog((dir.path() / "launcher.log").u16string());
    logEvent("geht nirgends hin");
    EXPECT_TRUE(fs::is_directory(dir.path() / "launcher.log"));
    testutil::writeFile(dir.path() / "datei", "x");
    openDiagnosticLog((dir.path() / "datei" / "launcher.log").u16string());
    logEvent("auch nicht");
    EXPECT_EQ(testutil::readFile(dir.path() / "datei"), "x");
    // Off: not even a file appears.
    openDiagnosticLog(u"");
    logEvent("aus");
}

// ---- The built launcher ----

#ifdef _WIN32
// Where the Windows launcher keeps its log: %LocalAppData%\Wendlorf-Simulator.
fs::path launcherLog(const fs::path&) {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    const fs::path base = local && *local ? fs::path(local)
                                          : fs::path(platform::shellFolderPath(platform::KnownFolder::LocalAppData));
    return base / "Wendlorf-Simulator" / "launcher.log";
}
#elif defined(WL_HAS_XDG)
// The Linux launcher below the state folder the test gives it.
fs::path launcherLog(const fs::path& home) { return home / "state" / "Wendlorf-Simulator" / "launcher.log"; }
#endif

class LauncherLog : public ::testing::Test {
protected:
    void SetUp() override {
        server = &TestServer::shared();
        WL_REQUIRE_TEST_SERVER(*server);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& f : folders_) fs::remove_all(server->root() / f, ec);
    }

    // A copy of the fixture release v21 (two parts) in a new folder on the server.
    std::string serveRelease() {
        const std::string folder = TestServer::uniqueKey("log");
        folders_.push_back(folder);
        fs::copy(fs::path(WL_SOURCE_DIR) / "tests" / "fixtures" / "signed" / "v21", server->root() / folder);
        return folder;
    }

    // --silent-install from the release at url; the exit code, and on Linux what the
    // launcher wrote to stdout and stderr.
    int silentInstall(const std::string& url, const fs::path& target, std::string& output) {
#ifdef _WIN32
        output.clear();  // a GUI program has no console
        return testutil::runProgram(L"\"" + fs::path(WL_LAUNCHER_FILE).wstring() +
                                    L"\" --silent-install --noreg --url " + fs::path(url).wstring() + L" --dir \"" +
                                    target.wstring() + L"\"");
#elif defined(WL_HAS_XDG)
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
        const std::string cmd = "env HOME=" + q(home) + " XDG_CONFIG_HOME=" + q(home / "config") +
                                " XDG_DATA_HOME=" + q(home / "data") + " XDG_STATE_HOME=" + q(home / "state") + " " +
                                q(WL_LAUNCHER_FILE) + " --silent-install --noreg --url " + url + " --dir " +
                                q(target) + " >" + q(dir.path() / "output") + " 2>&1";
        const int code = testutil::runProgram(cmd);
        output = testutil::readFile(dir.path() / "output");
        return code;
#endif
    }

    // The lines of this run: the launcher's log may hold those of earlier runs (under
    // Wine all tests share one profile), so only the lines from the start that names
    // the run's folder on.
    std::vector<std::string> runLines(const fs::path& target) const {
        const std::vector<std::string> all = linesOf(launcherLog(dir.path() / "home"));
        const std::string folder = platform::wideToUtf8(target.u16string());
        size_t from = all.size();
        for (size_t i = 0; i < all.size(); ++i)
            if (contains(all[i], " start: ") && contains(all[i], folder)) from = i;
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    TestServer* server = nullptr;
    testutil::TempDir dir;
    // Under Wine the part cache and the log are the profile's: emptied around the test.
    testutil::UserFolders folders;

private:
    std::vector<std::string> folders_;
};

TEST_F(LauncherLog, AFailedPartIsNamedWithItsCause) {
    const std::string folder = serveRelease();
    fs::remove(server->root() / folder / "teil_02.bin");
    const std::string url = server->base() + "/" + folder;
    const fs::path target = dir.path() / "Spiel";
    std::string output;
    ASSERT_EQ(silentInstall(url, target, output), 3);  // the download failed
    EXPECT_EQ(output, "");  // the log is a file, never the console

    const std::vector<std::string> lines = runLines(target);
    ASSERT_FALSE(lines.empty()) << "no start line for " << target;
    EXPECT_TRUE(contains(lines.front(), "mode silent-install")) << lines.front();
    auto find = [&](const std::string& a, const std::string& b) {
        for (const auto& l : lines)
            if (contains(l, a) && contains(l, b)) return true;
        return false;
    };
    // "attempt K of N:", N the policy's tries.
    auto attempt = [](int k, const RetryPolicy& policy) {
        return "attempt " + std::to_string(k) + " of " + std::to_string(policy.attempts) + ":";
    };
    EXPECT_TRUE(find("update check " + url + "/manifest.txt " + attempt(1, kManifestRetry), " status 200"));
    EXPECT_TRUE(find("manifest: version 21", "2 parts"));
    EXPECT_TRUE(find("part " + url + "/teil_01.bin " + attempt(1, kPartRetry), " ok"));
    for (int k = 1; k <= kPartRetry.attempts; ++k)
        EXPECT_TRUE(find("part " + url + "/teil_02.bin " + attempt(k, kPartRetry), " status 404")) << k;
    EXPECT_TRUE(find("install failed: ", "Download fehlgeschlagen"));
    EXPECT_TRUE(contains(lines.back(), "exit: code 3")) << lines.back();
    EXPECT_FALSE(fs::exists(target / "VantorSim.exe"));
}

TEST_F(LauncherLog, ADamagedPartIsADigestMismatch) {
    const std::string folder = serveRelease();
    std::string part = testutil::readFile(server->root() / folder / "teil_01.bin");
    part[0] = static_cast<char>(part[0] ^ 1);
    testutil::writeFile(server->root() / folder / "teil_01.bin", part);
    const std::string url = server->base() + "/" + folder;
    const fs::path target = dir.path() / "Spiel";
    std::string output;
    ASSERT_EQ(silentInstall(url, target, output), 3);
    bool named = false;
    for (const auto& l : runLines(target))
        named = named || (contains(l, "teil_01.bin attempt " + std::to_string(kPartRetry.attempts) + " of " +
                                          std::to_string(kPartRetry.attempts) + ": digest mismatch"));
    EXPECT_TRUE(named);
}

}  // namespace
