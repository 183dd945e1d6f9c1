// parseManifest on any bytes: never a crash, and a loaded manifest keeps every rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"

namespace {

bool validPath(const std::string& p) {
    if (p.empty() || p.size() > kMaxPartPathBytes || p[0] == '/' || p.find("..") != std::string::npos) return false;
    for (unsigned char c : p)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/' || c == '_'))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Manifest m = parseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (m.notes.size() > kMaxManifestNotes) __builtin_trap();
    if (!m.loaded) return 0;
    if (m.version < 1 || m.name.empty() || m.name.size() > kMaxVersionNameUnits || m.sha256.size() != 64)
        __builtin_trap();
    if (m.parts.empty() || m.parts.size() > kMaxManifestParts) __builtin_trap();
    uint64_t total = 0;
    for (const auto& part : m.parts) {
        if (!validPath(part.path) || part.size < 1 || part.size > kMaxPartSize || part.sha256.size() != 64)
            __builtin_trap();
        total += part.size;
    }
    if (total != m.totalSize) __builtin_trap();
    return 0;
}
