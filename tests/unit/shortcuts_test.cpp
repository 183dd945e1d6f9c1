// The start-menu and desktop shortcuts: where they go and that they start exactly the
// game, in its folder, whatever characters the folder's name holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#elif defined(WL_HAS_XDG)
#include <cairo.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/posix/os_text.h"
#endif

#include "base/diagnostic_log.h"
#include "core/state.h"
#include "fake_wine.h"
#include "install/shortcuts.h"
#include "pe_writer.h"
#include "platform/files.h"
#include "platform/startup.h"
#include "platform/text.h"
#include "test_util.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

class Shortcuts : public testutil::StateTest {
protected:
    testutil::UserFolders user;
    testutil::TempDir dir;
};

TEST_F(Shortcuts, PathsAreTheProductNameInTheKnownFolders) {
    const std::u16string sep(1, platform::kPathSep);
    const std::u16string programs = knownFolderPath(platform::KnownFolder::Programs);
    const std::u16string desktop = knownFolderPath(platform::KnownFolder::Desktop);
    ASSERT_FALSE(programs.empty());
    ASSERT_FALSE(desktop.empty());
#ifdef _WIN32
    const std::u16string ext = u".lnk";
#elif defined(WL_HAS_XDG)
    const std::u16string ext = u".desktop";
    EXPECT_EQ(programs, user.home().u16string() + u"/.local/share/applications");
    EXPECT_EQ(desktop, user.home().u16string() + u"/Desktop");
#endif
    EXPECT_EQ(startMenuShortcutPath(), programs + sep + u"Wendlorf-Simulator" + ext);
    EXPECT_EQ(desktopShortcutPath(), desktop + sep + u"Wendlorf-Simulator" + ext);
}

#ifdef WL_HAS_XDG
TEST_F(Shortcuts, DesktopFolderFromUserDirs) {
    const std::string home = user.home().string();
    struct Case {
        const char* what;
        const char* file;  // nullptr: no user-dirs.dirs
        std::string desktop;
    };
    const Case cases[] = {
        {"no user-dirs.dirs", nullptr, home + "/Desktop"},
        {"below home", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         home + "/Schreibtisch"},
        {"absolute, escaped quote", "XDG_DESKTOP_DIR=\"/srv/Arbeits \\\"platz\\\"\"\n", "/srv/Arbeits \"platz\""},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
        {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/Nein\"\n", home + "/Desktop"},
        {"relative is ignored", "XDG_DESKTOP_DIR=\"Nein\"\n", home + "/Desktop"},
    };
    const fs::path file = user.home() / ".config" / "user-dirs.dirs";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.file) {
            fs::create_directories(file.parent_path());
            testutil::writeFile(file, c.file);
        }
        EXPECT_EQ(knownFolderPath(platform::KnownFolder::Desktop), utf8ToWide(c.desktop));
    }
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return "<cannot run>";
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    *status = ::pclose(p);
    return out;
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// Every folder name that a shell, the Exec quoting or the key file would misread. The
// entry must pass desktop-file-validate and, started by GLib as a desktop does, run
// the game itself in its folder.
TEST_F(Shortcuts, DesktopEntryStartsExactlyTheGame) {
    struct Case {
        const char* folder;
        const char* arg0;  // what the game sees as its name; nullptr: its full path
    };
    const Case cases[] = {
        {"Wendlorf Simulator", nullptr},
        {"Zitat\"und'Apostroph", nullptr},
        {"$(touch gehackt)`touch gehackt`", nullptr},
        {"$HOME und ${PATH}", nullptr},
        {"Back\\slash\\\\doppelt", nullptr},
        {"a;b&c|d<e>f~g#h*i?j(k)", nullptr},
        {"gleich=zeichen", nullptr},
        {"  führende Leerzeichen", nullptr},
        {"Zeile\nZeile\tTab\rCR", nullptr},
        {"50% %f %%u", nullptr},
        {"%", nullptr},
        {"100%=voll", "./VantorSim.exe"},  // env would take the full path for a variable
    };
    const std::string marker = (dir.path() / "marker").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir.path() / "spiele" / c.folder;
        fs::create_directories(folder);
        const fs::path exe = folder / "VantorSim.exe";
        fs::copy_file(WL_DEMO_GAME, exe, fs::copy_options::overwrite_existing);
        const std::u16string wideFolder = utf8ToWide(folder.string());

        createShortcut(startMenuShortcutPath(), gameExePath(wideFolder), wideFolder);
        const fs::path link(startMenuShortcutPath());
        ASSERT_TRUE(fs::exists(link));
        const std::string text = testutil::readFile(link);
        EXPECT_NE(text.find("Comment=Wendlorf-Simulator (Vantor C2-style)\n"), std::string::npos);
        EXPECT_NE(text.find("Name=Wendlorf-Simulator\n"), std::string::npos);

        int status = 0;
        const std::string validate = run("desktop-file-validate " + shellQuoted(link.string()), &status);
        EXPECT_EQ(status, 0) << validate << "\n" << text;
        EXPECT_EQ(validate, "") << text;

        fs::remove(marker);
        const std::string launched =
            run("cd " + shellQuoted(dir.path().string()) + " && WENDLORF_DEMO_MARKER=" + shellQuoted(marker) +
                    " gio launch " + shellQuoted(link.string()),
                &status);
        EXPECT_EQ(status, 0) << launched << "\n" << text;
        std::string got;
        for (int i = 0; i < 1000 && (got = testutil::readFile(marker)).find("arg0=") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(got, "started\ncwd=" + folder.string() + "\narg0=" + (c.arg0 ? c.arg0 : exe.string()) + "\n") << text;
        EXPECT_FALSE(fs::exists(dir.path() / "gehackt"));
        EXPECT_FALSE(fs::exists(folder / "gehackt"));
    }
}

