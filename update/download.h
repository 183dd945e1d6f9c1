// Verified download of the game package's parts, and the SHA-256 text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/http.h"
#include "update/manifest.h"

class PartCache;

// SHA-256 as 64 lower-case hex digits; empty when the platform's hashing fails.
std::string sha256Hex(const uint8_t* data, size_t length);
// The same text form of 32 digest bytes.
std::string sha256Text(const uint8_t digest[32]);

// Fetches every part in order (each tried as kPartRetry says), checks its size and
// digest and joins them into payload. progress must not be empty. With a cache, a part
// it holds is taken from there instead (and counted as received at once), and every
// part fetched is kept there. A failure is the last attempt's at the first part that
// did not arrive (wrong size, digest mismatch or the transfer's own); every attempt
// goes to the diagnostic log.
platform::Status downloadParts(const Manifest& manifest, std::vector<uint8_t>& payload,
                               const ProgressCallback& progress, PartCache* cache = nullptr);

// The install job's progress sink: bytesDone = n, workerProgress = 0.8 n / totalSize.
// Holds a reference to the manifest, which must outlive it.
ProgressCallback jobProgressSink(const Manifest& manifest);
