// Dialogs on Windows: the message box, the shell's folder picker, the shell's "open".
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "platform/dialogs.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::ComPtr;
using win32::W;

// Text the shell allocated for us.
using CoTaskText = Owned<PWSTR, CoTaskMemFree>;

}  // namespace

bool askYesNo(WindowHandle owner, const std::u16string& caption, const std::u16string& text) {
    return MessageBoxW(static_cast<HWND>(owner), W(text), W(caption),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

bool pickFolder(WindowHandle owner, const std::u16string& title, const std::u16string& /* startIn */,
                std::u16string& chosen) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                win32::comOut(dialog))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options))) options = 0;
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(W(title));
    // Initial folder, default folder and button label stay the shell's.
    if (FAILED(dialog->Show(static_cast<HWND>(owner)))) return false;  // also on cancel
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put()))) return false;
    CoTaskText path;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path) return false;
    chosen = win32::fromW(path.get());
    return true;
}

void openFolder(WindowHandle owner, const std::u16string& folder) {
    ShellExecuteW(static_cast<HWND>(owner), L"open", W(folder),
                  nullptr,  // no parameters
                  nullptr,  // no directory
                  SW_SHOWNORMAL);
}

}  // namespace platform
