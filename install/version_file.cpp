#include "install/version_file.h"

#include "base/decimal.h"
#include "base/product.h"
#include "platform/files.h"
#include "platform/paths.h"

std::u16string versionFilePath(const std::u16string& folder) {
    return folder + platform::kPathSep + u"version.txt";
}

int32_t readInstalledVersion(const std::u16string& folder) {
    // No folder, no installation: an empty path would look at the root of the drive.
    if (folder.empty()) return 0;
    if (platform::pathKind(gameExePath(folder)) != platform::PathKind::File) return 0;
    std::string text;
    // Only the first 31 bytes are looked at.
    platform::ReadResult r = platform::readFilePrefix(versionFilePath(folder), 31, text);
    if (r != platform::ReadResult::Ok || text.empty()) return kUnknownInstalledVersion;
    // The reader stops at a NUL as the C string it once was.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    int32_t v = parseSignedDecimal(text);
    return v >= 2 ? v : kUnknownInstalledVersion;
}

std::string versionFileText(int32_t versionNumber, const std::u16string& versionLabel) {
    std::string out = std::to_string(versionNumber);
    out += "\r\n";
    for (char16_t unit : versionLabel) {
        if (unit == 0) break;  // the label is a C string: it ends at its first NUL
        out += unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    out += "\r\n";
    if (out.size() > 63) out.resize(63);  // the text was formatted into a 64-byte buffer
    return out;
}
