#include "update/server_address.h"

#include <vector>

#include "core/state.h"
#include "platform/text.h"
#include "update/http.h"
#include "update/url_slot.h"

namespace {
constexpr uint64_t kMaxManifestBytes = 262144;  // 256 KiB
constexpr int kManifestAttempts = 2;
}  // namespace

std::u16string updateServerUrl() {
    if (!launcherState.updateUrlOverride.empty()) return launcherState.updateUrlOverride;
    std::string address = urlSlotAddress();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return utf8ToWide(address);
}

Manifest fetchManifest() {
    std::u16string address = updateServerUrl();
    if (address.empty()) return Manifest();
    std::u16string url = address + u"/manifest.txt";
    std::vector<uint8_t> body;
    for (int attempt = 0; attempt < kManifestAttempts; ++attempt) {
        if (httpGet(url, kMaxManifestBytes, body, ProgressCallback()))
            return parseManifest(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }
    return Manifest();
}
