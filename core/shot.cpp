/*
 * Draws one picture of the launcher in a chosen state. Values from the command line and, with a
 * server address, a fetched manifest go into the global launcherState, and renderShot draws from
 * there and supplies the exit code. The preset is applied after the fetch because refreshStatus
 * would overwrite its version, progress and status line.
 */
#include "core/shot.h"

#include <cmath>

#include "core/options.h"
#include "core/state.h"
#include "install/changelog.h"
#include "render/frame.h"
#include "update/server_address.h"

namespace {

// The download preset's byte count, single precision as the presets are; a progress
// that is negative or not a number counts no bytes rather than converting out of range.
uint64_t presetBytesDone(float prog) {
    // A progress of 0.8 stands for the complete download, so the default 0.45 gives about
    // 6,243,750 of 11,100,000 bytes.
    const float v = prog * 11100000.0f / 0.8f;
    // Written as a negation so that NaN, which fails every comparison, ends here too.
    if (!(v > 0)) return 0;
    // The limit is 2^64, which a float holds exactly; UINT64_MAX itself it cannot hold.
    if (v >= 18446744073709551616.0f) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

}  // namespace

int32_t runShot(const std::u16string& path, const std::vector<std::u16string>& args) {
    LauncherState& st = launcherState;
    if (const std::u16string* scale = optionValue(args, u"--scale"))
        st.uiScale = static_cast<float>(parseLeadingDouble(*scale));
    const std::u16string* preset = optionValue(args, u"--state");
    float prog = 0.45f;
    if (const std::u16string* p = optionValue(args, u"--prog")) prog = static_cast<float>(parseLeadingDouble(*p));

    if (!updateServerUrl().empty()) {
        applyManifest(fetchManifest());
        rebuildChangelog();
        refreshStatus();
    }

    // A missing or unknown name matches no branch, and the picture shows the state as it stands.
    const std::u16string name = preset ? *preset : std::u16string();
    if (name == u"download") {
        st.jobKind = JobKind::InstallOrUpdate;
        st.jobIsUpdate = true;
        st.job.phase = JobPhase::Downloading;
        st.job.bytesTotal = 11100000;
        st.job.bytesDone = presetBytesDone(prog);
        st.busPosition = prog;
        st.shownProgress = prog;
        st.readyToPlay = false;
    } else if (name == u"installing") {
        st.busPosition = prog;
        st.shownProgress = prog;
        st.jobKind = JobKind::InstallOrUpdate;
        st.readyToPlay = false;
    } else if (name == u"updating") {
        st.busPosition = prog;
        st.shownProgress = prog;
        st.jobKind = JobKind::InstallOrUpdate;
        st.jobIsUpdate = true;
        st.installedVersion = 14;
        st.readyToPlay = false;
    } else if (name == u"update") {
        // Has to come first: it rereads the installed version and sets the status line, both
        // replaced below.
        refreshStatus();
        st.installedVersion = 14;
        st.readyToPlay = false;
        st.busPosition = 0;
        st.statusText = u"Update bereit";
    } else if (name == u"done") {
        st.installedVersion = 18;
        st.readyToPlay = true;
        st.shownProgress = 1;
        st.busPosition = 1;
        st.statusText = u"Installation abgeschlossen – gute Fahrt!";
        st.resultBanner = ResultBanner::Success;
    } else if (name == u"log") {
        st.logOpen = true;
        st.logAnim = 1;
    }

    if (hasOption(args, u"--hover")) st.hitItems[PrimaryButton].hover = 1.0f;
    // Follows prog in every preset, even where busPosition is fixed; 0.45 gives 18.
    st.busWheelAngle = prog * 40;
    return renderShot(path);
}