// A desktop entry is UTF-8 text: for a folder whose name is not, the entry would name
// the folder spelt with U+FFFD in place of its bytes, and start that folder's game. None
// is written, and the log says why.
TEST_F(Shortcuts, NoDesktopEntryForAFolderNameThatIsNotUtf8) {
    struct Case {
        const char* what;
        std::string folder;     // the name's bytes
        std::string lookalike;  // as the entry's text would spell it
    } cases[] = {
        {"Latin-1", "f\xfcr-J\xf6rg", "f\uFFFDr-J\uFFFDrg"},
        {"a stray byte at the end", "Spiel\xff", "Spiel\uFFFD"},
        {"a cut sequence", "Spiel\xc3", "Spiel\uFFFD"},
    };
    const fs::path log = dir.path() / "launcher.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.path() / "spiele" / c.folder, lookalike = dir.path() / "spiele" / c.lookalike;
        for (const fs::path& f : {folder, lookalike}) {
            fs::create_directories(f);
            fs::copy_file(WL_DEMO_GAME, f / "VantorSim.exe", fs::copy_options::overwrite_existing);
        }
        const std::u16string wideFolder = platform::posix::osToWide(folder.string());
        const fs::path link(startMenuShortcutPath());
        fs::remove(link);
        fs::remove(log);
        openDiagnosticLog(log.u16string());
        createShortcut(startMenuShortcutPath(), gameExePath(wideFolder), wideFolder);
        openDiagnosticLog(u"");
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << testutil::readFile(link);
        const std::string logged = testutil::readFile(log);
        EXPECT_NE(logged.find("shortcut " + link.string() + ": failed: folder name not UTF-8 (code 84)"),
                  std::string::npos)
            << logged;
    }
}

