// The update log's data: one block per game version.
#pragma once

#include <string>
#include <vector>

// An entry owns its texts, so it stays valid whatever happens to the manifest it came
// from.
struct ChangelogEntry {
    std::u16string label;
    std::u16string date;
    std::vector<std::u16string> items;
};

// The built-in history, 18.0 back to 13.0.
std::vector<ChangelogEntry> makeBuiltinChangelog();

// Rebuilds launcherState.changelog from the built-in list and the applied manifest.
void rebuildChangelog();
