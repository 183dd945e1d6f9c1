// The diagnostic log: what the launcher did and why a step failed, one line per event
// with a UTC time stamp, for support to read when an install goes wrong. The player
// never sees it on the screen or the console.
//
// Window mode and the silent install write it, --shot does not. It lives in the user's
// state folder: %LocalAppData%\Wendlorf-Simulator\launcher.log on
// Windows, $XDG_STATE_HOME (default ~/.local/state)/Wendlorf-Simulator/launcher.log on
// Linux. It grows to at most kMaxLogBytes; then it becomes launcher.old.log (replacing
// the one before) and a new one starts; when that move fails, logging stops for the
// run. Writing it never blocks or fails a job: a line that cannot be written is
// dropped, and a log file with a second name (a hard link) is never written. It holds
// no secret: addresses lose their user information and query, and no key or manifest
// body is ever logged. Control characters and bidirectional controls in a text are
// written escaped.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

inline constexpr uint64_t kMaxLogBytes = 1048576;  // 1 MiB

// <state folder>/Wendlorf-Simulator/launcher.log; empty when there is no state folder.
std::u16string diagnosticLogPath();

// From here on events go to file (its folder is made when missing); an empty file
// turns the log off. Until the first call, as in the unit tests, events go nowhere.
void openDiagnosticLog(const std::u16string& file);

// One line: "<UTC time> <text>". Any thread.
void logEvent(std::string_view text);
// The same stamped with an earlier time (logClock()), for a line written out later than
// what it tells happened, as a download tells its parts in manifest order.
void logEventAt(int64_t unixMilliseconds, std::string_view text);
// Now, as the log stamps it: milliseconds since 1970.
int64_t logClock();
// "<what>: <why>", the status in the log's words ("ok", "status 404", ...).
void logEvent(std::string_view what, const platform::Status& status);

// The same with the text built by build() inside the log's own guard, so that not even
// the memory for the text can fail the step that logs it.
template <std::invocable Build>
void logEvent(Build&& build) noexcept {
    try {
        logEvent(std::string_view(build()));
    } catch (...) {
    }
}
template <std::invocable Build>
void logEvent(Build&& build, const platform::Status& status) noexcept {
    try {
        logEvent(std::string_view(build()), status);
    } catch (...) {
    }
}

// An address as the log shows it: without user information and without query.
std::string loggableUrl(const std::u16string& url);
// A path or name as UTF-8.
std::string loggable(const std::u16string& text);

// The time stamp of the lines: "2026-01-02T03:04:05.678Z" for milliseconds since 1970.
std::string utcTimestamp(int64_t unixMilliseconds);
