#include "install/self_update.h"

#include <new>

#include "base/diagnostic_log.h"
#include "base/launcher_version.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "update/download.h"
#include "update/key_slot.h"
#include "update/launcher_file.h"
#include "update/manifest.h"
#include "update/part_cache.h"

namespace {

// Written once at start-up, before any other thread; read by the update check.
struct SelfUpdateStart {
    std::u16string program;
    std::vector<std::u16string> args;
    bool disabled = false;           // --noselfupdate
    std::u16string replacedVersion;  // the launcher that started this one in its place
    bool placed = false;
    int32_t windowX = 0, windowY = 0;
};

SelfUpdateStart& start() {
    static SelfUpdateStart s;
    return s;
}

// "X,Y": two whole numbers of at most seven digits, each with an optional minus.
bool parsePlace(const std::u16string& text, int32_t& x, int32_t& y) {
    int32_t values[2] = {0, 0};
    size_t i = 0;
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && (i >= text.size() || text[i++] != u',')) return false;
        const bool negative = i < text.size() && text[i] == u'-';
        if (negative) ++i;
        size_t digits = 0;
        int32_t v = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 7) {
            v = v * 10 + (text[i++] - u'0');
            ++digits;
        }
        if (digits == 0) return false;
        values[k] = negative ? -v : v;
    }
    if (i != text.size()) return false;
    x = values[0];
    y = values[1];
    return true;
}

// The folder that holds path.
std::u16string folderOf(const std::u16string& path) {
    const size_t sep = path.find_last_of(platform::kPathSep);
    return sep == std::u16string::npos ? std::u16string() : path.substr(0, sep);
}

void removeLeftOver(const std::u16string& path) {
    if (platform::pathKind(path) == platform::PathKind::Missing) return;
    const platform::Status removed = platform::removeLeftOverFile(path);
    if (removed)
        logEvent([&] { return "launcher: removed " + loggable(path) + ", left by an update"; });
    else
        logEvent([&] { return "launcher: " + loggable(path) + ", left by an update, stays for now"; }, removed);
}

}  // namespace

void startSelfUpdates(const std::vector<std::u16string>& args) {
    SelfUpdateStart& s = start();
    s.args = args;
    for (size_t i = 1; i < args.size(); ++i) s.disabled = s.disabled || args[i] == u"--noselfupdate";
    s.replacedVersion = platform::takeEnvironmentValue(kReplacedVersionVariable).value_or(std::u16string());
    const std::optional<std::u16string> place = platform::takeEnvironmentValue(kWindowPlaceVariable);
    s.placed = place && parsePlace(*place, s.windowX, s.windowY);
    s.program = platform::ownProgramFile();
    if (!s.replacedVersion.empty())
        logEvent([&] { return "launcher: started in the place of launcher " + loggable(s.replacedVersion); });
    if (s.program.empty()) return;
    removeLeftOver(s.program + u".neu");
    removeLeftOver(s.program + u".alt");
}

bool predecessorWindowPlace(int32_t& x, int32_t& y) {
    const SelfUpdateStart& s = start();
    if (!s.placed) return false;
    x = s.windowX;
    y = s.windowY;
    return true;
}

const ManifestLauncher* newerLauncher(const Manifest& manifest) {
    LauncherVersion own, offered;
    if (!manifest.loaded || !parseLauncherVersion(launcherVersion(), own)) return nullptr;
    for (const ManifestLauncher& l : manifest.launchers)
        if (l.platform == launcherPlatform() && parseLauncherVersion(l.version, offered) &&
            compareLauncherVersions(offered, own) > 0)
            return &l;
    return nullptr;
}

