// A stand-in for the game: shows that it was started, and where, then ends.
//
//   WENDLORF_DEMO_MARKER=FILE  append "started", the working folder and the arguments
//                              to FILE (how tests and the window see the start)
//   WENDLORF_DEMO_SLEEP=S      keep running for S seconds, as a game would
//
// Without a marker it greets on standard output. The Windows build is what the Windows
// tests install and start under Wine; like Windows, Wine refuses to replace or delete the
// file of a program while it runs.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

std::wstring environment(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string cwd;
    std::vector<std::string> args;
    std::FILE* marker = nullptr;
    double seconds = 0;
#ifdef _WIN32
    wchar_t folder[MAX_PATH] = {};
    if (GetCurrentDirectoryW(MAX_PATH, folder)) cwd = utf8(folder);
    // The arguments in UTF-8, not in the ANSI code page of main's argv.
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) args.push_back(utf8(wide[i]));
        LocalFree(wide);
    }
    if (const std::wstring path = environment(L"WENDLORF_DEMO_MARKER"); !path.empty())
        marker = _wfopen(path.c_str(), L"ab");
    if (const std::wstring s = environment(L"WENDLORF_DEMO_SLEEP"); !s.empty()) seconds = std::wcstod(s.c_str(), nullptr);
#else
    char folder[4096] = {};
    if (::getcwd(folder, sizeof folder)) cwd = folder;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    if (const char* path = std::getenv("WENDLORF_DEMO_MARKER"); path && *path) marker = std::fopen(path, "a");
    if (const char* s = std::getenv("WENDLORF_DEMO_SLEEP"); s && *s) seconds = std::strtod(s, nullptr);
#endif

    if (marker) {
        std::fprintf(marker, "started\ncwd=%s\n", cwd.c_str());
        for (size_t i = 0; i < args.size(); ++i) std::fprintf(marker, "arg%zu=%s\n", i, args[i].c_str());
        std::fclose(marker);
    } else {
        std::printf("Wendlorf-Simulator (Demo) läuft in %s – gute Fahrt!\n", cwd.c_str());
    }

    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    return 0;
}
