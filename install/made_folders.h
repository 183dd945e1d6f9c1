// The folders the launcher made itself (for the game, its shortcuts and their icons,
// the game's runtime, its own files), kept in a small record beside the diagnostic log,
// so that an uninstall removes those that are empty and never a folder it found there.
//
// The record is <state folder>/Wendlorf-Simulator/made-folders.txt, one path a line,
// printable ASCII as it is and every other UTF-16 unit (and "%") as %XXXX, so that any
// path, also one that is no valid UTF-8 on Linux, comes back as it was.
#pragma once

#include <string>
#include <vector>

// The record's file; empty when there is no state folder.
std::u16string madeFoldersRecordPath();

// Adds what platform::takeFoldersMade() names to the record. Best effort: a record that
// cannot be written only leaves those folders behind at an uninstall.
void recordMadeFolders();
// The same for folders the caller took from platform::takeFoldersMade() itself.
void recordFolders(const std::vector<std::u16string>& made);

// The folders in the record, as they were noted.
std::vector<std::u16string> readMadeFolders();

// Removes every recorded folder that is empty now, the deepest first (so that a parent
// emptied by its child's removal goes too); what remains (not empty, or not removable)
// stays in the record, which goes when nothing does, and with it, when they are empty
// then, the folders that held it. Returns the removed folders.
// The user's standard folders and everything above installDir's parent are never
// removed, whoever made them, and leave the record.
std::vector<std::u16string> removeEmptyMadeFolders(const std::u16string& installDir);

// One line of the record for a path, and back (false for a line that is no path).
std::string madeFolderLine(const std::u16string& path);
bool parseMadeFolderLine(const std::string& line, std::u16string& path);
