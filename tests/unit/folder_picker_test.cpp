#include <gtest/gtest.h>

#include <string>

#include "install/folder_picker.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

const std::u16string kSep(1, platform::kPathSep);
const std::u16string kProduct = u"Wendlorf-Simulator";

TEST(FolderRules, TheInstallFolderAlwaysEndsInTheProductFolder) {
    struct Case {
        const char16_t* chosen;
        std::u16string expect;
    };
    const Case cases[] = {
        {u"D:\\Spiele", u"D:\\Spiele" + kSep + kProduct},
        {u"E:\\", u"E:" + kSep + kProduct},  // the separator goes first: the last part is E:
        {u"/home/anna/Spiele/", u"/home/anna/Spiele" + kSep + kProduct},
        {u"/home/anna/Spiele//\\/", u"/home/anna/Spiele" + kSep + kProduct},  // every trailing one
        {u"/", kSep + kProduct},
        {u"D:\\Spiele\\wendlorf-simulator", u"D:\\Spiele\\wendlorf-simulator"},  // the user's case stays
        {u"D:\\Spiele\\WENDLORF-SIMULATOR\\", u"D:\\Spiele\\WENDLORF-SIMULATOR"},
        {u"/opt/Wendlorf-Simulator", u"/opt/Wendlorf-Simulator"},
        {u"D:/gemischt\\Wendlorf-Simulator", u"D:/gemischt\\Wendlorf-Simulator"},
        {u"Wendlorf-Simulator", u"Wendlorf-Simulator"},  // no separator: the whole path is the last part
        {u"Spiele", u"Spiele" + kSep + kProduct},
        {u"/opt/Wendlorf-Simulator2", u"/opt/Wendlorf-Simulator2" + kSep + kProduct},
        {u"/opt/Wendlorf-Simulator/bin", u"/opt/Wendlorf-Simulator/bin" + kSep + kProduct},
        // Only ASCII letters match without case: a dotted capital I is not an i.
        {u"/opt/WENDLORF-S\u0130MULATOR", u"/opt/WENDLORF-S\u0130MULATOR" + kSep + kProduct},
        {u"/opt/Wendlorf\u2010Simulator", u"/opt/Wendlorf\u2010Simulator" + kSep + kProduct},
        {u"/opt/Wendlorf_Simulator", u"/opt/Wendlorf_Simulator" + kSep + kProduct},
    };
    for (const Case& c : cases) {
        std::u16string got = installFolderFor(c.chosen);
        EXPECT_TRUE(got == c.expect) << std::string(c.expect.begin(), c.expect.end());
    }
}

// The picker opens where the game goes now: the folder that holds the install folder,
// when it is there; otherwise the backend's own start (Linux: the home folder).
TEST(FolderRules, ThePickerStartsBesideTheInstallFolder) {
    testutil::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Spiele");
    testutil::writeFile(dir.path() / "eine Datei", "x");
    const std::u16string base = dir.wide();
    const std::u16string root = kSep == u"\\" ? u"C:\\" : u"/";
    struct Case {
        std::u16string installDir;
        std::u16string expect;
    };
    const Case cases[] = {
        {base + kSep + u"Spiele" + kSep + kProduct, base + kSep + u"Spiele"},
        {base + kSep + u"Spiele" + kSep + kProduct + kSep + kSep, base + kSep + u"Spiele"},  // trailing ones
        {base + kSep + u"Spiele", base},
        {base + kSep + u"fehlt" + kSep + kProduct, u""},     // not made yet
        {base + kSep + u"eine Datei" + kSep + kProduct, u""},  // a file, not a folder
        {root + kProduct, root},                               // the root keeps its separator
        {kProduct, u""},                                       // no folder above it
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(pickerStartFolder(c.installDir) == c.expect)
            << std::string(c.installDir.begin(), c.installDir.end()) << " -> "
            << std::string(c.expect.begin(), c.expect.end());
    }
}

}  // namespace
