/*
 * Copies a release into the update server's folder and later takes out of it what older releases
 * alone still need. Both jobs rest on filesNamedBy, which pulls the path, size and digest triples
 * out of a manifest's text: uploadRelease takes them as the list of files to check and copy,
 * pruneServerFolder as the set of files that must stay. The name tests in the first unnamed
 * namespace describe the folder's layout and decide what prune may take, so a name that upload
 * gives must keep passing them. Upload reads the whole release before its first write, and prune
 * completes its list before its first deletion.
 */
#include "tools/publish/server_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/posix/fd.h"
#include "platform/text.h"
#include "tools/publish/file_io.h"
#include "tools/publish/progress.h"
#include "tools/publish/release.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace publish {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxManifestBytes = 262144;  // what the launcher fetches at most

// The view borrows the vector's memory, so the vector must outlive it and must not be changed
// while the view is in use.
std::string_view bytesView(const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

// An empty text is no number. The characters are compared directly, so the locale has no say.
bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Capital letters fail. Digests are later compared as text, so there is one accepted spelling of
// each.
bool isHex(std::string_view s, size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The launcher's rule for a part's path: relative, never upwards, a few plain characters.
bool partPath(std::string_view p) {
    // The leading slash matters because joining a folder with an absolute path yields the absolute
    // path alone. Two dots in a row are refused anywhere, so a name like "a..b" fails too.
    if (p.empty() || p.size() > kMaxPartPathBytes || p.front() == '/' || p.find("..") != std::string_view::npos)
        return false;
    return std::all_of(p.begin(), p.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '/' || c == '_';
    });
}

// "<prefix><64 hex digits>.bin"
bool digestName(std::string_view name, std::string_view prefix) {
    // The length is compared first, which keeps the substr calls after it within the name. With
    // the prefix "teil-" the length must be 5 + 64 + 4 = 73.
    return name.size() == prefix.size() + 64 + 4 && name.substr(0, prefix.size()) == prefix &&
           isHex(name.substr(prefix.size(), 64), 64) && name.substr(prefix.size() + 64) == ".bin";
}

// A launcher's name there: "launcher-<platform>-<64 hex digits>.bin".
bool launcherName(std::string_view name) {
    constexpr std::string_view kPrefix = "launcher-";
    constexpr size_t kTail = 1 + 64 + 4;  // "-<digest>.bin"
    // The platform may itself contain dashes, so it is found by counting from both ends and not by
    // searching for a dash. "launcher-windows-x64-<64 digits>.bin" has 89 characters, and 89 - 9 -
    // 69 leaves the 11 of "windows-x64". A name of 78 characters or fewer would leave no platform
    // and is refused.
    if (name.size() <= kPrefix.size() + kTail || name.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::string_view platform = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kTail);
    return std::all_of(platform.begin(), platform.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }) &&
           digestName(name.substr(kPrefix.size() + platform.size()), "-");
}

// A file's name in the parts folder, as release gives it.
bool partName(std::string_view name) {
    return digestName(name, "teil-") || digestName(name, "delta-") || launcherName(name);
}

// A part's name in a parts folder of the layout before: "teil_NN.bin" or a patch part.
bool oldPartName(std::string_view name) {
    // 11 is 5 for "teil_", 2 for the number and 4 for ".bin".
    return (name.size() == 11 && name.substr(0, 5) == "teil_" && isDigits(name.substr(5, 2)) &&
            name.substr(7) == ".bin") ||
           digestName(name, "delta-");
}

// "<version>-<16 hex digits>": a parts folder of the layout before, and, with ".txt", an
// archived manifest.
bool versionedName(std::string_view name) {
    // Ten digits are enough for the largest int32_t, 2147483647. The value itself is not checked
    // against that range.
    const size_t dash = name.find('-');
    return dash != std::string_view::npos && dash >= 1 && dash <= 10 && isDigits(name.substr(0, dash)) &&
           isHex(name.substr(dash + 1), 16);
}
bool archivedName(std::string_view name) {
    return name.size() > 4 && name.substr(name.size() - 4) == ".txt" && versionedName(name.substr(0, name.size() - 4));
}
bool liveName(std::string_view name) { return name == "manifest.txt" || name == "manifest.sig"; }

