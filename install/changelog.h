// The update log's data: one block per game version.
#pragma once

#include <string>
#include <vector>

#include "update/manifest_types.h"

// An entry owns its texts, so it stays valid whatever happens to the manifest it came
// from.
struct ChangelogEntry {
    std::u16string label;
    std::u16string date;
    std::vector<std::u16string> items;
};

// The built-in history, 18.0 back to 13.0.
std::vector<ChangelogEntry> makeBuiltinChangelog();

// The list the update log shows: an entry "Version <name>" for the manifest's release in
// front of the built-in history, when the manifest is loaded, newer than the built-in
// package and has notes; otherwise the built-in history alone.
std::vector<ChangelogEntry> changelogWith(const std::vector<ChangelogEntry>& builtin, const Manifest& manifest);
