#include "base/launcher_version.h"

#include "platform/http.h"

#ifndef WL_LAUNCHER_VERSION
#error "WL_LAUNCHER_VERSION must name the launcher's version"
#endif
#ifndef WL_LAUNCHER_PLATFORM
#error "WL_LAUNCHER_PLATFORM must name the launcher's platform"
#endif

// One object holds everything that says the version, so that a launcher of another
// version (the tests') is this file compiled once more and linked in its place.
const unsigned char launcherVersionRecord[kVersionRecordSize] = "@@WENDLORF-LAUNCHER-VERSION@@" WL_LAUNCHER_VERSION;
static_assert(sizeof(WL_LAUNCHER_VERSION) <= kVersionRecordTextMax, "the version text does not fit its record");

const char* launcherVersion() {
    return reinterpret_cast<const char*>(launcherVersionRecord + kVersionRecordMarkerSize);
}

const char* launcherPlatform() { return WL_LAUNCHER_PLATFORM; }

const char* launcherUserAgent() { return "Wendlorf-Launcher/" WL_LAUNCHER_VERSION " (" WL_LAUNCHER_PLATFORM ")"; }

const char16_t* launcherUserAgentUtf16() {
    return u"Wendlorf-Launcher/" WL_LAUNCHER_VERSION " (" WL_LAUNCHER_PLATFORM ")";
}