// What writeFileBeside leaves under a name of the layout when it was stopped:
// "<name>.tmp-<16 hex digits>".
bool temporaryOf(std::string_view name, bool (*layoutName)(std::string_view)) {
    constexpr std::string_view kTmp = ".tmp-";
    // The suffix is 5 + 16 = 21 characters long, so "manifest.txt.tmp-<16 hex digits>" with its 33
    // leaves a stem of 12, "manifest.txt". The stem goes to layoutName, so a temporary file beside
    // a foreign name is not recognised.
    if (name.size() < kTmp.size() + 16) return false;
    const std::string_view stem = name.substr(0, name.size() - kTmp.size() - 16);
    return name.substr(stem.size(), kTmp.size()) == kTmp && isHex(name.substr(name.size() - 16), 16) &&
           layoutName(stem);
}

// Reads errno at the moment of the call, so no other system call may come between the failure and
// this.
std::string errnoText() { return std::strerror(errno); }

// Flushes a folder's entries (the renames into it). A file system that cannot flush a
// folder (some network mounts) keeps the order of its renames on its own, if at all.
void syncFolder(const fs::path& folder) {
    // A failure to open or flush is passed over, so callers cannot learn of it. Prune relies on
    // this when it hands over a folder it has just deleted.
    platform::posix::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// The folders of rel's parent below root, made where missing; what is there must be a
// folder (also through a link, as a mounted store often is).
bool makeFolders(const fs::path& root, const fs::path& rel, std::string& error) {
    fs::path at = root;
    // For "teile/x.bin" the parent is "teile", so one folder is made. A file directly in root has
    // an empty parent and the loop does nothing.
    for (const fs::path& part : rel.parent_path()) {
        at /= part;
        // Tries to create first and examines what is there only on EEXIST, so a folder made by
        // someone else in the meantime counts as success.
        if (::mkdir(at.c_str(), 0777) == 0) continue;
        struct stat st {};
        if (errno == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        error = "Der Ordner '" + at.string() + "' lässt sich nicht anlegen (" +
                (errno == EEXIST ? std::string("es gibt dort etwas anderes") : errnoText()) + ").";
        return false;
    }
    return true;
}

// A regular file of exactly these bytes at path (a link is never one).
bool holds(const fs::path& path, const std::vector<uint8_t>& bytes) {
    struct stat st {};
    // A differing size settles the matter without reading the file. Any failure here means "not
    // held", and the caller then writes the file anew.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != bytes.size())
        return false;
    std::vector<uint8_t> there;
    std::string ignored;
    // The message of a failed read is dropped, since an unreadable copy is for the callers the
    // same as a missing one.
    return readWholeFile(path, bytes.size(), there, ignored) && there == bytes;
}

// A file of the release, read and checked against the manifest's size and digest.
bool readNamed(const fs::path& path, const NamedFile& f, std::vector<uint8_t>& bytes, std::string& error) {
    struct stat st {};
    // Follows links, unlike holds and notAFile: a release may consist of links to its files, while
    // the server's folder may not hold links in their place.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Im Release fehlt '" + f.path + "', das manifest.txt nennt; nichts hochgeladen.";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) != f.size) {
        error = "'" + path.string() + "' hat " + std::to_string(st.st_size) + " Bytes; manifest.txt nennt " +
                std::to_string(f.size) + ". Nichts hochgeladen.";
        return false;
    }
    if (!readWholeFile(path, f.size, bytes, error)) return false;
    // The size is compared again because the file can have changed between stat and the read.
    if (bytes.size() != f.size || sha256Hex(bytes.data(), bytes.size()) != f.sha256) {
        error = "'" + path.string() + "' hat nicht die SHA-256-Prüfsumme aus manifest.txt; nichts hochgeladen.";
        return false;
    }
    return true;
}

// bytes as the file at path: under a new temporary name beside it, flushed, renamed over it.
bool put(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
    fs::path tmp;
    // The rename is reached only when the temporary file was written, so a failed write leaves the
    // old file at path untouched.
    return writeFileBeside(path, bytes.data(), bytes.size(), false, tmp, error) && moveIntoPlace(tmp, path, error);
}

// What has the name, when it is no regular file, for a message; empty otherwise.
std::string notAFile(const fs::path& path) {
    struct stat st {};
    // Also empty when nothing has the name, the usual case for a new part. lstat looks at a link
    // itself, so the caller can refuse it before put would rename over it.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return "'" + path.string() + "' ist keine Datei (" +
           (S_ISLNK(st.st_mode)   ? "ein symbolischer Link"
            : S_ISDIR(st.st_mode) ? "ein Ordner"
                                  : "keine Datei") +
           "); es bleibt, wie es ist, und nichts wurde hochgeladen.";
}

}  // namespace

