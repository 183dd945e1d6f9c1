// Rewrites the update server address in a built launcher (ELF or PE file): the slot is
// found by its marker, the address written after it and the rest of the slot zeroed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False, with a German sentence in error, for an address over 200 bytes or holding a
// zero byte, for a file that is neither ELF nor PE, and for a file without exactly one
// slot. programFile is changed only on success. An empty address makes a build that
// works offline.
bool patchUpdateUrl(std::vector<uint8_t>& programFile, const std::string& urlUtf8, std::string& error);

// The address in the file's slot as it stands (bytes 23..222 up to the first zero).
bool readUpdateUrl(const std::vector<uint8_t>& programFile, std::string& urlUtf8, std::string& error);
