#include "platform/linux/game_icon.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/linux/program_file.h"
#include "platform/linux/xdg.h"
#include "platform/owned.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_io.h"
#include "platform/posix/os_text.h"

namespace platform::posix {

namespace {

using CairoSurface = Owned<cairo_surface_t*, cairo_surface_destroy>;

std::string iconFile(const std::string& theme, int size) {
    const std::string n = std::to_string(size);
    return theme + "/" + n + "x" + n + "/apps/" + kGameIconName + ".png";
}

struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    static cairo_status_t read(void* self, unsigned char* out, unsigned int length) {
        auto* r = static_cast<PngReader*>(self);
        if (length > r->size - r->at) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

cairo_status_t appendPng(void* out, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

// A PNG image of the game as it is, when it really is a PNG file of its stated size
// (cairo decodes it whole); empty otherwise.
std::string checkedPng(const IconPicture& image) {
    PngReader reader{image.bytes.data(), image.bytes.size()};
    const CairoSurface decoded(cairo_image_surface_create_from_png_stream(&PngReader::read, &reader));
    if (!decoded || cairo_surface_status(decoded.get()) != CAIRO_STATUS_SUCCESS ||
        static_cast<uint32_t>(cairo_image_surface_get_width(decoded.get())) != image.width ||
        static_cast<uint32_t>(cairo_image_surface_get_height(decoded.get())) != image.height)
        return {};
    return std::string(image.bytes.begin(), image.bytes.end());
}

// The pixels of a bitmap image of the game as a PNG file.
std::string pixelsAsPng(const IconPicture& image) {
    const uint32_t width = image.width, height = image.height;
    const std::vector<uint8_t>& rgba = image.bytes;
    if (rgba.size() != static_cast<size_t>(width) * height * 4) return {};
    const CairoSurface surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // cairo keeps premultiplied native-endian ARGB.
    for (uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride));
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            const uint32_t a = p[3];
            auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), &appendPng, &png) != CAIRO_STATUS_SUCCESS) return {};
    return png;
}

// The PNG files of the game's icon, by size.
std::vector<std::pair<int, std::string>> gameIconFiles(const std::string& exe, const IconReader& readIcon) {
    std::vector<std::pair<int, std::string>> files;
    if (!readIcon) return files;
    const Fd fd = openRegularFile(exe);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return files;
    const ReadFileAt read = [&fd](uint64_t offset, uint8_t* out, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd.get(), out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    const std::vector<uint32_t> sides(std::begin(kIconThemeSizes), std::end(kIconThemeSizes));
    for (const IconPicture& image : readIcon(static_cast<uint64_t>(st.st_size), read, sides)) {
        std::string png = image.png ? checkedPng(image) : pixelsAsPng(image);
        if (!png.empty()) files.emplace_back(static_cast<int>(image.width), std::move(png));
    }
    return files;
}

}  // namespace

std::string iconThemeFolder() {
    const std::string data = xdgFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? std::string() : data + "/icons/hicolor";
}

std::string installGameIcon(const std::string& exe, const IconReader& readIcon) {
    const std::string theme = iconThemeFolder();
    if (theme.empty()) return {};
    try {
        std::vector<std::pair<int, std::string>> files = gameIconFiles(exe, readIcon);
        if (files.empty()) {
            // No icon in the game file: the launcher's own.
            const ResourceBytes own = windowIconPng();
            if (own) files.emplace_back(256, std::string(reinterpret_cast<const char*>(own.data), own.size));
        }
        bool written = false;
        for (int size : kIconThemeSizes) {
            const std::string path = iconFile(theme, size);
            const auto file = std::find_if(files.begin(), files.end(), [size](const auto& f) { return f.first == size; });
            if (file == files.end()) {
                ::unlink(path.c_str());  // of an earlier icon
                continue;
            }
            const std::string folder = path.substr(0, path.find_last_of('/'));
            if (!createFolderWithParents(osToWide(folder))) continue;
            if (replaceFile(path, path + ".neu", file->second, false)) written = true;
        }
        if (!written) return {};
        // Icon themes are looked through again when their folder changes.
        ::utimensat(AT_FDCWD, theme.c_str(), nullptr, 0);
        return kGameIconName;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string removeGameIcon() {
    const std::string theme = iconThemeFolder();
    if (theme.empty()) return {};
    std::string removed;
    for (int size : kIconThemeSizes) {
        const std::string path = iconFile(theme, size);
        if (::unlink(path.c_str()) != 0) continue;
        removed += (removed.empty() ? "" : ", ") + std::to_string(size) + " px";
    }
    if (removed.empty()) return {};
    ::utimensat(AT_FDCWD, theme.c_str(), nullptr, 0);
    return "icon " + std::string(kGameIconName) + " (" + removed + ") in " + theme;
}

}  // namespace platform::posix
