// Running a built program to its end from a test, and its exit code.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#elif defined(WL_HAS_POSIX)
#include <sys/wait.h>

#include <cstdlib>
#endif

namespace testutil {

#ifdef _WIN32
// Under Wine, a Windows process of its own; -1 when it cannot be started.
inline int runProgram(const std::wstring& commandLine) {
    std::wstring line = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
#elif defined(WL_HAS_POSIX)
// Through the shell; -1 when the program did not exit on its own.
inline int runProgram(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace testutil
