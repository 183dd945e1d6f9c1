#include "install/changelog.h"

#include "core/state.h"

// Each rebuild starts from the built-in list, so entries of earlier checks never pile up.
void rebuildChangelog() {
    LauncherState& st = launcherState;
    st.changelog = st.builtinChangelog;
    const Manifest& m = st.remoteManifest;
    if (!m.loaded || m.version <= kBuiltInVersion || m.notes.empty()) return;
    st.remoteVersionLabel = u"Version " + m.name;
    ChangelogEntry entry;
    entry.label = st.remoteVersionLabel.c_str();
    entry.date = m.date.c_str();
    for (const std::u16string& note : m.notes) entry.items.push_back(note.c_str());
    st.changelog.insert(st.changelog.begin(), std::move(entry));
}
