// The user's folders (home, XDG folders and with them the registry file, the menu, the
// desktop, the part cache and the diagnostic log) moved into a temporary folder for the
// length of a test, on Linux. On Windows the registry and the shell folders are the
// real ones of the (Wine) user; the test then removes the launcher's key, shortcuts,
// cache and log when it starts and when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "core/state.h"
#include "install/made_folders.h"
#include "install/shortcuts.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "test_util.h"
#include "update/part_cache.h"

namespace testutil {

class UserFolders {
public:
    UserFolders() {
#ifdef WL_HAS_XDG
        for (const char* v : kVariables) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        const std::string home = (dir_.path() / "home").string();
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::unsetenv("XDG_CACHE_HOME");  // the defaults below the home folder
        ::unsetenv("XDG_STATE_HOME");
#endif
        clean();
    }
    ~UserFolders() {
        clean();
#ifdef WL_HAS_XDG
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

#ifdef WL_HAS_XDG
    std::filesystem::path registryFile() const {
        return home() / ".config" / "Wendlorf-Simulator" / "registry.ini";
    }
#endif

    // The part cache folder, as the launcher finds it.
    static std::filesystem::path cacheFolder() { return std::filesystem::path(partCacheFolder()); }

private:
    static void clean() {
        (void)platform::deleteRegistryTree(kRegistryKey);
        for (const std::u16string& link : {startMenuShortcutPath(), desktopShortcutPath()})
            if (!link.empty()) (void)platform::deleteFile(link);
        // Whatever a test planted there goes too.
        const std::u16string cache = partCacheFolder();
        std::error_code ec;
        if (!cache.empty()) std::filesystem::remove_all(std::filesystem::path(cache), ec);
        // And the record of the folders made, with what this process made before.
        (void)platform::takeFoldersMade();
        if (const std::u16string record = madeFoldersRecordPath(); !record.empty())
            std::filesystem::remove(std::filesystem::path(record), ec);
        // So does the log of launchers that other tests ran in this profile.
        const std::filesystem::path log(diagnosticLogPath());
        if (!log.empty()) {
            std::filesystem::remove(log, ec);
            std::filesystem::remove(log.parent_path() / "launcher.old.log", ec);
        }
    }

    TempDir dir_;
#ifdef WL_HAS_XDG
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                 "XDG_STATE_HOME"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
#endif
};

}  // namespace testutil
