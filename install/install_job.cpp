// The install and update job: get the package (downloaded or embedded), unpack and
// verify it, write the game file under a temporary name, move it over the old one in
// one step, then the version file, the registry values and the shortcuts.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <new>
#include <utility>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "install/job.h"
#include "install/job_progress_sink.h"
#include "install/made_folders.h"
#include "install/package.h"
#include "install/game_stream.h"
#include "install/shortcuts.h"
#include "install/version_file.h"
#include "platform/cache.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/startup.h"
#include "update/download.h"
#include "update/part_cache.h"

namespace {

constexpr const char16_t* kDownloadFailed =
    u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.";
constexpr const char16_t* kDownloadDamaged = u"Der Download ist beschädigt – bitte erneut versuchen.";
constexpr const char16_t* kNoServer = u"Keine Verbindung zum Server – bitte Internet prüfen.";
constexpr const char16_t* kEmbeddedDamaged = u"Die Spieldaten in diesem Launcher sind beschädigt.";
constexpr const char16_t* kFolderFailed = u"Der Installationsordner konnte nicht angelegt werden.";
constexpr const char16_t* kNoWriteAccess = u"Keine Schreibrechte im Installationsordner.";
constexpr const char16_t* kWriteFailed = u"Schreibfehler – ist genug Speicherplatz frei?";
constexpr const char16_t* kGameRunning =
    u"Das Spiel läuft gerade – bitte erst beenden und dann erneut versuchen.";

// The job's end as the player sees it, and in the log.
const char16_t* fail(const char16_t* text) {
    logEvent([&] { return "install failed: " + loggable(text); });  // never throws
    return text;
}

// version.txt, the registry values and the shortcuts; none of their failures counts.
void finishInstall(const std::u16string& installDir, const std::u16string& exe, int32_t versionNumber,
                   const std::u16string& versionLabel, bool wantDesktopShortcut, bool noRegistry,
                   JobProgress& progress) {
    const std::u16string versionFile = versionFilePath(installDir);
    logEvent([&] { return "write " + loggable(versionFile); },
             platform::replaceFileContents(versionFile, versionFileText(versionNumber, versionLabel)));
    progress.fraction.exchange(0.94f);
    if (noRegistry) {
        logEvent("registry and shortcuts: left alone (--noreg)");
        return;
    }
    {
        platform::RegistryKey key(kRegistryKey);
        if (key.isOpen()) {
            logEvent("registry InstallDir", key.setString(u"InstallDir", installDir));
            logEvent("registry Version", key.setDword(u"Version", static_cast<uint32_t>(versionNumber)));
        } else {
            logEvent("registry", key.openStatus());
        }
    }
    platform::ShellThreadScope shell;  // for the shortcuts
    createShortcut(startMenuShortcutPath(), exe, installDir);
    if (wantDesktopShortcut) createShortcut(desktopShortcutPath(), exe, installDir);
}

// A folder, or a game file in it, that someone else can change is no place to install
// into: what they put there would be started as the game.
bool othersControl(const std::u16string& installDir) {
    for (const std::u16string& path : {installDir, gameExePath(installDir)}) {
        const std::string why = platform::controlledByOthers(path);
        if (!why.empty()) {
            logEvent([&] { return "install: " + loggable(path) + " " + why; });
            return true;
        }
    }
    return false;
}

// What one install job works with. failureText always names the message of the step
// under way, so that an allocation failure can be reported as that step's failure.
struct InstallRun {
    JobProgress& progress;
    const std::u16string& installDir;
    const Manifest& manifest;
    platform::HttpSession* session;
    const char16_t*& failureText;
    InstalledGameDigest* installed = nullptr;
    int32_t versionNumber = kBuiltInVersion;
    std::u16string versionLabel = kBuiltInVersionLabel;
    uint64_t gameBytes = 0;  // of the new game file, once made
    std::vector<platform::MadeFolder> foldersMade;  // for the game file, outermost first

