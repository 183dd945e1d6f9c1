#include "tools/publish/release.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "install/package.h"
#include "platform/text.h"
#include "tools/publish/file_io.h"
#include "tools/publish/signing.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace publish {

namespace {

constexpr size_t kMaxManifestBytes = 262144;  // what the launcher fetches at most

// A text the manifest carries unchanged: valid UTF-8, no line break, and nothing the
// parser trims from the end of a line.
std::string textProblem(const std::string& what, const std::string& text) {
    if (platform::wideToUtf8(utf8ToWide(text)) != text) return what + " ist kein gültiges UTF-8.";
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

std::string partFileName(size_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "teil_%02zu.bin", index + 1);
    return buf;
}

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
    const uint64_t parts = (packageSize - 1) / info.partSize + 1;
    if (parts > kMaxManifestParts)
        return "Das Paket braucht " + std::to_string(parts) + " Teile zu höchstens " + std::to_string(info.partSize) +
               " Bytes; der Launcher nimmt höchstens " + std::to_string(kMaxManifestParts) + ".";
    return {};
}

bool makeRelease(const std::vector<uint8_t>& package, const std::filesystem::path& outDir,
                 const ReleaseInfo& info, std::string& error, const SigningKey* key) {
    error = releaseProblem(info, package.size());
    if (!error.empty()) return false;

    PackageHeader header{};
    if (!readPackageHeader(package.data(), package.size(), header)) {
        error = "Die Datei ist kein Spielpaket (falscher Kopf).";
        return false;
    }
    {
        std::vector<uint8_t> unpacked;
        if (!unpackPackage(package.data(), package.size(), unpacked, "")) {
            error = "Das Paket ist beschädigt: Es entpackt sich nicht zu den Daten, die sein Kopf nennt.";
            return false;
        }
    }
    const std::string digest = hex(header.digest, sizeof header.digest);

    std::error_code ec;
    if (std::filesystem::exists(outDir, ec)) {
        if (!std::filesystem::is_directory(outDir, ec)) {
            error = "'" + outDir.string() + "' gibt es schon, und es ist kein Ordner.";
            return false;
        }
        if (!std::filesystem::is_empty(outDir, ec) || ec) {
            error = "Der Ordner '" + outDir.string() + "' ist nicht leer; bitte einen neuen oder leeren Ordner angeben.";
            return false;
        }
    } else if (!std::filesystem::create_directories(outDir, ec) || ec) {
        error = "Der Ordner '" + outDir.string() + "' lässt sich nicht anlegen (" + ec.message() + ").";
        return false;
    }

    std::string text = "version=" + std::to_string(info.version) + "\n";
    text += "name=" + info.name + "\n";
    text += "datum=" + info.date + "\n";
    text += "sha256=" + digest + "\n";
    for (const auto& note : info.notes) text += "neu=" + note + "\n";

    std::vector<std::filesystem::path> written;
    auto undo = [&] {
        for (const auto& p : written) std::filesystem::remove(p, ec);
    };
    for (size_t offset = 0, index = 0; offset < package.size(); offset += info.partSize, ++index) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(info.partSize, package.size() - offset));
        const std::string name = partFileName(index);
        const std::string partDigest = sha256Hex(package.data() + offset, n);
        if (partDigest.size() != 64) {
            error = "SHA-256 ist fehlgeschlagen.";
            undo();
            return false;
        }
        if (!writeFileReplacing(outDir / name, package.data() + offset, n, false, error)) {
            undo();
            return false;
        }
        written.push_back(outDir / name);
        text += "teil=" + name + ";" + std::to_string(n) + ";" + partDigest + "\n";
    }

    for (const ReleasePatch& patch : info.patches) {
        if ((patch.bytes.size() - 1) / info.partSize + 1 > kMaxManifestParts) {
            error =
                "Ein Patch braucht mehr als " + std::to_string(kMaxManifestParts) + " Teile; bitte --part-size größer.";
            undo();
            return false;
        }
        if (!writePatchParts(patch, info.partSize, outDir, text, written, error)) {
            undo();
            return false;
        }
    }
    if (text.size() > kMaxManifestBytes) {
        error = "manifest.txt würde größer als 256 KiB; der Launcher läse es nicht.";
        undo();
        return false;
    }

    // What the launcher will read must be what was meant.
    const Manifest m = parseManifest(text);
    bool same = m.loaded && m.version == info.version && m.name == utf8ToWide(info.name) &&
                m.date == utf8ToWide(info.date) && m.sha256 == digest && m.totalSize == package.size() &&
                m.notes.size() == info.notes.size();
    for (size_t i = 0; same && i < info.notes.size(); ++i) same = m.notes[i] == utf8ToWide(info.notes[i]);
    same = same && m.patches.size() == info.patches.size();
    for (size_t i = 0; same && i < info.patches.size(); ++i)
        same = m.patches[i].base == info.patches[i].base && m.patches[i].totalSize == info.patches[i].bytes.size();
    if (!same) {
        error = "Interner Fehler: manifest.txt liest sich nicht so, wie es geschrieben wurde.";
        undo();
        return false;
    }

    std::string signature;
    if (key) {
        if (!key->sign(text, signature, error)) {
            undo();
            return false;
        }
        // The launcher's own check, with the key the launcher will carry.
        if (!manifestSignatureValid(key->publicKey().data(), text, signature)) {
            error = "Interner Fehler: Die neue Signatur lässt sich nicht prüfen.";
            undo();
            return false;
        }
    }

    const auto manifestPath = outDir / "manifest.txt";
    const auto signaturePath = outDir / "manifest.sig";
    std::filesystem::path manifestTmp, signatureTmp;
    if (!writeFileBeside(manifestPath, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false,
                         manifestTmp, error)) {
        undo();
        return false;
    }
    if (key && !writeFileBeside(signaturePath, reinterpret_cast<const uint8_t*>(signature.data()),
                                signature.size(), false, signatureTmp, error)) {
        std::filesystem::remove(manifestTmp, ec);
        undo();
        return false;
    }
    if (!moveIntoPlace(manifestTmp, manifestPath, error)) {
        if (key) std::filesystem::remove(signatureTmp, ec);
        undo();
        return false;
    }
    written.push_back(manifestPath);
    if (key && !moveIntoPlace(signatureTmp, signaturePath, error)) {
        undo();
        return false;
    }
    return true;
}

}  // namespace publish
