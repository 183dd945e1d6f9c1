/*
 * Checks a game package with its patches and launchers, then writes them as a release folder: part
 * files, manifest.txt and, when there are keys, manifest.sig. makeRelease() drives it all and
 * hashes everything before it creates a file, because the parts folder is named after the digests.
 * The part files come first, then the manifest is parsed back and signed in memory, and the
 * manifest and signature files are put in place last. From the creation of the parts folder on, a
 * failure goes through undo(), which removes what was written so far.
 */
#include "tools/publish/release.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "install/package.h"
#include "platform/text.h"
#include "tools/publish/file_io.h"
#include "tools/publish/progress.h"
#include "tools/publish/signing.h"
#include "tools/slot_patch.h"
#include "update/download.h"
#include "update/launcher_file.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace publish {

namespace {

constexpr size_t kMaxManifestBytes = 262144;  // what the launcher fetches at most

// A text the manifest carries unchanged: valid UTF-8, no line break, and nothing the
// parser trims from the end of a line.
std::string textProblem(const std::string& what, const std::string& text) {
    if (platform::wideToUtf8(utf8ToWide(text)) != text) return what + " ist kein gültiges UTF-8.";
    // The manifest has one entry per line, so a note with a line break in it would go on as an
    // entry of its own.
    if (text.find_first_of("\r\n") != std::string::npos) return what + " darf keinen Zeilenumbruch enthalten.";
    if (!text.empty() && text.back() == ' ')
        return what + " darf nicht auf ein Leerzeichen enden (der Launcher würde es abschneiden).";
    return {};
}

std::string hex(const uint8_t* bytes, size_t n) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

}  // namespace

// Counts from 1 with at least two digits: index 0 gives teil_01.bin, index 99 gives teil_100.bin.
std::string partFileName(size_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "teil_%02zu.bin", index + 1);
    return buf;
}

// Returns the first problem found, or an empty text when there is none. The order counts: the part
// size is known to be at least 1 before it divides, and the package to be no shorter than its
// header before 1 is subtracted from its size. makeRelease() relies on both as well.
std::string releaseProblem(const ReleaseInfo& info, uint64_t packageSize) {
    if (info.version < 1) return "Die Versionsnummer muss eine ganze Zahl ab 1 sein.";
    if (auto p = textProblem("Der Name", info.name); !p.empty()) return p;
    const size_t units = utf8ToWide(info.name).size();
    if (units == 0) return "Der Name darf nicht leer sein.";
    if (units > kMaxVersionNameUnits)
        return "Der Name hat " + std::to_string(units) + " UTF-16-Einheiten; der Launcher nimmt höchstens " +
               std::to_string(kMaxVersionNameUnits) + ".";
    if (auto p = textProblem("Das Datum", info.date); !p.empty()) return p;
    if (info.notes.size() > kMaxManifestNotes)
        return "Es sind " + std::to_string(info.notes.size()) + " Hinweise; der Launcher nimmt höchstens " +
               std::to_string(kMaxManifestNotes) + ".";
    for (size_t i = 0; i < info.notes.size(); ++i)
        if (auto p = textProblem("Hinweis " + std::to_string(i + 1), info.notes[i]); !p.empty()) return p;
    if (info.partSize < 1 || info.partSize > kMaxPartSize)
        return "Die Teilgröße muss zwischen 1 und " + std::to_string(kMaxPartSize) + " Bytes liegen.";
    if (packageSize < kPackageHeaderSize) return "Das Paket ist zu kurz für ein Spielpaket.";
    // Rounds up: 1000 bytes in parts of 300 make 999 / 300 + 1 = 4 parts, and 1200 bytes make 4 as
    // well.
    const uint64_t parts = (packageSize - 1) / info.partSize + 1;
    if (parts > kMaxManifestParts)
        return "Das Paket braucht " + std::to_string(parts) + " Teile zu höchstens " + std::to_string(info.partSize) +
               " Bytes; der Launcher nimmt höchstens " + std::to_string(kMaxManifestParts) + ".";
    return {};
}

