#include "tools/publish/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/posix/fd.h"

namespace publish {

namespace {

using platform::posix::Fd;

// "Die Datei 'x' lässt sich nicht <verb> (<reason>)."
std::string describe(const std::filesystem::path& p, const char* verb) {
    return "Die Datei '" + p.string() + "' lässt sich nicht " + verb + " (" + std::strerror(errno) + ").";
}

std::string describeScratch(const std::filesystem::path& folder, const char* verb) {
    return "Die Zwischendatei in '" + folder.string() + "' lässt sich nicht " + verb + " (" + std::strerror(errno) +
           ").";
}

// "<random hex>" for a name nobody can guess; false when the system gives no randomness.
bool randomSuffix(std::string& suffix) {
    uint8_t random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    suffix.clear();
    for (uint8_t b : random) {
        suffix += kHex[b >> 4];
        suffix += kHex[b & 15];
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAllAt(int fd, uint64_t offset, uint8_t* to, size_t n) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, to, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;  // shorter than what was written to it
            return false;
        }
        to += r;
        offset += static_cast<uint64_t>(r);
        n -= static_cast<size_t>(r);
    }
    return true;
}

// "ein symbolischer Link" for what is not a regular file, as a message names it.
const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "ein symbolischer Link";
    if (S_ISDIR(mode)) return "ein Ordner";
    if (S_ISFIFO(mode)) return "eine benannte Pipe (FIFO)";
    if (S_ISSOCK(mode)) return "ein Socket";
    return "ein Gerät";  // a character or block device: what is left
}

// replaceable, with what has the name in st (st_mode 0 when nothing has it).
bool replaceableAs(const std::filesystem::path& path, struct stat& st, std::string& error) {
    if (::lstat(path.c_str(), &st) != 0) {
        st = {};
        return true;  // nothing there to swap; the write itself reports a folder it cannot reach
    }
    if (S_ISREG(st.st_mode)) return true;
    error = "'" + path.string() + "' ist keine Datei, sondern " + kindOf(st.st_mode) + "; nur eine Datei wird ersetzt.";
    return false;
}

