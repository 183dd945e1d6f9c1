/*
 * Checks a release read from a folder or a server and collects what it finds in a VerifyReport.
 * check fetches manifest.txt first and ends early if it cannot be fetched or parsed; later
 * problems are recorded and the check goes on. The two sources hide where bytes come from, and
 * checkParts does the fetching, size and digest tests for the package, the patches and the
 * launchers alike. Its joined bytes are unpacked, applied or inspected only when all the parts
 * were good. The raw manifest text is kept beside the parsed one, for the signature and for
 * counting refused lines.
 */
#include "tools/publish/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>

#include "install/package.h"
#include "install/patch.h"
#include "platform/text.h"
#include "tools/publish/delta.h"
#include "tools/publish/file_io.h"
#include "tools/publish/progress.h"
#include "tools/slot_patch.h"
#include "update/download.h"
#include "update/http.h"
#include "update/launcher_file.h"
#include "update/manifest.h"
#include "update/retry.h"
#include "update/signature.h"

namespace publish {

namespace {

// 256 * 1024 bytes; the message in check names this bound as 256 KiB, so the two have to change
// together.
constexpr uint64_t kMaxManifestFile = 262144;  // what the launcher fetches at most

// The view borrows the vector's bytes and is valid only while the vector lives and is not resized.
std::string_view bytesView(const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

// One file of the release, as the source got it.
struct Fetched {
    enum Kind { Ok, TooLarge, Failed } kind = Ok;
    uint64_t size = 0;    // with TooLarge: the file's size when the source knows it, else 0
    std::string problem;  // with Failed: the whole sentence ("x fehlt.")
};

// Where the release is read from.
class ReleaseSource {
public:
    virtual ~ReleaseSource() = default;
    // The bytes of the file name (a manifest path), at most maxBytes of them; progress
    // gets the bytes got so far.
    virtual Fetched fetch(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& out,
                          const std::function<void(uint64_t)>& progress, const RetryPolicy& retry) = 0;
    // The caption for the progress display, since one source only reads files while the other
    // downloads them. The patch and launcher checks add to it, as in "Teile laden, Patch 1 von 3".
    virtual const char* partsStep() const = 0;
};

class FolderSource : public ReleaseSource {
public:
    explicit FolderSource(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The retry policy stays unnamed because a local read is tried only once.
    Fetched fetch(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& out,
                  const std::function<void(uint64_t)>& progress, const RetryPolicy&) override {
        Fetched got;
        const auto path = folder_ / name;
        struct stat st {};
        // stat follows links, so a link to a regular file is accepted, while a directory of that
        // name counts as missing.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            got.kind = Fetched::Failed;
            got.problem = name + " fehlt.";
            return got;
        }
        // Compared before reading, so an oversized file is never read in and its real size can be
        // reported.
        if (static_cast<uint64_t>(st.st_size) > maxBytes) {
            got.kind = Fetched::TooLarge;
            got.size = static_cast<uint64_t>(st.st_size);
            return got;
        }
        if (!readWholeFile(path, maxBytes, out, got.problem)) {
            got.kind = Fetched::Failed;
            return got;
        }
        // Called once with the whole size. The manifest and signature fetches pass an empty
        // function, which must not be called.
        if (progress) progress(out.size());
        return got;
    }
    const char* partsStep() const override { return "Teile prüfen"; }

private:
    std::filesystem::path folder_;
};

// Why a transfer failed, in the words of the tool.
std::string transferProblem(const platform::Status& s) {
    using K = platform::FailureKind;
    switch (s.kind()) {
        case K::HttpStatus:
            return "Status " + std::to_string(s.code());
        case K::AddressRule:
            return "eine Adresse oder Weiterleitung, die der Launcher nicht nimmt";
        case K::NameLookup:
            return "der Servername ist unbekannt";
        case K::Connect:
            return "keine Verbindung";
        case K::Tls:
            return "TLS fehlgeschlagen, etwa ein Zertifikat, dem das System nicht traut";
        case K::TooManyRedirects:
            return "zu viele Weiterleitungen";
        case K::CutOff:
            return "die Verbindung brach ab";
        case K::TimeOut:
            return "Zeitüberschreitung";
        case K::OutOfMemory:
            return "zu wenig Speicher";
        // Other kinds show their bare code. TooLarge does not get here, because fetch returns
        // before it asks for a phrase.
        default:
            return "Fehler " + std::to_string(s.code());
    }
}

class ServerSource : public ReleaseSource {
public:
    explicit ServerSource(const std::string& address) : address_(utf8ToWide(address)) {}

    Fetched fetch(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& out,
                  const std::function<void(uint64_t)>& progress, const RetryPolicy& retry) override {
        // A slash is put in between in any case, so the address is expected without one at its
        // end.
        const std::u16string url = address_ + u"/" + utf8ToWide(name);
        platform::Status status;
        // The function returns true when no further try is wanted. status lives outside it, so the
        // result of the last try is what the code below judges.
        withRetries(retry, [&](int) {
            status = httpGet(url, maxBytes, out, progress);
            // An answer of the server does not change when asked again; a transfer might.
            using K = platform::FailureKind;
            // A status such as 503 therefore ends the tries at once, while a timeout or a broken
            // connection leads to another one if the policy allows it.
            return status || status.kind() == K::HttpStatus || status.kind() == K::TooLarge ||
                   status.kind() == K::AddressRule || status.kind() == K::TooManyRedirects;
        });
        Fetched got;
        if (status) return got;
        // The size stays 0 because only the bound is known to be passed; checkParts picks its
        // wording by that 0.
        if (status.kind() == platform::FailureKind::TooLarge) {
            got.kind = Fetched::TooLarge;
            return got;
        }
        got.kind = Fetched::Failed;
        // 404 and 410 both say that the file is not there, so they get the word "fehlt" that the
        // folder source uses too.
        const bool gone =
            status.kind() == platform::FailureKind::HttpStatus && (status.code() == 404 || status.code() == 410);
        got.problem = gone ? name + " fehlt (Status " + std::to_string(status.code()) + ")."
                           : name + " lässt sich nicht laden (" + transferProblem(status) + ").";
        return got;
    }
    const char* partsStep() const override { return "Teile laden"; }

private:
    std::u16string address_;
};

// Why the parser gave loaded false, as far as the parsed fields tell.
void manifestProblems(const Manifest& m, std::vector<std::string>& problems) {
    // Remembers how many problems were there already, so the last test can tell whether this
    // function has added one.
    const size_t before = problems.size();
    if (m.version < 1) problems.push_back("manifest.txt: keine Versionsnummer ab 1 (version=).");
    // The size counts UTF-16 units, so a character outside the basic plane counts as two.
    if (m.name.empty() || m.name.size() > kMaxVersionNameUnits)
        problems.push_back("manifest.txt: der Name (name=) muss 1 bis 15 UTF-16-Einheiten haben.");
    if (m.sha256.size() != 64) problems.push_back("manifest.txt: sha256= muss genau 64 Zeichen haben.");
    if (m.parts.empty() || m.parts.size() > kMaxManifestParts)
        problems.push_back("manifest.txt: es muss 1 bis 99 gültige teil=-Zeilen geben.");
    // None of the fields above explains the refusal, so what is left to blame is a part line. The
    // upper bound in the message is 30 * 1024 * 1024 bytes.
    if (problems.size() == before)
        problems.push_back("manifest.txt: eine teil=-Zeile ist ungültig (Pfad, Größe 1..31457280 oder Prüfsumme).");
}

void checkSignature(ReleaseSource& source, const std::vector<uint8_t>& manifest, const PublicKey& key,
                    VerifyReport& report) {
    // Set before the fetch, so a missing manifest.sig shows up as checked but not valid, not as
    // unchecked.
    report.signatureChecked = true;
    std::vector<uint8_t> text;
    const Fetched got = source.fetch("manifest.sig", kMaxSignatureFileBytes, text, {}, kManifestRetry);
    if (got.kind == Fetched::Failed) {
        report.problems.push_back(got.problem);
        return;
    }
    if (got.kind == Fetched::TooLarge) {
        report.problems.push_back("manifest.sig ist größer als 1024 Bytes; der Launcher liest es nicht.");
        return;
    }
    std::vector<std::array<uint8_t, kSignatureSize>> signatures;
    // The form is tested on its own to give a malformed file another message than a wrong
    // signature. The parsed list is not used further; the check below gets the text itself.
    if (!parseSignatureFile(bytesView(text), signatures)) {
        report.problems.push_back(
            "manifest.sig hat nicht die Form von Zeilen aus je 128 kleinen Hex-Ziffern (eine Signatur je "
            "Zeile, ohne Leerzeilen).");
        return;
    }
    // The signature covers the bytes of manifest.txt as fetched, so they are passed on unparsed.
    report.signatureValid = manifestSignatureValid(key.data(), bytesView(manifest), bytesView(text));
    if (!report.signatureValid)
        report.problems.push_back("manifest.sig passt nicht zu manifest.txt und diesem Schlüssel.");
}

// The parts in order, fetched and checked as the launcher checks them, each problem after
// what; joined gets their bytes while every one is good. True when all were.
bool checkParts(ReleaseSource& source, const std::vector<ManifestPart>& list, uint64_t total, const std::string& step,
                const std::string& what, Progress& shown, std::vector<VerifiedPart>& parts,
                std::vector<std::string>& problems, std::vector<uint8_t>& joined) {
    // Reserves the whole size at once so that the vector need not grow and copy with each part.
    joined.reserve(static_cast<size_t>(total));
    bool partsGood = true;
    // The sum of the sizes listed for earlier parts, which makes the progress run on across parts:
    // with parts of 30 and 20 bytes, the second one shows 30 + n of 50.
    uint64_t offset = 0;
    for (const ManifestPart& p : list) {
        VerifiedPart part{p.path, p.size, p.sha256, false};
        std::vector<uint8_t> bytes;
        // The listed size is also the fetch bound, so a longer file comes back as TooLarge and is
        // not taken in whole.
        const Fetched fetched = source.fetch(
            p.path, p.size, bytes, [&](uint64_t n) { shown.show(step, offset + n, total); }, kPartRetry);
        // Advances by the listed size even when the fetch failed, so the display for later parts
        // stays in step.
        offset += p.size;
        if (fetched.kind == Fetched::Failed) {
            problems.push_back(what + fetched.problem);
        } else if (fetched.kind == Fetched::TooLarge && fetched.size == 0) {
            // Only a server leads here: a folder's oversized file has a size above the bound and
            // so never 0.
            problems.push_back(what + p.path + " ist größer als die " + std::to_string(p.size) +
                               " Bytes, die manifest.txt nennt.");
        } else if (fetched.kind == Fetched::TooLarge || bytes.size() != p.size) {
            // With 1000 bytes listed, a folder file of 1200 comes as TooLarge with its size, while
            // one of 900 is fetched as Ok and counted by its bytes.
            const uint64_t size = fetched.kind == Fetched::TooLarge ? fetched.size : bytes.size();
            problems.push_back(what + p.path + " hat " + std::to_string(size) + " Bytes; manifest.txt nennt " +
                               std::to_string(p.size) + ".");
        } else if (sha256Hex(bytes.data(), bytes.size()) != p.sha256) {
            // Byte for byte, as the launcher compares: an upper-case digest never matches.
            problems.push_back(what + p.path + " hat nicht die SHA-256-Prüfsumme aus manifest.txt.");
        } else {
            part.good = true;
        }
        // Once false it stays false: nothing more is joined, but the remaining parts are still
        // fetched and tested, so one run reports all the bad ones.
        partsGood = partsGood && part.good;
        if (partsGood) joined.insert(joined.end(), bytes.begin(), bytes.end());
        // Bad parts are recorded too, so parts gains one entry for each entry of list;
        // checkLaunchers relies on that for front().
        parts.push_back(std::move(part));
    }
    // The swap gives the memory back, which clear() would not. The empty vector also tells
    // checkPatches that this patch cannot be applied.
    if (!partsGood) std::vector<uint8_t>().swap(joined);
    return partsGood;
}

// The patches of the manifest, their parts fetched as the package's, and each file of
// bases patched with the one for it.
void checkPatches(ReleaseSource& source, std::string_view text, const Manifest& m,
                  const std::vector<std::filesystem::path>& bases, Progress& shown, VerifyReport& report) {
    report.refusedPatchLines = refusedPatchLines(text, m);
    if (report.refusedPatchLines > 0)
        report.problems.push_back("manifest.txt: " + std::to_string(report.refusedPatchLines) +
                                  " deltateil=-Zeile(n) ungültig (Basis, Pfad, Größe 1..31457280 oder Prüfsumme); "
                                  "der Launcher übergeht ihren Patch.");
    // One slot per patch, under the same index as in m.patches, kept until the older files are
    // patched below.
    std::vector<std::vector<uint8_t>> joined(m.patches.size());
    for (size_t k = 0; k < m.patches.size(); ++k) {
        const ManifestPatch& p = m.patches[k];
        const std::string what = "Patch für " + p.base.substr(0, 16) + "…: ";
        VerifiedPatch patch{p.base, p.totalSize, {}, false};
        const std::string step = std::string(source.partsStep()) + ", Patch " + std::to_string(k + 1) + " von " +
                                 std::to_string(m.patches.size());
        // The content is judged only when all the parts were good; otherwise patch.good stays
        // false and the part problems stand alone.
        if (checkParts(source, p.parts, p.totalSize, step, what, shown, patch.parts, report.problems, joined[k]))
            patch.good = patchContentProblems(p, joined[k], m, what, report.problems);
        report.patches.push_back(std::move(patch));
    }

    for (const std::filesystem::path& basePath : bases) {
        VerifiedBase base;
        base.file = basePath.string();
        OlderGame old;
        std::string error;
        shown.show("Patch anwenden");
        // An unreadable file still gets its entry, with an empty digest, and the next one is
        // tried.
        if (!readOlderGame(basePath, old, error)) {
            report.problems.push_back(error);
            report.bases.push_back(std::move(base));
            continue;
        }
        // Taken from the game bytes that were read, because patches name their base by this digest
        // and not by a file name.
        base.sha256 = sha256Hex(old.data(), old.size());
        // A plain search in manifest order: the first patch with this base wins, and k equal to
        // the number of patches means that none fits.
        size_t k = 0;
        while (k < m.patches.size() && m.patches[k].base != base.sha256) ++k;
        base.patchFound = k < m.patches.size();
        if (!base.patchFound) {
            report.problems.push_back("Kein Patch in manifest.txt gilt für " + base.file + " (SHA-256 " + base.sha256 +
                                      ").");
        } else if (!joined[k].empty()) {  // else its problem is told above
            // The patched game is only a by-product. The status decides, as the call is given the
            // digest the result must have.
            GameBytes game;
            const platform::Status applied =
                applyPatch(joined[k].data(), joined[k].size(), old.data(), old.size(), base.sha256, game, m.sha256);
            base.good = static_cast<bool>(applied);
            if (!applied)
                report.problems.push_back("Der Patch für " + base.file +
                                          " ergibt nicht die Spieldatei aus manifest.txt (" +
                                          platform::describe(applied) + ").");
        }
        report.bases.push_back(std::move(base));
    }
}

// The launchers of the manifest: each file fetched and checked as the launcher checks
// the one that is to replace it, and its key against manifest.sig.
void checkLaunchers(ReleaseSource& source, std::string_view text, const Manifest& m, Progress& shown,
                    VerifyReport& report) {
    // Counts the launcher= lines of the raw text, since m holds only the ones the parser took.
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        // Without a further line feed find gives npos, which min turns into the end of the text. A
        // last line without a line feed is therefore counted too, and end + 1 ends the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        // rfind with position 0 looks only at the start of the line, so "launcher=" further along
        // does not count.
        if (text.substr(at, end - at).rfind("launcher=", 0) == 0) ++lines;
        at = end + 1;
    }
    // Three lines with two launchers taken give 1. The subtraction is unsigned and rests on each
    // taken launcher having its own line among those counted.
    report.refusedLauncherLines = lines - m.launchers.size();
    if (report.refusedLauncherLines > 0)
        report.problems.push_back("manifest.txt: " + std::to_string(report.refusedLauncherLines) +
                                  " launcher=-Zeile(n) ungültig oder für eine Plattform doppelt (Plattform, Version, "
                                  "Pfad, Größe 1..67108864 oder Prüfsumme); der Launcher übergeht sie.");
    // Leaves before the fetch below, so a release without launchers costs no further request here.
    if (m.launchers.empty()) return;
    std::vector<uint8_t> signature;
    // Fetched once for all the launchers, and again here because checkSignature runs only when the
    // caller gave a key. A failure is reported in the loop, for each launcher it affects.
    const Fetched sig = source.fetch("manifest.sig", kMaxSignatureFileBytes, signature, {}, kManifestRetry);
    for (size_t k = 0; k < m.launchers.size(); ++k) {
        const ManifestLauncher& l = m.launchers[k];
        const std::string what = "Launcher für " + l.platform + ": ";
        VerifiedLauncher launcher{l.platform, l.version, {}, false};
        std::vector<VerifiedPart> parts;
        std::vector<uint8_t> bytes;
        const std::string step = std::string(source.partsStep()) + ", Launcher " + std::to_string(k + 1) + " von " +
                                 std::to_string(m.launchers.size());
        // The launcher is a single file, so it goes through as a list of one part whose size is
        // also the total.
        const bool there = checkParts(source, {l.file}, l.file.size, step, what, shown, parts, report.problems, bytes);
        launcher.file = parts.front();
        if (there) {
            // The launcher is good if the tests below add no problem to this count.
            const size_t before = report.problems.size();
            // Read from the program itself and compared with the line. The tests of platform and
            // version form one chain, so only the first mismatch is told.
            const std::string platform = programPlatform(bytes);
            std::string version;
            if (platform != l.platform)
                report.problems.push_back(what + l.file.path + " ist kein Launcher-Programm für " + l.platform +
                                          (platform.empty() ? "." : " (sondern für " + platform + ")."));
            else if (!carriedLauncherVersion(bytes, version))
                report.problems.push_back(what + l.file.path + " trägt keine Launcher-Version.");
            else if (version != l.version)
                report.problems.push_back(what + l.file.path + " trägt die Version " + version + ", die Zeile nennt " +
                                          l.version + ".");
            // A second chain, apart from the first, so a wrong version and a key problem are both
            // reported in one run.
            std::array<uint8_t, 64> key{};
            bool keyed = false;
            std::string error;
            // A failed read and a program without a key are different results: the first brings
            // its own sentence in error, the second only leaves keyed false.
            if (!readUpdateKey(bytes, key, keyed, error))
                report.problems.push_back(what + l.file.path + ": " + error);
            else if (!keyed)
                report.problems.push_back(what + l.file.path +
                                          " trägt keinen Schlüssel: nach dem Update nähme er auch Releases ohne "
                                          "Signatur an.");
            else if (sig.kind != Fetched::Ok)
                report.problems.push_back(what +
                                          "manifest.sig fehlt oder lässt sich nicht lesen: ein Launcher "
                                          "ersetzt sich nur aus einem signierten Manifest.");
            else if (!manifestSignatureValid(key.data(), text, bytesView(signature)))
                report.problems.push_back(what + l.file.path +
                                          " trägt einen Schlüssel, mit dem manifest.txt nicht signiert ist: nach "
                                          "dem Update nähme er das Release nicht an.");
            launcher.good = report.problems.size() == before;
        }
        report.launchers.push_back(std::move(launcher));
    }
}

VerifyReport check(ReleaseSource& source, const PublicKey* key, const std::vector<std::filesystem::path>& bases,
                   Progress* progress) {
    // Used when the caller gave no progress, so that the functions below can take a reference and
    // need no null test.
    Progress quiet;
    Progress& shown = progress ? *progress : quiet;
    VerifyReport report;
    std::vector<uint8_t> text;
    const Fetched got = source.fetch("manifest.txt", kMaxManifestFile, text, {}, kManifestRetry);
    // Everything else is listed in the manifest, so the check ends here with this one problem.
    if (got.kind != Fetched::Ok) {
        report.problems.push_back(got.kind == Fetched::TooLarge
                                      ? "manifest.txt ist größer als 256 KiB; der Launcher liest es nicht."
                                      : got.problem);
        return report;
    }
    report.manifestSha256 = sha256Hex(text.data(), text.size());
    // Done before parsing, so a manifest that turns out unusable still gets a verdict on its
    // signature.
    if (key) checkSignature(source, text, *key, report);

    const Manifest m = parseManifest(bytesView(text));
    // Nothing has been shown on the progress display up to here, so this return needs no finish().
    if (!m.loaded) {
        manifestProblems(m, report.problems);
        return report;
    }
    report.manifestUsable = true;
    report.version = m.version;
    report.name = platform::wideToUtf8(m.name);
    report.totalSize = m.totalSize;
    report.gameSha256 = m.sha256;

    std::vector<uint8_t> package;
    // The package's parts get no prefix before their problems, unlike those of patches and
    // launchers.
    if (checkParts(source, m.parts, m.totalSize, source.partsStep(), "", shown, report.parts, report.problems,
                   package)) {
        shown.show("Paket prüfen");
        report.gameChecked = true;
        std::vector<uint8_t> game;
        // Given the digest from the manifest, so success means both that the package unpacked and
        // that the game is the listed one. The bytes are dropped at the end of the block.
        report.gameGood = static_cast<bool>(unpackPackage(package.data(), package.size(), game, m.sha256));
        if (!report.gameGood)
            report.problems.push_back(
                "Die Teile ergeben kein Spielpaket, das sich zu den Daten mit der Prüfsumme "
                "sha256= aus manifest.txt entpackt.");
    }
    // Frees the package before the patches are fetched, so the two are not in memory together.
    std::vector<uint8_t>().swap(package);
    // Patches and launchers are checked even when the package was bad, so one run shows the
    // problems of all three.
    checkPatches(source, bytesView(text), m, bases, shown, report);
    checkLaunchers(source, bytesView(text), m, shown, report);
    shown.finish();
    return report;
}

}  // namespace

VerifyReport verifyRelease(const std::filesystem::path& folder, const PublicKey* key,
                           const std::vector<std::filesystem::path>& bases, Progress* progress) {
    // The source lives on the stack for the whole check, which only borrows it; the report keeps
    // copies and no reference to it.
    FolderSource source(folder);
    return check(source, key, bases, progress);
}

VerifyReport verifyServer(const std::string& address, const PublicKey* key,
                          const std::vector<std::filesystem::path>& bases, Progress* progress) {
    ServerSource source(address);
    // From here on the same steps run as for a folder, so both reports can be compared field by
    // field.
    return check(source, key, bases, progress);
}

}  // namespace publish
