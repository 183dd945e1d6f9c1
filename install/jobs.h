// The two background jobs. Both take copies of their arguments and report only through
// the launcher state (reportJobSuccess / reportJobFailure).
#pragma once

#include <string>

#include "update/manifest.h"

namespace platform {
class HttpSession;
}

// The download goes over session's connections when one is given (the ones the
// manifest came over, say), else over the job's own.
void runInstallJob(std::u16string installDir, bool wantDesktopShortcut, bool noRegistry,
                   Manifest manifest, platform::HttpSession* session = nullptr);
void runUninstallJob(std::u16string installDir, bool noRegistry);
