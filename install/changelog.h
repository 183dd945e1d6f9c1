// The update log's data: one block per game version.
#pragma once

#include <vector>

// An entry refers to texts that outlive it (literals, or fields of the launcher state);
// copying an entry copies the references.
struct ChangelogEntry {
    const char16_t* label = u"";
    const char16_t* date = u"";
    std::vector<const char16_t*> items;
};

// The built-in history, 18.0 back to 13.0.
std::vector<ChangelogEntry> makeBuiltinChangelog();

// Rebuilds launcherState.changelog from the built-in list and the applied manifest.
void rebuildChangelog();