// Looks at the form of the fields and not at the key before "=", so a line with an unfamiliar key
// still has its files copied and kept. Text that does not fit the form is skipped without a
// message.
std::vector<NamedFile> filesNamedBy(std::string_view manifest) {
    std::vector<NamedFile> files;
    std::set<std::string> seen;
    size_t start = 0;
    while (start < manifest.size()) {
        size_t end = manifest.find('\n', start);
        // A last line without a newline ends at the end of the text. start then lies one past it,
        // which ends the loop.
        if (end == std::string_view::npos) end = manifest.size();
        std::string_view line = manifest.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::vector<std::string_view> fields;
        // Splits at each semicolon and keeps empty fields, so the positions of the others do not
        // shift. Without a semicolon the whole value is one field.
        for (std::string_view value = line.substr(eq + 1);;) {
            const size_t semi = value.find(';');
            fields.push_back(value.substr(0, semi));
            if (semi == std::string_view::npos) break;
            value.remove_prefix(semi + 1);
        }
        // A window of three fields moves along the line one field at a time, so other fields may
        // stand before a triple. In "x=abc;teile/a.bin;120;<64 hex digits>" the window at 0 fails
        // because "teile/a.bin" is no number, and the one at 1 matches. Adding 2 to i, instead of
        // subtracting it from the count, avoids wrapping below zero on short lines.
        for (size_t i = 0; i + 2 < fields.size(); ++i) {
            if (!partPath(fields[i]) || !isDigits(fields[i + 1]) || fields[i + 1].size() > 19 ||
                !isHex(fields[i + 2], 64))
                continue;
            NamedFile f;
            f.path = std::string(fields[i]);
            // Builds the number digit by digit: "120" gives 1, 12, 120. The limit of 19 digits
            // above keeps it within 64 bits, whose largest value has 20.
            for (char c : fields[i + 1]) f.size = f.size * 10 + static_cast<uint64_t>(c - '0');
            f.sha256 = std::string(fields[i + 2]);
            // The first mention of a path wins. A later one is dropped even if its size or digest
            // differs.
            if (seen.insert(f.path).second) files.push_back(std::move(f));
        }
    }
    return files;
}