// A Windows game's entry starts it as the launcher does: Wine with the game file as its
// one argument, in the game's folder and the launcher's prefix, which writing the entry
// prepares so that a first start from the menu runs in a prefix the launcher made.
TEST_F(Shortcuts, DesktopEntryStartsAWindowsGameThroughWine) {
    testutil::FakeWine wine(dir.path() / "Wine mit $ und \"Zitat\"" / "wine");
    testutil::ScopedEnv chosen("WENDLORF_WINE", wine.path().c_str());
    // What the player has Wine override when the entry is written stays, with the menu
    // builder off.
    testutil::ScopedEnv overrides("WINEDLLOVERRIDES", "d3d11=n");
    const std::string prefix = (user.home() / ".local" / "share" / "Wendlorf-Simulator" / "wine").string();
    const char* folders[] = {
        "Wendlorf Simulator",
        "Zitat\"und'Apostroph",
        "$(touch gehackt)`touch gehackt`",
        "$HOME und ${PATH}",
        "Back\\slash\\\\doppelt",
        "a;b&c|d<e>f~g#h*i?j(k)=l",
        "50% %f %%u",
        "Zeile\nZeile\tTab",
    };
    for (const char* name : folders) {
        SCOPED_TRACE(name);
        wine.forget();
        const fs::path folder = dir.path() / "spiele" / name;
        fs::create_directories(folder);
        const fs::path exe = folder / "VantorSim.exe";
        testutil::writeProgram(exe, testutil::windowsProgramBytes());
        const std::u16string wideFolder = utf8ToWide(folder.string());

        createShortcut(startMenuShortcutPath(), gameExePath(wideFolder), wideFolder);
        const fs::path link(startMenuShortcutPath());
        const std::string text = testutil::readFile(link);
        EXPECT_TRUE(fs::is_regular_file(fs::path(prefix) / ".wendlorf-launcher"));

        int status = 0;
        const std::string validate = run("desktop-file-validate " + shellQuoted(link.string()), &status);
        EXPECT_EQ(status, 0) << validate << "\n" << text;
        EXPECT_EQ(validate, "") << text;

        const std::string launched =
            run("cd " + shellQuoted(dir.path().string()) + " && env -u WINEPREFIX -u WINEDLLOVERRIDES gio launch " +
                    shellQuoted(link.string()),
                &status);
        EXPECT_EQ(status, 0) << launched << "\n" << text;
        const auto call = wine.call();
        ASSERT_TRUE(call) << "Wine was not started\n" << text;
        EXPECT_EQ(call->argv, (std::vector<std::string>{wine.path().string(), exe.string()})) << text;
        EXPECT_EQ(call->cwd, folder.string());
        EXPECT_EQ(call->prefix, prefix);
        EXPECT_EQ(call->overrides, "d3d11=n;winemenubuilder.exe=d");
        EXPECT_FALSE(wine.setUp()) << "an entry leaves the prefix's set-up to Wine";
        EXPECT_FALSE(fs::exists(dir.path() / "gehackt"));
        EXPECT_FALSE(fs::exists(folder / "gehackt"));
    }
}

// A PNG file of side x side pixels of one colour (0xAARRGGBB, straight alpha).
std::vector<uint8_t> solidPng(int side, uint32_t argb) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<uint8_t> png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int n) {
            static_cast<std::vector<uint8_t>*>(out)->insert(static_cast<std::vector<uint8_t>*>(out)->end(), data,
                                                            data + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// A pixel of a PNG file as 0xAARRGGBB, premultiplied as cairo reads it.
uint32_t pngPixel(const fs::path& file, int x, int y, int& width, int& height) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    width = cairo_image_surface_get_width(surface);
    height = cairo_image_surface_get_height(surface);
    uint32_t p = 0;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && x < width && y < height)
        p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                              y * cairo_image_surface_get_stride(surface))[x];
    cairo_surface_destroy(surface);
    return p;
}

