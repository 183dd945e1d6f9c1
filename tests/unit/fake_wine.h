// Windows game files and a Wine stand-in for the tests of how Linux starts them: the
// stand-in notes its working folder, $WINEPREFIX and every argument it got, and does
// nothing else (the real Wine runs in the end-to-end tests).
#pragma once

#ifdef WL_HAS_WINE_GAMES
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace testutil {

namespace fs = std::filesystem;

// Sets (or with nullptr removes) an environment variable for the length of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Works in another current folder for the length of a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path old_;
};

// The smallest file with a DOS header and a PE signature where it points: what the
// launcher tells a Windows program by.
inline std::string windowsProgramBytes() {
    std::string bytes(0x80, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;  // e_lfanew
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    return bytes;
}

inline void writeProgram(const fs::path& p, const std::string& bytes) {
    writeFile(p, bytes);
    ::chmod(p.c_str(), 0755);
}

// What the stand-in saw.
struct WineCall {
    std::string cwd;
    std::string prefix;
    std::string overrides;  // $WINEDLLOVERRIDES
    std::vector<std::string> argv;  // argv[0] is the stand-in as it was started
};

// A start of a program is noted in <file>.log; "wineboot" (the set-up of a new prefix)
// in <file>.setup.log, and it leaves the time stamp Wine's wineboot leaves in a prefix it filled.
class FakeWine {
public:
    explicit FakeWine(const fs::path& file)
        : file_(file), log_(file.string() + ".log"), setUpLog_(file.string() + ".setup.log") {
        fs::create_directories(file.parent_path());
        // NUL-separated, so that any character of a path comes through as it is.
        writeProgram(file_,
                     "#!/bin/sh\n"
                     "log=\"$0.log\"\n"
                     "[ \"$1\" = wineboot ] && log=\"$0.setup.log\"\n"
                     "{ printf 'cwd=%s\\0' \"$(pwd)\"; printf 'prefix=%s\\0' \"$WINEPREFIX\";\n"
                     "  printf 'overrides=%s\\0' \"$WINEDLLOVERRIDES\";\n"
                     "  for a in \"$0\" \"$@\"; do printf 'arg=%s\\0' \"$a\"; done; } > \"$log.tmp\" &&\n"
                     "/bin/mv \"$log.tmp\" \"$log\"\n"
                     "if [ \"$1\" = wineboot ]; then : > \"$WINEPREFIX/.update-timestamp\"; fi\n");
    }
    const fs::path& path() const { return file_; }
    void forget() const {
        fs::remove(log_);
        fs::remove(setUpLog_);
    }
    bool called() const { return fs::exists(log_); }
    bool setUp() const { return fs::exists(setUpLog_); }

    // Waits up to ten seconds for the stand-in's note of a program's start: a machine
    // busy with other tests can take seconds to start a shell.
    std::optional<WineCall> call() const { return read(log_); }
    // The note of the prefix's set-up, if there was one.
    std::optional<WineCall> setUpCall() const { return fs::exists(setUpLog_) ? read(setUpLog_) : std::nullopt; }

private:
    static std::optional<WineCall> read(const fs::path& log) {
        for (int i = 0; i < 1000 && !fs::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(log)) return std::nullopt;
        const std::string text = readFile(log);
        WineCall c;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\0', pos);
            if (end == std::string::npos) end = text.size();
            const std::string item = text.substr(pos, end - pos);
            if (item.rfind("cwd=", 0) == 0) c.cwd = item.substr(4);
            else if (item.rfind("prefix=", 0) == 0) c.prefix = item.substr(7);
            else if (item.rfind("overrides=", 0) == 0) c.overrides = item.substr(10);
            else if (item.rfind("arg=", 0) == 0) c.argv.push_back(item.substr(4));
            pos = end + 1;
        }
        return c;
    }

    fs::path file_;
    fs::path log_;
    fs::path setUpLog_;
};

}  // namespace testutil
#endif
