// Verified download of the game package's parts, and the SHA-256 text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/http.h"
#include "update/manifest_types.h"

class PartCache;

// SHA-256 as 64 lower-case hex digits; empty when the platform's hashing fails.
std::string sha256Hex(const uint8_t* data, size_t length);
// The same text form of 32 digest bytes.
std::string sha256Text(const uint8_t digest[32]);

// How many parts are fetched at once, each over a connection of its own (a browser's
// figure per host). Where the server's congestion control is loss-based (Reno, CUBIC),
// each connection on a lossy link carries about the same small share, so six carry six
// times one; with BBR, four and six fill the link alike (scripts/bench.sh links).
inline constexpr int kPartsInFlight = 6;
// Benchmarks and tests only: another number of parts at once (at least 1).
void setPartsInFlightForTests(int n);

// Fetches every part (each tried as kPartRetry says, kPartsInFlight of them at once,
// claimed in manifest order), checks its size and digest and puts it into its place in
// payload. progress must not be empty; it is called from the threads that receive,
// one call at a time, with the bytes done over all parts: it never falls back, also
// when a part starts again. With a cache, a part it holds is taken from there instead
// (and counted as received at once), and every part fetched is kept there, written
// beside the transfers; once every part is in, the ones still waiting for the disk are
// left out (the job needs the cache no more). A failure is the last attempt's at the first part in manifest
// order that did not arrive (wrong size, digest mismatch or the transfer's own): the
// parts after it are given up and not tried again, the ones before it are finished,
// and the payload then holds those. Every attempt goes to the diagnostic log, part by
// part in manifest order, up to the failing part. With a session, the parts go over
// its connections; without one, over connections of this call.
platform::Status downloadParts(const Manifest& manifest, std::vector<uint8_t>& payload,
                               const ProgressCallback& progress, PartCache* cache = nullptr,
                               platform::HttpSession* session = nullptr);
