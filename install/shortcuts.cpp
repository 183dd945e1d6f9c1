#include "install/shortcuts.h"

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "platform/paths.h"

std::u16string knownFolderPath(platform::KnownFolder folder) {
    return platform::shellFolderPath(folder);
}

namespace {

std::u16string shortcutIn(platform::KnownFolder folder) {
    const std::u16string base = knownFolderPath(folder);
    if (base.empty()) return {};
    return base + platform::kPathSep + kProductName + platform::kShortcutExtension;
}

}  // namespace

std::u16string startMenuShortcutPath() { return shortcutIn(platform::KnownFolder::Programs); }

std::u16string desktopShortcutPath() { return shortcutIn(platform::KnownFolder::Desktop); }

void createShortcut(const std::u16string& linkPath, const std::u16string& target,
                    const std::u16string& workingDir) {
    if (linkPath.empty()) return;
    platform::ShortcutSpec spec;
    spec.target = target;
    spec.workingDirectory = workingDir;
    spec.description = kShortcutDescription;
    spec.name = kProductName;
    logEvent([&] { return "shortcut " + loggable(linkPath); }, platform::writeShortcut(linkPath, spec));
}
