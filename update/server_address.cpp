#include "update/server_address.h"

#include <vector>

#include "core/state.h"
#include "platform/text.h"
#include "update/http.h"
#include "update/key_slot.h"
#include "update/retry.h"
#include "update/signature.h"
#include "update/url_slot.h"

namespace {
constexpr uint64_t kMaxManifestBytes = 262144;  // 256 KiB

// True with the body of the first transfer that succeeds.
bool fetchFile(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body) {
    return withRetries(kManifestRetry, [&](int) { return httpGet(url, maxBytes, body, ProgressCallback()); });
}

std::string_view bytesView(const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}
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
    std::vector<uint8_t> body;
    if (!fetchFile(address + u"/manifest.txt", kMaxManifestBytes, body)) return Manifest();
    uint8_t key[kUpdateKeySize];
    if (updateKey(key)) {
        // With a key in the program file the manifest counts only as its publisher
        // signed it; it is not even parsed otherwise.
        std::vector<uint8_t> signature;
        if (!fetchFile(address + u"/manifest.sig", kMaxSignatureFileBytes, signature)) return Manifest();
        if (!manifestSignatureValid(key, bytesView(body), bytesView(signature))) return Manifest();
    }
    return parseManifest(bytesView(body));
}
