// Where the update server is, and fetching its manifest.
#pragma once

#include <string>

#include "update/manifest.h"

namespace platform {
class HttpSession;
}

// --url when given, else the address in the program file's slot (trailing '/' removed).
// Empty means offline. Any thread.
std::u16string updateServerUrl();

// fetchManifest (below) over session's kept-alive connections, which the job's later
// requests go on using; fetchManifest() makes a session of its own.
Manifest fetchManifest(platform::HttpSession& session);

// GET <address>/manifest.txt (256 KiB bound, tried as kManifestRetry says) and parse
// it; the empty manifest when there is no address or every transfer fails. With a key
// in the program file (update/key_slot.h) also GET <address>/manifest.sig (1 KiB bound,
// tried alike): the manifest is parsed only when that signature verifies, else the
// empty manifest.
Manifest fetchManifest();