// writeFileBeside; with like, tmp gets like's mode and (as root) its owner once the
// bytes are in, so that they are never open to more people than the file they replace.
bool writeBeside(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                 const struct stat* like, std::filesystem::path& tmp, std::string& error) {
    // A new file under a name nobody can guess, never one that was there: a name that
    // someone else could plant first (a link to another file of ours) is never written
    // through.
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        std::string suffix;
        if (!randomSuffix(suffix)) {
            error = describe(path, "anlegen");
            return false;
        }
        tmp = path;
        tmp += ".tmp-" + suffix;
        const mode_t mode = like ? 0600 : executable ? 0755 : 0644;
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        error = describe(path, "anlegen");
        return false;
    }
    if (!writeAll(fd.get(), data, size)) {
        error = describe(path, "schreiben");
        fd.reset();
        ::unlink(tmp.c_str());
        return false;
    }
    // After the bytes (written without root, they clear the set-user-ID and set-group-ID
    // bits, as a change of owner does: so owner, then mode); till then it is ours alone.
    if (like && ((::geteuid() == 0 && ::fchown(fd.get(), like->st_uid, like->st_gid) != 0) ||
                 ::fchmod(fd.get(), like->st_mode & 07777) != 0)) {
        error = describe(path, "mit ihrem Besitzer und ihren Rechten anlegen");
        fd.reset();
        ::unlink(tmp.c_str());
        return false;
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

// An input opened for reading: a regular file of at most maxSize bytes; its size in size.
bool openInput(const std::filesystem::path& path, uint64_t maxSize, Fd& fd, uint64_t& size, std::string& error) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    size = static_cast<uint64_t>(st.st_size);
    if (size > maxSize) {
        error = "Die Datei '" + path.string() + "' ist zu groß (" + std::to_string(size) + " Bytes, höchstens " +
                std::to_string(maxSize) + ").";
        return false;
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error) {
    Fd fd;
    uint64_t size = 0;
    if (!openInput(path, maxSize, fd, size, error)) return false;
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
    return writeBeside(path, data, size, executable, nullptr, tmp, error);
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
    return replaceable(path, error) && writeFileBeside(path, data, size, executable, tmp, error) &&
           moveIntoPlace(tmp, path, error);
}

bool rewriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size, std::string& error) {
    struct stat st {};
    if (!replaceableAs(path, st, error)) return false;
    if (st.st_mode == 0) {
        errno = ENOENT;
        error = describe(path, "öffnen");
        return false;
    }
    std::filesystem::path tmp;
    return writeBeside(path, data, size, false, &st, tmp, error) && moveIntoPlace(tmp, path, error);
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

bool replaceable(const std::filesystem::path& path, std::string& error) {
    struct stat st {};
    return replaceableAs(path, st, error);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool MappedFile::open(const std::filesystem::path& path, uint64_t maxSize, std::string& error) {
    Fd fd;
    uint64_t size = 0;
    if (!openInput(path, maxSize, fd, size, error)) return false;
    return map(fd.get(), size, "Die Datei '" + path.string() + "'", error);
}

bool MappedFile::map(int fd, uint64_t size, const std::string& what, std::string& error) {
    *this = MappedFile();
    if (size == 0) return true;  // nothing to map; data() stays null
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        error = what + " lässt sich nicht in den Speicher abbilden (" + std::strerror(errno) + ").";
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = static_cast<size_t>(size);
    return true;
}

void MappedFile::evict(size_t offset, size_t n) const {
    if (data_ == nullptr || offset >= size_) return;
    n = std::min(n, size_ - offset);
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Only pages wholly inside: a page shared with bytes still in use stays. The end of
    // the file ends its last page.
    const size_t first = (offset + page - 1) / page * page;
    const size_t end = offset + n == size_ ? (size_ + page - 1) / page * page : (offset + n) / page * page;
    // Advice only: the pages are clean, so a refusal costs memory, never bytes.
    if (end > first) (void)::madvise(data_ + first, end - first, MADV_DONTNEED);
}

bool ScratchFile::create(const std::filesystem::path& folder, std::string& error) {
    const char* tmpdir = std::getenv("TMPDIR");
    folder_ = !folder.empty() ? folder : tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    size_ = 0;
    // A file that never has a name; where the file system cannot do that, a name made
    // afresh (never one that was there) and removed at once.
    fd_.reset(::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    for (int attempt = 0; attempt < 16 && !fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EEXIST);
         ++attempt) {
        std::string suffix;
        if (!randomSuffix(suffix)) break;
        const std::filesystem::path named = folder_ / (".wendlorf-publish-" + suffix);
        fd_.reset(::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_) ::unlink(named.c_str());
    }
    if (!fd_) {
        error = "Im Ordner '" + folder_.string() + "' lässt sich keine Zwischendatei anlegen (" + std::strerror(errno) +
                ").";
        return false;
    }
    return true;
}

bool ScratchFile::append(const uint8_t* data, size_t n, std::string& error) {
    if (::lseek(fd_.get(), static_cast<off_t>(size_), SEEK_SET) < 0 || !writeAll(fd_.get(), data, n)) {
        error = describeScratch(folder_, "schreiben");
        return false;
    }
    size_ += n;
    return true;
}

bool ScratchFile::appendFrom(const ScratchFile& from, uint64_t offset, uint64_t n, std::string& error) {
    constexpr size_t kStep = size_t{1} << 20;
    try {
        std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, kStep)));
        for (uint64_t done = 0; done < n;) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(n - done, kStep));
            if (!from.readAt(offset + done, buf.data(), step, error) || !append(buf.data(), step, error)) return false;
            done += step;
        }
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher für die Zwischendatei.";
        return false;
    }
    return true;
}

bool ScratchFile::writeAt(uint64_t offset, const uint8_t* data, size_t n, std::string& error) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_.get(), data, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            error = describeScratch(folder_, "schreiben");
            return false;
        }
        data += w;
        offset += static_cast<uint64_t>(w);
        n -= static_cast<size_t>(w);
    }
    size_ = std::max(size_, offset);
    return true;
}

bool ScratchFile::readAt(uint64_t offset, uint8_t* to, size_t n, std::string& error) const {
    if (!readAllAt(fd_.get(), offset, to, n)) {
        error = describeScratch(folder_, "lesen");
        return false;
    }
    return true;
}

bool ScratchFile::map(MappedFile& out, std::string& error) const {
    return out.map(fd_.get(), size_, "Die Zwischendatei in '" + folder_.string() + "'", error);
}

}  // namespace publish
