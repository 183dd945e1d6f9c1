// HTTP(S) GET with WinHTTP, synchronous. A session is one WinHTTP session handle and
// one connection handle per host, port and scheme: WinHTTP keeps the sockets of a
// session alive and hands them to the next request to the same server.
#include "platform/http.h"
#include "platform/win32/http_testing.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <windows.h>
#include <winhttp.h>

#include "platform/owned.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

std::atomic<uint32_t> speedFloorBytes{HttpSpeedFloor().bytesPerSecond};
std::atomic<uint32_t> speedFloorSeconds{HttpSpeedFloor().seconds};

using InternetHandle = Owned<HINTERNET, WinHttpCloseHandle>;

// Connections WinHTTP may keep to one server at once: more than the parts a download
// has in flight.
constexpr DWORD kConnectionsPerServer = 8;
// The rest of a body nobody reads (a redirect's, an error page's) is read and dropped
// when it comes at once, so that WinHTTP can give the connection to the next request;
// a larger or slower one costs the connection instead.
constexpr DWORD kDrainBytes = 65536;
constexpr DWORD kDrainWaitMs = 100;

}  // namespace

struct HttpSession::Impl {
    std::mutex mutex;
    InternetHandle session;
    // Closed before the session (declared after it).
    std::map<std::tuple<std::u16string, uint16_t, bool>, InternetHandle> connections;

    // The session handle, opened on first use; null with GetLastError set when it
    // cannot be opened.
    HINTERNET sessionHandle() {
        if (session) return session.get();
        session.reset(WinHttpOpen(win32::W(launcherUserAgentUtf16()),
                                  WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS,
                                  0));  // dwFlags: synchronous
        if (!session) return nullptr;
        WinHttpSetTimeouts(session.get(),
                           6000,    // nResolveTimeout
                           6000,    // nConnectTimeout
                           15000,   // nSendTimeout
                           20000);  // nReceiveTimeout
        // Redirects are answered by the caller's rule, hop by hop, so WinHTTP must not
        // follow them on its own (it would go from 127.0.0.1 to any host).
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        // HTTP/2 where the system has it and the server offers it; older systems refuse
        // the option and speak HTTP/1.1.
        DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
        DWORD perServer = kConnectionsPerServer;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &perServer, sizeof perServer);
        return session.get();
    }

    // The connection handle for a server, made on first use; null with GetLastError
    // set when it cannot be made.
    HINTERNET connectionHandle(const HttpTarget& target) {
        std::lock_guard<std::mutex> lock(mutex);
        HINTERNET open = sessionHandle();
        if (!open) return nullptr;
        auto key = std::make_tuple(target.host, target.port, target.secure);
        auto found = connections.find(key);
        if (found != connections.end()) return found->second.get();
        // WinHttpConnect wants an IPv6 literal without its brackets.
        std::u16string host = target.host;
        if (host.size() >= 2 && host.front() == u'[' && host.back() == u']') host = host.substr(1, host.size() - 2);
        InternetHandle connection(WinHttpConnect(open, win32::W(host), target.port,
                                                 0));  // dwReserved
        if (!connection) return nullptr;
        HINTERNET handle = connection.get();
        connections.emplace(std::move(key), std::move(connection));
        return handle;
    }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}
HttpSession::~HttpSession() = default;
HttpSession::Impl& HttpSession::impl() { return *impl_; }

struct HttpExchange::Impl {
    // The session and its connection handle stay with the session.
    InternetHandle request;
    const std::atomic<bool>* stop = nullptr;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
    bool responded = false;  // the response head is in
    // What WinHTTP's certificate check objected to (WINHTTP_CALLBACK_STATUS_FLAG_*):
    // the error of a failed handshake alone says only that it failed.
    DWORD secureFailure = 0;
    bool bodyEnded = false;  // a read found the end of the body

    ~Impl() {
        if (request && responded && !bodyEnded && !stopped()) drain();
    }

    void drain() {
        DWORD wait = kDrainWaitMs;
        if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait)) return;
        uint8_t sink[4096];  // what is read here is never looked at
        DWORD total = 0;
        const ULONGLONG until = GetTickCount64() + kDrainWaitMs;
        while (total <= kDrainBytes && GetTickCount64() < until) {
            DWORD got = 0;
            if (!WinHttpReadData(request.get(), sink, sizeof sink, &got) || got == 0) return;
            total += got;
        }
    }
    // A body announced with a length must arrive whole: some WinHTTP versions report a
    // connection closed mid-body as the body's end.
    bool lengthKnown = false;
    uint64_t announced = 0;
    uint64_t received = 0;
    bool lengthChecked = false;
    // The speed floor, checked over consecutive windows from the response on.
    uint64_t floorBytes = 0;
    ULONGLONG floorMs = 0;
    ULONGLONG windowStart = 0;
    uint64_t windowBytes = 0;

    // Whether the body has fallen below the speed floor, counting n more bytes.
    bool tooSlow(DWORD n) {
        windowBytes += n;
        ULONGLONG now = GetTickCount64();
        if (now - windowStart < floorMs) return false;
        if (windowBytes < floorBytes) return true;
        windowStart = now;
        windowBytes = 0;
        return false;
    }
};

