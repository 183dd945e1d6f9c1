// The launcher updates itself. A newer launcher that a signed manifest offers for this
// platform is downloaded over the check's connections like a part (the part cache, its
// tries, the same texts), checked (size, SHA-256, a program of this platform, and the
// version it carries, read from the file, is the one offered), written beside the
// program file as <program>.neu and flushed, moved over the program file, and started
// with the same command line; this launcher then leaves the rest to it. A failure at
// any step keeps this launcher, which goes on with its job and logs why; the next start
// removes what an interrupted update left (.neu, .alt).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/own_program.h"
#include "update/manifest_types.h"

namespace platform {
class HttpSession;
}

// What a launcher tells the one it starts in its place, in its environment: the version
// it was (the new one never replaces itself in that start, so no update goes round in
// a loop), and in window mode where its window was ("X,Y" in device px).
inline constexpr const char16_t* kReplacedVersionVariable = u"WENDLORF_LAUNCHER_REPLACED";
inline constexpr const char16_t* kWindowPlaceVariable = u"WENDLORF_LAUNCHER_WINDOW";

// Once at start-up, before any other thread, in window mode and for --silent-install:
// takes the two variables out of the environment (the game never sees them), notes the
// program file, the command line and --noselfupdate, and removes <program>.neu and
// <program>.alt that an earlier update left.
void startSelfUpdates(const std::vector<std::u16string>& args);

// Where the window of the launcher this one replaced was; false when there was none.
bool predecessorWindowPlace(int32_t& x, int32_t& y);

// The manifest's launcher for this platform when it is newer than this launcher.
const ManifestLauncher* newerLauncher(const Manifest& manifest);

// A new launcher written as <program>.neu, checked and on the disk, not yet in place.
// What is not moved in place is deleted with it.
struct PreparedLauncher {
    std::u16string program;  // the program file it is to replace
    std::string version;
    platform::OutputFile file;
    ~PreparedLauncher() { file.discard(); }
};

// Everything up to the move, for the manifest of an update check that came over
// session: null when it offers no newer launcher for this platform, when this launcher
// may not replace itself (--noselfupdate, started by the one it replaced, no key, a
// program file the player may not replace), or when a step failed; each is logged.
// fetching is called once the offer is taken, before the download.
std::unique_ptr<PreparedLauncher> prepareLauncherUpdate(const Manifest& manifest, platform::HttpSession& session,
                                                        const std::function<void()>& fetching = {});

// Moves the prepared launcher over the program file and starts it as this launcher was
// started, with settings put into its environment: true when it runs (this launcher
// then leaves, or waits for it). False, logged, with the old program file in place
// again when the move or the start failed.
bool startPreparedLauncher(PreparedLauncher& prepared, std::vector<std::pair<std::u16string, std::u16string>> settings,
                           platform::StartedProgram& started);
