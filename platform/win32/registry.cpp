#include "platform/registry.h"

#include <windows.h>

#include <new>

#include "platform/owned.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

namespace {
// The registry calls return their error instead of setting the last error.
Status statusOf(LONG result) {
    return result == ERROR_SUCCESS ? Status() : win32::errorStatus(static_cast<DWORD>(result));
}
}  // namespace

struct RegistryKey::State {
    Owned<HKEY, RegCloseKey> key;
};

// RegGetValueW of HKEY_CURRENT_USER\key, restricted to REG_SZ, into a zeroed buffer of
// 1040 bytes (520 wide characters): a value that does not fit with its terminating zero
// fails there. The stored units may hold a zero before the end; the text ends at it.
std::optional<std::u16string> readRegistryString(const std::u16string& key, const std::u16string& name) {
    constexpr DWORD kBufferBytes = 1040;
    std::u16string buffer(kBufferBytes / 2, u'\0');
    DWORD size = kBufferBytes;
    LONG r = RegGetValueW(HKEY_CURRENT_USER, W(key), W(name), RRF_RT_REG_SZ,
                          nullptr,  // pdwType: the restriction is enough
                          buffer.data(), &size);
    if (r != ERROR_SUCCESS) return std::nullopt;
    buffer.resize(size / 2);
    return buffer.substr(0, buffer.find(u'\0'));
}

RegistryKey::RegistryKey(const std::u16string& key) : key_(key) {
    HKEY h = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, W(key),
                             0,        // Reserved
                             nullptr,  // lpClass
                             REG_OPTION_NON_VOLATILE, KEY_WRITE,
                             nullptr,  // lpSecurityAttributes
                             &h,
                             nullptr);  // lpdwDisposition
    openStatus_ = statusOf(r);
    if (!openStatus_) return;
    state_.reset(new (std::nothrow) State);
    if (state_) {
        state_->key.reset(h);
    } else {
        RegCloseKey(h);
        openStatus_ = win32::errorStatus(ERROR_NOT_ENOUGH_MEMORY);
    }
}

RegistryKey::~RegistryKey() = default;

Status RegistryKey::setString(const std::u16string& name, const std::u16string& value) {
    if (!state_) return openStatus_;
    const DWORD bytes = static_cast<DWORD>(value.size() * 2 + 2);  // with the terminating zero
    return statusOf(RegSetValueExW(state_->key.get(), W(name),
                                   0,  // Reserved
                                   REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

Status RegistryKey::setDword(const std::u16string& name, uint32_t value) {
    if (!state_) return openStatus_;
    const DWORD data = value;
    return statusOf(RegSetValueExW(state_->key.get(), W(name),
                                   0,  // Reserved
                                   REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data));
}

Status deleteRegistryTree(const std::u16string& key) { return statusOf(RegDeleteTreeW(HKEY_CURRENT_USER, W(key))); }

}  // namespace platform
