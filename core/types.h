// Small value types shared by every part of the launcher.
#pragma once

#include <cstdint>

#include "platform/geometry.h"  // RectF, SizeI

// One clickable element of the window. An item that is disabled or has no width is
// invisible to the hit test.
struct HitTarget {
    RectF rect;
    float hover = 0;  // eased 0..1 by the frame animation
    bool enabled = true;
};

enum HitItem : int32_t {
    PrimaryButton = 0,
    LogButton = 1,
    ChangeFolderLink = 2,
    OpenFolderLink = 3,
    UninstallLink = 4,
    ShortcutCheckbox = 5,
    MinimizeButton = 6,
    CloseButton = 7,
};
constexpr int kHitItemCount = CloseButton + 1;  // the last item above

enum class JobKind : int32_t { None = 0, InstallOrUpdate = 1, Uninstall = 2 };

enum class ConnectionState : int32_t { NotChecked = 0, Connecting = 1, Online = 2, Offline = 3 };

enum class ResultBanner : int32_t { None = 0, Success = 1, Error = 2 };

// The ten UI colours, ARGB.
struct Palette {
    uint32_t background = 0xFFF5F2EB;
    uint32_t ink = 0xFF1F1E1B;
    uint32_t text = 0xFF3E3A32;
    uint32_t muted = 0xFF787267;
    uint32_t faint = 0xFFA59E92;
    uint32_t line = 0xFFE2DCD1;
    uint32_t accent = 0xFFC96442;
    uint32_t accentDark = 0xFFB05234;
    uint32_t success = 0xFF447848;
    uint32_t error = 0xFFB03A28;
};

// Indices into LauncherState::fonts.
enum FontId : int {
    titleFont = 0,
    brandFont = 1,
    taglineFont = 2,
    smallFont = 3,
    featureFont = 4,
    primaryButtonFont = 5,
    secondaryButtonFont = 6,
    panelTitleFont = 7,
    entryTitleFont = 8,
    entryTextFont = 9,
    statusFont = 10,
    badgeFont = 11,
    captionFont = 12,
};
constexpr int kFontCount = 13;
