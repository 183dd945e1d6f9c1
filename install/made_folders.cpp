#include "install/made_folders.h"

#include <algorithm>
#include <new>

#include "base/product.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "update/part_cache.h"

namespace {

// Far more than the few dozen lines the launcher writes; a larger file is not read past.
constexpr size_t kMaxRecordBytes = 1u << 20;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string linesOf(const std::vector<platform::MadeFolder>& folders) {
    std::string text;
    for (const platform::MadeFolder& f : folders) text += madeFolderLine(f) + "\n";
    return text;
}

constexpr char kIdentitySep = '\t';  // an encoded path holds none
constexpr char kFieldSep = '.';

void appendHex(std::string& to, uint64_t value) {
    static const char kHex[] = "0123456789ABCDEF";
    char digits[16];
    size_t n = 0;
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) to.push_back(digits[--n]);
}

// One to sixteen hex digits from text[at], up to stop or the end; at is moved past them.
bool parseHex(const std::string& text, size_t& at, char stop, uint64_t& value) {
    value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] != stop; ++at, ++digits) {
        const int v = hexValue(text[at]);
        if (v < 0 || digits == 16) return false;
        value = value << 4 | static_cast<uint64_t>(v);
    }
    return digits > 0;
}

bool parseIdentity(const std::string& text, platform::FolderIdentity& id) {
    size_t at = 0;
    return parseHex(text, at, kFieldSep, id.volume) && at < text.size() && parseHex(text, ++at, kFieldSep, id.file) &&
           at < text.size() && parseHex(text, ++at, kFieldSep, id.made) && at == text.size();
}

}  // namespace

std::u16string madeFoldersRecordPath() {
    const std::u16string state = platform::shellFolderPath(platform::KnownFolder::State);
    if (state.empty()) return {};
    return state + platform::kPathSep + kProductName + platform::kPathSep + u"made-folders.txt";
}

std::string madeFolderLine(const platform::MadeFolder& folder) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line;
    for (char16_t c : folder.path) {
        if (c >= 0x20 && c < 0x7F && c != u'%') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        line.push_back('%');
        for (int shift = 12; shift >= 0; shift -= 4) line.push_back(kHex[(c >> shift) & 0xF]);
    }
    if (const auto& id = folder.identity) {
        line.push_back(kIdentitySep);
        appendHex(line, id->volume);
        line.push_back(kFieldSep);
        appendHex(line, id->file);
        line.push_back(kFieldSep);
        appendHex(line, id->made);
    }
    return line;
}

bool parseMadeFolderLine(const std::string& text, platform::MadeFolder& folder) {
    std::u16string& path = folder.path;
    path.clear();
    folder.identity.reset();
    const size_t sep = text.find(kIdentitySep);
    if (sep != std::string::npos) {
        platform::FolderIdentity id;
        if (!parseIdentity(text.substr(sep + 1), id)) return false;
        folder.identity = id;
    }
    const std::string line = text.substr(0, sep);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '%') {
            if (line.size() - i < 5) return false;
            unsigned unit = 0;
            for (size_t k = 1; k <= 4; ++k) {
                const int v = hexValue(line[i + k]);
                if (v < 0) return false;
                unit = unit << 4 | static_cast<unsigned>(v);
            }
            path.push_back(static_cast<char16_t>(unit));
            i += 4;
        } else if (c >= 0x20 && c < 0x7F) {
            path.push_back(static_cast<char16_t>(c));
        } else {
            return false;
        }
    }
    return !path.empty();
}

std::vector<platform::MadeFolder> readMadeFolders() {
    std::vector<platform::MadeFolder> folders;
    const std::u16string record = madeFoldersRecordPath();
    std::string text;
    if (record.empty() || platform::readFilePrefix(record, kMaxRecordBytes, text) != platform::ReadResult::Ok)
        return folders;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        platform::MadeFolder folder;
        if (parseMadeFolderLine(text.substr(start, end - start), folder) &&
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
        start = end + 1;
    }
    return folders;
}

void recordMadeFolders() {
    try {
        recordFolders(platform::takeFoldersMade());
    } catch (const std::bad_alloc&) {
    }
}

void recordFolders(const std::vector<platform::MadeFolder>& made) {
    try {
        const std::u16string record = madeFoldersRecordPath();
        if (made.empty() || record.empty()) return;
        (void)platform::createFolderWithParents(record.substr(0, record.find_last_of(platform::kPathSep)));
        (void)platform::appendToFile(record, linesOf(made));
    } catch (const std::bad_alloc&) {
    }
}

