// Where the update server is, and fetching its manifest.
#pragma once

#include <functional>
#include <string>

#include "update/manifest_types.h"

namespace platform {
class HttpSession;
}

// --url when given, else the address in the program file's slot (trailing '/' removed).
// Empty means offline. Any thread.
std::u16string updateServerUrl();

// The address --url gives, in place of the slot's (empty: the slot's again). Set at
// start-up, before any thread that reads the address exists.
void setUpdateServerOverride(std::u16string url);
const std::u16string& updateServerOverride();

// GET <address>/manifest.txt (256 KiB bound, tried as kManifestRetry says) and parse
// it; the empty manifest when there is no address, when it takes no paths
// (serverAddressTakesPaths, update/http.h: refused by the address rule before any
// request) or when every transfer fails. With a key in the program file
// (update/key_slot.h) also GET <address>/manifest.sig (1 KiB bound, tried alike): the
// manifest is parsed only when that signature verifies. A signature
// that does not verify may belong to another upload than the manifest, so both are
// fetched once more after kSignatureRetryPause; if it still does not verify, the empty
// manifest.
// They go over the session's connections (one kept-alive connection for all), or over
// ones of their own without a session.
Manifest fetchManifest(platform::HttpSession* session = nullptr);
inline Manifest fetchManifest(platform::HttpSession& session) { return fetchManifest(&session); }

// Puts pause in place of the wait before that second fetch (empty: the wait again).
// Tests cannot wait seconds per case; the launcher never calls this.
void setSignatureRetryPauseForTests(std::function<void()> pause);
