// Starting the installed game, which ends the launcher.
#pragma once

#include <string>

#include "platform/status.h"

inline constexpr const char16_t* kLaunchFailed = u"Das Spiel konnte nicht gestartet werden.";
// Linux: a Windows game and no Wine to start it with.
inline constexpr const char16_t* kNoWine = u"Wine fehlt – bitte das Paket wine installieren.";
// Linux: the first start of a Windows game, while Wine fills its prefix.
inline constexpr const char16_t* kSettingUpWine = u"Wine wird für den ersten Start eingerichtet …";

// Starts the game file exe with folder as its working folder, logs it and records the
// folders the start made (Linux: the Wine prefix's). The launcher neither waits for the
// game nor watches it.
[[nodiscard]] platform::Status startGame(const std::u16string& exe, const std::u16string& folder);

// The line the window shows when startGame failed.
const char16_t* gameStartFailureText(const platform::Status& failed);
