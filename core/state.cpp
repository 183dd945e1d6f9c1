/*
 * Holds the launcher's state record and derives from it which version is on offer, whether the
 * installed game is current and what the status line says. manifestWins decides between the
 * server's manifest and the embedded package, and the other version rules build on it.
 * applyManifest only stores; callers run rebuildChangelog and refreshStatus afterwards to bring
 * the list and the status line in step.
 */
#include "core/state.h"

#include <new>
#include <utility>

#include "base/product.h"
#include "install/version_file.h"
#include "platform/resources.h"
#include "update/key_slot.h"
#include "update/server_address.h"

LauncherState launcherState;

void resetLauncherState() {
    std::array<platform::Font*, kFontCount> fonts = launcherState.fonts;
    launcherState.backBufferDC.reset();  // before the bitmap it holds selected
    // Destroyed and built again in place, since the atomic members rule out assigning a fresh
    // record; references to launcherState stay usable.
    launcherState.~LauncherState();
    new (&launcherState) LauncherState();
    launcherState.fonts = fonts;
    // The override is no field of the record, so it needs its own reset.
    setUpdateServerOverride({});
}

int32_t builtInVersion() {
    return platform::embeddedPackage() ? kBuiltInVersion : 0;
}

bool manifestWins() {
    const Manifest& m = launcherState.remoteManifest;
    // At equal versions the embedded package is preferred. Without one the built-in version is 0,
    // and a loaded manifest with a positive version wins.
    return m.loaded && m.version > builtInVersion();
}

int32_t availableVersion() {
    return manifestWins() ? launcherState.remoteManifest.version : builtInVersion();
}

std::u16string availableVersionLabel() {
    return manifestWins() ? launcherState.remoteManifest.name : std::u16string(kBuiltInVersionLabel);
}

bool keyKeepsInstalledGame() {
    const int32_t installed = launcherState.installedVersion;
    if (!hasUpdateKey() || installed <= 0) return false;
    const int32_t offered = availableVersion();
    if (offered <= 0) return false;  // nothing to put over it
    // Comes before the comparison below, because the marker for an unreadable version says nothing
    // about age.
    if (installed == kUnknownInstalledVersion) return !manifestWins();
    return offered < installed;
}

bool isUpToDate() {
    // The second condition matters for an installed version that cannot be read; an older offer
    // already meets the first.
    return launcherState.installedVersion > 0 &&
           (launcherState.installedVersion >= availableVersion() || keyKeepsInstalledGame());
}

void refreshStatus() {
    LauncherState& s = launcherState;
    s.installedVersion = readInstalledVersion(s.installDir);
    s.readyToPlay = isUpToDate();
    s.shownProgress = s.readyToPlay ? 1.0f : 0.0f;
    s.busPosition = s.readyToPlay ? 1.0f : 0.0f;
    // After an error its text and banner stay, while version, readiness and progress above are
    // already renewed.
    if (s.resultBanner == ResultBanner::Error) return;
    if (s.launcherUpdating)
        s.statusText = kLauncherUpdatingText;
    else if (s.installedVersion != 0 && isUpToDate())
        s.statusText = u"Bereit zur Abfahrt";
    else if (s.installedVersion != 0)
        s.statusText = u"Update bereit";
    else if (availableVersion() != 0)
        s.statusText = u"Bereit zur Installation";
    else if (s.connectionState == ConnectionState::Connecting)
        s.statusText = u"Verbindung zum Server …";
    else
        s.statusText = u"Keine Verbindung zum Server";
    s.resultBanner = ResultBanner::None;
}

void applyManifest(Manifest m) {
    // Whole, so that no field of the record can be left behind.
    launcherState.remoteManifest = std::move(m);
    // Reads the stored record, as m has been moved from.
    launcherState.connectionState =
        launcherState.remoteManifest.loaded ? ConnectionState::Online : ConnectionState::Offline;
}

void rebuildChangelog() {
    LauncherState& st = launcherState;
    // Starts from the built-in history, not from the list shown, so repeated calls do not pile up
    // server entries.
    st.changelog = changelogWith(st.builtinChangelog, st.remoteManifest);
    // The front entry is the server's when there is one more than the built-in history.
    if (st.changelog.size() > st.builtinChangelog.size()) st.remoteVersionLabel = st.changelog.front().label;
}
