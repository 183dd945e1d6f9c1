#include "platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <knownfolders.h>

#include "platform/win32/com_ptr.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

const char16_t* const kShortcutExtension = u".lnk";

// SHGetKnownFolderPath of the current user (hToken null).
std::u16string shellFolderPath(KnownFolder folder) {
    const KNOWNFOLDERID* id = &FOLDERID_LocalAppData;  // LocalAppData, State
    if (folder == KnownFolder::Programs) id = &FOLDERID_Programs;
    if (folder == KnownFolder::Desktop) id = &FOLDERID_Desktop;
    // Freed also on failure: the call may hand out text then too.
    Owned<PWSTR, CoTaskMemFree> text;
    HRESULT hr = SHGetKnownFolderPath(*id,
                                      0,        // dwFlags
                                      nullptr,  // hToken: the current user
                                      text.put());
    if (FAILED(hr) || !text) return {};
    return win32::fromW(text.get());
}

namespace {
Status comStatus(HRESULT hr) { return Status::failure(FailureKind::Other, static_cast<uint32_t>(hr)); }
}  // namespace

// An IShellLinkW saved through IPersistFile; COM is initialised on the thread (the
// caller's ShellThreadScope).
// The link names its target's icon (SetIconLocation below); nothing else is written.
std::string removeShortcutIcons() { return {}; }

Status writeShortcut(const std::u16string& linkPath, const ShortcutSpec& spec) {
    win32::ComPtr<IShellLinkW> link;
    if (HRESULT hr = CoCreateInstance(CLSID_ShellLink,
                                      nullptr,  // pUnkOuter
                                      CLSCTX_INPROC_SERVER, IID_IShellLinkW, win32::comOut(link));
        FAILED(hr))
        return comStatus(hr);
    // The setters' results do not matter: a property that does not take stays unset.
    link->SetPath(W(spec.target));
    link->SetWorkingDirectory(W(spec.workingDirectory));
    link->SetDescription(W(spec.description));
    link->SetIconLocation(W(spec.target), 0);
    win32::ComPtr<IPersistFile> file;
    if (HRESULT hr = link->QueryInterface(IID_IPersistFile, win32::comOut(file)); FAILED(hr)) return comStatus(hr);
    if (HRESULT hr = file->Save(W(linkPath), TRUE /* fRemember */); FAILED(hr)) {
        // The HRESULT of a Win32 error carries it in its low word.
        if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32::errorStatus(HRESULT_CODE(hr));
        return comStatus(hr);
    }
    return {};
}

}  // namespace platform