bool uploadRelease(const fs::path& release, const fs::path& target, UploadResult& result, std::string& error,
                   Progress* progress) {
    // Stands in when the caller passes no progress, so the steps below need not test for null.
    Progress quiet;
    Progress& shown = progress ? *progress : quiet;
    // Figures of an earlier call are cleared. After a failure result can hold those of the steps
    // done so far.
    result = {};
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "Den Zielordner '" + target.string() + "' gibt es nicht, oder er ist kein Ordner.";
        return false;
    }
    if (sameFile(release, target)) {
        error = "Das Release und das Ziel sind derselbe Ordner.";
        return false;
    }

    std::vector<uint8_t> manifest, signature;
    const fs::path manifestPath = release / "manifest.txt";
    if (!readWholeFile(manifestPath, kMaxManifestBytes, manifest, error)) return false;
    const Manifest m = parseManifest(bytesView(manifest));
    if (!m.loaded) {
        error = "'" + manifestPath.string() +
                "' ist kein Manifest, das der Launcher nimmt ('verify' sagt, warum); nichts hochgeladen.";
        return false;
    }
    result.version = m.version;
    result.name = platform::wideToUtf8(m.name);
    // The name's presence alone makes the release a signed one. A manifest.sig that cannot be read
    // or has the wrong form therefore stops the upload instead of letting it go on as unsigned.
    const bool signedRelease = nameTaken(release / "manifest.sig");
    if (signedRelease) {
        uint8_t parsed[kSignatureSize];
        if (!readWholeFile(release / "manifest.sig", kMaxSignatureFileBytes, signature, error)) return false;
        if (!parseSignatureText(bytesView(signature), parsed)) {
            error = "'" + (release / "manifest.sig").string() +
                    "' hat nicht die Form einer Signatur (128 kleine Hex-Ziffern); nichts hochgeladen.";
            return false;
        }
    }
    // Both names are examined even for an unsigned release, because an old manifest.sig may have
    // to be removed at the end.
    for (const char* name : {"manifest.txt", "manifest.sig"}) {
        if (const std::string problem = notAFile(target / name); !problem.empty()) {
            error = problem;
            return false;
        }
    }

    // The release whole and the target's files checked before anything is written.
    const std::vector<NamedFile> files = filesNamedBy(bytesView(manifest));
    uint64_t total = 0;
    for (const NamedFile& f : files) total += f.size;
    // Points into files, which must not change until the copying is done.
    std::vector<const NamedFile*> missing;
    uint64_t checked = 0, toCopy = 0;
    for (const NamedFile& f : files) {
        shown.show("Release prüfen", checked, total);
        const fs::path rel(f.path);
        // A part under one of these names would collide with what upload writes there itself. The
        // first component of the path is compared, so anything below the archive's folder is
        // refused as well.
        if (f.path == "manifest.txt" || f.path == "manifest.sig" || *rel.begin() == kManifestArchive) {
            shown.finish();
            error = "manifest.txt nennt '" + f.path + "', einen Namen, den upload selbst schreibt; nichts hochgeladen.";
            return false;
        }
        std::vector<uint8_t> bytes;
        // Parts the target already has are read and checked too, so an incomplete release is
        // refused even when nothing would need copying.
        if (!readNamed(release / rel, f, bytes, error)) {
            shown.finish();
            return false;
        }
        checked += f.size;
        const fs::path dest = target / rel;
        if (const std::string problem = notAFile(dest); !problem.empty()) {
            shown.finish();
            error = problem;
            return false;
        }
        if (holds(dest, bytes)) {
            ++result.filesPresent;
        } else {
            missing.push_back(&f);
            toCopy += f.size;
        }
    }

    // The parts first: none is named by a live manifest before it is there whole.
    std::set<fs::path> folders;
    // A failure in this loop leaves the parts copied so far, while the live manifest is still the
    // old one. A second upload finds them through holds, counts them as present and copies the
    // rest.
    for (const NamedFile* f : missing) {
        shown.show("Teile hochladen", result.bytesCopied, toCopy);
        std::vector<uint8_t> bytes;
        const fs::path dest = target / f->path;
        // Reads and checks each file a second time, because the first pass did not keep the bytes
        // and the file may have changed since. This way at most one part is in memory at a time.
        if (!readNamed(release / f->path, *f, bytes, error) || !makeFolders(target, f->path, error) ||
            !put(dest, bytes, error)) {
            shown.finish();
            return false;
        }
        folders.insert(dest.parent_path());
        ++result.filesCopied;
        result.bytesCopied += f->size;
    }
    shown.finish();
    // The renames of the parts are flushed before the manifest is replaced, so that a power
    // failure is less likely to leave a manifest naming parts whose entries were lost. Being a
    // set, folders has each folder once.
    for (const fs::path& folder : folders) syncFolder(folder);

    // The archive's copy, which prune reads to know the releases before the live one.
    const std::string digest = sha256Hex(manifest.data(), manifest.size());
    // The name must pass archivedName, or prune would not take the copy for a manifest. Two
    // manifests of version 21 with different texts differ in their digests and normally get two
    // names.
    result.archivedAs =
        std::string(kManifestArchive) + "/" + std::to_string(m.version) + "-" + digest.substr(0, 16) + ".txt";
    const fs::path archived = target / result.archivedAs;
    // An identical copy is not written again, so it keeps its modification time, by which newer
    // orders manifests of the same version.
    if (!holds(archived, manifest)) {
        if (!makeFolders(target, result.archivedAs, error) || !put(archived, manifest, error)) return false;
        syncFolder(archived.parent_path());
    }

    // Then the signature and, last, the manifest that makes a launcher start on them.
    const bool sameManifest = holds(target / "manifest.txt", manifest);
    if (signedRelease && !holds(target / "manifest.sig", signature)) {
        if (!put(target / "manifest.sig", signature, error)) return false;
        result.signatureWritten = true;
        result.manifestChanged = true;
    }
    if (!sameManifest) {
        if (!put(target / "manifest.txt", manifest, error)) return false;
        result.manifestChanged = true;
    }
    // Comes after the new manifest.txt, since until then the old signature still belongs to the
    // manifest beside it. If the deletion fails, the function returns false although the new
    // manifest is already in place.
    if (!signedRelease && nameTaken(target / "manifest.sig")) {
        if (::unlink((target / "manifest.sig").c_str()) != 0) {
            error = "Die alte Signatur '" + (target / "manifest.sig").string() + "' lässt sich nicht löschen (" +
                    errnoText() + "); sie passt nicht zum neuen manifest.txt.";
            return false;
        }
        result.staleSignatureRemoved = true;
        result.manifestChanged = true;
    }
    syncFolder(target);
    return true;
}

