// The launcher's values in the current user's part of the registry: a key (such as
// "Software\Wendlorf-Simulator") holding named strings and numbers. On Linux the key
// lives in a key file, $XDG_CONFIG_HOME/Wendlorf-Simulator/registry.ini, as the group
// named by the Windows path of the key; deleting the key deletes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/status.h"

namespace platform {

// The string value name of key: its text up to its first zero unit. Nothing when the
// value is missing, is not a string, or holds more than 519 units: the most a value the
// launcher reads can hold (one system call's buffer on Windows; the Linux backend keeps
// the same limit, so that both read the same values).
std::optional<std::u16string> readRegistryString(const std::u16string& key, const std::u16string& name);

// A key open for writing (created when missing), closed when the object goes.
class RegistryKey {
public:
    explicit RegistryKey(const std::u16string& key);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    bool isOpen() const { return static_cast<bool>(state_); }
    // Why the key could not be opened; the writes below return it too.
    const Status& openStatus() const { return openStatus_; }
    // A string value (stored with its terminating zero).
    Status setString(const std::u16string& name, const std::u16string& value);
    // A 32-bit number value.
    Status setDword(const std::u16string& name, uint32_t value);

private:
    struct State;  // the backend's open key; null when it could not be opened
    std::unique_ptr<State> state_;
    Status openStatus_;
    std::u16string key_;
};

// Deletes the key with all its values and subkeys.
Status deleteRegistryTree(const std::u16string& key);

}  // namespace platform
