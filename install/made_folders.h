// The folders the launcher made itself (for the game, its shortcuts and their icons,
// the game's runtime, its own files), kept in a small record beside the diagnostic log,
// so that an uninstall removes those that are empty and never a folder it found there.
//
// The record is <state folder>/Wendlorf-Simulator/made-folders.txt, one path a line,
// printable ASCII as it is and every other UTF-16 unit (and "%") as %XXXX, so that any
// path, also one that is no valid UTF-8 on Linux, comes back as it was. After the path,
// past a tab (which an encoded path never holds), the folder's identity as it was made:
// volume, file and birth time, in hex, between dots. A line without one (as older
// launchers wrote them) names a folder whose identity is unknown: never removed.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

// The record's file; empty when there is no state folder.
std::u16string madeFoldersRecordPath();

// Adds what platform::takeFoldersMade() names to the record. Best effort: a record that
// cannot be written only leaves those folders behind at an uninstall.
void recordMadeFolders();
// The same for folders the caller took from platform::takeFoldersMade() itself.
void recordFolders(const std::vector<platform::MadeFolder>& made);

// The folders in the record, as they were noted.
std::vector<platform::MadeFolder> readMadeFolders();

// Removes every recorded folder that is empty now and still the folder that was made
// (its identity), the deepest first (so that a parent emptied by its child's removal
// goes too). A folder that is gone, or is another now (deleted and made again by someone
// else), or whose identity is unknown, leaves the record unremoved. What remains (not
// empty, or not removable) stays in the record, which goes when nothing does, and with it, when they are empty
// then, the folders that held it. Returns the removed folders.
// The user's standard folders and everything above installDir's parent are never
// removed, whoever made them, and leave the record.
std::vector<std::u16string> removeEmptyMadeFolders(const std::u16string& installDir);

// One line of the record for a folder, and back (false for a line that is no folder).
std::string madeFolderLine(const platform::MadeFolder& folder);
bool parseMadeFolderLine(const std::string& line, platform::MadeFolder& folder);