namespace {

struct KnownManifest {
    std::string name;  // as shown and as named below the server's folder
    int32_t version = 0;
    // Set for archived copies only. The live manifest is kept regardless of its rank and is never
    // sorted, so its time stays zero.
    struct timespec time {};
    std::vector<uint8_t> bytes;
};

// The entries of a real folder (never through a link), with what each one is.
struct Entry {
    std::string name;
    struct stat st {};
};
bool entriesOf(const fs::path& folder, std::vector<Entry>& entries, std::string& error, bool throughLink = false) {
    // O_NOFOLLOW makes the open fail when the folder's own name is a link. Only the server's
    // folder itself is opened with throughLink.
    platform::posix::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW)));
    DIR* dir = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!dir) {
        error = "Der Ordner '" + folder.string() + "' lässt sich nicht lesen (" + errnoText() + ").";
        return false;
    }
    const int dirFd = fd.release();  // closedir closes it
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        Entry entry{name, {}};
        // Examines the entry relative to the opened folder, so swapping the folder's path
        // meanwhile does not redirect it. A link is described as a link. An entry that cannot be
        // examined, such as one just removed, is left out.
        if (::fstatat(dirFd, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0) entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir promises no order, and sorting makes the lists come out alike from run to run.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

bool realFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Newest first. The version outranks the time, so version 21 stands before a version 20 uploaded
// later. The name settles full ties, so equal manifests still get a fixed order.
bool newer(const KnownManifest& a, const KnownManifest& b) {
    if (a.version != b.version) return a.version > b.version;
    if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec > b.time.tv_sec;
    if (a.time.tv_nsec != b.time.tv_nsec) return a.time.tv_nsec > b.time.tv_nsec;
    return a.name > b.name;
}

}  // namespace

