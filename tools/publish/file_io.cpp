#include "tools/publish/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/posix/fd.h"

namespace publish {

namespace {

using platform::posix::Fd;

// "Die Datei 'x' lässt sich nicht <verb> (<reason>)."
std::string describe(const std::filesystem::path& p, const char* verb) {
    return "Die Datei '" + p.string() + "' lässt sich nicht " + verb + " (" + std::strerror(errno) + ").";
}

}  // namespace

bool readWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = describe(path, "öffnen");
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = describe(path, "lesen");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "'" + path.string() + "' ist keine Datei.";
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > maxSize) {
        error = "Die Datei '" + path.string() + "' ist zu groß (" + std::to_string(size) + " Bytes, höchstens " +
                std::to_string(maxSize) + ").";
        return false;
    }
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher, um '" + path.string() + "' zu lesen.";
        return false;
    }
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = describe(path, "lesen");
            return false;
        }
        if (n == 0) {
            error = "Die Datei '" + path.string() + "' wurde beim Lesen kürzer.";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeFileBeside(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                     std::filesystem::path& tmp, std::string& error) {
    // A new file under a name nobody can guess, never one that was there: a name that
    // someone else could plant first (a link to another file of ours) is never written
    // through.
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        uint8_t random[8];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            error = describe(path, "anlegen");
            return false;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string suffix = ".tmp-";
        for (uint8_t b : random) {
            suffix += kHex[b >> 4];
            suffix += kHex[b & 15];
        }
        tmp = path;
        tmp += suffix;
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        error = describe(path, "anlegen");
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = describe(path, "schreiben");
            fd.reset();
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // A write the file system could not keep may show only at fsync or close.
    const bool synced = ::fsync(fd.get()) == 0;
    if (::close(fd.release()) != 0 || !synced) {
        error = describe(path, "schreiben");
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool moveIntoPlace(const std::filesystem::path& tmp, const std::filesystem::path& path, std::string& error,
                   bool replace) {
    bool moved = false;
    if (replace) {
        moved = ::rename(tmp.c_str(), path.c_str()) == 0;
    } else {
        // One step that never replaces; a file system without it gets a hard link, which
        // fails on a taken name just the same, and the temporary name goes.
        moved = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && (errno == EINVAL || errno == ENOSYS) && ::link(tmp.c_str(), path.c_str()) == 0) {
            ::unlink(tmp.c_str());
            moved = true;
        }
    }
    if (!moved) {
        error = errno == EEXIST ? "Die Datei '" + path.string() + "' gibt es inzwischen; sie bleibt, wie sie ist."
                                : describe(path, "schreiben");
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool writeFileReplacing(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                        std::string& error) {
    std::filesystem::path tmp;
    return writeFileBeside(path, data, size, executable, tmp, error) && moveIntoPlace(tmp, path, error);
}

bool writeNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                  std::string& error) {
    std::filesystem::path tmp;
    return writeFileBeside(path, data, size, executable, tmp, error) && moveIntoPlace(tmp, path, error, false);
}

bool nameTaken(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace publish
