#include "platform/posix/game_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_io.h"
#include "platform/posix/os_text.h"
#include "platform/shell.h"

namespace platform::posix {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable file called name in the absolute folders of $PATH. Empty and
// relative entries (the current folder) are not searched.
std::string searchPath(const std::string& name) {
    std::string path;
    if (const char* p = std::getenv("PATH")) {
        path = p;
    } else {
        const size_t n = ::confstr(_CS_PATH, nullptr, 0);
        if (n > 0) {
            path.resize(n);
            ::confstr(_CS_PATH, path.data(), n);
            path.resize(n - 1);
        }
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string chosenWine() {
    const char* chosen = std::getenv("WENDLORF_WINE");
    return chosen && *chosen ? chosen : "wine";
}

bool sameNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != b[i]) return false;
    }
    return true;
}

// Whether a WINEDLLOVERRIDES value says something of the menu builder itself: entries
// "dll,dll=mode" separated by ';', a name with or without ".exe".
bool namesMenuBuilder(const std::string& overrides) {
    size_t start = 0;
    while (start <= overrides.size()) {
        size_t end = overrides.find(';', start);
        if (end == std::string::npos) end = overrides.size();
        const std::string entry = overrides.substr(start, end - start);
        const std::string names = entry.substr(0, entry.find('='));
        size_t from = 0;
        while (from <= names.size()) {
            size_t to = names.find(',', from);
            if (to == std::string::npos) to = names.size();
            std::string name = names.substr(from, to - from);
            const size_t first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
            name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
            if (sameNoCase(name, "winemenubuilder") || sameNoCase(name, "winemenubuilder.exe")) return true;
            from = to + 1;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool isWindowsProgram(const std::string& path) {
    // Non-blocking, so that a FIFO in the game's place cannot hang the start.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    unsigned char dos[64];
    if (!readAt(fd.get(), 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    // e_lfanew: where the PE header starts.
    const uint32_t peOffset = static_cast<uint32_t>(dos[0x3C]) | static_cast<uint32_t>(dos[0x3D]) << 8 |
                              static_cast<uint32_t>(dos[0x3E]) << 16 | static_cast<uint32_t>(dos[0x3F]) << 24;
    if (static_cast<uint64_t>(peOffset) + 4 > static_cast<uint64_t>(st.st_size)) return false;
    unsigned char signature[4];
    return readAt(fd.get(), peOffset, signature, sizeof signature) &&
           std::memcmp(signature, "PE\0\0", 4) == 0;
}

std::string findWine() {
    const std::string wine = chosenWine();
    if (wine.find('/') == std::string::npos) return searchPath(wine);
    // A relative path means the launcher's current folder, not the game's.
    const std::string path = absolutePath(wine);
    return isExecutableFile(path) ? path : std::string();
}

std::string wineForShortcut() {
    const std::string wine = chosenWine();
    return wine.find('/') == std::string::npos ? wine : absolutePath(wine);
}

std::string winePrefixFolder() {
    const std::string data = wideToOs(shellFolderPath(KnownFolder::LocalAppData));
    return data.empty() ? std::string() : data + "/Wendlorf-Simulator/wine";
}

bool prepareWinePrefix(const std::string& prefix) {
    if (prefix.empty()) return false;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = prefix.find_last_of('/');
    // (A parent that cannot be made shows as the mkdir below failing.)
    if (slash != std::string::npos && slash > 0) (void)createFolderWithParents(osToWide(prefix.substr(0, slash)));
    if (::mkdir(prefix.c_str(), 0755) != 0) {
        // Made at the same moment by another start: then it is not ours to mark.
        return errno == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Only a folder this call made is marked; without the mark, uninstall keeps it.
    Fd mark(::open((prefix + "/" + kPrefixMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (mark) {
        static const char kText[] =
            "Wine-Umgebung des Wendlorf-Simulator-Launchers. Beim Deinstallieren des Spiels wandert sie\n"
            "ganz in den Papierkorb, solange kein Programm sie benutzt.\n";
        const ssize_t n = ::write(mark.get(), kText, sizeof kText - 1);
        (void)n;  // the mark counts by its presence; its text is for the player
    }
    return true;
}

std::string wineDllOverrides() {
    static const char kMenuBuilderOff[] = "winemenubuilder.exe=d";
    const char* player = std::getenv("WINEDLLOVERRIDES");
    if (!player || !*player) return kMenuBuilderOff;
    // The player's own word on the menu builder stands; anything else they set is kept.
    if (namesMenuBuilder(player)) return player;
    return std::string(player) + ";" + kMenuBuilderOff;
}

bool winePrefixFilled(const std::string& prefix) {
    // wineboot writes this once it has filled (or brought up to date) a prefix; the
    // registry files come only when Wine's server ends, seconds later.
    struct stat st {};
    return ::stat((prefix + "/.update-timestamp").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

GameCommand gameCommand(const std::string& exe, bool forShortcut) {
    GameCommand command;
    if (!isWindowsProgram(exe)) {
        command.argv = {exe};
        return command;
    }
    const std::string wine = forShortcut ? wineForShortcut() : findWine();
    if (wine.empty()) {
        command.failure = Status::failure(FailureKind::NoWine);
        return command;
    }
    const std::string prefix = winePrefixFolder();
    if (prefix.empty()) {  // no home folder to keep a prefix in
        command.failure = Status::failure(FailureKind::NotFound);
        return command;
    }
    // Wine fills the prefix on its first start; the launcher's mark must be there before.
    errno = 0;
    if (!forShortcut && !prepareWinePrefix(prefix)) {
        command.failure = errno != 0 ? errnoStatus(errno) : Status::failure(FailureKind::Other);
        return command;
    }
    command.argv = {wine, exe};
    // Wine's menu builder would write menu entries and folders of its own into the
    // player's home for every program Wine meets; the launcher's entry is the only one.
    command.environment = {"WINEPREFIX=" + prefix, "WINEDLLOVERRIDES=" + wineDllOverrides()};
    if (!forShortcut && !winePrefixFilled(prefix)) command.setUp = {wine, "wineboot", "--init"};
    return command;
}

}  // namespace platform::posix