// Up to the test of force it only reads and fills result, so listing and deleting work from the
// same list. All returns of false lie before the first deletion. Deletions that fail go into
// result.failed, and the function still returns true.
bool pruneServerFolder(const fs::path& target, size_t keep, bool force, PruneResult& result, std::string& error) {
    result = {};
    // The server's folder itself may be a link (to a mounted store); nothing below it is followed.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "Den Ordner '" + target.string() + "' gibt es nicht, oder er ist kein Ordner.";
        return false;
    }
    // What the releases name: read whole before anything is looked at for deleting.
    KnownManifest live;
    live.name = "manifest.txt";
    {
        const fs::path path = target / "manifest.txt";
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !readWholeFile(path, kMaxManifestBytes, live.bytes, error) ||
            !parseManifest(bytesView(live.bytes)).loaded) {
            error = "'" + path.string() +
                    "' ist kein Manifest, das der Launcher nimmt; ohne das live Release weiß prune nicht, was "
                    "bleiben muss, und löscht nichts.";
            return false;
        }
        live.version = parseManifest(bytesView(live.bytes)).version;
    }
    std::vector<KnownManifest> archive;
    std::vector<PrunedFile> archiveLeftovers;
    const fs::path archiveFolder = target / kManifestArchive;
    // A missing archive folder is no error: the live manifest alone then decides what stays.
    if (realFolder(archiveFolder)) {
        std::vector<Entry> entries;
        if (!entriesOf(archiveFolder, entries, error)) return false;
        for (const Entry& e : entries) {
            const std::string rel = std::string(kManifestArchive) + "/" + e.name;
            if (S_ISREG(e.st.st_mode) && archivedName(e.name)) {
                KnownManifest known;
                known.name = rel;
                known.time = e.st.st_mtim;
                const Manifest m = readWholeFile(archiveFolder / e.name, kMaxManifestBytes, known.bytes, error)
                                       ? parseManifest(bytesView(known.bytes))
                                       : Manifest{};
                // One such copy stops everything, even if it would turn out too old to keep,
                // because without its version it cannot be ranked.
                if (!m.loaded) {
                    error = "'" + (archiveFolder / e.name).string() +
                            "' ist kein Manifest, das der Launcher nimmt; solange unklar ist, was es nennt, löscht "
                            "prune nichts.";
                    return false;
                }
                // Taken from the manifest's text, not from the file's name.
                known.version = m.version;
                archive.push_back(std::move(known));
            } else if (S_ISREG(e.st.st_mode) && temporaryOf(e.name, archivedName)) {
                archiveLeftovers.push_back({rel, static_cast<uint64_t>(e.st.st_size)});
            } else {
                result.left.push_back(rel + ": kein Name, den upload vergibt");
            }
        }
    } else if (fs::is_symlink(archiveFolder)) {
        result.left.push_back(std::string(kManifestArchive) + ": ein Link; prune folgt keinem Link");
    }
    std::sort(archive.begin(), archive.end(), newer);

    std::set<std::string> named;
    const auto keepFiles = [&](const KnownManifest& k) {
        result.kept.push_back(k.name + " (Version " + std::to_string(k.version) + ")");
        for (const NamedFile& f : filesNamedBy(bytesView(k.bytes))) {
            named.insert(f.path);
            // A manifest may write "teile//a.bin" or "./teile/a.bin", while the folders are listed
            // below as "teile/a.bin". Without the normalized form such a part would look unused
            // and be deleted.
            named.insert(fs::path(f.path).lexically_normal().generic_string());
        }
    };
    keepFiles(live);
    std::vector<const KnownManifest*> dropped;
    // With keep 2, an archive of 21, 20 and 19 and a live 21, the copies of 21 and 20 stay and 19
    // is dropped. If 19 is live again, its copy stays as well, beyond the count. With keep 0 the
    // live manifest and its copy still remain.
    for (size_t i = 0; i < archive.size(); ++i) {
        if (i < keep || archive[i].bytes == live.bytes)
            keepFiles(archive[i]);
        else
            dropped.push_back(&archive[i]);
    }

    // The parts folder: part files no kept manifest names, and left-overs of a stopped upload.
    const fs::path parts = target / kPartsFolder;
    if (realFolder(parts)) {
        std::vector<Entry> entries;
        if (!entriesOf(parts, entries, error)) return false;
        for (const Entry& e : entries) {
            const std::string rel = std::string(kPartsFolder) + "/" + e.name;
            // Left-overs of a stopped upload count as the layout's own, and since manifests do not
            // normally name them they end up in removable.
            const bool ours = S_ISREG(e.st.st_mode) && (partName(e.name) || temporaryOf(e.name, partName));
            if (!S_ISREG(e.st.st_mode))
                result.left.push_back(rel + ": keine Datei; prune löscht nur Dateien");
            else if (!ours)
                result.left.push_back(rel + ": kein Name, den release vergibt");
            else if (!named.count(rel))
                result.removable.push_back({rel, static_cast<uint64_t>(e.st.st_size)});
        }
    } else if (fs::is_symlink(parts)) {
        result.left.push_back(std::string(kPartsFolder) + ": ein Link; prune folgt keinem Link");
    }

    // Folders of the layout before, each one release's: whole, once nothing kept is in it.
    std::vector<Entry> top;
    if (!entriesOf(target, top, error, true)) return false;
    for (const Entry& folder : top) {
        // What an upload that was stopped left beside manifest.txt and manifest.sig.
        if (S_ISREG(folder.st.st_mode) && temporaryOf(folder.name, liveName))
            result.removable.push_back({folder.name, static_cast<uint64_t>(folder.st.st_size)});
        // Other entries at the top, such as a folder with a different name, are passed over
        // without a line in left.
        if (!S_ISDIR(folder.st.st_mode) || !versionedName(folder.name)) continue;
        std::vector<Entry> entries;
        if (!entriesOf(target / folder.name, entries, error)) return false;
        // One file still named keeps the whole folder, including the parts beside it that no kept
        // manifest names.
        const bool inUse = std::any_of(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return named.count(folder.name + "/" + e.name) > 0; });
        if (inUse) continue;
        bool foreign = false;
        for (const Entry& e : entries) {
            if (S_ISREG(e.st.st_mode) && (oldPartName(e.name) || temporaryOf(e.name, oldPartName)))
                result.removable.push_back({folder.name + "/" + e.name, static_cast<uint64_t>(e.st.st_size)});
            else
                foreign = true;
        }
        // Known parts are listed for removal even when a foreign entry, such as a subfolder, keeps
        // the folder itself. Otherwise the folder is added after its files, because it can only be
        // removed once empty. The "/" at its end marks it as a folder for the deletion below.
        if (foreign)
            result.left.push_back(folder.name + "/: hält Dateien, die release nicht schreibt; der Ordner bleibt");
        else
            result.removable.push_back({folder.name + "/", 0});
    }

    // The archive's copies beyond the newest kept, after the parts they name.
    for (const KnownManifest* k : dropped) result.removable.push_back({k->name, k->bytes.size()});
    for (const PrunedFile& f : archiveLeftovers) result.removable.push_back(f);
    for (const PrunedFile& f : result.removable) result.removableBytes += f.size;

    if (!force) return true;
    std::set<fs::path> touched;
    // Goes in the order of the list, which must stay as built: files before their folder, parts
    // before the archive's copies.
    for (const PrunedFile& f : result.removable) {
        const bool folder = f.path.back() == '/';
        // For a folder the path ends in "/", so the first parent_path below only strips the slash
        // and the second gives the folder above. For a file one step is enough.
        const fs::path path = target / f.path;
        // rmdir refuses a folder that is not empty, so a file added since the listing stays and
        // the refusal is noted in failed. The loop then goes on with the next entry.
        if (folder ? ::rmdir(path.c_str()) != 0 : ::unlink(path.c_str()) != 0)
            result.failed.push_back(f.path + ": " + errnoText());
        else
            touched.insert((folder ? path.parent_path().parent_path() : path.parent_path()));
    }
    for (const fs::path& folder : touched) syncFolder(folder);
    return true;
}

}  // namespace publish
