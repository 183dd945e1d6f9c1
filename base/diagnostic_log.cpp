#include "base/diagnostic_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>

#include "base/product.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace {

std::mutex gLogMutex;
std::u16string gLogFile;  // empty: off

std::u16string folderOf(const std::u16string& file) {
    const size_t sep = file.find_last_of(platform::kPathSep);
    return sep == std::u16string::npos ? std::u16string() : file.substr(0, sep);
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

// U+202A..U+202E and U+2066..U+2069 in UTF-8 (E2 80 AA..AE, E2 81 A6..A9): they turn
// the text after them around on the screen, so a line could show another than it holds.
bool bidiControlAt(std::string_view text, size_t i) {
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]), third = static_cast<unsigned char>(text[i + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// One event, one line, whatever the text holds: line breaks become spaces. Other
// control characters (C0, DEL, C1) and the bidirectional controls, which texts from the
// server may carry, are written as \xNN or \uNNNN, so that the log shows them instead of
// a terminal acting on them.
void appendLoggable(std::string& line, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (bidiControlAt(text, i)) {
            const unsigned code = 0x2000u | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            line += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) line += kHex[(code >> shift) & 15];
            i += 2;
            continue;
        }
        if (c == '\n' || c == '\r') {
            line += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            line += "\\x";
            line += kHex[c >> 4];
            line += kHex[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto code = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F in UTF-8
            line += "\\u00";
            line += kHex[code >> 4];
            line += kHex[code & 15];
        } else {
            line += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string utcTimestamp(int64_t ms) {
    const int64_t dayMs = 86400000;
    int64_t days = ms / dayMs, rest = ms % dayMs;
    if (rest < 0) {
        rest += dayMs;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return text;
}

std::u16string diagnosticLogPath() {
    const std::u16string state = platform::shellFolderPath(platform::KnownFolder::State);
    if (state.empty()) return {};
    return state + platform::kPathSep + kProductName + platform::kPathSep + u"launcher.log";
}

void openDiagnosticLog(const std::u16string& file) {
    try {
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLogFile = file;
        if (!file.empty()) (void)platform::createFolderWithParents(folderOf(file));
    } catch (...) {  // no room for the name: no log
    }
}

int64_t logClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logEvent(std::string_view text) { logEventAt(logClock(), text); }

void logEventAt(int64_t unixMilliseconds, std::string_view text) {
    try {
        std::string line = utcTimestamp(unixMilliseconds);
        line += ' ';
        appendLoggable(line, text);
        line += '\n';

        std::lock_guard<std::mutex> lock(gLogMutex);
        if (gLogFile.empty()) return;
        if (platform::fileSize(gLogFile) + line.size() > kMaxLogBytes) {
            const std::u16string old = folderOf(gLogFile) + platform::kPathSep + u"launcher.old.log";
            if (!platform::moveFileReplacing(gLogFile, old)) {
                // A log that cannot make room would grow on every run: it stops here.
                gLogFile.clear();
                return;
            }
        }
        (void)platform::appendToFile(gLogFile, line);  // a line that cannot be written is dropped
    } catch (...) {  // out of memory: the line is dropped, the job goes on
    }
}

void logEvent(std::string_view what, const platform::Status& status) {
    try {
        std::string text(what);
        text += ": ";
        text += platform::describe(status);
        logEvent(text);
    } catch (...) {
    }
}

std::string loggable(const std::u16string& text) { return platform::wideToUtf8(text); }

std::string loggableUrl(const std::u16string& url) {
    std::u16string shown = url.substr(0, url.find_first_of(u"?#"));
    const size_t scheme = shown.find(u"://");
    if (scheme != std::u16string::npos) {
        const size_t authority = scheme + 3;
        const size_t end = shown.find(u'/', authority);
        const size_t at = shown.rfind(u'@', end == std::u16string::npos ? shown.size() : end);
        if (at != std::u16string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
    }
    return platform::wideToUtf8(shown);
}
