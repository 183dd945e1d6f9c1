#include "install/folder_picker.h"

#include <utility>

#include "base/product.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::u16string installFolderFor(std::u16string path) {
    while (!path.empty() && isSeparator(path.back())) path.pop_back();
    size_t cut = path.find_last_of(u"\\/");
    std::u16string_view last = cut == std::u16string::npos ? std::u16string_view(path)
                                                           : std::u16string_view(path).substr(cut + 1);
    if (!equalsIgnoringAsciiCase(last, kProductName)) {
        path += platform::kPathSep;
        path += kProductName;
    }
    return path;
}

std::u16string pickerStartFolder(const std::u16string& installDir) {
    std::u16string parent = installDir;
    while (!parent.empty() && isSeparator(parent.back())) parent.pop_back();
    const size_t cut = parent.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return {};
    // The root keeps its separator ("/", "C:\\").
    parent.resize(cut == 0 || (cut > 0 && parent[cut - 1] == u':') ? cut + 1 : cut);
    return platform::pathKind(parent) == platform::PathKind::Directory ? parent : std::u16string();
}
