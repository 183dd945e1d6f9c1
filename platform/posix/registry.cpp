// The registry on Linux: one GLib key file per user, a group per key.
#include "platform/registry.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/posix/xdg.h"
#include "platform/text.h"

namespace platform {

namespace {

std::string registryFolder() {
    const std::string config = posix::xdgFolder("XDG_CONFIG_HOME", ".config");
    return config.empty() ? std::string() : config + "/Wendlorf-Simulator";
}

std::string registryFile() {
    const std::string folder = registryFolder();
    return folder.empty() ? std::string() : folder + "/registry.ini";
}

std::string groupOf(const std::u16string& key) { return "HKEY_CURRENT_USER\\" + wideToUtf8(key); }

class KeyFile {
public:
    KeyFile() : k_(g_key_file_new()) {}
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    ~KeyFile() { g_key_file_free(k_); }
    GKeyFile* get() const { return k_; }
    bool load(const std::string& path) {
        return !path.empty() &&
               g_key_file_load_from_file(k_, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    }

private:
    GKeyFile* k_;
};

// The whole file is rewritten under a temporary name and renamed into place, so a
// reader never sees half a file.
bool save(const KeyFile& file, const std::string& path) {
    return g_key_file_save_to_file(file.get(), path.c_str(), nullptr) != FALSE;
}

}  // namespace

bool readRegistryString(const std::u16string& key, const std::u16string& name, size_t bufferBytes,
                        std::u16string& value) {
    KeyFile file;
    if (!file.load(registryFile())) return false;
    gchar* text = g_key_file_get_string(file.get(), groupOf(key).c_str(), wideToUtf8(name).c_str(),
                                        nullptr);
    if (!text) return false;
    std::u16string units = utf8ToWide(text);
    g_free(text);
    // The value and its terminating zero must fit the caller's buffer, as in RegGetValueW.
    if ((units.size() + 1) * 2 > bufferBytes) return false;
    value = std::move(units);
    return true;
}

RegistryKey::RegistryKey(const std::u16string& key) : key_(key) {
    const std::string folder = registryFolder();
    if (folder.empty() || g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
    auto* file = new KeyFile;
    file->load(registryFile());  // a missing file is an empty registry
    handle_ = file;
    open_ = true;
}

RegistryKey::~RegistryKey() { delete static_cast<KeyFile*>(handle_); }

bool RegistryKey::setString(const std::u16string& name, const std::u16string& value) {
    if (!open_) return false;
    auto* file = static_cast<KeyFile*>(handle_);
    g_key_file_set_string(file->get(), groupOf(key_).c_str(), wideToUtf8(name).c_str(),
                          wideToUtf8(value).c_str());
    return save(*file, registryFile());
}

bool RegistryKey::setDword(const std::u16string& name, uint32_t value) {
    if (!open_) return false;
    auto* file = static_cast<KeyFile*>(handle_);
    g_key_file_set_uint64(file->get(), groupOf(key_).c_str(), wideToUtf8(name).c_str(), value);
    return save(*file, registryFile());
}

bool deleteRegistryTree(const std::u16string& key) {
    const std::string path = registryFile();
    KeyFile file;
    if (!file.load(path)) return false;
    const std::string group = groupOf(key);
    const std::string subkeyPrefix = group + "\\";
    bool found = false;
    gsize count = 0;
    gchar** groups = g_key_file_get_groups(file.get(), &count);
    for (gsize i = 0; i < count; ++i) {
        const std::string g = groups[i];
        if (g == group || g.compare(0, subkeyPrefix.size(), subkeyPrefix) == 0) {
            g_key_file_remove_group(file.get(), groups[i], nullptr);
            found = true;
        }
    }
    g_strfreev(groups);
    if (!found) return false;
    gchar** left = g_key_file_get_groups(file.get(), &count);
    g_strfreev(left);
    if (count > 0) return save(file, path);
    // Nothing else is kept there: the key's file and folder go.
    if (g_unlink(path.c_str()) != 0) return false;
    g_rmdir(registryFolder().c_str());
    return true;
}

}  // namespace platform
