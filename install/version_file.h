// version.txt in the install folder: line 1 the version number, line 2 its label.
#pragma once

#include <cstdint>
#include <string>

// What readInstalledVersion gives for a game file beside a version.txt that is missing,
// unreadable or holds no number from 2 on.
inline constexpr int32_t kUnknownInstalledVersion = 1;

// 0: no game executable; kUnknownInstalledVersion: installed but no usable number;
// n >= 2: version n.
int32_t readInstalledVersion(const std::u16string& folder);

// The bytes of version.txt: "%d\r\n%ls\r\n", one byte per label unit (units above
// U+00FF are written as '?', which the reader never looks at), at most 63 bytes.
std::string versionFileText(int32_t versionNumber, const std::u16string& versionLabel);

std::u16string versionFilePath(const std::u16string& folder);
