#include "platform/process.h"

#include <windows.h>

#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

Status startProgram(const std::u16string& exe, const std::u16string& workingDir) {
    // The command line is the program path in quotes; CreateProcessW may write to it.
    std::u16string line = u"\"" + exe + u"\"";
    std::vector<wchar_t> commandLine(line.begin(), line.end());
    commandLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(win32::W(exe), commandLine.data(),
                        nullptr,  // process security attributes
                        nullptr,  // thread security attributes
                        FALSE,    // no handle inheritance
                        0,        // creation flags
                        nullptr,  // the launcher's environment
                        win32::W(workingDir), &startup, &info))
        return win32::errorStatus();
    // The launcher neither waits for the game nor watches it.
    win32::KernelHandle thread(info.hThread);
    win32::KernelHandle process(info.hProcess);
    return {};
}

// The game is a Windows program here: it runs without anything set up for it.
bool gameStartNeedsSetUp(const std::u16string&) { return false; }
Status setUpGameStart(const std::u16string&) { return {}; }
GameRuntimeRemoval removeUnusedGameRuntime() { return {}; }

}  // namespace platform