namespace {

// The Content-Length of a response not sent in chunks; false when there is none.
bool announcedLength(HINTERNET request, uint64_t& length) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                            WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return false;  // chunked (or any coding): the length header does not count
    size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    length = 0;
    size_t n = size / sizeof(wchar_t);
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < L'0' || text[i] > L'9' || length > (UINT64_MAX - 9) / 10) return false;
        length = length * 10 + static_cast<uint64_t>(text[i] - L'0');
    }
    return true;
}

// Called by WinHTTP on the thread of the request; context is the exchange's
// secureFailure.
void CALLBACK noteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !information || length < sizeof(DWORD)) return;
    *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(information);
}

// What a failed WinHTTP call's last error means to the launcher.
Status httpStatus(DWORD error = GetLastError()) {
    using K = FailureKind;
    static constexpr CodeKind kKinds[] = {
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, K::NameLookup},
        {ERROR_WINHTTP_CANNOT_CONNECT, K::Connect},
        {ERROR_WINHTTP_SECURE_FAILURE, K::Tls},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, K::Tls},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, K::Tls},
        {ERROR_WINHTTP_SECURE_INVALID_CA, K::Tls},
        {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, K::Tls},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, K::Tls},
        {ERROR_WINHTTP_SECURE_INVALID_CERT, K::Tls},
        {ERROR_WINHTTP_SECURE_CERT_REVOKED, K::Tls},
        {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, K::Tls},
        {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, K::Tls},
        {ERROR_WINHTTP_TIMEOUT, K::TimeOut},
        {ERROR_WINHTTP_CONNECTION_ERROR, K::CutOff},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, K::CutOff},
        {ERROR_NOT_ENOUGH_MEMORY, K::OutOfMemory},
    };
    return statusFor(error, kKinds);
}

// The same for the calls of an exchange, whose certificate check may have said more.
Status exchangeStatus(DWORD secureFailure, DWORD error = GetLastError()) {
    const Status status = httpStatus(error);
    return status.kind() == FailureKind::Tls ? secureFailureStatus(error, secureFailure) : status;
}

}  // namespace

// As the Linux backend says them: what the certificate check objected to (the first
// of this list when there are several), else what the error itself names.
Status secureFailureStatus(uint32_t error, uint32_t flags) {
    struct Words {
        uint32_t flag;  // of the secure-failure notification; 0: none says it
        uint32_t error;
        const char* words;
    };
    static constexpr Words kWords[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED, "certificate revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA, "certificate not trusted"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
         "certificate expired or not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
         "host name does not match"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "revocation check failed"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT, "certificate not accepted"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
         "certificate not for this use"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "handshake failed"},
        {0, ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "own certificate asked for"},
    };
    for (const Words& w : kWords)
        if (flags & w.flag) return Status::failure(FailureKind::Tls, error, w.words);
    for (const Words& w : kWords)
        if (error == w.error) return Status::failure(FailureKind::Tls, error, w.words);
    return Status::failure(FailureKind::Tls, error);
}

void setHttpSpeedFloorForTests(const HttpSpeedFloor& floor) {
    speedFloorBytes = floor.bytesPerSecond;
    speedFloorSeconds = floor.seconds;
}

HttpExchange::HttpExchange()
    : ownSession_(std::make_unique<HttpSession>()), session_(ownSession_.get()), stop_(nullptr) {}
HttpExchange::HttpExchange(HttpSession& session, const std::atomic<bool>* stop)
    : session_(&session), stop_(stop) {}
HttpExchange::~HttpExchange() = default;

namespace {
// The caller gave the exchange up.
Status stoppedByCaller() { return Status::failure(FailureKind::CutOff, ERROR_WINHTTP_OPERATION_CANCELLED); }
}  // namespace