// Empty on success, otherwise the message to show. The platform and version are filled in along
// the way, so after a failure launcher may be partly set; its name and bytes are set only on
// success.
std::string readReleaseLauncher(const std::string& file, std::vector<uint8_t> bytes, ReleaseLauncher& launcher) {
    if (bytes.size() > kMaxLauncherFileSize)
        return "Der Launcher '" + file + "' ist größer als 64 MiB; der Launcher lädt keinen größeren.";
    if (bytes.empty()) return "Die Datei '" + file + "' ist leer.";
    launcher.platform = programPlatform(bytes);
    if (launcher.platform.empty())
        return "Die Datei '" + file +
               "' ist kein Launcher-Programm für windows-x64 (PE32+, x86-64, GUI) oder linux-x64 (ELF, x86-64).";
    if (!carriedLauncherVersion(bytes, launcher.version))
        return "Die Datei '" + file + "' ist kein Launcher: sie trägt keine Launcher-Version.";
    launcher.from = file;
    // Moved last, since the checks above still read the bytes.
    launcher.bytes = std::move(bytes);
    return {};
}

// Makes sure that an updated launcher can go on accepting releases signed like this one. It must
// carry a public key, and that key must be among those signing now. With several keys one match is
// enough, so launchers carrying different keys can share a release. Without launchers there is
// nothing to check, and keys may be empty.
std::string launcherProblem(const ReleaseInfo& info, std::span<const SigningKey> keys) {
    for (size_t i = 0; i < info.launchers.size(); ++i) {
        const ReleaseLauncher& l = info.launchers[i];
        // Compares with the earlier entries only, so each pair is looked at once. The file names
        // in the release rely on there being one launcher per platform.
        for (size_t k = 0; k < i; ++k)
            if (info.launchers[k].platform == l.platform)
                return "Zwei Launcher für " + l.platform + " ('" + info.launchers[k].from + "', '" + l.from +
                       "'); ein Release bietet einen je Plattform an.";
        if (keys.empty())
            return "Der Launcher '" + l.from +
                   "' braucht ein signiertes Release (--sign): ein Launcher aktualisiert sich nur aus einem "
                   "signierten Manifest.";
        std::array<uint8_t, 64> key{};
        bool present = false;
        std::string error;
        if (!readUpdateKey(l.bytes, key, present, error)) return "'" + l.from + "': " + error;
        if (!present)
            return "Der Launcher '" + l.from +
                   "' trägt keinen Schlüssel: nach dem Update nähme er auch Releases ohne Signatur an "
                   "(set-key schreibt ihn).";
        if (std::none_of(keys.begin(), keys.end(), [&](const SigningKey& s) { return s.publicKey() == key; }))
            return "Der Launcher '" + l.from + "' trägt den Schlüssel " + keyHex(key) +
                   ", mit dem dieses Release nicht signiert ist: nach dem Update nähme er es nicht an.";
    }
    return {};
}

// The name depends on the version and on the size, digest and order of all parts: version 7 gives
// "7-" and the first 16 hex digits of the list's SHA-256. The same content gets the same folder
// name again, while changed content under the same version gets another. Paths are not in the
// list, as they are made from this name.
std::string partsFolderName(int32_t version, const std::vector<ReleasePart>& parts) {
    std::string list;
    for (const auto& p : parts) list += std::to_string(p.size) + ";" + p.sha256 + "\n";
    return std::to_string(version) + "-" +
           sha256Hex(reinterpret_cast<const uint8_t*>(list.data()), list.size()).substr(0, 16);
}

