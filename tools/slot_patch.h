// Rewrites the slots of a built launcher (ELF or PE file): the update server address
// and the update key. A slot is found by its marker, which must occur exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// False, with a German sentence in error, for an address over 200 bytes or holding a
// zero byte, for a file that is neither ELF nor PE, and for a file without exactly one
// slot. programFile is changed only on success. An empty address makes a build that
// works offline.
bool patchUpdateUrl(std::vector<uint8_t>& programFile, const std::string& urlUtf8, std::string& error);

// Why a launcher should not carry this address, as a German sentence, or empty when it
// may: the empty address (a launcher that never goes online), or one that the
// launcher's own transfer rule takes (update/http.h: https to any host, plain http only
// to 127.0.0.1) and to which it can append "/manifest.txt": no trailing "/", no query
// or fragment, and no user name or password, which would stand readable in the program
// file. What set-url and the build's WENDLORF_UPDATE_URL accept.
std::string updateAddressProblem(const std::string& urlUtf8);

// The address in the file's slot as it stands (bytes 23..222 up to the first zero).
bool readUpdateUrl(const std::vector<uint8_t>& programFile, std::string& urlUtf8, std::string& error);

// Writes the 64 key bytes (X‖Y) into the key slot, or zeroes it when key is null (a
// launcher that takes the manifest unsigned). The key is not checked here. False, with
// a German sentence in error, for a file that is neither ELF nor PE or without exactly
// one key slot; programFile is changed only on success.
bool patchUpdateKey(std::vector<uint8_t>& programFile, const uint8_t* key, std::string& error);

// The key slot as it stands; present is false when it is all zero.
bool readUpdateKey(const std::vector<uint8_t>& programFile, std::array<uint8_t, 64>& key, bool& present,
                   std::string& error);
