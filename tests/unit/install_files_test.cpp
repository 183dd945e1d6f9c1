// The file operations of the install and uninstall jobs, on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/files.h"
#include "running_game.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

bool writeAll(platform::OutputFile& f, const std::string& bytes) {
    return f.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(InstallFiles, CreateFolderWithParents) {
    TempDir dir;
    writeFile(dir.path() / "datei", "x");
    fs::create_directories(dir.path() / "da");
    struct Case {
        const char* what;
        std::u16string path;
        bool ok;
        bool isFolderAfter;
    };
    const Case cases[] = {
        {"three new levels", dir.wide(u"a") + platform::kPathSep + u"b" + platform::kPathSep + u"c", true, true},
        {"an existing folder", dir.wide(u"da"), true, true},
        {"a name with spaces and umlauts", dir.wide(u"Spiele für alle"), true, true},
        {"below a file", dir.wide(u"datei") + platform::kPathSep + u"sub", false, false},
        {"empty", u"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::createFolderWithParents(c.path), c.ok);
        EXPECT_EQ(platform::pathKind(c.path) == platform::PathKind::Directory, c.isFolderAfter);
    }
}

TEST(InstallFiles, OutputFileReplacesAndWritesEverything) {
    TempDir dir;
    const fs::path p = dir.path() / "VantorSim.exe.neu";
    writeFile(p, std::string(100000, 'o'));  // left by an earlier attempt, longer
#ifndef _WIN32
    ::chmod(p.c_str(), 0644);
#endif
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
    {
        platform::OutputFile f;
        ASSERT_TRUE(f.open(dir.wide(u"VantorSim.exe.neu"), true));
        EXPECT_TRUE(writeAll(f, bytes.substr(0, 262144)));
        EXPECT_TRUE(writeAll(f, bytes.substr(262144)));
        EXPECT_TRUE(f.flush());
    }
    EXPECT_EQ(readFile(p), bytes);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the game must be startable";
    {
        platform::OutputFile f;
        ASSERT_TRUE(f.open(dir.wide(u"version.txt"), false));
        EXPECT_TRUE(writeAll(f, "19\r\n19.0\r\n"));
    }
    ASSERT_EQ(::stat((dir.path() / "version.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
#endif
}

TEST(InstallFiles, OutputFileRefusesWhatCannotBeAFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "ordner");
    for (const std::u16string& path :
         {dir.wide(u"ordner"), dir.wide(u"fehlt") + platform::kPathSep + u"x", std::u16string()}) {
        platform::OutputFile f;
        EXPECT_FALSE(f.open(path, false));
        EXPECT_FALSE(f.isOpen());
        EXPECT_FALSE(f.write(reinterpret_cast<const uint8_t*>("x"), 1));
    }
}

TEST(InstallFiles, MoveDeleteAndRemove) {
    TempDir dir;
    writeFile(dir.path() / "alt", "old");
    writeFile(dir.path() / "neu", "new");
    EXPECT_TRUE(platform::moveFileReplacing(dir.wide(u"neu"), dir.wide(u"alt")));
    EXPECT_EQ(readFile(dir.path() / "alt"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "neu"));
    // A missing source leaves the target alone.
    EXPECT_FALSE(platform::moveFileReplacing(dir.wide(u"neu"), dir.wide(u"alt")));
    EXPECT_EQ(readFile(dir.path() / "alt"), "new");

    fs::create_directories(dir.path() / "leer");
    fs::create_directories(dir.path() / "voll");
    writeFile(dir.path() / "voll" / "x", "x");
    EXPECT_FALSE(platform::deleteFile(dir.wide(u"leer"))) << "folders are not files";
    EXPECT_TRUE(fs::is_directory(dir.path() / "leer"));
    EXPECT_FALSE(platform::deleteFile(dir.wide(u"fehlt")));
    EXPECT_TRUE(platform::deleteFile(dir.wide(u"alt")));
    EXPECT_FALSE(fs::exists(dir.path() / "alt"));

    EXPECT_FALSE(platform::removeEmptyFolder(dir.wide(u"voll")));
    EXPECT_TRUE(fs::exists(dir.path() / "voll" / "x"));
    EXPECT_TRUE(platform::removeEmptyFolder(dir.wide(u"leer")));
    EXPECT_FALSE(fs::exists(dir.path() / "leer"));
}

#ifndef _WIN32
TEST(InstallFiles, RunningGameBlocksReplaceAndDelete) {
    for (bool throughLoader : {false, true}) {
        SCOPED_TRACE(throughLoader ? "mapped by the loader" : "started directly");
        if (throughLoader && testutil::RunningGame::loader().empty()) continue;
        TempDir dir;
        const fs::path exe = dir.path() / "VantorSim.exe";
        fs::copy_file("/bin/sleep", exe);
        fs::permissions(exe, fs::perms::owner_all);
        const std::string original = readFile(exe);
        writeFile(dir.path() / "VantorSim.exe.neu", "new game");

        testutil::RunningGame game(exe, throughLoader);
        ASSERT_TRUE(game.started());
        EXPECT_FALSE(platform::moveFileReplacing(dir.wide(u"VantorSim.exe.neu"), dir.wide(u"VantorSim.exe")));
        EXPECT_FALSE(platform::deleteFile(dir.wide(u"VantorSim.exe")));
        EXPECT_EQ(readFile(exe), original);
        EXPECT_TRUE(fs::exists(dir.path() / "VantorSim.exe.neu"));
        // Another file in the folder is not the game.
        EXPECT_TRUE(platform::deleteFile(dir.wide(u"VantorSim.exe.neu")));

        game.stop();
        writeFile(dir.path() / "VantorSim.exe.neu", "new game");
        EXPECT_TRUE(platform::moveFileReplacing(dir.wide(u"VantorSim.exe.neu"), dir.wide(u"VantorSim.exe")));
        EXPECT_EQ(readFile(exe), "new game");
        EXPECT_TRUE(platform::deleteFile(dir.wide(u"VantorSim.exe")));
    }
}
#endif

}  // namespace
