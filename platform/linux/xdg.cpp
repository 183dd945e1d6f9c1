#include "platform/linux/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/posix/file_io.h"

namespace platform::posix {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string xdgFolder(const char* variable, const char* fallbackBelowHome) {
    // Relative values are invalid by the base-directory rules and are ignored.
    const char* v = std::getenv(variable);
    if (v && v[0] == '/') return v;
    std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/" + fallbackBelowHome;
}

namespace {

// The value of XDG_DESKTOP_DIR="..." in user-dirs.dirs: "$HOME/..." or an absolute
// path, shell-quoted with backslash escapes.
std::string desktopFromUserDirs(const std::string& home) {
    const std::string config = xdgFolder("XDG_CONFIG_HOME", ".config");
    if (config.empty()) return {};
    std::string text;
    if (!readRegularFile(config + "/user-dirs.dirs", text)) return {};
    std::istringstream in(text);
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value;
        bool closed = false;
        for (size_t i = start + key.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value.push_back(line[++i]);
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value.push_back(line[i]);
            }
        }
        if (!closed) continue;
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) return {};
            return home + value.substr(5);
        }
        if (!value.empty() && value[0] == '/') return value;
    }
    return {};
}

}  // namespace

std::string desktopFolder() {
    const std::string home = homeFolder();
    std::string desktop = desktopFromUserDirs(home);
    while (desktop.size() > 1 && desktop.back() == '/') desktop.pop_back();
    if (!desktop.empty()) return desktop;
    if (home.empty()) return {};
    return home + "/Desktop";
}

}  // namespace platform::posix
