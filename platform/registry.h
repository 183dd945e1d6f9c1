// The launcher's values under HKEY_CURRENT_USER. On Linux the key lives in a GLib key
// file, $XDG_CONFIG_HOME/Wendlorf-Simulator/registry.ini, as the group
// [HKEY_CURRENT_USER\<key>]; deleting the key deletes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace platform {

// RegGetValueW restricted to REG_SZ, into a zeroed buffer of bufferBytes. False when the
// value is missing, not a string, or does not fit with its terminating zero. On success
// value holds the stored units, embedded zeros included; the caller cuts at the first.
bool readRegistryString(const std::u16string& key, const std::u16string& name, size_t bufferBytes,
                        std::u16string& value);

// An open (created when missing) key for writing: RegCreateKeyExW ... RegCloseKey.
class RegistryKey {
public:
    explicit RegistryKey(const std::u16string& key);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    bool isOpen() const { return static_cast<bool>(state_); }
    // Why the key could not be opened; the writes below return it too.
    const Status& openStatus() const { return openStatus_; }
    // REG_SZ with its terminating zero (2 x length + 2 bytes).
    Status setString(const std::u16string& name, const std::u16string& value);
    // REG_DWORD, 4 bytes.
    Status setDword(const std::u16string& name, uint32_t value);

private:
    struct State;  // the backend's open key; null when it could not be opened
    std::unique_ptr<State> state_;
    Status openStatus_;
    std::u16string key_;
};

// RegDeleteTreeW: the key with all its values and subkeys.
Status deleteRegistryTree(const std::u16string& key);

}  // namespace platform
