// Draws the window icon from the launcher's own bus glyph at the usual icon sizes and
// writes resources/launcher.ico (PNG entries, icon group 100 of the Windows program)
// and resources/launcher-256.png (the Linux window icon); or, with --hicolor, the
// launcher's menu icon as an icon theme lays it out (the build does that for the
// Linux install).
// Usage: wendlorf-make-icon RESOURCES_DIR
//        wendlorf-make-icon --hicolor THEME_DIR ICON_NAME
//          -> THEME_DIR/<N>x<N>/apps/ICON_NAME.png for N = 16 ... 512
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/surface.h"
#include "platform/text.h"
#include "render/controls.h"
#include "render/toolkit.h"

namespace {

using platform::Brush;

bool drawIcon(int size, const std::string& path) {
    const platform::ImageHandle bitmap = platform::createBitmap(size, size, platform::PixelFormat::Argb32);
    if (!bitmap) return false;
    {
        const platform::SurfaceHandle s = platform::openImageSurface(bitmap.get());
        if (!s) return false;
        platform::setSmoothingAntiAlias(s.get());
        platform::setPixelOffsetHalf(s.get());
        const float k = static_cast<float>(size) / 256.0f;
        platform::scaleWorld(s.get(), k, k);
        // Dusk tile with a low sun, a road, and the red bus on it.
        const platform::Path tile = platform::createPath();
        addRoundedRect(tile, {8, 8, 240, 240}, 52);
        platform::fillPath(s.get(), Brush::linear({0, 8}, {0, 248}, 0xFF2C3565, 0xFFD9786A), tile.get());
        platform::fillEllipse(s.get(), Brush::solid(0xFFF6B36F), {150, 44, 64, 64});
        platform::fillRect(s.get(), Brush::solid(0xFF232228), {8, 186, 240, 10});
        const uint32_t saved = platform::saveState(s.get());
        platform::translateWorld(s.get(), 22, 190);
        platform::scaleWorld(s.get(), 1.36f, 1.36f);
        drawBus(s.get(), 0, 0, 0.3f, 0);
        platform::restoreState(s.get(), saved);
    }
    bool ok = false;
    for (const auto& e : platform::imageEncoders())
        if (e.mimeType == u"image/png") ok = platform::saveImage(bitmap.get(), utf8ToWide(path), e);
    return ok;
}

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

// The sizes desktops ask an icon theme for.
static int drawThemeIcons(const std::string& themeDir, const std::string& name) {
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string folder = themeDir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!drawIcon(size, folder + "/" + name + ".png")) {
            std::fprintf(stderr, "cannot draw the %d px icon in %s\n", size, folder.c_str());
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--hicolor") {
        platform::startGraphics();
        const int result = drawThemeIcons(argv[2], argv[3]);
        platform::stopGraphics();
        return result;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_DIR\n       %s --hicolor THEME_DIR ICON_NAME\n", argv[0], argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    platform::startGraphics();
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    std::vector<std::string> pngs;
    for (int size : sizes) {
        const std::string path = dir + "/icon-" + std::to_string(size) + ".tmp.png";
        if (!drawIcon(size, path)) {
            std::fprintf(stderr, "cannot draw the %d px icon\n", size);
            return 1;
        }
        pngs.push_back(readAll(path));
        std::remove(path.c_str());
        if (size == 256) std::ofstream(dir + "/launcher-256.png", std::ios::binary) << pngs.back();
    }
    // ICONDIR, one ICONDIRENTRY per size, then the PNG images.
    std::string ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, static_cast<uint32_t>(pngs.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        ico.push_back(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));  // 0 means 256
        ico.push_back(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        put16(ico, 1);   // planes
        put16(ico, 32);  // bits per pixel
        put32(ico, static_cast<uint32_t>(pngs[i].size()));
        put32(ico, offset);
        offset += static_cast<uint32_t>(pngs[i].size());
    }
    for (const auto& p : pngs) ico += p;
    std::ofstream(dir + "/launcher.ico", std::ios::binary) << ico;
    platform::stopGraphics();
    return 0;
}
