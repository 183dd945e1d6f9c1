// Who the launcher is: the product's names and the one game file it installs. Every
// layer uses these, so they depend on nothing but the path separator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/paths.h"

inline constexpr const char16_t* kProductName = u"Wendlorf-Simulator";
inline constexpr const char16_t* kRegistryKey = u"Software\\Wendlorf-Simulator";
inline constexpr const char16_t* kGameExe = u"VantorSim.exe";
// The version of the package built into the program file, when there is one.
inline constexpr int32_t kBuiltInVersion = 18;
inline constexpr const char16_t* kBuiltInVersionLabel = u"18.0";

// The one game file the launcher installs, starts and removes.
inline std::u16string gameExePath(const std::u16string& folder) {
    return folder + platform::kPathSep + kGameExe;
}
