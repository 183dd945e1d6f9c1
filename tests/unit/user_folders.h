// The user's folders (home, XDG folders and with them the registry file, the menu and
// the desktop) moved into a temporary folder for the length of a test, on Linux. On
// Windows the registry and the shell folders are the real ones of the (Wine) user; the
// test then removes the launcher's key and shortcuts when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "install/shortcuts.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "test_util.h"

namespace testutil {

class UserFolders {
public:
    UserFolders() {
#ifndef _WIN32
        for (const char* v : kVariables) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        const std::string home = (dir_.path() / "home").string();
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
#endif
        clean();
    }
    ~UserFolders() {
        clean();
#ifndef _WIN32
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
#endif
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    // Linux: the temporary home folder.
    std::filesystem::path home() const { return dir_.path() / "home"; }

#ifndef _WIN32
    std::filesystem::path registryFile() const {
        return home() / ".config" / "Wendlorf-Simulator" / "registry.ini";
    }
#endif

private:
    static void clean() {
        platform::deleteRegistryTree(kRegistryKey);
        for (const std::u16string& link : {startMenuShortcutPath(), desktopShortcutPath()})
            if (!link.empty()) platform::deleteFile(link);
    }

    TempDir dir_;
#ifndef _WIN32
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
#endif
};

}  // namespace testutil
