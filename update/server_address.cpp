/*
 * Determines the update server's address and fetches the manifest from it, answering every failure
 * with an empty Manifest whose loaded is false. fetchManifest() gets manifest.txt and, when the
 * program holds a key, manifest.sig, and parses the text only once the signature fits. The address
 * override and the test pause live in statics without a lock, so they must be set before other
 * threads use them.
 */
#include "update/server_address.h"

#include <thread>
#include <utility>
#include <vector>

#include "base/diagnostic_log.h"
#include "platform/http.h"
#include "platform/text.h"
#include "update/http.h"
#include "update/key_slot.h"
#include "update/manifest.h"
#include "update/retry.h"
#include "update/signature.h"
#include "update/url_slot.h"

namespace {
constexpr uint64_t kMaxManifestBytes = 262144;  // 256 KiB

// True with the body of the first transfer that succeeds; each attempt is logged.
bool fetchFile(const char* what, const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
               platform::HttpSession& session) {
    return withRetries(kManifestRetry, [&](int k) {
        const platform::Status got = httpGet(url, maxBytes, body, ProgressCallback(), &session);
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

// The view borrows the vector's bytes, so it must not be used after v changes or is gone.
std::string_view bytesView(const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

std::function<void()>& signatureRetryPause() {
    static std::function<void()> pause;
    return pause;
}

std::u16string& overrideUrl() {
    static std::u16string url;
    return url;
}

}  // namespace

void setSignatureRetryPauseForTests(std::function<void()> pause) { signatureRetryPause() = std::move(pause); }

void setUpdateServerOverride(std::u16string url) { overrideUrl() = std::move(url); }

const std::u16string& updateServerOverride() { return overrideUrl(); }

std::u16string updateServerUrl() {
    if (!overrideUrl().empty()) return overrideUrl();
    // Paths are appended as "/manifest.txt", so a slash left at the end would double. An address
    // of slashes alone becomes empty, which means offline.
    std::string address = urlSlotAddress();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return utf8ToWide(address);
}

Manifest fetchManifest(platform::HttpSession* session) {
    std::u16string address = updateServerUrl();
    if (address.empty()) return Manifest();
    if (!serverAddressTakesPaths(address)) {
        logEvent([&] { return "update check " + loggableUrl(address + u"/manifest.txt"); },
                 platform::Status::failure(platform::FailureKind::AddressRule));
        return Manifest();
    }
    // Lives until the function returns, so without a caller's session both files and both rounds
    // still share one.
    platform::HttpSession own;
    platform::HttpSession& connections = session ? *session : own;
    std::vector<uint8_t> body;
    uint8_t key[kUpdateKeySize];
    const bool keyed = updateKey(key);
    // Only a break leads to the parsing: no key, or a valid signature. The second round fetches
    // both files anew, since either may be the outdated one. With two tries per file that makes at
    // most 2 x 2 x 2 = 8 requests.
    for (int round = 1;; ++round) {
        if (!fetchFile("update check", address + u"/manifest.txt", kMaxManifestBytes, body, connections))
            return Manifest();
        if (!keyed) break;
        // With a key in the program file the manifest counts only as its publisher
        // signed it; it is not even parsed otherwise.
        std::vector<uint8_t> signature;
        // With a key, a signature file that cannot be fetched means no manifest; the unsigned text
        // is not used instead.
        if (!fetchFile("signature", address + u"/manifest.sig", kMaxSignatureFileBytes, signature, connections))
            return Manifest();
        if (manifestSignatureValid(key, bytesView(body), bytesView(signature))) break;
        if (round == 2) {
            logEvent("manifest: signature not valid for the launcher's key, again: no manifest");
            return Manifest();
        }
        // The two may come from two uploads, one half done: once more, a little later.
        logEvent([] {
            return "manifest: signature not valid for the launcher's key; manifest.txt and manifest.sig once more in " +
                   std::to_string(kSignatureRetryPause.count()) + " ms";
        });
        if (signatureRetryPause())
            signatureRetryPause()();
        else
            std::this_thread::sleep_for(kSignatureRetryPause);
    }
    // body still holds the very bytes the signature was checked against; nothing is fetched again
    // in between.
    Manifest m = parseManifest(bytesView(body));
    if (m.loaded)
        logEvent([&] { return "manifest: version " + std::to_string(m.version) + " (" + loggable(m.name) + "), " +
                 std::to_string(m.parts.size()) + " parts, " + std::to_string(m.totalSize) + " bytes"; });
    else
        logEvent("manifest: not usable");
    return m;
}
