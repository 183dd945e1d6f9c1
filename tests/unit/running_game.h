// A running "game" for the tests of what a running game blocks (Linux).
#pragma once

#ifndef _WIN32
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
        // The loader maps the program a moment after its own start.
        const std::string maps = "/proc/" + std::to_string(pid_) + "/maps";
        for (int i = 0; pid_ && i < 200 && readFile(maps).find(exe.filename().string()) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~RunningGame() { stop(); }
    bool started() const { return pid_ != 0; }
    void stop() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    static std::string loader() {
        for (const char* p : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
            if (fs::exists(p)) return p;
        return {};
    }

private:
    pid_t pid_ = 0;
};


}  // namespace testutil
#endif
