// A running "game" for the tests of what a running game blocks: on POSIX sleep(1), on
// Windows the Windows build of the demo game (WL_DEMO_GAME), each copied to the game's
// place and started from there.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_util.h"

namespace testutil {

namespace fs = std::filesystem;

#ifdef WL_DEMO_GAME
// What to copy to the game's place.
inline const char* const kGameProgram = WL_DEMO_GAME;
#endif

// The program runs for 30 s; started() once it has written its marker, so it is
// running when the test goes on.
class RunningGame {
public:
    RunningGame(const fs::path& exe, bool /* throughLoader: Linux only */) {
        const fs::path marker = markerDir_.path() / "started.txt";
        SetEnvironmentVariableW(L"WENDLORF_DEMO_SLEEP", L"30");
        SetEnvironmentVariableW(L"WENDLORF_DEMO_MARKER", marker.wstring().c_str());
        // A file just written may still be held a moment by whatever looks at new files
        // (a virus scanner on Windows); the start is tried again for a second.
        for (int attempt = 0; attempt < 50 && !process_; ++attempt) {
            std::wstring line = L"\"" + exe.wstring() + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (CreateProcessW(exe.wstring().c_str(), line.data(),
                               nullptr, nullptr,  // security attributes
                               FALSE, 0,
                               nullptr,  // this environment, with the two above
                               nullptr, &startup, &info)) {
                CloseHandle(info.hThread);
                process_ = info.hProcess;
                break;
            }
            error_ = GetLastError();
            if (error_ != ERROR_SHARING_VIOLATION && error_ != ERROR_ACCESS_DENIED) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        SetEnvironmentVariableW(L"WENDLORF_DEMO_SLEEP", nullptr);
        SetEnvironmentVariableW(L"WENDLORF_DEMO_MARKER", nullptr);
        for (int i = 0; process_ && i < 1000 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (process_ && !fs::exists(marker)) stop();
    }
    ~RunningGame() { stop(); }
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;
    bool started() const { return process_ != nullptr; }
    // Why it did not start: the last CreateProcessW error (0: no marker in time).
    std::string problem() const { return "CreateProcessW error " + std::to_string(error_); }
    void stop() {
        if (!process_) return;
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    TempDir markerDir_;
    HANDLE process_ = nullptr;
    DWORD error_ = 0;
};

}  // namespace testutil

#elif defined(WL_HAS_POSIX)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

extern char** environ;

namespace testutil {

namespace fs = std::filesystem;

// A program (the tests copy sleep(1)) running as the game for 30 s, started directly or
// through the dynamic loader (then the file is only mapped, and the process's program is
// the loader).
// What to copy to the game's place.
inline const char* const kGameProgram = "/bin/sleep";

class RunningGame {
public:
    RunningGame(const fs::path& exe, bool throughLoader) {
        std::vector<std::string> args;
        if (throughLoader) args.push_back(loader());
        args.push_back(exe.string());
        args.push_back("30");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
#ifdef WL_HAS_LINUX_KERNEL
        // The loader maps the program a moment after its own start.
        const std::string maps = "/proc/" + std::to_string(pid_) + "/maps";
        for (int i = 0; pid_ && i < 200 && readFile(maps).find(exe.filename().string()) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
    }
    ~RunningGame() { stop(); }
    bool started() const { return pid_ != 0; }
    std::string problem() const { return "posix_spawn failed"; }
    void stop() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    // Empty where a program only mapped is not seen running (no /proc): no such case.
    static std::string loader() {
#ifdef WL_HAS_LINUX_KERNEL
        for (const char* p : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
            if (fs::exists(p)) return p;
#endif
        return {};
    }

private:
    pid_t pid_ = 0;
};


}  // namespace testutil
#endif
