// The launcher's own program file and the program that replaces it, with kernel32.
#include "platform/own_program.h"

#include <windows.h>

#include <cwctype>

#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

std::u16string ownProgramFile() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr,  // hModule: this program
                                           name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) return std::u16string(reinterpret_cast<const char16_t*>(name.data()), n);
        if (name.size() >= 32768) return {};  // longer than any path
        name.resize(name.size() * 2);
    }
}

std::string programFileNotReplaceable(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(W(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "cannot be looked at (error " + std::to_string(GetLastError()) + ")";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is no file";
    if (attributes & FILE_ATTRIBUTE_READONLY) return "is marked read-only";
    return {};
}

StartedProgram::~StartedProgram() {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int StartedProgram::wait() {
    if (handle == -1) return -1;
    const HANDLE process = reinterpret_cast<HANDLE>(handle);
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
}

namespace {

// The name of an entry of the environment block, "NAME=value"; Windows compares them
// without regard to case. Entries beginning with '=' (a drive's folder) keep theirs.
bool sameName(const wchar_t* entry, const std::u16string& name) {
    size_t i = 0;
    for (; i < name.size(); ++i)
        if (!entry[i] || std::towupper(entry[i]) != std::towupper(static_cast<wchar_t>(name[i]))) return false;
    return entry[i] == L'=';
}

}  // namespace

Status startAsThisLauncher(const std::u16string& program, const std::vector<std::u16string>&,
                           const std::vector<std::pair<std::u16string, std::u16string>>& settings,
                           StartedProgram& started) {
    // The command line as the launcher got it; CreateProcessW may write to it.
    const wchar_t* line = GetCommandLineW();
    std::vector<wchar_t> commandLine(line, line + wcslen(line) + 1);

    // The launcher's environment with the settings in place of entries of their names.
    std::vector<wchar_t> environment;
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            bool replaced = false;
            for (const auto& setting : settings) replaced = replaced || sameName(entry, setting.first);
            if (!replaced) environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : settings) {
        const std::u16string entry = name + u"=" + value;
        environment.insert(environment.end(), entry.begin(), entry.end());
        environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
    if (environment.size() == 1) environment.push_back(L'\0');  // an empty block ends in two

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(W(program), commandLine.data(),
                        nullptr,  // process security attributes
                        nullptr,  // thread security attributes
                        FALSE,    // no handle inheritance
                        CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        nullptr,  // the launcher's working folder
                        &startup, &info))
        return win32::errorStatus();
    CloseHandle(info.hThread);
    started.handle = reinterpret_cast<intptr_t>(info.hProcess);
    return {};
}

std::optional<std::u16string> takeEnvironmentValue(const char16_t* name) {
    const DWORD size = GetEnvironmentVariableW(W(name), nullptr, 0);
    if (size == 0) return std::nullopt;  // not set (an empty value is set, and has size 1)
    std::vector<wchar_t> value(size);
    const DWORD n = GetEnvironmentVariableW(W(name), value.data(), size);
    if (n >= size) return std::nullopt;
    SetEnvironmentVariableW(W(name), nullptr);
    return std::u16string(reinterpret_cast<const char16_t*>(value.data()), n);
}

}  // namespace platform
