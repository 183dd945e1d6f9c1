// The file operations of the install and uninstall jobs, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(WL_HAS_POSIX)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef WL_HAS_LINUX_KERNEL
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#endif

#include "platform/files.h"
#include "platform/own_program.h"
#include "running_game.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

// Hands the whole string to f in one write call and reduces the result to a bool, so a failing
// check shows that the write failed but not why. Tests that want the reason keep the
// platform::Status and print it with platform::describe.
bool writeAll(platform::OutputFile& f, const std::string& bytes) {
    return static_cast<bool>(f.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Each row is judged twice: by what the call returns and by what then stands on disk. The folder
// "da" is made beforehand, so its row shows that an existing folder counts as success. "datei" is
// a regular file and can have no children, so creating "sub" below it must fail.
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
        EXPECT_EQ(static_cast<bool>(platform::createFolderWithParents(c.path)), c.ok);
        // Asks the disk instead of trusting the return value. For the empty path this also
        // requires that pathKind does not report a folder.
        EXPECT_EQ(platform::pathKind(c.path) == platform::PathKind::Directory, c.isFolderAfter);
    }
}

// Walks the full life of an OutputFile: create, two writes, finish, moveOver, and a discard that
// must then do nothing. The new content goes to the .neu name first, so VantorSim.exe appears
// under its final name only once it is complete.
TEST(InstallFiles, OutputFileReplacesAndWritesEverything) {
    TempDir dir;
    const fs::path p = dir.path() / "VantorSim.exe.neu";
    writeFile(p, std::string(100000, 'o'));  // left by an earlier attempt, longer
#ifdef WL_HAS_POSIX
    ::chmod(p.c_str(), 0644);
#endif
    std::string bytes;
    // 7 is odd, so 256 consecutive values of i * 7 give 256 different low bytes: i = 0 gives 0, i
    // = 1 gives 7, and i = 37 gives 259, which is stored as 3. Zero bytes, CR and LF therefore all
    // occur, and a write that stopped at a zero or translated line ends would change the content.
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
    {
        platform::OutputFile f;
        ASSERT_TRUE(f.create(dir.wide(u"VantorSim.exe.neu"), true));
        // The second write must continue where the first ended: 262144 bytes here and the
        // remaining 37856 after it make up the 300000.
        EXPECT_TRUE(writeAll(f, bytes.substr(0, 262144)));
        EXPECT_TRUE(writeAll(f, bytes.substr(262144)));
        // finish comes before the move and closes the file, as isOpen shows. The object still
        // knows which file it made, since moveOver takes only the target name.
        EXPECT_TRUE(f.finish());
        EXPECT_FALSE(f.isOpen());
        EXPECT_TRUE(f.moveOver(dir.wide(u"VantorSim.exe")));
        f.discard();  // after the move there is nothing of its own left to delete
    }
    EXPECT_EQ(readFile(dir.path() / "VantorSim.exe"), bytes);
    EXPECT_FALSE(fs::exists(p));
    // The first call finds no version.txt and creates it; the second finds one and must replace
    // its whole text. Only the second text is compared afterwards.
    EXPECT_TRUE(platform::replaceFileContents(dir.wide(u"version.txt"), "19\r\n19.0\r\n"));
    EXPECT_TRUE(platform::replaceFileContents(dir.wide(u"version.txt"), "20\r\n20.0\r\n"));
    EXPECT_EQ(readFile(dir.path() / "version.txt"), "20\r\n20.0\r\n");
#ifdef WL_HAS_POSIX
    // The leftover .neu had mode 0644, so the 0755 seen here cannot have been taken over from it;
    // it goes with the true passed to create. version.txt, written by replaceFileContents, must
    // carry no execute bit for anyone.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "VantorSim.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the game must be startable";
    ASSERT_EQ(::stat((dir.path() / "version.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "version.txt.neu"));
#endif
}

// After a failed create the object must stay harmless: not open, with write and moveOver failing
// and discard deleting nothing. The three paths are an existing folder, a name below a folder that
// does not exist, and the empty string.
TEST(InstallFiles, OutputFileRefusesWhatCannotBeAFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "ordner");
    writeFile(dir.path() / "ordner" / "drin", "x");
    for (const std::u16string& path :
         {dir.wide(u"ordner"), dir.wide(u"fehlt") + platform::kPathSep + u"x", std::u16string()}) {
        platform::OutputFile f;
        EXPECT_FALSE(f.create(path, false));
        EXPECT_FALSE(f.isOpen());
        EXPECT_FALSE(f.write(reinterpret_cast<const uint8_t*>("x"), 1));
        EXPECT_FALSE(f.moveOver(dir.wide(u"ziel")));
        // For the first path the name belongs to a folder with a file in it. A discard that went
        // by the name alone could remove something this object never created; the check on "drin"
        // after the loop would notice lost content.
        f.discard();
    }
    EXPECT_EQ(readFile(dir.path() / "ordner" / "drin"), "x") << "a folder is never removed";
    EXPECT_FALSE(platform::replaceFileContents(dir.wide(u"ordner"), "x"));
    EXPECT_FALSE(fs::exists(dir.path() / "ziel"));
}

// A name the launcher writes may hold, planted beforehand, a link to a file elsewhere or
// a special file. Neither is written through, changed in mode, or left in place.
TEST(InstallFiles, PlantedNamesAreReplacedNeverWrittenThrough) {
    // What is planted and who then writes are kept apart, so a row can combine them. GameFile goes
    // through OutputFile. VersionFile and VersionTemp both call replaceFileContents and differ
    // only in where the plant lies: on version.txt itself or on version.txt.neu.
    enum class Plant { HardLink, SymLink, Fifo, DanglingLink };
    enum class Writer { GameFile, VersionFile, VersionTemp };
    struct Case {
        const char* what;
        Plant plant;
        Writer writer;
    };
    const Case cases[] = {
        {"hard link as the .neu", Plant::HardLink, Writer::GameFile},
#ifdef WL_HAS_POSIX
        {"symbolic link as the .neu", Plant::SymLink, Writer::GameFile},
        {"dangling link as the .neu", Plant::DanglingLink, Writer::GameFile},
        {"FIFO as the .neu", Plant::Fifo, Writer::GameFile},
        // Windows writes version.txt in place, as it always did.
        {"hard link as version.txt", Plant::HardLink, Writer::VersionFile},
        {"symbolic link as version.txt", Plant::SymLink, Writer::VersionFile},
        {"FIFO as version.txt", Plant::Fifo, Writer::VersionFile},
        {"symbolic link as version.txt's temporary name", Plant::SymLink, Writer::VersionTemp},
        {"FIFO as version.txt's temporary name", Plant::Fifo, Writer::VersionTemp},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh folders for each row keep one plant from affecting the next. The two must lie on
        // one file system, because a hard link cannot cross from one to another.
        TempDir dir, elsewhere;
        const fs::path outside = elsewhere.path() / "fremd";
        writeFile(outside, "not the launcher's");
#ifdef WL_HAS_POSIX
        ::chmod(outside.c_str(), 0600);
        ::alarm(20);  // a blocked open would hang the test for ever
#endif
        const fs::path final = dir.path() / (c.writer == Writer::GameFile ? "VantorSim.exe" : "version.txt");
        // The name that gets the plant. For VersionTemp that is version.txt.neu while final stays
        // version.txt; for VersionFile both are the same path; for GameFile the plant is the .neu
        // and final is VantorSim.exe.
        const fs::path planted = c.writer == Writer::GameFile ? dir.path() / "VantorSim.exe.neu"
                                 : c.writer == Writer::VersionFile ? final
                                                                   : dir.path() / "version.txt.neu";
        switch (c.plant) {
            // The hard link raises the link count of the outside file to 2. The count of 1
            // required at the end shows that the planted name was taken away and not reused.
            case Plant::HardLink:
                fs::create_hard_link(outside, planted);
                break;
            case Plant::SymLink:
                fs::create_symlink(outside, planted);
                break;
            // The link's target does not exist. An ordinary creating open would follow the link
            // and make "neu-angelegt" in the other folder, which is why that name is checked after
            // the write.
            case Plant::DanglingLink:
                fs::create_symlink(elsewhere.path() / "neu-angelegt", planted);
                break;
            // Without WL_HAS_POSIX this branch is empty, and the table then has no FIFO row that
            // could reach it.
            case Plant::Fifo:
#ifdef WL_HAS_POSIX
                ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
#endif
                break;
        }
        const std::string bytes = "the new game";
        if (c.writer == Writer::GameFile) {
            platform::OutputFile f;
            ASSERT_TRUE(f.create(planted.u16string(), true));
            EXPECT_TRUE(writeAll(f, bytes));
            EXPECT_TRUE(f.finish());
            EXPECT_TRUE(f.moveOver(final.u16string()));
        } else {
            EXPECT_TRUE(platform::replaceFileContents(final.u16string(), bytes));
        }
#ifdef WL_HAS_POSIX
        ::alarm(0);
#endif
        EXPECT_EQ(readFile(outside), "not the launcher's");
        EXPECT_FALSE(fs::exists(elsewhere.path() / "neu-angelegt"));
        // symlink_status looks at the name itself. Plain is_regular_file(final) would follow a
        // link left in place and accept the outside file as the result.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(final))) << "the result is a file of its own";
        EXPECT_EQ(readFile(final), bytes);
        // Here too the name itself is asked. fs::exists on the path alone follows links and would
        // report a dangling link that was left behind as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "VantorSim.exe.neu")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "version.txt.neu")));
#ifdef WL_HAS_POSIX
        struct stat st {};
        ASSERT_EQ(::stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "never a chmod through a link";
        EXPECT_EQ(st.st_nlink, 1u);
#endif
    }
}

// Two launchers on one folder: the second cannot take the .neu file the first is writing,
// and deletes nothing of it.
TEST(InstallFiles, SecondWriterOfTheSameNeuFails) {
    TempDir dir;
    const std::u16string neu = dir.wide(u"VantorSim.exe.neu");
    const std::u16string exe = dir.wide(u"VantorSim.exe");
    platform::OutputFile first;
    ASSERT_TRUE(first.create(neu, true));
    EXPECT_TRUE(writeAll(first, "first launcher"));
    {
        // The inner scope ends before the checks, so neither the explicit discard nor the
        // destructor of the refused writer may have removed the first one's file.
        platform::OutputFile second;
        EXPECT_FALSE(second.create(neu, true));
        second.discard();
    }
    // The file must still be there under its name, and first must still be able to finish and move
    // it with its content whole.
    EXPECT_EQ(platform::pathKind(neu), platform::PathKind::File);
    EXPECT_TRUE(first.finish());
#ifdef WL_HAS_POSIX
    // Finished but not yet moved: still the first one's.
    platform::OutputFile late;
    EXPECT_FALSE(late.create(neu, true));
#endif
    ASSERT_TRUE(first.moveOver(exe));
    EXPECT_EQ(readFile(fs::path(exe)), "first launcher");
    // Once it is moved, the next launcher starts afresh.
    platform::OutputFile next;
    // moveOver has freed the .neu name, so a new create succeeds. next is declared after dir and
    // is therefore destroyed before it, while the folder still exists.
    EXPECT_TRUE(next.create(neu, true));
}

#ifdef WL_HAS_POSIX
// A launcher deletes or moves only the .neu file it created itself: not one put in its
// place while it wrote.
TEST(InstallFiles, DiscardAndMoveTouchOnlyTheOwnFile) {
    TempDir dir;
    const fs::path neu = dir.path() / "VantorSim.exe.neu";
    // Both ways of giving up the .neu name are tried against the same swap, since each could act
    // on the path without looking at which file lies there now.
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "discard");
        platform::OutputFile f;
        ASSERT_TRUE(f.create(dir.wide(u"VantorSim.exe.neu"), true));
        EXPECT_TRUE(writeAll(f, "ours"));
        EXPECT_TRUE(f.finish());
        // The rename keeps the launcher's own file alive under another name, and the next line
        // puts a different file at the old one. The path is unchanged, so only the identity of the
        // file can tell f that this is no longer what it created.
        fs::rename(neu, dir.path() / "weggelegt");
        writeFile(neu, "someone else's");
        if (move)
            EXPECT_FALSE(f.moveOver(dir.wide(u"VantorSim.exe")));
        else
            f.discard();
        EXPECT_EQ(readFile(neu), "someone else's");
        EXPECT_FALSE(fs::exists(dir.path() / "VantorSim.exe"));
        // Clears the name so that create starts from nothing in the second round. "weggelegt" may
        // stay, as the next rename replaces it.
        fs::remove(neu);
    }
}

// What is read (version.txt, registry.ini) opens only as a regular file; a FIFO or a
// device reads as missing instead of blocking.
TEST(InstallFiles, OnlyRegularFilesAreRead) {
    TempDir dir;
    writeFile(dir.path() / "echt", "18\r\n");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
    // readFilePrefix follows a link and judges the file behind it: "link" reads like "echt", while
    // "geraet" leads to /dev/zero and is refused. InputFile is stricter and refuses links
    // altogether.
    fs::create_symlink(dir.path() / "echt", dir.path() / "link");
    fs::create_symlink("/dev/zero", dir.path() / "geraet");
    struct Case {
        const char* name;
        platform::ReadResult result;
        const char* text;
    };
    const Case cases[] = {
        {"echt", platform::ReadResult::Ok, "18\r\n"},
        {"link", platform::ReadResult::Ok, "18\r\n"},
        {"fifo", platform::ReadResult::CannotOpen, ""},
        {"geraet", platform::ReadResult::CannotOpen, ""},
        {"fehlt", platform::ReadResult::CannotOpen, ""},
    };
    ::alarm(20);  // a blocked open would hang the test for ever
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty so that the rows expecting an empty text prove that a failed read
        // clears the string and does not just leave it alone.
        std::string out = "x";
        // The limit of 31 bytes is well above the 4 bytes of "18\r\n", so the rows that succeed
        // get the whole file.
        EXPECT_EQ(platform::readFilePrefix((dir.path() / c.name).u16string(), 31, out), c.result);
        EXPECT_EQ(out, c.text);
    }
    ::alarm(0);
}
#endif

