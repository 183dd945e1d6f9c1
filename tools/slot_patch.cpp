#include "tools/slot_patch.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/text.h"
#include "update/http.h"
#include "update/key_slot.h"
#include "update/url_slot.h"

namespace {

constexpr char kMarker[] = "@@WENDLORF-UPDATE-URL@@";
static_assert(sizeof kMarker - 1 == kUrlSlotMarkerSize);
constexpr char kKeyMarker[] = "@@WENDLORF-UPDATE-KEY@@";
static_assert(sizeof kKeyMarker - 1 == kKeySlotMarkerSize);

// One kind of slot: its marker, its size and what the messages call it.
struct SlotKind {
    const char* marker;
    size_t markerSize;
    size_t size;
    const char* what;  // "die Server-Adresse", "den Schlüssel"
};
const SlotKind kUrlSlot{kMarker, kUrlSlotMarkerSize, kUrlSlotSize, "die Server-Adresse"};
const SlotKind kKeySlot{kKeyMarker, kKeySlotMarkerSize, kKeySlotSize, "den Schlüssel"};

bool isProgramFile(const std::vector<uint8_t>& f) {
    if (f.size() >= 4 && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F') return true;
    if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return false;
    // e_lfanew, at 0x3C, points to the "PE\0\0" signature.
    uint32_t pe = static_cast<uint32_t>(f[0x3C]) | static_cast<uint32_t>(f[0x3D]) << 8 |
                  static_cast<uint32_t>(f[0x3E]) << 16 | static_cast<uint32_t>(f[0x3F]) << 24;
    return pe <= f.size() - 4 && std::memcmp(&f[pe], "PE\0\0", 4) == 0;
}

// Offset of the one slot of this kind, or false with the reason.
bool findSlot(const std::vector<uint8_t>& f, const SlotKind& kind, size_t& offset, std::string& error) {
    if (!isProgramFile(f)) {
        error = "Die Datei ist kein Programm (weder ELF noch PE).";
        return false;
    }
    const std::boyer_moore_horspool_searcher search(kind.marker, kind.marker + kind.markerSize);
    auto first = std::search(f.begin(), f.end(), search);
    if (first == f.end()) {
        error = std::string("Die Datei enthält keinen Platz für ") + kind.what + ".";
        return false;
    }
    if (std::search(first + 1, f.end(), search) != f.end()) {
        error = std::string("Die Datei enthält den Platz für ") + kind.what + " mehr als einmal.";
        return false;
    }
    offset = static_cast<size_t>(first - f.begin());
    if (f.size() - offset < kind.size) {
        error = std::string("Der Platz für ") + kind.what + " reicht über das Dateiende hinaus.";
        return false;
    }
    return true;
}

}  // namespace

std::string updateAddressProblem(const std::string& url) {
    if (url.empty()) return {};
    if (url.size() > kUrlSlotAddressMax) return "Die Adresse ist länger als 200 Bytes.";
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return "Die Adresse enthält ein Leerzeichen oder ein Steuerzeichen.";
    if (platform::wideToUtf8(utf8ToWide(url)) != url) return "Die Adresse ist kein gültiges UTF-8.";
    UrlParts parts;
    if (!splitUrl(utf8ToWide(url), parts))
        return "Die Adresse muss mit https:// und einem Servernamen beginnen (http:// nur für 127.0.0.1).";
    if (!transferAllowed(parts))
        return "Über http:// geht der Launcher nur zu 127.0.0.1; jeder andere Server braucht https://.";
    const size_t authority = url.find("://") + 3;
    const size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
    if (url.find('@', authority) < authorityEnd)
        return "Die Adresse darf keinen Benutzernamen und kein Passwort enthalten (der Launcher sendet sie nicht, "
               "und im Programm stünden sie lesbar).";
    if (!serverAddressTakesPaths(utf8ToWide(url)))
        return "Die Adresse darf kein '?' und kein '#' enthalten; der Launcher hängt /manifest.txt an.";
    if (url.back() == '/') return "Die Adresse darf nicht auf '/' enden; der Launcher hängt /manifest.txt an.";
    return {};
}

bool patchUpdateUrl(std::vector<uint8_t>& programFile, const std::string& urlUtf8, std::string& error) {
    if (urlUtf8.size() > kUrlSlotAddressMax) {
        error = "Die Adresse ist länger als 200 Bytes.";
        return false;
    }
    if (urlUtf8.find('\0') != std::string::npos) {
        error = "Die Adresse enthält ein Nullbyte.";
        return false;
    }
    size_t offset = 0;
    if (!findSlot(programFile, kUrlSlot, offset, error)) return false;
    uint8_t* address = programFile.data() + offset + kUrlSlotAddressOffset;
    std::fill(address, programFile.data() + offset + kUrlSlotSize, uint8_t{0});
    std::memcpy(address, urlUtf8.data(), urlUtf8.size());
    return true;
}

bool readUpdateUrl(const std::vector<uint8_t>& programFile, std::string& urlUtf8, std::string& error) {
    size_t offset = 0;
    if (!findSlot(programFile, kUrlSlot, offset, error)) return false;
    const uint8_t* address = programFile.data() + offset + kUrlSlotAddressOffset;
    size_t n = 0;
    while (n < kUrlSlotAddressMax && address[n] != 0) ++n;
    urlUtf8.assign(reinterpret_cast<const char*>(address), n);
    return true;
}

bool patchUpdateKey(std::vector<uint8_t>& programFile, const uint8_t* key, std::string& error) {
    size_t offset = 0;
    if (!findSlot(programFile, kKeySlot, offset, error)) return false;
    uint8_t* slot = programFile.data() + offset + kKeySlotKeyOffset;
    if (key)
        std::memcpy(slot, key, kUpdateKeySize);
    else
        std::fill(slot, slot + kUpdateKeySize, uint8_t{0});
    return true;
}

bool readUpdateKey(const std::vector<uint8_t>& programFile, std::array<uint8_t, 64>& key, bool& present,
                   std::string& error) {
    size_t offset = 0;
    if (!findSlot(programFile, kKeySlot, offset, error)) return false;
    const uint8_t* slot = programFile.data() + offset + kKeySlotKeyOffset;
    std::memcpy(key.data(), slot, kUpdateKeySize);
    present = std::any_of(key.begin(), key.end(), [](uint8_t b) { return b != 0; });
    return true;
}
