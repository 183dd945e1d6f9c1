// The registry on Linux: one GLib key file per user, a group per key.
#include "platform/registry.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/owned.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_io.h"
#include "platform/posix/os_text.h"
#include "platform/linux/xdg.h"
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

using KeyFile = Owned<GKeyFile*, g_key_file_free>;

using Strings = Owned<gchar**, g_strfreev>;

KeyFile newKeyFile() { return KeyFile(g_key_file_new()); }

// Only a regular file is read: a FIFO or device of that name is no registry and must
// not hold up the start.
bool load(const KeyFile& file, const std::string& path) {
    std::string text;
    return !path.empty() && posix::readRegularFile(path, text) &&
           g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

// A value as set_string stored it, read back even when it is not UTF-8 (a folder name in
// another encoding, kept as its bytes): the raw value with the key file's escapes undone.
bool rawString(GKeyFile* file, const char* group, const char* name, std::string& out) {
    const Owned<gchar*, g_free> raw(g_key_file_get_value(file, group, name, nullptr));
    if (!raw) return false;
    out.clear();
    for (const char* p = raw.get(); *p; ++p) {
        if (*p != '\\') {
            out.push_back(*p);
            continue;
        }
        switch (*++p) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:  // not an escape set_string writes
                return false;
        }
    }
    return true;
}

// The whole file is rewritten under a temporary name and renamed into place, so a
// reader never sees half a file.
Status save(const KeyFile& file, const std::string& path) {
    if (g_key_file_save_to_file(file.get(), path.c_str(), nullptr)) return {};
    return posix::errnoStatus();
}

}  // namespace

std::optional<std::u16string> readRegistryString(const std::u16string& key, const std::u16string& name) {
    // The Windows launcher reads a value into a buffer of 520 units with its zero; the
    // same values count here.
    constexpr size_t kMaxUnits = 519;
    const KeyFile file = newKeyFile();
    if (!load(file, registryFile())) return std::nullopt;
    std::string bytes;
    if (!rawString(file.get(), groupOf(key).c_str(), wideToUtf8(name).c_str(), bytes)) return std::nullopt;
    std::u16string units = posix::osToWide(bytes);
    if (units.size() > kMaxUnits) return std::nullopt;
    return units.substr(0, units.find(u'\0'));
}

struct RegistryKey::State {
    KeyFile file = newKeyFile();
};

RegistryKey::RegistryKey(const std::u16string& key) : key_(key) {
    const std::string folder = registryFolder();
    if (folder.empty()) {
        openStatus_ = posix::errnoStatus(ENOENT);  // no home folder
        return;
    }
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        openStatus_ = posix::errnoStatus();
        return;
    }
    state_ = std::make_unique<State>();
    load(state_->file, registryFile());  // a missing file is an empty registry
}

RegistryKey::~RegistryKey() = default;

Status RegistryKey::setString(const std::u16string& name, const std::u16string& value) {
    if (!state_) return openStatus_;
    const KeyFile& file = state_->file;
    // As bytes: a folder name that is not UTF-8 is stored as the system names it.
    g_key_file_set_string(file.get(), groupOf(key_).c_str(), wideToUtf8(name).c_str(),
                          posix::wideToOs(value).c_str());
    return save(file, registryFile());
}

Status RegistryKey::setDword(const std::u16string& name, uint32_t value) {
    if (!state_) return openStatus_;
    const KeyFile& file = state_->file;
    g_key_file_set_uint64(file.get(), groupOf(key_).c_str(), wideToUtf8(name).c_str(), value);
    return save(file, registryFile());
}

Status deleteRegistryTree(const std::u16string& key) {
    const std::string path = registryFile();
    const KeyFile file = newKeyFile();
    if (!load(file, path)) return posix::errnoStatus(ENOENT);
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
    if (!found) return posix::errnoStatus(ENOENT);
    gchar** left = g_key_file_get_groups(file.get(), &count);
    g_strfreev(left);
    if (count > 0) return save(file, path);
    // Nothing else is kept there: the key's file and folder go.
    if (g_unlink(path.c_str()) != 0) return posix::errnoStatus();
    g_rmdir(registryFolder().c_str());
    return {};
}

}  // namespace platform
