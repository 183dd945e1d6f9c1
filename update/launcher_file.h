// A launcher's program file as the publisher and a launcher updating itself read it:
// the platform it is a program of, the version it carries (base/launcher_version.h),
// and the rule by which versions compare.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// 1 to 4 numbers of 0..65535 joined by dots ("1.2.0"), as VERSIONINFO holds them.
struct LauncherVersion {
    std::array<uint32_t, 4> parts{};
};

// False for anything else: an empty part, a sign, a space, more than five digits.
bool parseLauncherVersion(std::string_view text, LauncherVersion& version);

// Below 0, 0 or above 0 as a is older than, the same as or newer than b: part by part
// as numbers, a missing part counting as 0 ("1.2" is "1.2.0", "1.10" newer than "1.9").
int compareLauncherVersions(const LauncherVersion& a, const LauncherVersion& b);

// "windows-x64" for a PE32+ program for x86-64 of the GUI subsystem, "linux-x64" for an
// ELF program for x86-64 (64-bit, little-endian, executable or position-independent),
// empty for anything else. Every offset is checked against the bytes first.
std::string programPlatform(std::span<const uint8_t> file);

// The version a launcher's program file carries in its record: false when there is no
// record, more than one, or its text is no launcher version.
bool carriedLauncherVersion(std::span<const uint8_t> file, std::string& version);
