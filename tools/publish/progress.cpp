/*
 * Keeps one status line on stderr current by returning to its start and writing over it. show()
 * and finish() share the last step, its time and the width shown, all under one mutex, so that
 * several threads can report at once.
 */
#include "tools/publish/progress.h"

#include <unistd.h>

#include <cstdio>

namespace publish {

namespace {

// Characters, not bytes: the line is padded to what it covered before.
size_t width(const std::string& utf8) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted: "…" is three bytes but one character.
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

Progress& Progress::terminal() {
    static Progress progress(::isatty(STDERR_FILENO) == 1);
    return progress;
}

std::string sizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " Bytes";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so huge values stay in TiB. 1048576 bytes become 1024 KiB, then "1,0
    // MiB".
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
    std::string text = buf;
    for (char& c : text)
        if (c == '.') c = ',';
    return text;
}

void Progress::show(const std::string& step, uint64_t done, uint64_t total) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool sameStep = step == step_;
    if (sameStep && done < total && now - last_ < std::chrono::milliseconds(100)) return;
    step_ = step;
    last_ = now;
    std::string line = step;
    if (total > 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d %%", static_cast<int>(done * 100 / total));
        line += ": " + std::string(percent) + " (" + sizeText(done) + " von " + sizeText(total) + ")";
    } else {
        line += " …";
    }
    const size_t w = width(line);
    // After a line of 40 characters, one of 35 gets 5 spaces, or the old end would remain visible.
    if (w < shownWidth_) line.append(shownWidth_ - w, ' ');
    shownWidth_ = w;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

void Progress::finish() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shownWidth_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(shownWidth_, ' ').c_str());
    std::fflush(stderr);
    shownWidth_ = 0;
    // The next show() then counts as a new step and is not held back.
    step_.clear();
}

}  // namespace publish
