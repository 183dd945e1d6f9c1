#include "update/launcher_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/launcher_version.h"

namespace {

uint32_t littleEndian(std::span<const uint8_t> f, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | f[at + static_cast<size_t>(i)];
    return v;
}

}  // namespace

bool parseLauncherVersion(std::string_view text, LauncherVersion& version) {
    LauncherVersion read;
    size_t part = 0, digits = 0;
    uint32_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || part >= read.parts.size()) return false;
            read.parts[part++] = value;
            digits = 0;
            value = 0;
            continue;
        }
        const char c = text[i];
        if (c < '0' || c > '9' || ++digits > 5) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    version = read;
    return true;
}

int compareLauncherVersions(const LauncherVersion& a, const LauncherVersion& b) {
    for (size_t i = 0; i < a.parts.size(); ++i)
        if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
    return 0;
}

std::string programPlatform(std::span<const uint8_t> f) {
    const auto fits = [&](size_t at, size_t n) { return at <= f.size() && n <= f.size() - at; };
    // ELF: class 64-bit, little-endian, version 1; type executable or shared object
    // (a position-independent program), machine x86-64.
    if (fits(0, 64) && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F') {
        const uint32_t type = littleEndian(f, 16, 2);
        if (f[4] == 2 && f[5] == 1 && f[6] == 1 && (type == 2 || type == 3) && littleEndian(f, 18, 2) == 62)
            return "linux-x64";
        return {};
    }
    // PE: the signature where e_lfanew points, machine AMD64, an executable image and
    // no DLL, a PE32+ optional header whose subsystem is the GUI's.
    if (!fits(0, 0x40) || f[0] != 'M' || f[1] != 'Z') return {};
    const size_t pe = littleEndian(f, 0x3C, 4);
    if (!fits(pe, 24) || std::memcmp(f.data() + pe, "PE\0\0", 4) != 0) return {};
    const uint32_t machine = littleEndian(f, pe + 4, 2);
    const uint32_t optionalSize = littleEndian(f, pe + 20, 2);
    const uint32_t characteristics = littleEndian(f, pe + 22, 2);
    const size_t opt = pe + 24;
    if (machine != 0x8664 || !(characteristics & 0x0002) || (characteristics & 0x2000) || optionalSize < 72 ||
        !fits(opt, 72))
        return {};
    if (littleEndian(f, opt, 2) != 0x20B || littleEndian(f, opt + 68, 2) != 2) return {};
    return "windows-x64";
}

bool carriedLauncherVersion(std::span<const uint8_t> file, std::string& version) {
    // This program's own marker is the pattern: a launcher holds those bytes once.
    const uint8_t* marker = launcherVersionRecord;
    const std::boyer_moore_horspool_searcher search(marker, marker + kVersionRecordMarkerSize);
    const auto first = std::search(file.begin(), file.end(), search);
    if (first == file.end() || std::search(first + 1, file.end(), search) != file.end()) return false;
    const size_t at = static_cast<size_t>(first - file.begin()) + kVersionRecordMarkerSize;
    const size_t room = std::min(file.size() - at, kVersionRecordTextMax);
    const auto text = file.subspan(at, room);
    const auto end = std::find(text.begin(), text.end(), uint8_t{0});
    if (end == text.end()) return false;  // no zero byte: not a record this launcher wrote
    const std::string read(text.begin(), end);
    LauncherVersion parsed;
    if (!parseLauncherVersion(read, parsed)) return false;
    version = read;
    return true;
}
