/*
 * Finds the game package inside a built launcher, and appends one to a Linux launcher. programKind
 * sorts the bytes first: in a PE file the package is a resource, reached by walking the section
 * table and resource tree, while in an ELF file it sits between the program and a trailer at the
 * very end. The ELF side reads from the back, so finding, removing and replacing a package all
 * rest on withoutEmbeddedPackage. What embedPackage writes must therefore keep the layout that
 * function reads.
 */
#include "tools/publish/embed.h"

#include <cstring>
#include <new>

#include "install/package.h"
#include "platform/linux/program_file.h"

namespace publish {

namespace {

// Little-endian, from the highest byte down: 34 12 gives 0x12, then 0x1234. There is no bounds
// check here, and v holds at most 4 bytes.
uint32_t le(const std::vector<uint8_t>& f, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | f[at + static_cast<size_t>(i)];
    return v;
}

// A PE file's resource of this type and id (the first language it has), as FindResourceW
// finds it. Every offset is checked against the file before it is read.
bool windowsResource(const std::vector<uint8_t>& f, uint32_t type, uint32_t id, BuiltInPackage& out,
                     std::string& error) {
    // Set up front so that each plain return false below carries it; the ways out with true clear
    // it. The caller must have seen programKind say Windows, since the read at 0x3C needs 0x40
    // bytes.
    error = "Die Ressourcen des Windows-Programms sind beschädigt.";
    const auto fits = [&](size_t at, size_t n) { return at <= f.size() && n <= f.size() - at; };
    const size_t pe = le(f, 0x3C, 4);
    if (!fits(pe, 24)) return false;
    const size_t sections = le(f, pe + 6, 2);
    const size_t optionalSize = le(f, pe + 20, 2);
    const size_t opt = pe + 24;
    if (!fits(opt, 2)) return false;
    const uint32_t magic = le(f, opt, 2);
    const size_t dirs = opt + (magic == 0x20B ? 112 : 96);
    const size_t dirCount = opt + (magic == 0x20B ? 108 : 92);
    if ((magic != 0x20B && magic != 0x10B) || !fits(dirCount, 4) || dirs + 24 > opt + optionalSize) return false;
    // Directory entries take 8 bytes and resources are entry 2, hence dirs + 16; a shorter list
    // has no such entry.
    const uint32_t resourceRva = le(f, dirCount, 4) < 3 ? 0 : le(f, dirs + 16, 4);
    if (resourceRva == 0) {  // no resource directory at all
        error.clear();
        return true;
    }
    const size_t table = opt + optionalSize;
    if (!fits(table, sections * 40)) return false;
    // File offset of n bytes at an address of the loaded image; false when they are not in the file.
    auto fileOffset = [&](uint64_t rva, uint64_t n, size_t& at) {
        for (size_t i = 0; i < sections; ++i) {
            const size_t s = table + i * 40;
            const uint64_t va = le(f, s + 12, 4), raw = le(f, s + 16, 4), pointer = le(f, s + 20, 4);
            // The raw size counts, not the size in memory, as only raw bytes are in the file. With
            // va 0x3000, raw 0x200 and pointer 0x1000, 16 bytes at rva 0x3010 are found at 0x1010.
            // Testing rva >= va first keeps the subtraction from wrapping.
            if (rva >= va && rva - va + n <= raw && fits(pointer + (rva - va), n)) {
                at = static_cast<size_t>(pointer + (rva - va));
                return true;
            }
        }
        return false;
    };
    size_t base = 0;
    if (!fileOffset(resourceRva, 16, base)) return false;
    // The entry with the wanted id (any, when negative) in the directory at offset dir of
    // the resource data.
    auto entry = [&](size_t dir, int64_t wanted, uint32_t& next) {
        size_t at = 0;
        if (!fileOffset(uint64_t{resourceRva} + dir, 16, at)) return false;
        const size_t named = le(f, at + 12, 2), ids = le(f, at + 14, 2);
        if (!fileOffset(uint64_t{resourceRva} + dir + 16, (named + ids) * 8, at)) return false;
        // Entries with a name come before those with a number, so the search starts behind them.
        for (size_t i = named; i < named + ids; ++i) {
            if (wanted < 0 || le(f, at + i * 8, 4) == wanted) {
                next = le(f, at + i * 8 + 4, 4);
                return true;
            }
        }
        // Not found is no damage: next 0 with true lets the caller tell a missing resource from a
        // broken table.
        next = 0;
        return true;
    };
    uint32_t types = 0, names = 0, languages = 0;
    if (!entry(0, type, types)) return false;
    if (types == 0) {  // none of the type
        error.clear();
        return true;
    }
    // The high bit marks an offset to a further directory. Type and id must have it; the language
    // below them must not, as it leads to the data entry.
    if (!(types & 0x80000000u) || !entry(types & 0x7FFFFFFFu, id, names)) return false;
    if (names == 0) {  // of the type, but not this id
        error.clear();
        return true;
    }
    if (!(names & 0x80000000u) || !entry(names & 0x7FFFFFFFu, -1, languages)) return false;
    if (languages == 0 || (languages & 0x80000000u)) return false;
    size_t leaf = 0;
    if (!fileOffset(uint64_t{resourceRva} + languages, 16, leaf)) return false;
    const uint32_t dataRva = le(f, leaf, 4), dataSize = le(f, leaf + 4, 4);
    size_t data = 0;
    // Unlike the directory offsets, this is an address in the image, not relative to the resource
    // data.
    if (!fileOffset(dataRva, dataSize, data)) return false;
    out = {true, data, dataSize};
    error.clear();
    return true;
}

}  // namespace

ProgramKind programKind(const std::vector<uint8_t>& f) {
    if (f.size() >= 4 && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F') return ProgramKind::Linux;
    if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return ProgramKind::None;
    const size_t pe = le(f, 0x3C, 4);
    // The size is at least 0x40 here, so size - 4 cannot wrap.
    if (pe > f.size() - 4 || std::memcmp(&f[pe], "PE\0\0", 4) != 0) return ProgramKind::None;
    return ProgramKind::Windows;
}

bool findBuiltInPackage(const std::vector<uint8_t>& program, BuiltInPackage& package, std::string& error) {
    package = BuiltInPackage();
    switch (programKind(program)) {
        case ProgramKind::None:
            error = "Die Datei ist kein Programm (weder ELF noch PE).";
            return false;
        case ProgramKind::Windows:
            return windowsResource(program, 10, 10, package, error);  // RT_RCDATA 10
        case ProgramKind::Linux: {
            bool had = false;
            const size_t rest = withoutEmbeddedPackage(program, &had).size();
            // A 1000-byte launcher with a 500-byte package and the 16 trailer bytes is 1516 long:
            // offset 1000, size 1516 - 1000 - 16 = 500.
            if (had) package = {true, rest, program.size() - rest - platform::kPackageTrailerSize};
            return true;
        }
    }
    return false;
}

bool windowsFileVersion(const std::vector<uint8_t>& program, std::string& version) {
    BuiltInPackage resource;
    std::string error;
    if (programKind(program) != ProgramKind::Windows || !windowsResource(program, 16, 1, resource, error) ||
        !resource.found)
        return false;
    // VS_VERSIONINFO: three WORDs and the key "VS_VERSION_INFO" in UTF-16 with its zero,
    // padded to 40 bytes, then VS_FIXEDFILEINFO: its signature, its structure version,
    // then the file version's high and low double words.
    const size_t at = resource.offset + 40;
    // The fields read below end at byte 16 of the fixed part.
    if (resource.size < 40 + 16 || le(program, at, 4) != 0xFEEF04BDu) return false;
    const uint32_t high = le(program, at + 8, 4), low = le(program, at + 12, 4);
    // Each double word holds two numbers, the upper half first: high 0x00010002 begins "1.2".
    version = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
              std::to_string(low & 0xFFFF);
    return true;
}

std::vector<uint8_t> withoutEmbeddedPackage(const std::vector<uint8_t>& program, bool* hadPackage) {
    if (hadPackage) *hadPackage = false;
    const size_t t = platform::kPackageTrailerSize;
    if (program.size() < t || std::memcmp(program.data() + program.size() - 8, platform::kPackageTrailerMagic, 8) != 0)
        return program;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | program[program.size() - t + i];
    // A size that is zero or more than what lies before the trailer counts as no package, and the
    // program comes back whole.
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
        // Trial unpacking before out is touched; the block frees the unpacked game before the
        // launcher is put together.
        std::vector<uint8_t> unpacked;
        if (!unpackPackage(package.data(), package.size(), unpacked, "")) {
            error = "Das Paket ist beschädigt oder kein Spielpaket; der Launcher würde es ablehnen.";
            return false;
        }
    }
    try {
        // Removing the old package first keeps packages from piling up; replaced is set only here,
        // so the earlier failures leave it alone.
        out = withoutEmbeddedPackage(program, replaced);
        out.reserve(out.size() + package.size() + platform::kPackageTrailerSize);
        out.insert(out.end(), package.begin(), package.end());
        const uint64_t size = package.size();
        // Lowest byte first, as withoutEmbeddedPackage reads it back: 0x0102 is written as 02 01
        // and six zeros.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), platform::kPackageTrailerMagic, platform::kPackageTrailerMagic + 8);
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher.";
        return false;
    }
    return true;
}

}  // namespace publish