    void setPhase(JobPhase p) { progress.phase.exchange(p); }
    // Never backwards: the download's and the writing's figures meet at the handover.
    void raiseProgress(float p) {
        float now = progress.fraction.load();
        while (now < p && !progress.fraction.compare_exchange_weak(now, p)) {
        }
    }
};

// The job's failure in the phase the exit code names (download, package, the rest).
const char16_t* failIn(InstallRun& run, JobPhase phase, const char16_t* text) {
    run.setPhase(phase);
    return fail(text);
}

// Step 1, before anything is downloaded: a folder nobody else controls, no game running
// from it, and a way to the game.
const char16_t* checkFolderAndGame(InstallRun& run) {
    run.failureText = kNoWriteAccess;
    if (!run.installDir.empty() && othersControl(run.installDir)) return fail(kNoWriteAccess);
    // A running game would refuse the move at the end, after the whole download; the
    // move still checks again, since the game may be started meanwhile.
    run.failureText = kGameRunning;
    if (!run.installDir.empty() && platform::isRunningProgram(gameExePath(run.installDir))) {
        logEvent([&] { return "install: " + loggable(gameExePath(run.installDir)) + " is running"; });
        return fail(kGameRunning);
    }
    run.failureText = kNoServer;
    if (!run.manifest.loaded && !platform::embeddedPackage()) {
        logEvent("install: no manifest from the server and no package in the program file");
        return fail(kNoServer);
    }
    return nullptr;
}

// Step 2: the folder, and the game file's temporary name opened in it. The game file
// is written while it is downloaded, so both come first.
const char16_t* openGameFile(InstallRun& run, platform::OutputFile& out) {
    // An empty folder would put the game into the root of the drive: refused as a
    // folder that cannot be made.
    run.setPhase(JobPhase::Writing);
    run.failureText = kFolderFailed;
    if (run.installDir.empty()) {
        logEvent("folder: none given");
        return fail(kFolderFailed);
    }
    const platform::Status made = platform::createFolderWithParents(run.installDir);
    run.foldersMade = platform::takeFoldersMade();
    if (!made) {
        logEvent([&] { return "folder " + loggable(run.installDir); }, made);
        return fail(kFolderFailed);
    }
    // Once more: the folder may have been made by someone else meanwhile.
    run.failureText = kNoWriteAccess;
    if (othersControl(run.installDir)) return fail(kNoWriteAccess);
    const std::u16string temp = gameExePath(run.installDir) + u".neu";
    // Held open (on Linux: locked) until the move, so that a second launcher on the
    // same folder fails here instead of writing the same file.
    if (const platform::Status created = out.create(temp, true); !created) {
        logEvent([&] { return "write " + loggable(temp); }, created);
        return fail(kNoWriteAccess);
    }
    return nullptr;
}

// Where the parts of a download are received: the cache folder, or when none can be
// made or written there, the install folder for this job alone.
std::unique_ptr<PartStore> stagingFor(const InstallRun& run, const std::vector<ManifestPart>& parts) {
    const std::u16string cache = partCacheFolder();
    if (preparePartCache(cache, run.manifest)) {
        // A folder the player cannot write is no cache: tried with a file of its own kind.
        const std::u16string probe = cache + platform::kPathSep + std::u16string(64, u'0') + u".part";
        platform::PartFile file;
        const bool writable = static_cast<bool>(file.open(probe));
        file.close();
        platform::removeFile(probe);
        if (writable) return std::make_unique<PartStore>(cache, parts);
    }
    logEvent("cache: none to be had, the parts wait in the install folder");
    return std::make_unique<PartStore>(run.installDir, parts, true);
}

// The parts staged in the install folder go when the job ends. By their names first:
// an install folder that is a link is not listed through.
void dropStaging(const std::u16string& folder, const std::vector<ManifestPart>& parts) {
    forgetParts(folder, parts);
    emptyPartCache(folder);
}

// Whether bytes more fit on the volume of folder; true too when its free space cannot
// be told.
bool roomFor(const std::u16string& folder, uint64_t bytes, const char* what) {
    platform::VolumeSpace space;
    if (bytes == 0 || !platform::volumeSpace(folder, space) || space.freeBytes >= bytes) return true;
    logEvent([&] {
        return std::string("free space: ") + what + " need " + std::to_string(bytes) + " bytes, " +
               std::to_string(space.freeBytes) + " free on the volume of " + loggable(folder);
    });
    return false;
}

// The bytes of the store's parts not on the disk yet.
uint64_t missingBytes(const PartStore& store) {
    uint64_t missing = 0;
    for (size_t i = 0; i < store.parts().size(); ++i) {
        const uint64_t size = store.parts()[i].size;
        if (platform::fileSize(store.readyPath(i)) == size) continue;
        missing += size - std::min(size, platform::fileSize(store.partialPath(i)));
    }
    return missing;
}

// The room check for the game file of the size its header names, before a byte of it
// is written; the parts still missing count there too when they go to the same volume.
GameSizeCheck gameRoomCheck(const InstallRun& run, const PartStore& store, uint64_t partsMissing) {
    return [&run, &store, partsMissing](uint64_t gameSize) {
        platform::VolumeSpace game, parts;
        const bool shared = !store.temporary() && platform::volumeSpace(run.installDir, game) &&
                            platform::volumeSpace(store.folder(), parts) && game.volume == parts.volume;
        return roomFor(run.installDir, gameSize + (shared ? partsMissing : 0), "the game file");
    };
}

// The download of store on threads of its own while consume reads the parts on this
// one; consume is told through done when the download is over.
template <class Consume>
StreamResult downloadWhile(InstallRun& run, PartStore& store, const Manifest& counted, platform::Status& downloaded,
                           Consume&& consume) {
    std::atomic<bool> done{false};
    const ProgressCallback sink = jobProgressSink(run.progress, counted);
    const auto download = [&] {
        downloaded = downloadParts(store, sink, run.session);
        done.store(true);
    };
    std::thread thread;
    try {
        thread = std::thread(download);
    } catch (...) {
        download();  // no thread to be had: the download first, then the rest
    }
    StreamResult result = consume(done);
    if (!result.ok()) store.abandon();
    if (thread.joinable()) thread.join();
    return result;
}

// Step 3a: the patch of the manifest for the installed game file, when there is one:
// only the patch is downloaded, and the new game file made from the old one. Why not,
// or empty when it was made.
std::string patchGame(InstallRun& run, platform::OutputFile& out) {
    const Manifest& manifest = run.manifest;
    std::vector<const ManifestPatch*> fitting;
    for (const ManifestPatch& p : manifest.patches)
        if (p.totalSize < manifest.totalSize) fitting.push_back(&p);
    if (fitting.empty()) return "none of " + std::to_string(manifest.patches.size()) + " is smaller than the package";

    // The installed file, hashed once a piece at a time: it is the old file of the patch.
    platform::InputFile old;
    const std::u16string exe = gameExePath(run.installDir);
    if (!old.open(exe) || old.size() == 0 || old.size() > kMaxUnpackedSize) return "no installed game file to patch";
    FileSource oldSource(old);
    uint64_t hashedSize = 0;
    std::string digest = run.installed ? run.installed->digest(hashedSize) : std::string();
    // Hashed before the manifest came: taken when the file is still of that size (the
    // new file's digest is checked in the end all the same).
    if (digest.empty() || hashedSize != old.size()) digest = sourceSha256(oldSource);
    const auto found =
        std::find_if(fitting.begin(), fitting.end(), [&](const ManifestPatch* p) { return p->base == digest; });
    if (digest.empty() || found == fitting.end()) return "none for the installed game file (sha256 " + digest + ")";
    const ManifestPatch& patch = **found;

    Manifest counted;  // the progress counts the patch's bytes
    counted.totalSize = patch.totalSize;
    run.progress.bytesDone.exchange(0);
    run.progress.bytesTotal.exchange(patch.totalSize);
    run.setPhase(JobPhase::Downloading);
    std::unique_ptr<PartStore> store = stagingFor(run, patch.parts);
    logEvent([&] {
        return "patch for sha256 " + digest + ": " + std::to_string(patch.totalSize) + " bytes in " +
               std::to_string(patch.parts.size()) + " parts instead of " + std::to_string(manifest.totalSize);
    });
    const uint64_t missing = missingBytes(*store);
    if (!roomFor(store->folder(), missing, "the patch's parts")) return "no room for its parts";
    platform::Status downloaded;
    StoreSource source(*store);
    GameWriter writer(out);
    const GameSizeCheck room = gameRoomCheck(run, *store, missing);
    const StreamResult made = downloadWhile(run, *store, counted, downloaded, [&](const std::atomic<bool>&) {
        return applyPatchStream(source, oldSource, digest, writer, manifest.sha256, room);
    });
    old.close();
    const std::u16string folder = store->folder();
    const bool temporary = store->temporary();
    const std::vector<ManifestPart> parts = store->parts();
    store.reset();  // every part file closed
    if (temporary) dropStaging(folder, parts);
    if (made.failure == StreamFailure::Source && !downloaded) return "download: " + platform::describe(downloaded);
    if (!made.ok()) {
        // Every part passed its digest, yet together they make no good game file: kept,
        // they would fail the same way on every later try.
        if (made.failure == StreamFailure::Damaged) forgetParts(folder, parts);
        return "apply: " + platform::describe(made.status);
    }
    run.gameBytes = writer.written();
    run.raiseProgress(0.86f);
    logEvent([&] { return "patch applied, " + std::to_string(writer.written()) + " bytes"; });
    return {};
}

// Step 3b: the whole package from the server, unpacked into the game file while it
// arrives.
const char16_t* downloadGame(InstallRun& run, platform::OutputFile& out) {
    const Manifest& manifest = run.manifest;
    run.progress.bytesDone.exchange(0);
    run.progress.bytesTotal.exchange(manifest.totalSize);
    run.setPhase(JobPhase::Downloading);
    run.failureText = kDownloadFailed;
    logEvent([&] {
        return "install: version " + std::to_string(manifest.version) + " (" + loggable(manifest.name) +
               ") from the server, " + std::to_string(manifest.totalSize) + " bytes in " +
               std::to_string(manifest.parts.size()) + " parts";
    });
    std::unique_ptr<PartStore> store = stagingFor(run, manifest.parts);
    const uint64_t missing = missingBytes(*store);
    if (!roomFor(store->folder(), missing, "the package's parts")) return failIn(run, JobPhase::Writing, kWriteFailed);

    platform::Status downloaded;
    StoreSource source(*store);
    GameWriter writer(out);
    const GameSizeCheck room = gameRoomCheck(run, *store, missing);
    // The download carries the bar to 0.8; the blocks still to decode after it are few.
    const StreamResult unpacked = downloadWhile(run, *store, manifest, downloaded, [&](const std::atomic<bool>&) {
        return unpackPackageStream(source, writer, manifest.sha256, room);
    });
    const std::u16string folder = store->folder();
    const bool temporary = store->temporary();
    store.reset();  // every part file closed
    if (temporary) dropStaging(folder, manifest.parts);
    if (unpacked.failure == StreamFailure::Source && !downloaded) {
        logEvent("download", downloaded);
        const platform::FailureKind kind = downloaded.kind();
        if (kind == platform::FailureKind::DiskFull || kind == platform::FailureKind::AccessDenied)
            return failIn(run, JobPhase::Writing, kWriteFailed);
        return failIn(run, JobPhase::Downloading, kDownloadFailed);
    }
    logEvent([&] { return "unpack " + std::to_string(manifest.totalSize) + " bytes"; }, unpacked.status);
    switch (unpacked.failure) {
        case StreamFailure::None:
            run.gameBytes = writer.written();
            run.raiseProgress(0.86f);
            return nullptr;
        case StreamFailure::Space:
        case StreamFailure::Write:
            return failIn(run, JobPhase::Writing, kWriteFailed);
        default:
            // Every part passed its digest, yet together they are no good package: kept,
            // they would make every later try fail the same way without a download.
            emptyPartCache(folder);
            logEvent("cache: emptied, its parts make no good package");
            return failIn(run, JobPhase::Unpacking, kDownloadDamaged);
    }
}

// Step 3c: the package the program file carries, read from it a piece at a time.
const char16_t* unpackEmbedded(InstallRun& run, platform::OutputFile& out) {
    const platform::ResourceBytes embedded = platform::embeddedPackage();
    logEvent([&] { return "install: version " + std::to_string(kBuiltInVersion) + " from the program file"; });
    run.setPhase(JobPhase::Unpacking);
    run.raiseProgress(0.04f);
    run.failureText = kEmbeddedDamaged;
    EmbeddedSource source(embedded.size);
    GameWriter writer(out);
    uint64_t gameSize = 0;
    writer.onWritten([&](uint64_t written) {
        if (gameSize > 0) run.raiseProgress(0.04f + 0.56f * static_cast<float>(written) / static_cast<float>(gameSize));
    });
    const StreamResult unpacked = unpackPackageStream(source, writer, std::string(), [&](uint64_t size) {
        gameSize = size;
        return roomFor(run.installDir, size, "the game file");
    });
    logEvent([&] { return "unpack " + std::to_string(embedded.size) + " bytes"; }, unpacked.status);
    switch (unpacked.failure) {
        case StreamFailure::None:
            run.gameBytes = writer.written();
            run.raiseProgress(0.6f);
            return nullptr;
        case StreamFailure::Space:
        case StreamFailure::Write:
            return failIn(run, JobPhase::Writing, kWriteFailed);
        default:
            return fail(kEmbeddedDamaged);
    }
}

// Step 3: the new game file under its temporary name, by patch, download or the
// built-in package.
const char16_t* obtainGame(InstallRun& run, platform::OutputFile& out) {
    if (!run.manifest.loaded) return unpackEmbedded(run, out);
    run.versionNumber = run.manifest.version;
    run.versionLabel = run.manifest.name;
    if (!run.manifest.patches.empty()) {
        std::string why;
        try {
            why = patchGame(run, out);
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        if (why.empty()) return nullptr;
        // The whole package next, counted from the start, into a game file begun anew.
        run.progress.bytesDone.exchange(0);
        run.progress.fraction.exchange(0.0f);
        logEvent([&] { return "patch not used: " + why + "; the whole package instead"; });
        const std::u16string temp = gameExePath(run.installDir) + u".neu";
        out.discard();
        if (const platform::Status created = out.create(temp, true); !created) {
            logEvent([&] { return "write " + loggable(temp); }, created);
            return fail(kNoWriteAccess);
        }
    }
    return downloadGame(run, out);
}

// Step 4: the game file on the disk, then moved over the old one in one step.
const char16_t* moveGameFile(InstallRun& run, platform::OutputFile& out) {
    run.setPhase(JobPhase::Writing);
    run.failureText = kWriteFailed;
    const std::u16string exe = gameExePath(run.installDir);
    const std::u16string temp = exe + u".neu";
    // Some file systems report a failed write only here.
    const platform::Status finished = out.finish();
    logEvent([&] { return "write " + loggable(temp) + ", " + std::to_string(run.gameBytes) + " bytes"; }, finished);
    if (!finished) {
        out.discard();
        return fail(kWriteFailed);
    }
    run.raiseProgress(0.92f);
    // Until here the old executable is untouched. A running game refuses the move.
    run.failureText = kGameRunning;
    const platform::Status moved = out.moveOver(exe);
    logEvent([&] { return "move " + loggable(temp) + " over " + loggable(exe); }, moved);
    if (!moved) {
        out.discard();
        return fail(kGameRunning);
    }
    return nullptr;
}

// Null when the job succeeded, else its failure text.
const char16_t* installJob(JobProgress& progress, const std::u16string& installDir, bool wantDesktopShortcut,
                           bool noRegistry, const Manifest& manifest, platform::HttpSession* session,
                           InstalledGameDigest* installed, const char16_t*& failureText) {
    // One session for whatever the job fetches (a patch, the package).
    std::unique_ptr<platform::HttpSession> own;
    if (!session) {
        own = std::make_unique<platform::HttpSession>();
        session = own.get();
    }
    InstallRun run{progress, installDir, manifest, session, failureText, installed};
    if (const char16_t* failed = checkFolderAndGame(run)) return failed;
    const char16_t* failed = nullptr;
    {
        platform::OutputFile out;
        failed = openGameFile(run, out);
        if (!failed) failed = obtainGame(run, out);
        if (failed) out.discard();
        if (!failed) failed = moveGameFile(run, out);
    }
    if (failed) {
        // The game file's folders were made for a game that did not come: a failed job
        // leaves none of them behind that is empty, as before the download.
        try {
            std::vector<platform::MadeFolder> kept;
            for (auto f = run.foldersMade.rbegin(); f != run.foldersMade.rend(); ++f)
                if (!platform::removeEmptyFolder(f->path)) kept.insert(kept.begin(), *f);
            recordFolders(kept);
        } catch (const std::bad_alloc&) {
        }
        return failed;
    }
    recordFolders(run.foldersMade);
    // From here on every step is best effort: the game is in place and the job succeeds.
    try {
        emptyPartCache(partCacheFolder());  // its parts are installed now
        finishInstall(installDir, gameExePath(installDir), run.versionNumber, run.versionLabel, wantDesktopShortcut,
                      noRegistry, progress);
    } catch (const std::bad_alloc&) {
    }
    logEvent("install: done");
    return nullptr;
}

}  // namespace

InstalledGameDigest::InstalledGameDigest(const std::u16string& installDir) : exe_(gameExePath(installDir)) {
    try {
        thread_ = std::thread([this] {
            // Given up when the launcher is done before it (nothing to install after all).
            class Stoppable final : public ByteSource {
            public:
                Stoppable(const platform::InputFile& file, const std::atomic<bool>& stop) : file_(file), stop_(stop) {}
                uint64_t size() const override { return file_.size(); }
                platform::Status read(uint64_t offset, uint8_t* to, size_t n) override {
                    if (stop_.load()) return platform::Status::failure(platform::FailureKind::Other);
                    return file_.readAt(offset, to, n);
                }

            private:
                const platform::InputFile& file_;
                const std::atomic<bool>& stop_;
            };
            platform::InputFile file;
            if (!file.open(exe_) || file.size() == 0) return;
            Stoppable source(file, stop_);
            size_ = file.size();
            digest_ = sourceSha256(source);
        });
    } catch (...) {  // no thread: the patch path hashes the file itself
    }
}

InstalledGameDigest::~InstalledGameDigest() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

const std::string& InstalledGameDigest::digest(uint64_t& size) {
    if (thread_.joinable()) thread_.join();
    size = size_;
    return digest_;
}

JobOutcome runInstallJob(JobProgress& progress, std::u16string installDir, bool wantDesktopShortcut,
                         bool noRegistry, Manifest manifest, platform::HttpSession* session,
                         InstalledGameDigest* installed) {
    const char16_t* failureText = kNoServer;
    JobOutcome outcome;
    try {
        outcome.failureText =
            installJob(progress, installDir, wantDesktopShortcut, noRegistry, manifest, session, installed, failureText);
    } catch (const std::bad_alloc&) {
        // The step's buffers are gone by now, so the log has room again.
        logEvent("install: out of memory");
        outcome.failureText = fail(failureText);
    }
    // Also after a failure: a folder made on the way is the launcher's all the same.
    recordMadeFolders();
    return outcome;
}
