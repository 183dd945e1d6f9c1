// Where the update server is, and fetching its manifest.
#pragma once

#include <string>

#include "update/manifest.h"

// --url when given, else the address in the program file's slot (trailing '/' removed).
// Empty means offline. Any thread.
std::u16string updateServerUrl();

// GET <address>/manifest.txt (256 KiB bound, 2 attempts) and parse it; the empty
// manifest when there is no address or both transfers fail.
Manifest fetchManifest();