Status HttpExchange::open(const HttpTarget& target) {
    impl_.reset();
    impl_ = std::make_unique<Impl>();
    Impl& s = *impl_;
    s.stop = stop_;
    if (s.stopped()) return stoppedByCaller();
    HINTERNET connection = session_->impl().connectionHandle(target);
    if (!connection) return httpStatus();
    s.request.reset(WinHttpOpenRequest(connection, target.headOnly ? L"HEAD" : L"GET", win32::W(target.path),
                                       nullptr,  // pwszVersion: the default
                                       WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES,  // none
                                       target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!s.request) return httpStatus();
    // And on the request, where every WinHTTP honours it; without it the transfer must
    // not go ahead.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(s.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) &&
        !WinHttpSetOption(s.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
        return httpStatus();
    // This machine is asked directly: a proxy would fetch from its own. WinHTTP leaves
    // out only some spellings of loopback from an automatic proxy, so say it for all.
    if (target.loopback) {
        WINHTTP_PROXY_INFO direct = {WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     nullptr,   // lpszProxy
                                     nullptr};  // lpszProxyBypass
        if (!WinHttpSetOption(s.request.get(), WINHTTP_OPTION_PROXY, &direct, sizeof direct)) return httpStatus();
    }
    if (target.rangeFrom > 0 || target.rangeEnd > 0) {
        std::wstring range = L"Range: bytes=" + std::to_wstring(target.rangeFrom) + L"-";
        if (target.rangeEnd > target.rangeFrom) range += std::to_wstring(target.rangeEnd - 1);
        if (!WinHttpAddRequestHeaders(s.request.get(), range.c_str(),
                                      static_cast<DWORD>(-1),  // dwHeadersLength: up to the NUL
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return httpStatus();
    }
    // Tells what the certificate check objected to; without it the failure keeps its code.
    WinHttpSetStatusCallback(s.request.get(), noteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);  // dwReserved
    if (!WinHttpSendRequest(s.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0,  // dwTotalLength
                            reinterpret_cast<DWORD_PTR>(&s.secureFailure)))
        return exchangeStatus(s.secureFailure);
    if (s.stopped()) return stoppedByCaller();
    if (!WinHttpReceiveResponse(s.request.get(), nullptr /* lpReserved */)) return exchangeStatus(s.secureFailure);
    s.floorMs = static_cast<ULONGLONG>(speedFloorSeconds.load()) * 1000;
    s.floorBytes = static_cast<uint64_t>(speedFloorBytes.load()) * speedFloorSeconds.load();
    s.windowStart = GetTickCount64();
    s.responded = true;
    return {};
}

bool HttpExchange::status(uint32_t& code) {
    if (!impl_ || !impl_->request) return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!WinHttpQueryHeaders(impl_->request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    code = value;
    return true;
}

namespace {

// One response header's value as sent, empty when there is none.
std::u16string headerText(HINTERNET request, DWORD header) {
    DWORD size = 0;
    // First call: how many bytes the value needs (fails with ERROR_INSUFFICIENT_BUFFER).
    WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::u16string value(size / sizeof(char16_t) + 1, u'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(char16_t));
    if (!WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(bytes / sizeof(char16_t));
    return value;
}

}  // namespace

std::u16string HttpExchange::location() {
    if (!impl_ || !impl_->request) return {};
    return headerText(impl_->request.get(), WINHTTP_QUERY_LOCATION);
}

std::u16string HttpExchange::contentRange() {
    if (!impl_ || !impl_->request) return {};
    return headerText(impl_->request.get(), WINHTTP_QUERY_CONTENT_RANGE);
}

std::u16string HttpExchange::retryAfter() {
    if (!impl_ || !impl_->request) return {};
    return headerText(impl_->request.get(), WINHTTP_QUERY_RETRY_AFTER);
}

Status HttpExchange::read(uint8_t* buffer, size_t capacity, size_t& n) {
    n = 0;
    if (!impl_ || !impl_->request) return httpStatus(ERROR_INVALID_HANDLE);
    Impl& s = *impl_;
    if (!s.lengthChecked) {
        s.lengthKnown = announcedLength(s.request.get(), s.announced);
        s.lengthChecked = true;
    }
    if (s.stopped()) return stoppedByCaller();
    DWORD got = 0;
    DWORD want = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(capacity);
    // Wait only for what has come: some WinHTTP versions' WinHttpReadData waits for a
    // full buffer, so a server dripping bytes would never let the speed floor be checked.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(s.request.get(), &available)) return httpStatus();
    if (available > 0 && available < want) want = available;
    if (!WinHttpReadData(s.request.get(), buffer, want, &got)) return httpStatus();
    n = got;
    s.received += got;
    if (got == 0) s.bodyEnded = true;
    if (got == 0 && s.lengthKnown && s.received != s.announced)  // cut short
        return Status::failure(FailureKind::CutOff, ERROR_WINHTTP_CONNECTION_ERROR);
    if (got > 0 && s.tooSlow(got)) {
        s.bodyEnded = true;  // given up: no use reading on
        return Status::failure(FailureKind::TimeOut, ERROR_WINHTTP_TIMEOUT);
    }
    return {};
}

}  // namespace platform
