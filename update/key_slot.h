// The update key slot: a fixed run of bytes in the program file that holds the public
// key the server's manifest must be signed with. A publisher writes it after the build
// (wendlorf-publish set-key); all zero, as built, means the manifest is taken unsigned.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kKeySlotMarkerSize = 23;  // "@@WENDLORF-UPDATE-KEY@@"
inline constexpr size_t kKeySlotKeyOffset = 23;
inline constexpr size_t kUpdateKeySize = 64;  // X‖Y of a P-256 point, big-endian
inline constexpr size_t kKeySlotSize = kKeySlotKeyOffset + kUpdateKeySize;

// Marker first, then the key. Writable and initialised, so it lives in the program's
// data section as a literal run of bytes.
extern unsigned char updateKeySlot[kKeySlotSize];

// Copies the slot's key, read byte by byte through a volatile access so that a
// rewritten file takes effect. False when all 64 bytes are zero: no key, unsigned mode.
bool updateKey(uint8_t key[kUpdateKeySize]);

// Whether the program file carries a key (signed mode).
bool hasUpdateKey();