// Returns false with a message in error. result is set only on success, so the caller never sees a
// half-made release there.
bool makeRelease(std::span<const uint8_t> package, const std::filesystem::path& outDir, const ReleaseInfo& info,
                 std::string& error, std::span<const SigningKey> keys, ReleaseResult* result, Progress* progress) {
    // Stands in when the caller passes no progress, so that the calls below need no null check.
    Progress quiet;
    Progress& shown = progress ? *progress : quiet;
    // Comes before any loop over parts: with a part size of 0 those loops would never advance.
    error = releaseProblem(info, package.size());
    if (error.empty()) error = launcherProblem(info, keys);
    if (!error.empty()) return false;

    PackageHeader header{};
    if (!readPackageHeader(package.data(), package.size(), header)) {
        error = "Die Datei ist kein Spielpaket (falscher Kopf).";
        return false;
    }
    {
        shown.show("Paket prüfen");
        // Unpacked just for the check; the end of this scope frees the memory before hashing
        // starts.
        std::vector<uint8_t> unpacked;
        if (!unpackPackage(package.data(), package.size(), unpacked, "")) {
            shown.finish();
            error = "Das Paket ist beschädigt: Es entpackt sich nicht zu den Daten, die sein Kopf nennt.";
            return false;
        }
    }
    ReleaseResult made;
    // The digest named in the package's header, so the manifest's sha256 is that of the unpacked
    // executable and not of the package file.
    made.gameSha256 = hex(header.digest, sizeof header.digest);
    made.packageSha256 = sha256Hex(package.data(), package.size());

    // Every part's digest first, the patches' too: the folder's name depends on them all.
    uint64_t totalBytes = package.size();
    // A package of 1000 bytes with a part size of 300 is cut into 300, 300, 300 and 100.
    for (size_t offset = 0, index = 0; offset < package.size(); offset += info.partSize, ++index) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(info.partSize, package.size() - offset));
        shown.show("Teile prüfen", offset, package.size());
        ReleasePart part;
        part.size = n;
        part.sha256 = sha256Hex(package.data() + offset, n);
        // A digest in hex has 64 characters; another length counts as a failure. The package's own
        // digest is checked here too, which is enough because the package is never empty and the
        // loop runs at least once.
        if (part.sha256.size() != 64 || made.packageSha256.size() != 64) {
            shown.finish();
            error = "SHA-256 ist fehlgeschlagen.";
            return false;
        }
        made.parts.push_back(std::move(part));
    }
    for (const ReleasePatch& patch : info.patches) {
        // The same rounding up, applied to each patch by itself and not to the sum of all patches.
        if ((patch.bytes.size() + info.partSize - 1) / info.partSize > kMaxManifestParts) {
            shown.finish();
            error =
                "Ein Patch braucht mehr als " + std::to_string(kMaxManifestParts) + " Teile; bitte --part-size größer.";
            return false;
        }
        WrittenPatch w;
        w.from = patch.from;
        w.base = patch.base;
        w.size = patch.bytes.size();
        for (size_t offset = 0; offset < patch.bytes.size(); offset += info.partSize) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(info.partSize, patch.bytes.size() - offset));
            ReleasePart part;
            part.size = n;
            part.sha256 = sha256Hex(patch.bytes.data() + offset, n);
            // Called for each range once it is hashed, and again after it is written. The bytes
            // must remain readable afterwards, since the writing loop fetches the same range a
            // second time.
            patch.bytes.evict(offset, n);
            if (part.sha256.size() != 64) {
                shown.finish();
                error = "SHA-256 ist fehlgeschlagen.";
                return false;
            }
            w.parts.push_back(std::move(part));
        }
        totalBytes += w.size;
        made.patches.push_back(std::move(w));
    }
    for (const ReleaseLauncher& l : info.launchers) {
        WrittenLauncher w{l.from, l.platform, l.version, {}};
        w.file.size = l.bytes.size();
        w.file.sha256 = sha256Hex(l.bytes.data(), l.bytes.size());
        if (w.file.sha256.size() != 64) {
            shown.finish();
            error = "SHA-256 ist fehlgeschlagen.";
            return false;
        }
        totalBytes += w.file.size;
        made.launchers.push_back(std::move(w));
    }
    {
        // Package parts, then patch parts, then launchers. The order goes into the folder's name,
        // so changing it would rename the folder for the same content.
        std::vector<ReleasePart> all = made.parts;
        for (const WrittenPatch& w : made.patches) all.insert(all.end(), w.parts.begin(), w.parts.end());
        for (const WrittenLauncher& w : made.launchers) all.push_back(w.file);
        made.partsFolder = partsFolderName(info.version, all);
    }
    // Paths can be set only now that the folder's name is known. They use "/" because the same
    // text goes into the manifest and is joined to outDir for writing.
    for (size_t i = 0; i < made.parts.size(); ++i) made.parts[i].path = made.partsFolder + "/" + partFileName(i);
    // Named by their own digest: beside the package's parts, and never another file's name.
    for (WrittenPatch& w : made.patches)
        for (ReleasePart& part : w.parts) part.path = made.partsFolder + "/" + patchPartFileName(part.sha256);
    // One launcher per platform: its platform and version name it within the folder.
    for (WrittenLauncher& w : made.launchers)
        w.file.path = made.partsFolder + "/launcher-" + w.platform + "-" + w.version + ".bin";

    // A reference into made: it must not be used after made is moved into result at the end.
    std::string& text = made.manifest;
    text = "version=" + std::to_string(info.version) + "\n";
    text += "name=" + info.name + "\n";
    text += "datum=" + info.date + "\n";
    text += "sha256=" + made.gameSha256 + "\n";
    for (const auto& note : info.notes) text += "neu=" + note + "\n";
    for (const auto& part : made.parts)
        text += "teil=" + part.path + ";" + std::to_string(part.size) + ";" + part.sha256 + "\n";
    // Each line repeats the patch's base, the one field that tells which patch the part belongs
    // to.
    for (const WrittenPatch& w : made.patches)
        for (const auto& part : w.parts)
            text +=
                "deltateil=" + w.base + ";" + part.path + ";" + std::to_string(part.size) + ";" + part.sha256 + "\n";
    for (const WrittenLauncher& w : made.launchers)
        text += "launcher=" + w.platform + ";" + w.version + ";" + w.file.path + ";" + std::to_string(w.file.size) +
                ";" + w.file.sha256 + "\n";
    // Checked while nothing is on disk yet, so no undo is needed.
    if (text.size() > kMaxManifestBytes) {
        shown.finish();
        error = "manifest.txt würde größer als 256 KiB; der Launcher läse es nicht.";
        return false;
    }

    std::error_code ec;
    // The folder must be new or empty. That way no existing file is overwritten, and undo() has
    // only this run's files to deal with.
    if (std::filesystem::exists(outDir, ec)) {
        if (!std::filesystem::is_directory(outDir, ec)) {
            shown.finish();
            error = "'" + outDir.string() + "' gibt es schon, und es ist kein Ordner.";
            return false;
        }
        if (!std::filesystem::is_empty(outDir, ec) || ec) {
            shown.finish();
            error = "Der Ordner '" + outDir.string() + "' ist nicht leer; bitte einen neuen oder leeren Ordner angeben.";
            return false;
        }
    } else if (!std::filesystem::create_directories(outDir, ec) || ec) {
        shown.finish();
        error = "Der Ordner '" + outDir.string() + "' lässt sich nicht anlegen (" + ec.message() + ").";
        return false;
    }

    const auto partsDir = outDir / made.partsFolder;
    std::vector<std::filesystem::path> written;
    bool madeFolder = false;
    // Files first, then the folder, because remove() does not delete a folder that still has
    // something in it. outDir itself stays, even when it was created above.
    auto undo = [&] {
        shown.finish();
        for (const auto& p : written) std::filesystem::remove(p, ec);
        if (madeFolder) std::filesystem::remove(partsDir, ec);
    };
    // create_directory() also returns false when the folder already exists. madeFolder is still
    // false then, so undo() leaves that folder alone. The message is made before undo(), which
    // uses the same ec.
    if (!std::filesystem::create_directory(partsDir, ec) || ec) {
        error = "Der Ordner '" + partsDir.string() + "' lässt sich nicht anlegen (" + ec.message() + ").";
        undo();
        return false;
    }
    madeFolder = true;
    uint64_t offset = 0;
    // Calls undo() itself on failure, so its callers just return false. A path is noted only once
    // its file is written. offset serves the progress display alone and runs on across package
    // parts, patches and launchers up to totalBytes.
    const auto writePart = [&](const ReleasePart& part, const uint8_t* bytes) {
        shown.show("Teile schreiben", offset, totalBytes);
        const auto path = outDir / part.path;
        if (!writeFileReplacing(path, bytes, static_cast<size_t>(part.size), false, error)) {
            undo();
            return false;
        }
        written.push_back(path);
        offset += part.size;
        return true;
    };
    // The size is added before i moves on; the other way round, at would advance by the next
    // part's size and the last step would read past the end of the list.
    for (size_t i = 0, at = 0; i < made.parts.size(); at += made.parts[i].size, ++i)
        if (!writePart(made.parts[i], package.data() + at)) return false;
    // made.patches and info.patches match index by index, as the hashing loop added one entry for
    // each patch in order. The launchers below match in the same way.
    for (size_t k = 0; k < made.patches.size(); ++k) {
        size_t at = 0;
        for (const ReleasePart& part : made.patches[k].parts) {
            if (!writePart(part, info.patches[k].bytes.data() + at)) return false;
            info.patches[k].bytes.evict(at, static_cast<size_t>(part.size));
            at += part.size;
        }
    }
    for (size_t k = 0; k < made.launchers.size(); ++k)
        if (!writePart(made.launchers[k].file, info.launchers[k].bytes.data())) return false;
    shown.show("Teile schreiben", offset, totalBytes);

    // What the launcher will read must be what was meant.
    const Manifest m = parseManifest(text);
    // Parses the text in memory before it is signed or written. The counts are compared first, and
    // each loop below stops as soon as same is false, so none of them can index past the end of a
    // parsed list.
    bool same = m.loaded && m.version == info.version && m.name == utf8ToWide(info.name) &&
                m.date == utf8ToWide(info.date) && m.sha256 == made.gameSha256 && m.totalSize == package.size() &&
                m.notes.size() == info.notes.size() && m.parts.size() == made.parts.size() &&
                m.patches.size() == made.patches.size() && m.launchers.size() == made.launchers.size();
    for (size_t i = 0; same && i < info.notes.size(); ++i) same = m.notes[i] == utf8ToWide(info.notes[i]);
    for (size_t i = 0; same && i < made.parts.size(); ++i) same = m.parts[i].path == made.parts[i].path;
    for (size_t k = 0; same && k < made.patches.size(); ++k) {
        const ManifestPatch& read = m.patches[k];
        const WrittenPatch& meant = made.patches[k];
        same = read.base == meant.base && read.totalSize == meant.size && read.parts.size() == meant.parts.size();
        for (size_t i = 0; same && i < meant.parts.size(); ++i) same = read.parts[i].path == meant.parts[i].path;
    }
    for (size_t k = 0; same && k < made.launchers.size(); ++k) {
        const ManifestLauncher& read = m.launchers[k];
        const WrittenLauncher& meant = made.launchers[k];
        same = read.platform == meant.platform && read.version == meant.version && read.file.path == meant.file.path &&
               read.file.size == meant.file.size && read.file.sha256 == meant.file.sha256;
    }
    if (!same) {
        error = "Interner Fehler: manifest.txt liest sich nicht so, wie es geschrieben wurde.";
        undo();
        return false;
    }

    // One line per key, in the order given.
    std::string& signature = made.signature;
    // All keys sign the same manifest text. Without keys neither loop runs and the signature stays
    // empty.
    for (const SigningKey& key : keys) {
        std::string line;
        if (!key.sign(text, line, error)) {
            undo();
            return false;
        }
        signature += line;
    }
    // The launcher's own check, with each key a launcher will carry.
    for (const SigningKey& key : keys) {
        // Each key is tried against the whole signature text, not its own line alone: with two
        // keys, each must be accepted while the other's line is there too.
        if (!manifestSignatureValid(key.publicKey().data(), text, signature)) {
            error = "Interner Fehler: Die neue Signatur lässt sich nicht prüfen.";
            undo();
            return false;
        }
    }
    const bool signing = !keys.empty();

    const auto manifestPath = outDir / "manifest.txt";
    const auto signaturePath = outDir / "manifest.sig";
    std::filesystem::path manifestTmp, signatureTmp;
    // Both files are written completely under temporary names before either gets its final one. If
    // the disk fills up here, neither manifest.txt nor manifest.sig appears.
    if (!writeFileBeside(manifestPath, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false,
                         manifestTmp, error)) {
        undo();
        return false;
    }
    if (signing && !writeFileBeside(signaturePath, reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                                    false, signatureTmp, error)) {
        // The temporary files are not in written, so undo() would leave this one behind.
        std::filesystem::remove(manifestTmp, ec);
        undo();
        return false;
    }
    if (!moveIntoPlace(manifestTmp, manifestPath, error)) {
        if (signing) std::filesystem::remove(signatureTmp, ec);
        undo();
        return false;
    }
    // Noted at once, so that undo() takes the manifest away again if the signature cannot be
    // moved; otherwise a release meant to be signed would be left with a manifest and no
    // signature.
    written.push_back(manifestPath);
    if (signing && !moveIntoPlace(signatureTmp, signaturePath, error)) {
        undo();
        return false;
    }
    shown.finish();
    // Ends the use of text and signature, which refer into made.
    if (result) *result = std::move(made);
    return true;
}

}  // namespace publish
