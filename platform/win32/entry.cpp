// Windows GUI entry point: the wide argument vector of the process.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::u16string> args;
    for (int i = 0; argv && i < argc; ++i)
        args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    if (argv) LocalFree(argv);
    // ExitProcess skips the static destructors: a detached worker may still be writing
    // to the launcher state when the window closes during a job.
    ExitProcess(static_cast<UINT>(launcherMain(args)));
}
