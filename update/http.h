// The launcher's one network operation: a blocking GET of one URL into memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/status.h"

namespace platform {
class HttpSession;
}

// Called with the total number of body bytes received so far; may be empty.
using ProgressCallback = std::function<void(uint64_t)>;

// HTTPS to any host, plain HTTP only to "127.0.0.1". Success only for a final status
// 200 whose whole body fit within maxBytes; else why not: refused by the address rule,
// status N, too large, too many redirects, or the transfer's own failure. body is
// emptied first; on failure it holds what was appended before the failure.
// With a session, every request (each redirect hop too) goes over the session's
// kept-alive connections; without one, over connections of this call alone.
platform::Status httpGet(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
                         const ProgressCallback& progress, platform::HttpSession* session = nullptr);

// The same, but the body is appended to what body holds already, which stays as it is:
// maxBytes bounds the appended bytes and progress counts them. On failure body holds its
// earlier bytes and what was appended before the failure. Within body's capacity the
// appending never moves the bytes.
platform::Status httpGetAppend(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
                               const ProgressCallback& progress, platform::HttpSession* session = nullptr);

// The same rules, with the body received straight into [into, into + capacity): a body
// longer than capacity fails as too large. got is the number of body bytes there, on
// failure too; progress counts them. stop, when given, may be set from another thread to
// give the transfer up soon after (it then fails as cut off).
platform::Status httpGetInto(const std::u16string& url, uint8_t* into, size_t capacity, size_t& got,
                             const ProgressCallback& progress, platform::HttpSession* session,
                             const std::atomic<bool>* stop = nullptr);

// Takes the body's bytes as they come; false stops the transfer, which then fails as cut
// off.
using BodySink = std::function<bool(const uint8_t* bytes, size_t n)>;

// The rest of a body of total bytes whose first `from` bytes the caller has: asked for
// with "Range: bytes=from-" (from > 0) and taken only from a 206 answer whose
// Content-Range is exactly "bytes from-(total-1)/total". A server that sends the whole
// body (200), or a range that does not match (or 416), makes it the whole body from byte
// 0 in the same call: restart is then called before the first byte goes to sink (which
// must drop what the caller had). With from 0 it is the plain transfer of httpGetInto.
// The same rules otherwise; more than the rest of total bytes fails as too large. got is
// the number of bytes handed to sink. stop as for httpGetInto.
platform::Status httpGetRest(const std::u16string& url, uint64_t from, uint64_t total, const BodySink& sink,
                             const std::function<void()>& restart, uint64_t& got, platform::HttpSession* session,
                             const std::atomic<bool>* stop = nullptr);

// What answered a request beyond its bytes: the final response's status (0 when none
// came), whether a range asked for was refused (not a 206 of exactly that range), and
// its Retry-After header as sent.
struct HttpReply {
    uint32_t status = 0;
    bool rangeRefused = false;
    std::u16string retryAfter;
};

// The bytes [from, end) of a body of total bytes (0 <= from < end <= total). All of it
// (from 0, end total) is the plain transfer. Any other range is asked for with
// "Range: bytes=from-" (end total) or "bytes=from-(end-1)" and taken only from a 206
// whose Content-Range is exactly "bytes from-(end-1)/total". When the server answers
// otherwise: with restart, the whole body from byte 0 in the same call, as httpGetRest
// takes it; without, the call fails as status N with reply.rangeRefused, and the body
// is never read. sink may return false to end the transfer early (it then fails as cut
// off). got and stop as for httpGetRest; more than end - from bytes (total, after a
// restart) fail as too large.
platform::Status httpGetRange(const std::u16string& url, uint64_t from, uint64_t end, uint64_t total,
                              const BodySink& sink, const std::function<void()>* restart, uint64_t& got,
                              HttpReply& reply, platform::HttpSession* session,
                              const std::atomic<bool>* stop = nullptr);

// Connections of session to the server of url, opened ahead of the requests that need
// them: while the caller waits for something else (the manifest, the installed game's
// digest), count connections are set up (TCP and TLS) by a HEAD request of url each, and
// go back to the session kept alive, so that the parts' requests leave together when
// they are known. Redirects are not followed; a failure costs nothing but the time. The
// end waits for them (each bounded by the exchanges' own time limits).
class ConnectionsAhead {
public:
    ConnectionsAhead(platform::HttpSession& session, const std::u16string& url, int count);
    ~ConnectionsAhead();
    ConnectionsAhead(const ConnectionsAhead&) = delete;
    ConnectionsAhead& operator=(const ConnectionsAhead&) = delete;

private:
    std::vector<std::thread> threads_;
};

// Whether a Content-Range value is exactly "bytes from-(end-1)/total" (end total when
// not given).
bool contentRangeMatches(std::u16string_view value, uint64_t from, uint64_t end, uint64_t total);
inline bool contentRangeMatches(std::u16string_view value, uint64_t from, uint64_t total) {
    return contentRangeMatches(value, from, total, total);
}

// The seconds a Retry-After value asks for when it is a number of seconds (the form
// servers send with 503 and 429); -1 for none or another form.
int64_t retryAfterSeconds(std::u16string_view value);

// ---- The pieces httpGet is made of, for its tests and for tools. ----

inline constexpr size_t kMaxHostUnits = 255;     // longer host names do not split
inline constexpr size_t kMaxUrlPathUnits = 1023;  // longer paths do not split
inline constexpr int kMaxRedirects = 10;          // hops followed before giving up
inline constexpr size_t kHttpReadChunk = 65536;   // one read of the body

struct UrlParts {
    bool https = false;
    std::u16string host;  // as written (no case folding, no decoding)
    uint16_t port = 0;    // the URL's own, else 443 / 80
    std::u16string path;  // everything after the authority, query included; "/" if none
};

// Splits an absolute http or https URL. False for any other scheme, an empty or too
// long host, a bad port or a too long path. No decoding or escaping.
bool splitUrl(const std::u16string& url, UrlParts& parts);

// The transfer rule: https to any host, http only to exactly "127.0.0.1".
bool transferAllowed(const UrlParts& parts);

// Whether "/manifest.txt" and "/" + a part's path can follow a server address: not
// after a query or a fragment ('?', '#'), where they would become part of it. What the
// publisher's set-url takes, and what fetchManifest asks of the address before any
// request.
bool serverAddressTakesPaths(std::u16string_view address);

// Whether a host (as splitUrl gives it) names this machine in any spelling a resolver
// or curl's address parser takes: 127.0.0.0/8 and 0.0.0.0 in every IPv4 number form
// (127.1, 2130706433, 0x7f.0.0.1, 0177.0.0.1), [::1], [::], [::ffff:127.x.x.x], and the
// names localhost and *.localhost, each with or without a trailing dot. Such a host
// never goes through a proxy, which would fetch from its own machine.
bool isLoopbackHost(std::u16string_view host);

// The absolute URL that a redirect's Location names, resolved against the URL that
// answered; empty when there is none.
std::u16string resolveRedirect(const UrlParts& from, const std::u16string& location);

// Whether a redirect from one URL to another may be followed: the target passes the
// transfer rule and a secure transfer never continues in plain text.
bool redirectAllowed(const UrlParts& from, const UrlParts& to);
