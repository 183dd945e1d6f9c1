#include "update/manifest.h"

#include <algorithm>
#include <utility>

#include "base/decimal.h"
#include "platform/text.h"
#include "update/launcher_file.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool validPartPath(std::string_view path) {
    if (path.empty() || path.size() > kMaxPartPathBytes) return false;
    if (path.front() == '/') return false;
    if (path.find("..") != std::string_view::npos) return false;
    for (char c : path) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' ||
                  c == '.' || c == '/' || c == '_';
        if (!ok) return false;
    }
    return true;
}

enum class PartText { Malformed, Invalid, Valid };

// path;size;sha256, the value of a "teil" line. Malformed: not split into three; Invalid:
// split, but a field breaks its rule (part then holds what was read).
PartText readPart(std::string_view value, ManifestPart& part, uint64_t maxSize = kMaxPartSize) {
    const size_t first = value.find(';');
    if (value.empty() || first == std::string_view::npos || first + 1 == value.size()) return PartText::Malformed;
    const size_t second = value.find(';', first + 1);
    if (second == std::string_view::npos) return PartText::Malformed;
    part.path.assign(value.substr(0, first));
    part.size = parseUnsignedDecimal(value.substr(first + 1, second - first - 1));
    part.sha256.assign(value.substr(second + 1));
    const bool valid = validPartPath(part.path) && part.size >= 1 && part.size <= maxSize && part.sha256.size() == 64;
    return valid ? PartText::Valid : PartText::Invalid;
}

// 64 lower-case hex digits: the only form a computed digest can equal.
bool isDigestText(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

// platform;version;path;size;sha256, the value of a "launcher" line: a platform name of
// lower-case letters, digits and '-', a launcher version, and a file as a part's, of up
// to 64 MiB, whose digest is one a computed digest can equal.
bool readLauncher(std::string_view value, ManifestLauncher& launcher) {
    const size_t first = value.find(';');
    if (first == std::string_view::npos) return false;
    const size_t second = value.find(';', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view platform = value.substr(0, first);
    const std::string_view version = value.substr(first + 1, second - first - 1);
    LauncherVersion parsed;
    if (platform.empty() || platform.size() > 32 ||
        !std::all_of(platform.begin(), platform.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-'; }) ||
        !parseLauncherVersion(version, parsed))
        return false;
    if (readPart(value.substr(second + 1), launcher.file, kMaxLauncherFileSize) != PartText::Valid ||
        !isDigestText(launcher.file.sha256))
        return false;
    launcher.platform.assign(platform);
    launcher.version.assign(version);
    return true;
}

// A name is shown in the window and written to version.txt and the log: no control
// character (C0, DEL, C1) and no bidirectional control, which would act there.
bool showableName(const std::u16string& name) {
    return std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    });
}

}  // namespace

Manifest parseManifest(std::string_view bytes) {
    Manifest m;
    bool invalidPart = false;
    struct PatchDraft {
        ManifestPatch patch;
        bool spoilt = false;
    };
    std::vector<PatchDraft> patches;

    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t eol = bytes.find('\n', pos);
        std::string_view line =
            bytes.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? bytes.size() : eol + 1;

        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        size_t eq = line.find('=');
        if (line.empty() || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);

        if (key == "version") {
            m.version = parseSignedDecimal(value);
        } else if (key == "name") {
            m.name = utf8ToWide(value);
        } else if (key == "datum") {
            m.date = utf8ToWide(value);
        } else if (key == "sha256") {
            m.sha256.assign(value);
        } else if (key == "neu") {
            if (m.notes.size() < kMaxManifestNotes) m.notes.push_back(utf8ToWide(value));
        } else if (key == "teil") {
            ManifestPart part;
            const PartText read = readPart(value, part);
            if (read != PartText::Valid) invalidPart = true;
            if (read == PartText::Malformed) continue;
            // Parts past the limit are still counted so that 100 parts are refused; stop
            // storing them well beyond it so a huge body cannot grow the list without end.
            if (m.parts.size() <= kMaxManifestParts) {
                m.totalSize += part.size;
                m.parts.push_back(std::move(part));
            }
        } else if (key == "deltateil") {
            // base;path;size;sha256. A line that breaks a rule spoils its patch only: the
            // whole package is still there to download.
            const size_t semi = value.find(';');
            if (semi == std::string_view::npos || !isDigestText(value.substr(0, semi))) continue;
            const std::string_view base = value.substr(0, semi);
            auto it =
                std::find_if(patches.begin(), patches.end(), [&](const PatchDraft& d) { return d.patch.base == base; });
            if (it == patches.end()) {
                if (patches.size() >= kMaxManifestPatches) continue;
                patches.emplace_back();
                patches.back().patch.base.assign(base);
                it = patches.end() - 1;
            }
            ManifestPart part;
            if (readPart(value.substr(semi + 1), part) != PartText::Valid ||
                it->patch.parts.size() >= kMaxManifestParts) {
                it->spoilt = true;
                continue;
            }
            it->patch.totalSize += part.size;
            it->patch.parts.push_back(std::move(part));
        } else if (key == "launcher") {
            ManifestLauncher launcher;
            const bool taken = std::any_of(m.launchers.begin(), m.launchers.end(), [&](const ManifestLauncher& l) {
                return value.substr(0, value.find(';')) == l.platform;
            });
            if (!taken && m.launchers.size() < kMaxManifestLaunchers && readLauncher(value, launcher))
                m.launchers.push_back(std::move(launcher));
        }
    }

    for (PatchDraft& d : patches)
        if (!d.spoilt) m.patches.push_back(std::move(d.patch));
    m.loaded = !invalidPart && m.version >= 1 && !m.name.empty() && m.name.size() <= kMaxVersionNameUnits &&
               showableName(m.name) && !m.parts.empty() && m.parts.size() <= kMaxManifestParts && m.sha256.size() == 64;
    return m;
}
