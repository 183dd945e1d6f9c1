#include "install/shortcuts.h"

#include <algorithm>
#include <utility>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "install/game_icon.h"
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

// The game file's icon as a backend writes it beside a shortcut: the best image of each
// size asked for, a bitmap decoded to its pixels; one that does not decode is left out.
std::vector<platform::IconPicture> gameIconPictures(uint64_t fileSize, const platform::ReadFileAt& read,
                                                    const std::vector<uint32_t>& sides) {
    std::vector<platform::IconPicture> pictures;
    const std::vector<IconImage> images = readFirstIconGroup(fileSize, read);
    for (const IconImage* image : bestIconPerSize(images)) {
        if (std::find(sides.begin(), sides.end(), image->width) == sides.end()) continue;
        platform::IconPicture picture;
        picture.width = image->width;
        picture.height = image->height;
        picture.png = image->png;
        if (image->png) {
            picture.bytes = image->bytes;
        } else {
            uint32_t width = 0;
            if (!decodeIconDib(image->bytes.data(), image->bytes.size(), width, picture.height, picture.bytes) ||
                width != image->width)
                continue;
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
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
    spec.readTargetIcon = gameIconPictures;
    logEvent([&] { return "shortcut " + loggable(linkPath); }, platform::writeShortcut(linkPath, spec));
}
