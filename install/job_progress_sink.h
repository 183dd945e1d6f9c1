// The downloads' progress as the install job shows it: the bytes as they come, and
// the first 80 % of the bar for the whole download.
#pragma once

#include <algorithm>
#include <cstdint>

#include "install/job.h"
#include "update/download.h"

// manifest must outlive the callback (its totalSize is read on each call).
inline ProgressCallback jobProgressSink(JobProgress& progress, const Manifest& manifest) {
    return [&progress, &manifest](uint64_t n) {
        progress.bytesDone.exchange(n);
        const float total = static_cast<float>(std::max<uint64_t>(manifest.totalSize, 1));
        progress.fraction.exchange(static_cast<float>(n) * 0.8f / total);
    };
}
