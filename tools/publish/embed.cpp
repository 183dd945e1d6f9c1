#include "tools/publish/embed.h"

#include <cstring>
#include <new>

#include "install/package.h"
#include "platform/linux/program_file.h"

namespace publish {

std::vector<uint8_t> withoutEmbeddedPackage(const std::vector<uint8_t>& program, bool* hadPackage) {
    if (hadPackage) *hadPackage = false;
    const size_t t = platform::kPackageTrailerSize;
    if (program.size() < t || std::memcmp(program.data() + program.size() - 8, platform::kPackageTrailerMagic, 8) != 0)
        return program;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | program[program.size() - t + i];
    if (size == 0 || size > program.size() - t) return program;
    if (hadPackage) *hadPackage = true;
    return std::vector<uint8_t>(program.begin(), program.end() - static_cast<std::ptrdiff_t>(t + size));
}

bool embedPackage(const std::vector<uint8_t>& program, const std::vector<uint8_t>& package,
                  std::vector<uint8_t>& out, std::string& error, bool* replaced) {
    static const uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (program.size() < 4 || std::memcmp(program.data(), kElfMagic, 4) != 0) {
        error = "Der Launcher ist kein Linux-Programm (ein Windows-Launcher bekommt sein Paket beim Bauen: "
                "cmake -DWENDLORF_EMBED_PACKAGE=PAKET).";
        return false;
    }
    {
        std::vector<uint8_t> unpacked;
        if (!unpackPackage(package.data(), package.size(), unpacked, "")) {
            error = "Das Paket ist beschädigt oder kein Spielpaket; der Launcher würde es ablehnen.";
            return false;
        }
    }
    try {
        out = withoutEmbeddedPackage(program, replaced);
        out.reserve(out.size() + package.size() + platform::kPackageTrailerSize);
        out.insert(out.end(), package.begin(), package.end());
        const uint64_t size = package.size();
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), platform::kPackageTrailerMagic, platform::kPackageTrailerMagic + 8);
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher.";
        return false;
    }
    return true;
}

}  // namespace publish
