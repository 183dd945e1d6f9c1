#include "platform/registry.h"

#include <windows.h>

#include <new>

#include "platform/owned.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

struct RegistryKey::State {
    Owned<HKEY, RegCloseKey> key;
};

bool readRegistryString(const std::u16string& key, const std::u16string& name, size_t bufferBytes,
                        std::u16string& value) {
    std::u16string buffer((bufferBytes + 1) / 2, u'\0');
    DWORD size = static_cast<DWORD>(bufferBytes);
    LONG r = RegGetValueW(HKEY_CURRENT_USER, W(key), W(name), RRF_RT_REG_SZ,
                          nullptr,  // pdwType: the restriction is enough
                          buffer.data(), &size);
    if (r != ERROR_SUCCESS) return false;
    buffer.resize(size / 2);
    value = std::move(buffer);
    return true;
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
    if (r != ERROR_SUCCESS) return;
    state_.reset(new (std::nothrow) State);
    if (state_)
        state_->key.reset(h);
    else
        RegCloseKey(h);
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::setString(const std::u16string& name, const std::u16string& value) {
    if (!state_) return false;
    const DWORD bytes = static_cast<DWORD>(value.size() * 2 + 2);  // with the terminating zero
    return RegSetValueExW(state_->key.get(), W(name),
                          0,  // Reserved
                          REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
}

bool RegistryKey::setDword(const std::u16string& name, uint32_t value) {
    if (!state_) return false;
    const DWORD data = value;
    return RegSetValueExW(state_->key.get(), W(name),
                          0,  // Reserved
                          REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
}

bool deleteRegistryTree(const std::u16string& key) {
    return RegDeleteTreeW(HKEY_CURRENT_USER, W(key)) == ERROR_SUCCESS;
}

}  // namespace platform
