#include "update/server_address.h"

#include <vector>

#include "core/diagnostic_log.h"
#include "core/state.h"
#include "platform/http.h"
#include "platform/text.h"
#include "update/http.h"
#include "update/key_slot.h"
#include "update/retry.h"
#include "update/signature.h"
#include "update/url_slot.h"

namespace {
constexpr uint64_t kMaxManifestBytes = 262144;  // 256 KiB

// The session of the fetchManifest running on this thread.
thread_local platform::HttpSession* fetchSession = nullptr;

// True with the body of the first transfer that succeeds; each attempt is logged.
bool fetchFile(const char* what, const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body) {
    return withRetries(kManifestRetry, [&](int k) {
        const platform::Status got = httpGet(url, maxBytes, body, ProgressCallback(), fetchSession);
        auto event = [&] {
            return std::string(what) + " " + loggableUrl(url) + " attempt " + std::to_string(k + 1) + " of " +
                   std::to_string(kManifestRetry.attempts);
        };
        if (got)
            logEvent([&] { return event() + ": status 200, " + std::to_string(body.size()) + " bytes"; });
        else
            logEvent(event, got);
        return static_cast<bool>(got);
    });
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
    platform::HttpSession own;
    return fetchManifest(own);
}

Manifest fetchManifest(platform::HttpSession& session) {
    std::u16string address = updateServerUrl();
    if (address.empty()) return Manifest();
    struct Scope {
        explicit Scope(platform::HttpSession& s) : before(fetchSession) { fetchSession = &s; }
        ~Scope() { fetchSession = before; }
        platform::HttpSession* before;
    } scope(session);
    std::vector<uint8_t> body;
    if (!fetchFile("update check", address + u"/manifest.txt", kMaxManifestBytes, body)) return Manifest();
    uint8_t key[kUpdateKeySize];
    if (updateKey(key)) {
        // With a key in the program file the manifest counts only as its publisher
        // signed it; it is not even parsed otherwise.
        std::vector<uint8_t> signature;
        if (!fetchFile("signature", address + u"/manifest.sig", kMaxSignatureFileBytes, signature)) return Manifest();
        if (!manifestSignatureValid(key, bytesView(body), bytesView(signature))) {
            logEvent("manifest: signature not valid for the launcher's key");
            return Manifest();
        }
    }
    Manifest m = parseManifest(bytesView(body));
    if (m.loaded)
        logEvent([&] { return "manifest: version " + std::to_string(m.version) + " (" + loggable(m.name) + "), " +
                 std::to_string(m.parts.size()) + " parts, " + std::to_string(m.totalSize) + " bytes"; });
    else
        logEvent("manifest: not usable");
    return m;
}
