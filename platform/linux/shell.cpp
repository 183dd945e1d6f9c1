// Shell folders and shortcuts on Linux: XDG folders and freedesktop desktop entries.
#include "platform/shell.h"

#include <cerrno>

#include "platform/cache.h"
#include "platform/files.h"
#include "platform/linux/game_icon.h"
#include "platform/linux/xdg.h"
#include "platform/posix/file_io.h"
#include "platform/posix/game_runner.h"
#include "platform/posix/os_text.h"
#include "platform/text.h"

namespace platform {

const char16_t* const kShortcutExtension = u".desktop";

std::u16string shellFolderPath(KnownFolder folder) {
    std::string path;
    switch (folder) {
        case KnownFolder::LocalAppData:
            path = posix::xdgFolder("XDG_DATA_HOME", ".local/share");
            break;
        case KnownFolder::Programs:
            path = posix::xdgFolder("XDG_DATA_HOME", ".local/share");
            if (!path.empty()) path += "/applications";
            break;
        case KnownFolder::Desktop:
            path = posix::desktopFolder();
            break;
        case KnownFolder::State:
            path = posix::xdgFolder("XDG_STATE_HOME", ".local/state");
            break;
    }
    return posix::osToWide(path);
}

// The cache below $XDG_CACHE_HOME (platform/cache.h).
std::u16string cacheFolderPath() {
    const std::string base = posix::xdgFolder("XDG_CACHE_HOME", ".cache");
    if (base.empty()) return {};
    return posix::osToWide(base + "/Wendlorf-Simulator");
}

namespace {

// A value of type string: backslash, newline, tab and carriage return escaped, and a
// leading space kept (the reader strips blanks after '=').
std::string escapeValue(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out.push_back(c);
    }
    return out;
}

// The program as the one argument of an Exec line: in double quotes, with ", `, $ and
// \ escaped by a backslash and % doubled (field codes), so that no character of the
// path can end the argument, start another or reach a shell.
std::string quoteExecArgument(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The command that starts the game, as the launcher starts it: the game itself, or
// for a Windows program Wine in the launcher's prefix (set through env, as an Exec
// line cannot set variables).
std::string execLine(const std::string& osTarget, const std::string& target) {
    posix::GameCommand command = posix::gameCommand(osTarget, true);
    if (command.argv.empty()) command.argv = {osTarget};  // no home folder, so no prefix
    command.argv.back() = target;  // the game file, as the entry's UTF-8 text names it
    // env would take a Wine path holding "=" for one more variable; PATH's wine then.
    if (!command.environment.empty() && command.argv[0].find('=') != std::string::npos) command.argv[0] = "wine";
    // GLib looks the program of an Exec line up before it undoes "%%", so a game path
    // holding "%" is started through env, from PATH; one holding "=" as well, which env
    // would take for a variable, by its name in the entry's Path folder.
    if (command.environment.empty() && target.find('%') != std::string::npos) {
        if (target.find('=') != std::string::npos) command.argv.back() = "./" + target.substr(target.rfind('/') + 1);
        command.argv.insert(command.argv.begin(), "env");
    }
    std::string line;
    if (!command.environment.empty()) {
        line = "env";
        for (const std::string& setting : command.environment) line += " " + quoteExecArgument(setting);
        line += " ";
    }
    for (size_t i = 0; i < command.argv.size(); ++i)
        line += (i ? " " : "") + quoteExecArgument(command.argv[i]);
    return line;
}

// What Icon= names: the game's own icon in the player's icon theme (a desktop shows no
// .exe), else the launcher's installed one.
std::string iconName(const std::string& osTarget, const IconReader& readIcon) {
    const std::string written = posix::installGameIcon(osTarget, readIcon);
    return written.empty() ? std::string("de.wendlorf.launcher") : written;
}

std::string desktopEntry(const ShortcutSpec& spec) {
    // Absolute: a desktop starts the entry from a folder of its own.
    const std::string target = posix::absolutePath(wideToUtf8(spec.target));
    const std::string osTarget = posix::absolutePath(posix::wideToOs(spec.target));
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escapeValue(wideToUtf8(spec.name)) + "\n";
    text += "Comment=" + escapeValue(wideToUtf8(spec.description)) + "\n";
    // The string escapes are undone before the quoting, so they are applied last.
    text += "Exec=" + escapeValue(execLine(osTarget, target)) + "\n";
    text += "Path=" + escapeValue(posix::absolutePath(wideToUtf8(spec.workingDirectory))) + "\n";
    text += "Icon=" + escapeValue(iconName(osTarget, spec.readTargetIcon)) + "\n";
    text += "Terminal=false\n";
    return text;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string removeShortcutIcons() { return posix::removeGameIcon(); }

Status writeShortcut(const std::u16string& linkPath, const ShortcutSpec& spec) {
    const std::string link = posix::wideToOs(linkPath);
    if (link.empty()) return Status::failure(FailureKind::NotFound);
    // A desktop entry is UTF-8: a folder named otherwise would be written with U+FFFD
    // for its bytes, and the entry would start the game of a folder spelt that way.
    for (const std::u16string* path : {&spec.target, &spec.workingDirectory})
        if (wideToUtf8(*path) != posix::wideToOs(*path))
            return Status::failure(FailureKind::Other, EILSEQ, "folder name not UTF-8");
    // The menu folder need not exist yet on a fresh account.
    const std::string parent = parentOf(link);
    // (A folder that cannot be made shows as the failure to write the entry.)
    if (!parent.empty()) (void)createFolderWithParents(posix::osToWide(parent));
    // A start from the menu then runs in a prefix the launcher made, as its own would.
    if (posix::isWindowsProgram(posix::absolutePath(posix::wideToOs(spec.target))))
        posix::prepareWinePrefix(posix::winePrefixFolder());
    // Executable, as desktops require of a launcher they are to trust. Written under a
    // fresh temporary name and renamed: replaces an earlier shortcut in one step, never
    // a second copy under another name.
    return posix::replaceFile(link, link + ".tmp", desktopEntry(spec), true);
}

}  // namespace platform
