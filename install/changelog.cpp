#include "install/changelog.h"

#include "base/product.h"

// Each call starts from the built-in list, so entries of earlier checks never pile up.
std::vector<ChangelogEntry> changelogWith(const std::vector<ChangelogEntry>& builtin, const Manifest& m) {
    std::vector<ChangelogEntry> list = builtin;
    if (!m.loaded || m.version <= kBuiltInVersion || m.notes.empty()) return list;
    list.insert(list.begin(), ChangelogEntry{u"Version " + m.name, m.date, m.notes});
    return list;
}
