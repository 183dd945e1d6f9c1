// The two background jobs. Both take copies of their arguments and report only through
// the launcher state (reportJobSuccess / reportJobFailure).
#pragma once

#include <string>

#include "update/manifest.h"

void runInstallJob(std::u16string installDir, bool wantDesktopShortcut, bool noRegistry,
                   Manifest manifest);
void runUninstallJob(std::u16string installDir, bool noRegistry);
