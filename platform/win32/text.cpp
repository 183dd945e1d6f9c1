#include "platform/text.h"

#include <windows.h>

std::u16string utf8ToWide(std::string_view bytes) {
    if (bytes.empty()) return {};
    // MultiByteToWideChar takes an int length; a longer input is converted in slices cut
    // at character boundaries.
    std::u16string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t len = bytes.size() - pos;
        if (len > 0x40000000) {
            len = 0x40000000;
            while (len > 0 && (static_cast<unsigned char>(bytes[pos + len]) & 0xC0) == 0x80) --len;
        }
        int n = MultiByteToWideChar(CP_UTF8, 0,  // no flags: ill-formed input becomes U+FFFD
                                    bytes.data() + pos, static_cast<int>(len), nullptr, 0);
        if (n > 0) {
            size_t old = out.size();
            out.resize(old + static_cast<size_t>(n));
            MultiByteToWideChar(CP_UTF8, 0, bytes.data() + pos, static_cast<int>(len),
                                reinterpret_cast<wchar_t*>(&out[old]), n);
        }
        pos += len;
    }
    return out;
}

namespace platform {

std::string wideToUtf8(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* w = reinterpret_cast<const wchar_t*>(text.data());
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(text.size()), nullptr, 0,
                                nullptr,  // lpDefaultChar must be null for CP_UTF8
                                nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(text.size()), out.data(), n,
                                   nullptr, nullptr);
    return out;
}

}  // namespace platform
