// What a long step of the publisher tool has done so far, on the terminal: one line on
// stderr, rewritten in place. Without a terminal nothing is shown, so that scripts and
// logs see only the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace publish {

class Progress {
public:
    // Shows nothing: for callers that want no progress (tests, the library's own use).
    Progress() = default;
    // Shows on stderr when stderr is a terminal.
    static Progress& terminal();

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { finish(); }

    bool enabled() const { return enabled_; }
    // "step: 45 % (90,0 von 200,0 MiB)", or the step alone when total is 0. A new step
    // shows at once, the same step at most ten times a second and at its end. Any thread.
    void show(const std::string& step, uint64_t done = 0, uint64_t total = 0);
    // Clears the line, so that what follows starts on a clean one.
    void finish();

private:
    explicit Progress(bool enabled) : enabled_(enabled) {}

    bool enabled_ = false;
    std::mutex mutex_;
    std::string step_;
    size_t shownWidth_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// 1536 -> "1,5 KiB", in German number form; whole bytes below 1 KiB.
std::string sizeText(uint64_t bytes);

}  // namespace publish
