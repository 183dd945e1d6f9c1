#include "tools/publish/verify.h"

#include <sys/stat.h>

#include "install/package.h"
#include "platform/text.h"
#include "tools/publish/delta.h"
#include "tools/publish/file_io.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace publish {

namespace {

constexpr uint64_t kMaxManifestFile = 262144;  // what the launcher fetches at most

std::string_view bytesView(const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

bool isFile(const std::filesystem::path& p, uint64_t& size) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Why the parser gave loaded false, as far as the parsed fields tell.
void manifestProblems(const Manifest& m, std::vector<std::string>& problems) {
    const size_t before = problems.size();
    if (m.version < 1) problems.push_back("manifest.txt: keine Versionsnummer ab 1 (version=).");
    if (m.name.empty() || m.name.size() > kMaxVersionNameUnits)
        problems.push_back("manifest.txt: der Name (name=) muss 1 bis 15 UTF-16-Einheiten haben.");
    if (m.sha256.size() != 64) problems.push_back("manifest.txt: sha256= muss genau 64 Zeichen haben.");
    if (m.parts.empty() || m.parts.size() > kMaxManifestParts)
        problems.push_back("manifest.txt: es muss 1 bis 99 gültige teil=-Zeilen geben.");
    if (problems.size() == before)
        problems.push_back("manifest.txt: eine teil=-Zeile ist ungültig (Pfad, Größe 1..31457280 oder Prüfsumme).");
}

void signatureProblems(const std::filesystem::path& folder, const std::vector<uint8_t>& manifest,
                       const PublicKey& key, std::vector<std::string>& problems) {
    const auto path = folder / "manifest.sig";
    uint64_t size = 0;
    if (!isFile(path, size)) {
        problems.push_back("manifest.sig fehlt.");
        return;
    }
    if (size > kMaxSignatureFileBytes) {
        problems.push_back("manifest.sig ist größer als 1024 Bytes; der Launcher liest es nicht.");
        return;
    }
    std::vector<uint8_t> text;
    std::string error;
    if (!readWholeFile(path, kMaxSignatureFileBytes, text, error)) {
        problems.push_back(error);
        return;
    }
    uint8_t signature[kSignatureSize];
    if (!parseSignatureText(bytesView(text), signature)) {
        problems.push_back("manifest.sig hat nicht die Form von 128 kleinen Hex-Ziffern und höchstens einem "
                           "Zeilenumbruch.");
        return;
    }
    if (!manifestSignatureValid(key.data(), bytesView(manifest), bytesView(text)))
        problems.push_back("manifest.sig passt nicht zu manifest.txt und diesem Schlüssel.");
}

}  // namespace

std::vector<std::string> verifyRelease(const std::filesystem::path& folder, const PublicKey* key, std::string& summary,
                                       const std::vector<std::filesystem::path>& bases) {
    std::vector<std::string> problems;
    const auto manifestPath = folder / "manifest.txt";
    uint64_t size = 0;
    if (!isFile(manifestPath, size)) {
        problems.push_back("manifest.txt fehlt.");
        return problems;
    }
    if (size > kMaxManifestFile) {
        problems.push_back("manifest.txt ist größer als 256 KiB; der Launcher liest es nicht.");
        return problems;
    }
    std::vector<uint8_t> text;
    std::string error;
    if (!readWholeFile(manifestPath, kMaxManifestFile, text, error)) {
        problems.push_back(error);
        return problems;
    }
    if (key) signatureProblems(folder, text, *key, problems);

    const Manifest m = parseManifest(bytesView(text));
    if (!m.loaded) {
        manifestProblems(m, problems);
        return problems;
    }
    summary = "Version " + std::to_string(m.version) + " \"" + platform::wideToUtf8(m.name) + "\", " +
              std::to_string(m.parts.size()) + (m.parts.size() == 1 ? " Teil, " : " Teile, ") +
              std::to_string(m.totalSize) + " Bytes";

    std::vector<uint8_t> package;
    package.reserve(static_cast<size_t>(m.totalSize));
    bool partsGood = true;
    for (const ManifestPart& p : m.parts) {
        const auto path = folder / p.path;
        uint64_t partSize = 0;
        if (!isFile(path, partSize)) {
            problems.push_back(p.path + " fehlt.");
            partsGood = false;
            continue;
        }
        if (partSize != p.size) {
            problems.push_back(p.path + " hat " + std::to_string(partSize) + " Bytes; manifest.txt nennt " +
                               std::to_string(p.size) + ".");
            partsGood = false;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!readWholeFile(path, p.size, bytes, error)) {
            problems.push_back(error);
            partsGood = false;
            continue;
        }
        // Byte for byte, as the launcher compares: an upper-case digest never matches.
        if (sha256Hex(bytes.data(), bytes.size()) != p.sha256) {
            problems.push_back(p.path + " hat nicht die SHA-256-Prüfsumme aus manifest.txt.");
            partsGood = false;
            continue;
        }
        if (partsGood) package.insert(package.end(), bytes.begin(), bytes.end());
    }
    if (partsGood) {
        std::vector<uint8_t> game;
        if (!unpackPackage(package.data(), package.size(), game, m.sha256))
            problems.push_back("Die Teile ergeben kein Spielpaket, das sich zu den Daten mit der Prüfsumme "
                               "sha256= aus manifest.txt entpackt.");
    }
    patchProblems(folder, bytesView(text), m, bases, problems);
    if (!m.patches.empty())
        summary += ", " + std::to_string(m.patches.size()) + (m.patches.size() == 1 ? " Patch" : " Patches");
    return problems;
}

}  // namespace publish
