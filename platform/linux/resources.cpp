// The Linux program file carries an embedded game package appended to its end:
//   <ELF program> <package> <u64 package size LE> "WLPKGEND"
// It is mapped read-only once, the first time it is asked for; readEmbeddedPackage reads
// its pieces from the file itself, not through the mapping.
#include "platform/resources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/linux/program_file.h"
#include "platform/posix/fd.h"

namespace platform {

namespace {

struct AppendedPackage {
    ResourceBytes bytes;
    posix::Fd file;      // the program file, open for the process like the mapping
    uint64_t start = 0;  // of the package in it
};

AppendedPackage findAppendedPackage() {
    posix::Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(kPackageTrailerSize))
        return {};
    const auto fileSize = static_cast<uint64_t>(st.st_size);

    unsigned char trailer[kPackageTrailerSize];
    if (::pread(fd.get(), trailer, sizeof trailer, static_cast<off_t>(fileSize - sizeof trailer)) !=
        static_cast<ssize_t>(sizeof trailer))
        return {};
    if (std::memcmp(trailer + 8, kPackageTrailerMagic, 8) != 0) return {};
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | trailer[i];
    if (size == 0 || size > fileSize - kPackageTrailerSize) return {};

    const uint64_t start = fileSize - kPackageTrailerSize - size;
    // mmap needs a page-aligned offset: map from the page that holds the start.
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t mapStart = start - start % page;
    const size_t mapLen = static_cast<size_t>(fileSize - kPackageTrailerSize - mapStart);
    void* p = ::mmap(nullptr, mapLen, PROT_READ, MAP_PRIVATE, fd.get(), static_cast<off_t>(mapStart));
    if (p == MAP_FAILED) return {};
    // The mapping lives for the process, like a resource section.
    return {{static_cast<const uint8_t*>(p) + (start - mapStart), static_cast<size_t>(size)}, std::move(fd), start};
}

const AppendedPackage& appendedPackage() {
    static const AppendedPackage package = findAppendedPackage();
    return package;
}

}  // namespace

// Linked in by platform/linux/assets.cpp.
extern "C" const uint8_t wl_background_jpeg[];
extern "C" const uint8_t wl_background_jpeg_end[];
extern "C" const uint8_t wl_window_icon_png[];
extern "C" const uint8_t wl_window_icon_png_end[];

ResourceBytes backgroundJpeg() {
    return {wl_background_jpeg, static_cast<size_t>(wl_background_jpeg_end - wl_background_jpeg)};
}

ResourceBytes windowIconPng() {
    return {wl_window_icon_png, static_cast<size_t>(wl_window_icon_png_end - wl_window_icon_png)};
}

ResourceBytes embeddedPackage() { return appendedPackage().bytes; }

// Read from the file, not copied from the mapping: the pages then stay in the page
// cache, which the system empties as it needs, and never join the resident set. A
// mapping's pages would, and dropping them again (MADV_DONTNEED) after each piece does
// not keep them out: a fault maps the whole of a large page-cache folio, also the part
// behind the piece, so that every piece leaves some behind.
bool readEmbeddedPackage(uint64_t offset, uint8_t* to, size_t n) {
    const AppendedPackage& package = appendedPackage();
    if (!package.bytes || offset > package.bytes.size || n > package.bytes.size - offset) return false;
    uint64_t at = package.start + offset;
    while (n > 0) {
        const ssize_t got = ::pread(package.file.get(), to, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // a read error, or a program file cut short since
        to += got;
        n -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace platform
