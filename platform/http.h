// One HTTP(S) GET exchange: the backend opens (or takes from a session) the connection,
// sends the request, and hands out the status, the Location header and the body in
// reads. Every rule about URLs, redirects, statuses and sizes is the caller's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

// The User-Agent of every request, "Wendlorf-Launcher/<version> (<platform>)", in ASCII
// and as UTF-16: the core defines them (base/launcher_version.cpp), from the one
// version the build gives the launcher.
const char* launcherUserAgent();
const char16_t* launcherUserAgentUtf16();

namespace platform {

struct HttpTarget {
    bool secure = false;  // TLS, certificates checked as the platform does by default
    std::u16string host;
    uint16_t port = 0;
    std::u16string path;  // sent as written
    bool loopback = false;  // this machine: sent directly, never through a proxy
    // Above 0: only the body from this byte on is asked for ("Range: bytes=N-"). The
    // server may still send the whole body (status 200); status and contentRange tell.
    uint64_t rangeFrom = 0;
    // Above rangeFrom: the range ends before this byte ("Range: bytes=N-(M-1)"); 0 asks
    // for everything from rangeFrom on.
    uint64_t rangeEnd = 0;
    // A HEAD request: the response's head alone, no body (read ends at once).
    bool headOnly = false;
};

// The slowest a response may come: one that brings fewer than bytesPerSecond on
// average over seconds on end is given up, so a server that drips bytes cannot hold a
// transfer (and a silent install) for ever.
struct HttpSpeedFloor {
    uint32_t bytesPerSecond = 1024;
    uint32_t seconds = 60;
};
// Tests cannot wait a minute for a dripping server; the launcher never calls this.
// Applies to exchanges opened after the call.
void setHttpSpeedFloorForTests(const HttpSpeedFloor& floor);

// The connections of one job (an update check, a download): exchanges opened on it
// reuse the connections that earlier ones left open (kept alive, HTTP/2 over TLS where
// the server offers it), so that a job pays for one TCP and TLS set-up per connection
// rather than per request; a new connection resumes the TLS session of an earlier one
// (libcurl: shared within the session; Schannel: for the process). Several exchanges may be open on it at once, from several
// threads; each then has a connection of its own. The session must outlive them.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

// Redirects are never followed here; the response of this one request is what counts.
// The destructor closes the request; a connection that can carry another request goes
// back to the session, any other is closed.
class HttpExchange {
public:
    // On connections of its own, closed with it.
    HttpExchange();
    // On the session's connections. stop, when given, may be set from another thread:
    // open and read then give up soon after, as cut off (libcurl: within 100 ms;
    // WinHTTP: before its next call, so at the latest when a wait for bytes ends).
    explicit HttpExchange(HttpSession& session, const std::atomic<bool>* stop = nullptr);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Opens everything, sends the GET and waits for the response headers. No body byte
    // is taken in before it returns. Fails as name lookup, connect, TLS, time-out, cut
    // off or other, with the system's code.
    Status open(const HttpTarget& target);
    // The response's status code; false when it cannot be read.
    bool status(uint32_t& code);
    // The Location header as sent, empty when there is none.
    std::u16string location();
    // The Content-Range header as sent ("bytes 100-199/200"), empty when there is none.
    std::u16string contentRange();
    // The Retry-After header as sent, empty when there is none.
    std::u16string retryAfter();
    // Reads up to capacity body bytes into buffer; n = 0 at the end of the body. Fails
    // as cut off or time-out (the speed floor included), with the system's code.
    Status read(uint8_t* buffer, size_t capacity, size_t& n);

private:
    struct Impl;
    std::unique_ptr<HttpSession> ownSession_;
    HttpSession* session_;
    const std::atomic<bool>* stop_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
