#include "install/changelog.h"

#include "core/state.h"

// Each rebuild starts from the built-in list, so entries of earlier checks never pile up.
void rebuildChangelog() {
    LauncherState& st = launcherState;
    st.changelog = st.builtinChangelog;
    const Manifest& m = st.remoteManifest;
    if (!m.loaded || m.version <= kBuiltInVersion || m.notes.empty()) return;
    st.remoteVersionLabel = u"Version " + m.name;
    st.changelog.insert(st.changelog.begin(), ChangelogEntry{st.remoteVersionLabel, m.date, m.notes});
}
