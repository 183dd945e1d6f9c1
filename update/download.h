// Verified download of the game package's parts, and the SHA-256 text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/http.h"
#include "update/manifest_types.h"

class PartStore;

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

// Fetches every part of store into its folder (each tried as kPartRetry says,
// kPartsInFlight of them at once, claimed in manifest order), received straight into
// its file and hashed while it arrives, checks its size and digest, and marks it ready
// in store as soon as it is in its place. A part the folder holds verified already is
// taken from there (and counted as received at once); one that broke off before, in this
// run or an earlier one, goes on from where its bytes end by a Range request. progress
// must not be empty; it is called from the threads that receive, one call at a time,
// with the bytes done over all parts: it never falls back, also when a part starts
// again. A failure is the last attempt's at the first part in manifest order that did
// not arrive (wrong size, digest mismatch, the disk's or the transfer's own): the parts
// after it are given up and not tried again, the ones before it are finished. When the
// reader abandons the store, every part is given up and the download fails. Every
// attempt goes to the diagnostic log, part by part in manifest order, up to the failing
// part. With a session, the parts go over its connections; without one, over
// connections of this call. Either way the store is told the end: ready parts, or
// failed.
platform::Status downloadParts(PartStore& store, const ProgressCallback& progress,
                               platform::HttpSession* session = nullptr);