// A desktop shows no .exe: the entries name the game's own icon, its first group's
// images written as PNG files into the player's icon theme at the theme's sizes; a game
// file without an icon gets the launcher's own, and sizes of the icon before go.
TEST_F(Shortcuts, AWindowsGamesEntryShowsTheGamesOwnIcon) {
    const fs::path folder = dir.path() / "spiel";
    fs::create_directories(folder);
    const fs::path exe = folder / "VantorSim.exe";
    const std::vector<uint8_t> png48 = solidPng(48, 0xFF2060A0);
    const auto dib32 = testutil::iconDib(
        32, 8, {0x000000, 0xC03010}, [](uint32_t, uint32_t) { return 1u; },
        [](uint32_t x, uint32_t y) { return x < 2 && y < 2; });
    const auto dib16 = testutil::iconDib(
        16, 32, {}, [](uint32_t, uint32_t) { return 0x80FFFFFFu; }, [](uint32_t, uint32_t) { return false; });
    const auto dib20 = testutil::iconDib(
        20, 24, {}, [](uint32_t, uint32_t) { return 0x123456u; }, [](uint32_t, uint32_t) { return false; });
    auto size = [](const std::vector<uint8_t>& d) { return static_cast<uint32_t>(d.size()); };
    const std::vector<uint8_t> file = testutil::peFile({
        {3, 1, u"", png48},
        {3, 2, u"", dib32},
        {3, 3, u"", dib16},
        {3, 4, u"", dib20},
        {14, 1, u"",
         testutil::iconGroup({{48, 48, 32, size(png48), 1}, {32, 32, 8, size(dib32), 2}, {16, 16, 32, size(dib16), 3},
                              {20, 20, 24, size(dib20), 4}})},
    });
    testutil::writeProgram(exe, std::string(file.begin(), file.end()));
    const std::u16string wideFolder = folder.u16string();
    createShortcut(startMenuShortcutPath(), gameExePath(wideFolder), wideFolder);
    const std::string text = testutil::readFile(fs::path(startMenuShortcutPath()));
    EXPECT_NE(text.find("\nIcon=de.wendlorf.launcher.game\n"), std::string::npos) << text;
    int status = 0;
    EXPECT_EQ(run("desktop-file-validate " + shellQuoted(fs::path(startMenuShortcutPath()).string()), &status), "");
    EXPECT_EQ(status, 0);

    const fs::path theme = user.home() / ".local" / "share" / "icons" / "hicolor";
    auto icon = [&](int side) {
        return theme / (std::to_string(side) + "x" + std::to_string(side)) / "apps" / "de.wendlorf.launcher.game.png";
    };
    EXPECT_EQ(testutil::readFile(icon(48)), std::string(png48.begin(), png48.end())) << "a PNG image as it is";
    const struct {
        int side;
        int x, y;
        uint32_t premultiplied;
    } pixels[] = {
        {48, 10, 10, 0xFF2060A0}, {32, 0, 0, 0x00000000}, {32, 5, 9, 0xFFC03010}, {16, 3, 3, 0x80808080},
    };
    for (const auto& p : pixels) {
        int w = 0, h = 0;
        EXPECT_EQ(pngPixel(icon(p.side), p.x, p.y, w, h), p.premultiplied) << p.side;
        EXPECT_EQ(w, p.side);
        EXPECT_EQ(h, p.side);
    }
    EXPECT_FALSE(fs::exists(icon(20))) << "no folder of the theme for that size";

    // Without an icon in the game file: the launcher's own, and nothing of the game's left.
    testutil::writeProgram(exe, testutil::windowsProgramBytes());
    createShortcut(startMenuShortcutPath(), gameExePath(wideFolder), wideFolder);
    EXPECT_EQ(testutil::readFile(icon(256)), testutil::readFile(fs::path(WL_SOURCE_DIR) / "resources" / "launcher-256.png"));
    for (int side : {48, 32, 16}) EXPECT_FALSE(fs::exists(icon(side))) << side;
    EXPECT_NE(testutil::readFile(fs::path(startMenuShortcutPath())).find("\nIcon=de.wendlorf.launcher.game\n"),
              std::string::npos);
}

TEST_F(Shortcuts, ReplacedInPlaceAndMadeInAMissingMenuFolder) {
    const fs::path menu(knownFolderPath(platform::KnownFolder::Programs));
    ASSERT_FALSE(fs::exists(menu));  // a fresh account has no menu folder yet
    createShortcut(startMenuShortcutPath(), u"/opt/a/VantorSim.exe", u"/opt/a");
    createShortcut(startMenuShortcutPath(), u"/opt/b/VantorSim.exe", u"/opt/b");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(menu)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << "never a second copy under another name";
    const std::string text = testutil::readFile(files[0]);
    EXPECT_NE(text.find("Exec=\"/opt/b/VantorSim.exe\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Path=/opt/b\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=de.wendlorf.launcher.game\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

#elif defined(_WIN32)

// The .lnk file read back through the shell's own interfaces.
TEST_F(Shortcuts, ShellLinkCarriesTargetFolderDescriptionAndIcon) {
    platform::ShellThreadScope shell;
    const std::u16string folder = dir.wide(u"Spiele mit Leerzeichen");
    const std::u16string target = gameExePath(folder);
    const std::u16string link = dir.wide(u"Wendlorf-Simulator.lnk");
    createShortcut(link, target, folder);
    createShortcut(link, target, folder);  // replaced, not duplicated
    ASSERT_TRUE(fs::exists(fs::path(link)));

    IShellLinkW* shellLink = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&shellLink))));
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    ASSERT_TRUE(SUCCEEDED(file->Load(reinterpret_cast<const wchar_t*>(link.c_str()), STGM_READ)));
    wchar_t buf[MAX_PATH] = {};
    int icon = -1;
    EXPECT_TRUE(SUCCEEDED(shellLink->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH)));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), target);
    EXPECT_TRUE(SUCCEEDED(shellLink->GetWorkingDirectory(buf, MAX_PATH)));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), folder);
    EXPECT_TRUE(SUCCEEDED(shellLink->GetDescription(buf, MAX_PATH)));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"Wendlorf-Simulator (Vantor C2-style)");
    EXPECT_TRUE(SUCCEEDED(shellLink->GetIconLocation(buf, MAX_PATH, &icon)));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), target);
    EXPECT_EQ(icon, 0);
    file->Release();
    shellLink->Release();
}

#endif

}  // namespace