namespace {

// path and every folder above it.
void addWithParents(std::vector<std::u16string>& to, std::u16string path) {
    while (!path.empty()) {
        while (path.size() > 1 && path.back() == platform::kPathSep) path.pop_back();
        to.push_back(path);
        const size_t sep = path.find_last_of(platform::kPathSep);
        if (sep == std::u16string::npos) break;
        path.resize(sep == 0 ? 1 : sep);
        if (path.size() == 1 && path[0] == platform::kPathSep) {
            to.push_back(path);
            break;
        }
    }
}

// The folders an uninstall never removes, whoever made them: the user's standard folders
// (the known folders, the XDG base folders with ~/.local, the home) and everything above
// them, and everything above the install folder's parent. A fresh account's launcher
// makes some of them, and they are the account's, not the game's.
std::vector<std::u16string> standardFolders(const std::u16string& installDir) {
    std::vector<std::u16string> kept;
    for (const platform::KnownFolder f : {platform::KnownFolder::LocalAppData, platform::KnownFolder::Programs,
                                          platform::KnownFolder::Desktop, platform::KnownFolder::State})
        addWithParents(kept, platform::shellFolderPath(f));
    // <LocalAppData>\Programs, where the default install folder lies: a known folder of
    // Windows' own (its user program files).
    if (const std::u16string local = platform::shellFolderPath(platform::KnownFolder::LocalAppData); !local.empty())
        kept.push_back(local + platform::kPathSep + u"Programs");
    const std::u16string cache = partCacheFolder();  // the product's own folder in the cache base
    if (const size_t sep = cache.find_last_of(platform::kPathSep); sep != std::u16string::npos && sep > 0)
        addWithParents(kept, cache.substr(0, sep));
    const size_t sep = installDir.find_last_of(platform::kPathSep);
    if (sep != std::u16string::npos && sep > 0) {
        const std::u16string parent = installDir.substr(0, sep);
        const size_t above = parent.find_last_of(platform::kPathSep);
        if (above != std::u16string::npos && above > 0) addWithParents(kept, parent.substr(0, above));
    }
    return kept;
}

}  // namespace

std::vector<std::u16string> removeEmptyMadeFolders(const std::u16string& installDir) {
    std::vector<std::u16string> removed;
    try {
        recordMadeFolders();
        std::vector<platform::MadeFolder> folders = readMadeFolders();
        if (folders.empty()) return removed;
        // Standard folders leave the record unremoved: they were never the game's.
        const std::vector<std::u16string> kept = standardFolders(installDir);
        std::erase_if(folders, [&](const platform::MadeFolder& f) {
            return std::find(kept.begin(), kept.end(), f.path) != kept.end();
        });
        // A folder inside another has the longer path: the inner ones first.
        std::stable_sort(
            folders.begin(), folders.end(),
            [](const platform::MadeFolder& a, const platform::MadeFolder& b) { return a.path.size() > b.path.size(); });
        // The folders that hold the record (the launcher's own, beside its log) wait
        // until the record itself can go.
        const std::u16string record = madeFoldersRecordPath();
        const std::u16string recordFolder = record.substr(0, record.find_last_of(platform::kPathSep));
        auto holdsRecord = [&](const std::u16string& f) {
            return recordFolder == f || (recordFolder.size() > f.size() && recordFolder.compare(0, f.size(), f) == 0 &&
                                         recordFolder[f.size()] == platform::kPathSep);
        };
        std::vector<platform::MadeFolder> left, holding;
        // A folder that is gone, or another now, or whose identity cannot be checked, is
        // no longer known to be the launcher's: it stays where it is, and leaves the record.
        auto stillMade = [](const platform::MadeFolder& folder) {
            platform::FolderIdentity now;
            return folder.identity && platform::folderIdentity(folder.path, now) && now == *folder.identity;
        };
        // False when the folder stays in the record.
        auto removeIfEmpty = [&](const platform::MadeFolder& folder) {
            if (!stillMade(folder)) return true;
            if (!platform::removeEmptyFolder(folder.path)) return false;
            removed.push_back(folder.path);
            return true;
        };
        for (const platform::MadeFolder& folder : folders) {
            if (holdsRecord(folder.path))
                holding.push_back(folder);
            else if (!removeIfEmpty(folder))
                left.push_back(folder);
        }
        if (left.empty()) {
            (void)platform::deleteFile(record);
            for (const platform::MadeFolder& folder : holding) removeIfEmpty(folder);  // the log usually keeps them
        } else {
            for (const platform::MadeFolder& folder : holding)
                if (stillMade(folder)) left.push_back(folder);
            (void)platform::replaceFileContents(record, linesOf(left));
        }
    } catch (const std::bad_alloc&) {
    }
    return removed;
}