namespace {

// Why this launcher may not replace itself now, for the log; empty when it may.
std::string whyNotReplaced(const SelfUpdateStart& s) {
    if (s.disabled) return "--noselfupdate";
    if (!s.replacedVersion.empty()) return "it was started in the place of launcher " + loggable(s.replacedVersion);
    // Without a key the manifest is unsigned: its digest then vouches for nothing that
    // whoever answers in the server's name could not change, and the launcher would
    // start what they sent.
    if (!hasUpdateKey()) return "it has no key, and it replaces itself only from a signed manifest";
    if (s.program.empty()) return "its program file cannot be told";
    if (const std::string why = platform::programFileNotReplaceable(s.program); !why.empty())
        return loggable(s.program) + " " + why + ": the package manager updates it";
    return {};
}

// The downloaded file of offer, read whole and checked: its size and SHA-256, that it
// is a program of this platform, and that it carries the version offered. Why not, or
// empty when it passed.
std::string checkedLauncher(const std::u16string& path, const ManifestLauncher& offer, std::vector<uint8_t>& bytes) {
    platform::InputFile in;
    if (const platform::Status opened = in.open(path); !opened) return "read: " + platform::describe(opened);
    if (in.size() != offer.file.size || in.size() > kMaxLauncherFileSize)
        return "its file has " + std::to_string(in.size()) + " bytes, not " + std::to_string(offer.file.size);
    bytes.resize(static_cast<size_t>(in.size()));
    if (const platform::Status read = in.readAt(0, bytes.data(), bytes.size()); !read)
        return "read: " + platform::describe(read);
    // Again on the bytes that are to be written: they are the ones checked.
    if (sha256Hex(bytes.data(), bytes.size()) != offer.file.sha256) return "digest mismatch";
    const std::string platformOf = programPlatform(bytes);
    if (platformOf != launcherPlatform())
        return "its file is no program for " + std::string(launcherPlatform()) +
               (platformOf.empty() ? "" : " but one for " + platformOf);
    std::string carried;
    if (!carriedLauncherVersion(bytes, carried)) return "its file carries no launcher version";
    if (carried != offer.version)
        return "its file carries version " + carried + ", not the " + offer.version + " offered";
    return {};
}

std::unique_ptr<PreparedLauncher> prepare(const Manifest& manifest, platform::HttpSession& session,
                                          const std::function<void()>& fetching) {
    const ManifestLauncher* offer = nullptr;
    for (const ManifestLauncher& l : manifest.launchers)
        if (l.platform == launcherPlatform()) offer = &l;
    if (!manifest.loaded || !offer) return nullptr;
    if (newerLauncher(manifest) != offer) {
        logEvent([&] {
            return "launcher: version " + offer->version + " offered, this is " + launcherVersion() + ": kept";
        });
        return nullptr;
    }
    logEvent([&] {
        return "launcher: version " + offer->version + " for " + offer->platform + " offered, this is " +
               launcherVersion();
    });
    const SelfUpdateStart& s = start();
    if (const std::string why = whyNotReplaced(s); !why.empty()) {
        logEvent([&] { return "launcher: not replaced: " + why; });
        return nullptr;
    }

    // The new file's place first: a folder the player cannot write fails here, before
    // any download, and a second launcher updating at the same time fails at it.
    auto prepared = std::make_unique<PreparedLauncher>();
    prepared->program = s.program;
    prepared->version = offer->version;
    const std::u16string neu = s.program + u".neu";
    if (const platform::Status created = prepared->file.create(neu, true); !created) {
        logEvent(
            [&] {
                return "launcher: not replaced: write " + loggable(neu) +
                       (created.kind() == platform::FailureKind::AccessDenied
                            ? " refused (a folder not the player's: the package manager updates it)"
                            : std::string());
            },
            created);
        return nullptr;
    }
    if (fetching) fetching();

    const std::vector<ManifestPart> parts{offer->file};
    const std::u16string cache = partCacheFolder();
    std::unique_ptr<PartStore> store = preparePartCache(cache, manifest)
                                           ? std::make_unique<PartStore>(cache, parts)
                                           : std::make_unique<PartStore>(folderOf(s.program), parts, true);
    const ProgressCallback unshown = [](uint64_t) {};  // the status line shows no figures
    const platform::Status downloaded = downloadParts(*store, unshown, &session);
    if (!downloaded) {
        logEvent("launcher: not replaced: download", downloaded);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    const std::string unfit = checkedLauncher(store->readyPath(0), *offer, bytes);
    const std::u16string folder = store->folder();
    store.reset();  // its file closed
    // Whether it passed or not, it is not needed again: its bytes are in the new file,
    // or they would fail the same way on every later try.
    forgetParts(folder, parts);
    if (!unfit.empty()) {
        logEvent([&] { return "launcher: not replaced: " + unfit; });
        return nullptr;
    }
    platform::Status written = prepared->file.write(bytes.data(), bytes.size());
    if (written) written = prepared->file.finish();
    logEvent([&] { return "launcher: write " + loggable(neu) + ", " + std::to_string(bytes.size()) + " bytes"; },
             written);
    if (!written) return nullptr;
    return prepared;
}

}  // namespace

std::unique_ptr<PreparedLauncher> prepareLauncherUpdate(const Manifest& manifest, platform::HttpSession& session,
                                                        const std::function<void()>& fetching) {
    try {
        return prepare(manifest, session, fetching);
    } catch (const std::bad_alloc&) {
        logEvent("launcher: not replaced: out of memory");
        return nullptr;
    }
}

bool startPreparedLauncher(PreparedLauncher& prepared, std::vector<std::pair<std::u16string, std::u16string>> settings,
                           platform::StartedProgram& started) {
    try {
        const std::u16string& program = prepared.program;
        const std::u16string kept = program + u".alt";
        const platform::Status moved = prepared.file.moveOverRunningProgram(program, kept);
        logEvent([&] { return "launcher: move " + loggable(program + u".neu") + " over " + loggable(program); }, moved);
        if (!moved) return false;
        settings.emplace_back(kReplacedVersionVariable, utf8ToWide(launcherVersion()));
        const platform::Status run = platform::startAsThisLauncher(program, start().args, settings, started);
        if (!run) {
            logEvent("launcher: start the new launcher", run);
            // It does not run: the old one goes back in its place, and goes on.
            logEvent([&] { return "launcher: move " + loggable(kept) + " back over " + loggable(program); },
                     platform::moveFileReplacing(kept, program));
            return false;
        }
        logEvent([&] { return "launcher: replaced by version " + prepared.version + ", which runs now"; });
        // Linux: this program keeps running without the name; Windows keeps it until the
        // next start, while it still runs.
        if (const platform::Status removed = platform::removeLeftOverFile(kept); !removed)
            logEvent([&] { return "launcher: " + loggable(kept) + " stays until the next start"; }, removed);
        return true;
    } catch (const std::bad_alloc&) {
        logEvent("launcher: not replaced: out of memory");
        return false;
    }
}
