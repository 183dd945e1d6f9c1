// The update server address slot: a fixed run of bytes in the program file that a
// publisher rewrites after the build (tools/slot_patch.h).
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kUrlSlotSize = 224;
inline constexpr size_t kUrlSlotMarkerSize = 23;  // "@@WENDLORF-UPDATE-URL@@"
inline constexpr size_t kUrlSlotAddressOffset = 23;
inline constexpr size_t kUrlSlotAddressMax = 200;  // bytes 23..222; byte 223 stays zero

// Marker first, then the address in UTF-8 up to the first zero byte. Writable and
// initialised, so it lives in the program's data section as a literal run of bytes.
extern unsigned char updateUrlSlot[kUrlSlotSize];

// The address bytes as they are in the slot now (bytes 23..222 up to the first zero).
// Read byte by byte through a volatile access, so that the compiler never replaces them
// by the value it saw at build time.
std::string urlSlotAddress();
