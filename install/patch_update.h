// The install job's shorter way to an update: when a patch of the manifest applies to the
// installed game file, only the patch is downloaded and applied.
#pragma once

#include <string>

#include "install/job.h"
#include "install/package.h"
#include "update/manifest_types.h"

// Hashes the installed game file of installDir (once), takes the manifest's patch for it
// when there is one smaller than the package and at most kMaxPatchBytes, downloads its
// parts with downloadParts (the part cache, the retries and the job's progress, which
// counts the patch's bytes, as for the package), applies it and checks the result against
// manifest.sha256. True: game holds the new game file, phase Unpacking. False: no patch
// fits, or something on the way failed (a part, the apply loop, the digest, memory);
// game is empty, the progress back at 0, and when a patch had been offered, one line of
// the log names why it was not used.
bool patchInstalledGame(JobProgress& progress, const std::u16string& installDir, const Manifest& manifest,
                        GameBytes& game);
