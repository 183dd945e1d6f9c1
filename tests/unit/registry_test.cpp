// The launcher's registry values: written, read back within the buffer limit, and the
// key deleted with everything below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef WL_HAS_XDG
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/registry.h"
#include "test_util.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

const std::u16string kKey = u"Software\\Wendlorf-Simulator";
const std::u16string kSubKey = u"Software\\Wendlorf-Simulator\\Unterschluessel";
const std::u16string kOtherKey = u"Software\\Wendlorf-Simulator-Test-Nachbar";

class Registry : public ::testing::Test {
protected:
    testutil::UserFolders user;
    void TearDown() override {
        (void)platform::deleteRegistryTree(kOtherKey);
        (void)platform::deleteRegistryTree(kKey);
    }
};

TEST_F(Registry, StringsRoundTripWithinTheBuffer) {
    const std::u16string values[] = {
        u"C:\\Users\\Jörg\\AppData\\Local\\Programs\\Wendlorf-Simulator",
        u"  zwei führende Leerzeichen",
        u"Zeile\nZeile\tTab;Semikolon=gleich#Raute[Klammer]",
        u"C:\\Ende\\",
        u"x",
#ifdef WL_HAS_XDG
        // A folder whose name is not UTF-8 (Latin-1 "ä"), as the command line hands it in.
        u"/tmp/Spiel\xDCE4 \xDCFF",
#endif
    };
    for (const std::u16string& v : values) {
        {
            platform::RegistryKey key(kKey);
            ASSERT_TRUE(key.isOpen());
            ASSERT_TRUE(key.setString(u"InstallDir", v));
        }
        EXPECT_EQ(platform::readRegistryString(kKey, u"InstallDir"), v);
    }
    // At most 519 units are read, on both backends.
    for (const size_t units : {519u, 520u}) {
        {
            platform::RegistryKey key(kKey);
            ASSERT_TRUE(key.setString(u"InstallDir", std::u16string(units, u'a')));
        }
        EXPECT_EQ(platform::readRegistryString(kKey, u"InstallDir").has_value(), units == 519) << units;
    }
    EXPECT_EQ(platform::readRegistryString(kKey, u"Fehlt"), std::nullopt);
    EXPECT_EQ(platform::readRegistryString(kOtherKey, u"InstallDir"), std::nullopt);
}

TEST_F(Registry, DeleteTreeTakesSubkeysAndLeavesOtherKeys) {
    {
        platform::RegistryKey key(kKey);
        ASSERT_TRUE(key.setString(u"InstallDir", u"/spiele"));
        ASSERT_TRUE(key.setDword(u"Version", 19));
        platform::RegistryKey sub(kSubKey);
        ASSERT_TRUE(sub.setString(u"Name", u"unten"));
        platform::RegistryKey other(kOtherKey);
        ASSERT_TRUE(other.setString(u"Name", u"bleibt"));
    }
    EXPECT_TRUE(platform::deleteRegistryTree(kKey));
    EXPECT_EQ(platform::readRegistryString(kKey, u"InstallDir"), std::nullopt);
    EXPECT_EQ(platform::readRegistryString(kSubKey, u"Name"), std::nullopt);
    EXPECT_EQ(platform::readRegistryString(kOtherKey, u"Name"), u"bleibt");
    EXPECT_FALSE(platform::deleteRegistryTree(kKey)) << "already gone";
}

#ifdef WL_HAS_XDG
// A folder name that is not UTF-8 is kept as the bytes the system knows it by.
TEST_F(Registry, NamesInOtherEncodingsAreStoredAsTheirBytes) {
    {
        platform::RegistryKey key(kKey);
        ASSERT_TRUE(key.setString(u"InstallDir", u"/home/j\xDCF6rg/Spiele"));
        ASSERT_TRUE(key.setDword(u"Version", 19));
    }
    EXPECT_EQ(testutil::readFile(user.registryFile()),
              "[HKEY_CURRENT_USER\\Software\\Wendlorf-Simulator]\n"
              "InstallDir=/home/j\xF6rg/Spiele\n"
              "Version=19\n");
}

// registry.ini as a FIFO or a link to a device: no registry (and no hang at start-up);
// the next write puts a regular file in its place.
TEST_F(Registry, SpecialFileIsNoRegistry) {
    const fs::path file = user.registryFile();
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        fs::create_directories(file.parent_path());
        fs::remove(file);
        if (fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", file);
        ::alarm(20);  // a blocked open would hang the test for ever
        EXPECT_EQ(platform::readRegistryString(kKey, u"InstallDir"), std::nullopt);
        EXPECT_FALSE(platform::deleteRegistryTree(kKey));
        {
            platform::RegistryKey key(kKey);
            ASSERT_TRUE(key.isOpen());
            EXPECT_TRUE(key.setString(u"InstallDir", u"/spiele"));
        }
        ::alarm(0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(platform::readRegistryString(kKey, u"InstallDir"), u"/spiele");
    }
}

TEST_F(Registry, KeyFileLayout) {
    {
        platform::RegistryKey key(kKey);
        ASSERT_TRUE(key.setString(u"InstallDir", u"/home/jörg/Spiele"));
        ASSERT_TRUE(key.setDword(u"Version", 19));
    }
    const fs::path file = user.registryFile();
    EXPECT_EQ(testutil::readFile(file),
              "[HKEY_CURRENT_USER\\Software\\Wendlorf-Simulator]\n"
              "InstallDir=/home/jörg/Spiele\n"
              "Version=19\n");
    // A later write keeps what is there.
    {
        platform::RegistryKey key(kKey);
        ASSERT_TRUE(key.setDword(u"Version", 20));
    }
    EXPECT_NE(testutil::readFile(file).find("InstallDir=/home/jörg/Spiele\nVersion=20\n"), std::string::npos);
    // The key is all the file holds: deleting it deletes the file and its folder.
    EXPECT_TRUE(platform::deleteRegistryTree(kKey));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path()));
}
#endif

}  // namespace
