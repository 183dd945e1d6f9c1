// Where the update server is, and fetching its manifest.
#pragma once

#include <string>

#include "update/manifest.h"

// --url when given, else the address in the program file's slot (trailing '/' removed).
// Empty means offline. Any thread.
std::u16string updateServerUrl();

// GET <address>/manifest.txt (256 KiB bound, 2 attempts) and parse it; the empty
// manifest when there is no address or both transfers fail. With a key in the program
// file (update/key_slot.h) also GET <address>/manifest.sig (1 KiB bound, 2 attempts):
// the manifest is parsed only when that signature verifies, else the empty manifest.
Manifest fetchManifest();