// The installed game as a patch reads it: pieces at any offset, exactly as many bytes
// as asked for or a failure, from several threads at once.
TEST(InstallFiles, InputFileReadsPiecesAtTheirOffsets) {
    TempDir dir;
    std::string bytes(300007, '\0');
    // i * 131 alone repeats its low byte every 256 positions. Adding i >> 11 shifts the pattern by
    // one in each block of 2048: byte 0 is 0 and byte 2048 is 1. Positions 2048 apart thus never
    // hold the same value, and a read from the wrong block shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
    writeFile(dir.path() / "VantorSim.exe", bytes);
    platform::InputFile f;
    ASSERT_TRUE(f.open(dir.wide(u"VantorSim.exe")));
    ASSERT_TRUE(f.isOpen());
    const uint64_t size = bytes.size();
    EXPECT_EQ(f.size(), size);
    struct Case {
        uint64_t offset;
        size_t n;
        bool ok;
    };
    // With a size of 300007, reading 11 bytes from size - 10 = 299997 would end at 300008, one
    // byte too far, and must fail as a whole. Zero bytes exactly at the end are allowed. The
    // offset 1 << 40 would become 0 if cut to 32 bits, and the read would then wrongly succeed.
    const Case cases[] = {
        {0, 1, true},           {0, 300007, true}, {12345, 70000, true},    {size - 1, 1, true},    {size, 0, true},
        {size - 10, 11, false}, {size, 1, false},  {size + 4096, 1, false}, {1ull << 40, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.n));
        // The buffer starts with a filler byte, so content that matches the file must have been
        // put there by readAt.
        std::string out(c.n, '\x55');
        const platform::Status read = f.readAt(c.offset, reinterpret_cast<uint8_t*>(out.data()), c.n);
        EXPECT_EQ(static_cast<bool>(read), c.ok) << platform::describe(read);
        if (c.ok) {
            EXPECT_EQ(out, bytes.substr(c.offset, c.n));
        } else {
            // Reading past the end has its own failure kind, so a caller can tell a file that is
            // too short from other failures.
            EXPECT_EQ(read.kind(), platform::FailureKind::CutOff) << platform::describe(read);
        }
    }
    // Each thread its own stretch, read in pieces that interleave with the others'.
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    // 300007 / 4 gives 75001 bytes per thread; the last 3 bytes of the file belong to none. Each
    // thread reads 75 pieces of 1000 bytes and a final one of 1 byte.
    const size_t stretch = bytes.size() / got.size();
    for (size_t t = 0; t < got.size(); ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go. got already has its final size, and each thread touches only its own element.
        threads.emplace_back([&, t] {
            got[t].resize(stretch);
            for (size_t done = 0; done < stretch; done += 1000) {
                const size_t n = std::min<size_t>(1000, stretch - done);
                // Every call names its own offset, so the threads can share f without a common
                // read position. A failed read ends the thread early; the rest of its stretch
                // stays zero and the comparison after the join reports it.
                if (!f.readAt(t * stretch + done, reinterpret_cast<uint8_t*>(got[t].data() + done), n)) return;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], bytes.substr(t * stretch, stretch)) << t;
    f.close();
    EXPECT_FALSE(f.isOpen());
    uint8_t byte = 0;
    // A closed file must answer a read with a failure, even for an offset that was valid before.
    EXPECT_FALSE(f.readAt(0, &byte, 1));
}

// open and isOpen must agree in each row, and the size is known right after opening: 4 bytes for
// "game".
TEST(InstallFiles, InputFileOpensOnlyAnExistingRegularFile) {
    TempDir dir;
    writeFile(dir.path() / "echt", "game");
    fs::create_directories(dir.path() / "ordner");
    struct Case {
        const char* name;
        bool ok;
    };
    // A vector and not a fixed array, because the POSIX part below appends rows for kinds of file
    // that it creates first.
    std::vector<Case> cases = {{"echt", true}, {"ordner", false}, {"fehlt", false}};
#ifdef WL_HAS_POSIX
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
    fs::create_symlink(dir.path() / "echt", dir.path() / "link");
    fs::create_symlink("/dev/zero", dir.path() / "geraet");
    // A link is never followed, even to a regular file: a cache file or game file of a
    // planted link is not the file it names.
    cases.insert(cases.end(), {{"fifo", false}, {"link", false}, {"geraet", false}});
    ::alarm(20);  // a blocked open would hang the test for ever
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::InputFile f;
        const platform::Status opened = f.open((dir.path() / c.name).u16string());
        EXPECT_EQ(static_cast<bool>(opened), c.ok) << platform::describe(opened);
        EXPECT_EQ(f.isOpen(), c.ok);
        if (c.ok) {
            EXPECT_EQ(f.size(), 4u);
        }
    }
#ifdef WL_HAS_POSIX
    ::alarm(0);
#endif
    platform::InputFile missing;
    // A missing file must be recognisable by its kind, not just as some failure.
    EXPECT_EQ(missing.open(dir.wide(u"fehlt")).kind(), platform::FailureKind::NotFound);
#ifdef _WIN32
    // The game may hold its file open for writing meanwhile.
    const HANDLE writer = CreateFileW((dir.path() / "echt").wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    platform::InputFile shared;
    // The writer's handle is open during this call and closed right after it, before the result is
    // checked, so a failing check cannot leave it open.
    const platform::Status opened = shared.open(dir.wide(u"echt"));
    CloseHandle(writer);
    EXPECT_TRUE(opened) << platform::describe(opened);
#endif
}

// The free space is asked for the install folder before it exists: its nearest existing
// parent answers, on the same volume.
TEST(InstallFiles, VolumeSpaceOfAFolderNotMadeYet) {
    // Paths that do not exist yet must give the same volume as the folder they would lie in. That
    // holds also when a regular file stands in the way, as with "datei" and "datei/sub", and with
    // a separator at the end.
    TempDir dir;
    writeFile(dir.path() / "datei", "x");
    const std::u16string sep(1, platform::kPathSep);
    platform::VolumeSpace here;
    ASSERT_TRUE(platform::volumeSpace(dir.wide(), here));
    EXPECT_GT(here.freeBytes, 0u);
    const fs::space_info system = fs::space(dir.path());
    // Both values are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap to a huge number.
    const uint64_t apart =
        here.freeBytes > system.available ? here.freeBytes - system.available : system.available - here.freeBytes;
    // The two queries run one after the other, and other programs may write in between. The values
    // may therefore differ by up to 256 << 20 = 268435456 bytes, which is 256 MiB.
    EXPECT_LT(apart, 256ull << 20) << "what this user may take, as the system says";
    for (const std::u16string& path :
         {dir.wide(u"Wendlorf") + sep + u"Spiel" + sep, dir.wide(u"datei") + sep + u"sub", dir.wide(u"datei")}) {
        SCOPED_TRACE(fs::path(path).string());
        platform::VolumeSpace there;
        ASSERT_TRUE(platform::volumeSpace(path, there));
        EXPECT_EQ(there.volume, here.volume);
        EXPECT_GT(there.freeBytes, 0u);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Wendlorf")) << "nothing is made";
    platform::VolumeSpace none;
    EXPECT_FALSE(platform::volumeSpace(u"", none));
#ifdef WL_HAS_LINUX_KERNEL
    // Another file system is another volume.
    platform::VolumeSpace proc;
    // /proc is a file system of its own on Linux. The last part of the path does not exist, so the
    // answer has to come from a folder above it, still inside /proc.
    ASSERT_TRUE(platform::volumeSpace(u"/proc/self/nicht-da", proc));
    EXPECT_NE(proc.volume, here.volume);
#endif
}

// The steps build on each other: the first move uses up "neu", which makes it the missing source
// of the second, and "alt" with its new content is the file deleted later.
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

    // A folder with content must be refused and its content kept, so removal is not recursive. The
    // empty one goes; it had to survive the deleteFile attempt above for this to work.
    EXPECT_FALSE(platform::removeEmptyFolder(dir.wide(u"voll")));
    EXPECT_TRUE(fs::exists(dir.path() / "voll" / "x"));
    EXPECT_TRUE(platform::removeEmptyFolder(dir.wide(u"leer")));
    EXPECT_FALSE(fs::exists(dir.path() / "leer"));
}

#ifdef WL_HAS_POSIX
// Who else could change the install folder, and what the log is told: its own mode and
// group, and every folder above it up to the home folder, as named and past links.
TEST(InstallFiles, ControlledByOthersSaysWhy) {
    TempDir dir;
    // The messages are compared word for word and contain folder paths. The canonical path keeps a
    // link in the temporary folder's own path from making the reported name differ from the
    // expected one.
    const fs::path base = fs::canonical(dir.path());
    const fs::path home = base / "heim";
    const char* oldHome = std::getenv("HOME");
    // getenv returns a pointer into the environment, which the setenv that follows may invalidate.
    // The value is therefore copied first, and an unset HOME is kept apart from an empty one so
    // that the end can restore either.
    const std::optional<std::string> savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    ::setenv("HOME", home.c_str(), 1);
    // These bits make 0755: everything for the owner, read and enter for the rest. Adding
    // group_write gives the 0775 used in the group rows.
    const fs::perms own = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const fs::perms everyone = fs::perms::all;
    const group* nogroup = ::getgrgid(65534);
    // A system may have no group with the id 65534, in which case the number itself is expected in
    // the message. The name is copied because getgrgid returns storage that a later call may
    // overwrite.
    const std::string nogroupName = nogroup ? nogroup->gr_name : "65534";
    auto above = [&](const fs::path& p, const std::string& why) {
        return "a folder above it that others may write: " + p.string() + " (" + why + ")";
    };
    // setUp is stored as a function and runs only when its row's turn comes. Rows that are skipped
    // for lack of root thus never try chown, and the row that opens base to everyone cannot
    // disturb the rows before it. An empty why means that nobody else controls the folder.
    struct Case {
        const char* what;
        fs::path path;
        std::function<void()> setUp;
        std::string why;
        bool needsRoot;
    };
    const Case cases[] = {
        {"the player's folder", base / "a" / "Spiel", [&] { fs::create_directories(base / "a" / "Spiel"); }, "", false},
        {"a folder above it writable by everyone", base / "b" / "Spiel",
         [&] {
             fs::create_directories(base / "b" / "Spiel");
             fs::permissions(base / "b", everyone);
         },
         above(base / "b", "writable by others"), false},
        {"not made yet, below a folder writable by everyone", base / "c" / "neu" / "Spiel",
         [&] {
             fs::create_directories(base / "c");
             fs::permissions(base / "c", everyone);
         },
         above(base / "c", "writable by others"), false},
        {"a link to a folder below one writable by everyone", base / "d" / "link",
         [&] {
             fs::create_directories(base / "d" / "echt" / "Spiel");
             fs::create_directory_symlink(base / "d" / "echt" / "Spiel", base / "d" / "link");
             fs::permissions(base / "d" / "echt", everyone);
         },
         above(base / "d" / "echt", "writable by others"), false},
        {"folders above the home folder are not the player's to judge", home / "Spiel",
         [&] {
             // home lies directly in base, and base becomes writable by everyone. The expected
             // answer is still empty because the search upwards ends at the home folder.
             fs::create_directories(home / "Spiel");
             fs::permissions(base, everyone);
         },
         "", false},
        {"a folder above it with the sticky bit", base / "e" / "Spiel",
         [&] {
             // In a folder with the sticky bit, others may create entries but may not rename or
             // delete those of another user. The game folder cannot be swapped there, so 01777 is
             // accepted where 0777 is not.
             fs::create_directories(base / "e" / "Spiel");
             fs::permissions(base / "e", everyone | fs::perms::sticky_bit);
         },
         "", false},
        {"a folder above it of another user", base / "f" / "Spiel",
         [&] {
             fs::create_directories(base / "f" / "Spiel");
             ASSERT_EQ(::chown((base / "f").c_str(), 65534, 65534), 0);
         },
         above(base / "f", "belongs to user 65534"), true},
        {"writable by a group not the player's", base / "g" / "Spiel",
         [&] {
             fs::create_directories(base / "g" / "Spiel");
             fs::permissions(base / "g" / "Spiel", own | fs::perms::group_write);
             // An owner of -1 tells chown to leave the owner as it is, so only the group changes.
             // The permissions are set first and the group afterwards.
             ASSERT_EQ(::chown((base / "g" / "Spiel").c_str(), static_cast<uid_t>(-1), 65534), 0);
         },
         "group " + nogroupName + ", not the player's own, may write it", true},
        {"a folder above it writable by a group not the player's", base / "h" / "Spiel",
         [&] {
             fs::create_directories(base / "h" / "Spiel");
             fs::permissions(base / "h", own | fs::perms::group_write);
             ASSERT_EQ(::chown((base / "h").c_str(), static_cast<uid_t>(-1), 65534), 0);
         },
         above(base / "h", "group " + nogroupName + ", not the player's own, may write it"), true},
        // Root's group is root's alone here; as another user the player's group is not known to be.
        {"writable by the player's own group", base / "i" / "Spiel",
         [&] {
             fs::create_directories(base / "i" / "Spiel");
             fs::permissions(base / "i" / "Spiel", own | fs::perms::group_write);
             fs::permissions(base / "i", own | fs::perms::group_write);
         },
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.what << "\": only root can choose a file's owner and group\n";
            continue;
        }
        c.setUp();
        EXPECT_EQ(platform::controlledByOthers(c.path.u16string()), c.why);
        // Puts base back to 0755. After the row with the home folder it has mode 0777, and the
        // rows that follow would otherwise name base as the folder others may write.
        fs::permissions(base, own);
    }
    if (savedHome)
        ::setenv("HOME", savedHome->c_str(), 1);
    else
        ::unsetenv("HOME");
}
#endif

#ifdef WL_HAS_LINUX_KERNEL
// The player's own group stops being private when the user database shares it: a
// member listed in /etc/group, or another account with it as its primary group. Each
// case runs in a forked child that binds a changed copy over the file in a private
// mount namespace of its own.
TEST(InstallFiles, APlayersGroupSharedWithOthersCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "binding a file over /etc/group needs root";
    TempDir dir;
    // The game folder gets mode 0775 and the group of the running process, so the answer depends
    // entirely on who else belongs to that group.
    const fs::path game = fs::canonical(dir.path()) / "Spiel";
    fs::create_directories(game);
    fs::permissions(game,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    const std::string ownName = own->gr_name;
    const std::string ownGid = std::to_string(::getegid());
    // The database file with the player's group line given one more member.
    auto groupWithMember = [&] {
        std::istringstream in(readFile("/etc/group"));
        std::string out, line;
        while (std::getline(in, line)) {
            // The colon is part of the comparison, so a longer group name with the same beginning
            // does not match. A line ending in a colon has no members yet: "games:x:60:" becomes
            // "games:x:60:nobody", and "games:x:60:backup" becomes "games:x:60:backup,nobody".
            if (line.rfind(ownName + ":", 0) == 0) line += line.back() == ':' ? "nobody" : ",nobody";
            out += line + "\n";
        }
        return out;
    };
    struct Case {
        const char* what;
        const char* database;
        std::string text;
        std::string why;
    };
    // The first row binds an unchanged copy and expects no complaint. It shows that the binding
    // itself does not alter the answer, so the complaints in the other two come from the added
    // entry.
    const Case cases[] = {
        {"as the system has it", "/etc/group", readFile("/etc/group"), ""},
        {"another member listed", "/etc/group", groupWithMember(),
         "group " + ownName + " of other members may write it"},
        {"another account's primary group", "/etc/passwd",
         readFile("/etc/passwd") + "wl-mitspieler:x:4242:" + ownGid + "::/nonexistent:/usr/sbin/nologin\n",
         "group " + ownName + " of other members may write it"},
    };
    // The child can report only through its exit code, and these two tell the parent which step
    // failed. A refused namespace skips the test; a failed bind mount counts as a failure.
    constexpr int kNoNamespace = 70, kNoMount = 71;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path copy = dir.path() / "database", said = dir.path() / "said.txt";
        writeFile(copy, c.text);
        // Removes the answer of the previous row, so that a child which writes nothing cannot pass
        // with an old text.
        fs::remove(said);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int code = 0;
            // The order matters: first a mount namespace of its own, then every mount in it set to
            // private. Where the root mount is shared, the bind mount would otherwise spread back
            // and cover the real /etc/group or /etc/passwd for the whole system.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                code = kNoNamespace;
            else if (::mount(copy.c_str(), c.database, nullptr, MS_BIND, nullptr) != 0)
                code = kNoMount;
            // The stream is a temporary and is destroyed at the end of this statement, which
            // writes the text to the file. That has to happen before _exit, which flushes no
            // streams.
            if (code == 0) std::ofstream(said) << platform::controlledByOthers(game.u16string());
            ::_exit(code);  // no test framework and no destructors of the parent's folders here
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so this is checked before WEXITSTATUS is
        // used.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace (unshare refused)";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "binding the copy failed";
        EXPECT_EQ(readFile(said), c.why);
    }
}
#endif

#ifdef _WIN32
// A file another program holds open for a moment (the shell reading a new shortcut and
// its target's icon) is deleted once it is let go; one held on stays, and says why.
TEST(InstallFiles, DeleteWaitsForAFileHeldOnlyForAMoment) {
    testutil::TempDir dir;
    writeFile(dir.path() / "VantorSim.exe", "game");
    const std::wstring name = (dir.path() / "VantorSim.exe").wstring();
    // Shares reading but not deletion, so Windows refuses to delete the file while this handle is
    // open.
    auto holdWithoutSharingDeletion = [&] {
        return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };

    HANDLE held = holdWithoutSharingDeletion();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // held is captured by value because the variable is assigned a new handle further down. The
    // handle closes after about 200 ms, while deleteFile is expected to be still trying.
    std::thread letGo([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CloseHandle(held);
    });
    const platform::Status deleted = platform::deleteFile(dir.wide(u"VantorSim.exe"));
    letGo.join();
    EXPECT_TRUE(deleted) << platform::describe(deleted);
    EXPECT_FALSE(fs::exists(dir.path() / "VantorSim.exe"));

    writeFile(dir.path() / "VantorSim.exe", "game");
    held = holdWithoutSharingDeletion();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // This time nobody closes the handle during the call, so deleteFile must give up by itself and
    // report InUse. Closing comes before the checks so that the file can be read and cleaned up.
    const platform::Status refused = platform::deleteFile(dir.wide(u"VantorSim.exe"));
    CloseHandle(held);
    EXPECT_EQ(refused.kind(), platform::FailureKind::InUse) << platform::describe(refused);
    EXPECT_EQ(readFile(dir.path() / "VantorSim.exe"), "game");
}
#elif defined(WL_HAS_POSIX)
// POSIX itself allows a running program's file to be replaced or unlinked, so the refusals must
// come from the platform functions. Both ways of running are tried, because a program started
// through the loader is only mapped by it and is not the file that was executed.
TEST(InstallFiles, RunningGameBlocksReplaceAndDelete) {
    for (bool throughLoader : {false, true}) {
        SCOPED_TRACE(throughLoader ? "mapped by the loader" : "started directly");
        if (throughLoader && testutil::RunningGame::loader().empty()) continue;
        TempDir dir;
        const fs::path exe = dir.path() / "VantorSim.exe";
        // A copy of a real program is needed, since the file has to run from inside the test
        // folder under the game's name.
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

        // With the game stopped, the same calls on the same names must succeed, which shows that
        // the running process was the only obstacle. The .neu is written again because it was
        // deleted just above.
        game.stop();
        writeFile(dir.path() / "VantorSim.exe.neu", "new game");
        EXPECT_TRUE(platform::moveFileReplacing(dir.wide(u"VantorSim.exe.neu"), dir.wide(u"VantorSim.exe")));
        EXPECT_EQ(readFile(exe), "new game");
        EXPECT_TRUE(platform::deleteFile(dir.wide(u"VantorSim.exe")));
    }
}
#endif

// The launcher's own program file runs while it is replaced: it moves aside to .alt
// (whatever an earlier update left there goes) and the new file takes its name, which a
// plain move over it may not; the kept one moves back as after a start that failed.
TEST(InstallFiles, ARunningProgramIsReplacedWithTheOldOneKept) {
#if defined(_WIN32) && !defined(WL_DEMO_GAME)
    GTEST_SKIP() << "no program to run (WL_DEMO_GAME)";
#else
    TempDir dir;
    const fs::path program = dir.path() / "wendlorf-launcher.exe";
    const std::u16string programW = dir.wide(u"wendlorf-launcher.exe");
    const std::u16string neuW = programW + u".neu", altW = programW + u".alt";
    fs::copy_file(testutil::kGameProgram, program);
    fs::permissions(program, fs::perms::owner_all);
    const std::string original = readFile(program);
    writeFile(fs::path(altW), "left by an earlier update");
    testutil::RunningGame running(program, false);
    ASSERT_TRUE(running.started()) << running.problem();

    platform::OutputFile neu;
    ASSERT_TRUE(neu.create(neuW, true));
    ASSERT_TRUE(writeAll(neu, "new launcher"));
    ASSERT_TRUE(neu.finish());
    // The refused move must leave both files where they are: the next call still needs the .neu,
    // and the running program must still be there to become .alt.
    EXPECT_FALSE(platform::moveFileReplacing(neuW, programW));
    const platform::Status moved = neu.moveOverRunningProgram(programW, altW);
    ASSERT_TRUE(moved) << platform::describe(moved);
    EXPECT_EQ(readFile(program), "new launcher");
    EXPECT_EQ(readFile(fs::path(altW)), original);
    EXPECT_FALSE(fs::exists(fs::path(neuW)));
    neu.discard();  // moved: nothing of it is deleted
    EXPECT_EQ(readFile(program), "new launcher");

    // The program was not stopped, but its file is now the source of the move. The target holds
    // the new launcher, which nobody runs, so the plain move is allowed here.
    EXPECT_TRUE(platform::moveFileReplacing(altW, programW));
    EXPECT_EQ(readFile(program), original);
    EXPECT_FALSE(fs::exists(fs::path(altW)));
#endif
}

// What an interrupted update left goes at the next start: a file, a link as the link;
// never a folder, nor the new file another launcher is writing right now.
TEST(InstallFiles, LeftOversGoButNotWhatAnotherLauncherWrites) {
    // The same two names are used for several kinds of entry in turn, so each part has to clear
    // its name before the next one begins.
    TempDir dir;
    const std::u16string file = dir.wide(u"launcher.alt");
    writeFile(fs::path(file), "old launcher");
    EXPECT_TRUE(platform::removeLeftOverFile(file));
    EXPECT_FALSE(fs::exists(fs::path(file)));
    EXPECT_TRUE(platform::removeLeftOverFile(file));  // nothing there: nothing left

    const std::u16string folder = dir.wide(u"launcher.neu");
    fs::create_directory(fs::path(folder));
    EXPECT_FALSE(platform::removeLeftOverFile(folder));
    EXPECT_TRUE(fs::is_directory(fs::path(folder)));
    fs::remove(fs::path(folder));

    platform::OutputFile other;
    ASSERT_TRUE(other.create(folder, true));
    ASSERT_TRUE(writeAll(other, "another launcher's new file"));
    // other has neither finished nor discarded its file, so it is still being written and must be
    // refused. The name alone would look like any other leftover.
    EXPECT_FALSE(platform::removeLeftOverFile(folder));
    EXPECT_TRUE(fs::exists(fs::path(folder)));
    other.discard();
#ifdef WL_HAS_POSIX
    writeFile(dir.path() / "elsewhere", "someone's file");
    fs::create_symlink(dir.path() / "elsewhere", fs::path(file));
    // Success here means that the link is gone; the file it pointed to must keep its content.
    EXPECT_TRUE(platform::removeLeftOverFile(file));
    EXPECT_FALSE(fs::is_symlink(fs::path(file)));
    EXPECT_EQ(readFile(dir.path() / "elsewhere"), "someone's file");
#endif
}

// A program file the player cannot write is not the launcher's to replace: the package
// manager (or the installer that put it there) updates it.
TEST(InstallFiles, WhetherTheProgramFileIsThePlayersToReplace) {
    // The answer is a text: empty means that the file may be replaced, anything else is the reason
    // why not. The checks look only for a key word in that reason, not for its full wording.
    TempDir dir;
    const fs::path program = dir.path() / "wendlorf-launcher";
    writeFile(program, "launcher");
    EXPECT_EQ(platform::programFileNotReplaceable(program.u16string()), "");
#ifdef _WIN32
    SetFileAttributesW(program.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_NE(platform::programFileNotReplaceable(program.u16string()), "");
    // Takes the read-only mark off again, since Windows would refuse to delete the file during
    // cleanup.
    SetFileAttributesW(program.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
#elif defined(WL_HAS_POSIX)
    // The bits decide, also for root, whom they do not stop.
    fs::permissions(program,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::others_read);
    EXPECT_NE(platform::programFileNotReplaceable(program.u16string()).find("not writable"), std::string::npos);
    // The file is made writable again before the folder is locked, so the folder is the only
    // reason left. Replacing a program renames files, and that needs write permission on the
    // folder, not just on the file.
    fs::permissions(program, fs::perms::owner_all);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(platform::programFileNotReplaceable(program.u16string()).find("folder"), std::string::npos);
    fs::permissions(dir.path(), fs::perms::owner_all);
    // Below /usr the package manager keeps it, whatever the file is; not below /usr/local.
    EXPECT_NE(platform::programFileNotReplaceable(u"/usr/games/wendlorf-launcher").find("/usr"), std::string::npos);
    // Only the package manager reason is excluded here. The file does not exist, so the answer may
    // still name some other reason.
    EXPECT_EQ(platform::programFileNotReplaceable(u"/usr/local/games/no-such-launcher").find("package manager"),
              std::string::npos);
#endif
}

}  // namespace
