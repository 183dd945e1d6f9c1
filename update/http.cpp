/*
 * Fetches bodies over HTTP or HTTPS and decides which addresses may be contacted at all. Every
 * request goes through transfer, which splits the URL, checks it against the address rule, opens
 * an exchange on a session and follows redirects under the same rule. The public getters differ in
 * the reader they hand to transfer: it appends to a vector, fills a fixed buffer or passes chunks
 * to a sink, and stops a body that grows past its limit. Resuming is built on the range getter,
 * which falls back to the whole body when the answer is not the range asked for. The URL and
 * address parsers above them work on text alone and touch no network.
 */
#include "update/http.h"

#include <memory>
#include <utility>

#include "platform/http.h"
#include "platform/text.h"

namespace {

// Folds ASCII letters only, independent of any locale, which is enough for URL schemes and the
// name localhost.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The scheme of an absolute reference: letters, digits, "+", "-", "." before a ":".
bool hasScheme(std::u16string_view ref) {
    // A reference such as "a/b:c" is relative: the slash comes before the colon and ends the
    // search with false.
    if (ref.empty() || !isAlpha(ref[0])) return false;
    for (size_t i = 1; i < ref.size(); ++i) {
        char16_t c = ref[i];
        if (c == u':') return true;
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
    }
    return false;
}

// RFC 3986 section 5.2.4, so that "../" in a relative Location cannot climb above "/".
std::u16string removeDotSegments(std::u16string_view in) {
    std::u16string out;
    // Each round takes a prefix off in or moves one segment to out, so the loop ends. "/a/b/../x"
    // puts "/a" and "/b" into out, then "/../x" becomes "/x" and cuts "/b" off again, which gives
    // "/a/x".
    while (!in.empty()) {
        if (in.starts_with(u"../")) {
            in.remove_prefix(3);
        } else if (in.starts_with(u"./")) {
            in.remove_prefix(2);
        } else if (in.starts_with(u"/./")) {
            in.remove_prefix(2);
        } else if (in == u"/.") {
            in = u"/";
        } else if (in.starts_with(u"/../") || in == u"/..") {
            in = in.size() == 3 ? std::u16string_view(u"/") : in.substr(3);
            // The last segment goes together with its slash. With nothing left in out the cut is
            // at 0, so surplus ".." segments have no effect.
            size_t cut = out.rfind(u'/');
            out.resize(cut == std::u16string::npos ? 0 : cut);
        } else if (in == u"." || in == u"..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading slash stays with the segment it introduces;
            // the next slash is left in place for the following round.
            size_t next = in.find(u'/', 1);
            if (next == std::u16string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

// Path and query of a reference, with the dot segments of the path removed.
std::u16string normalisedPathAndQuery(std::u16string_view ref) {
    // The query is split off first because dots and slashes in it are data and must come through
    // unchanged.
    size_t q = ref.find(u'?');
    std::u16string path = removeDotSegments(ref.substr(0, q));
    if (path.empty() || path[0] != u'/') path.insert(path.begin(), u'/');
    if (q != std::u16string_view::npos) path.append(ref.substr(q));
    return path;
}

// The port is written out even when it is the scheme's default. An IPv6 host still has its
// brackets here, since splitUrl keeps them, so the colon before the port stays unambiguous.
std::u16string origin(const UrlParts& p) {
    std::u16string s = p.https ? u"https://" : u"http://";
    s += p.host;
    s += u':';
    std::string port = std::to_string(p.port);
    s.append(port.begin(), port.end());
    return s;
}

bool isRedirectStatus(uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A hexadecimal digit's value; 16 for anything else.
unsigned hexDigit(char16_t c) {
    // The 16 returned for a non-digit is at least as large as any base used here, so callers
    // reject bad characters and digits too big for the base with one comparison.
    if (isDigit(c)) return static_cast<unsigned>(c - u'0');
    if (c >= u'a' && c <= u'f') return static_cast<unsigned>(c - u'a' + 10);
    if (c >= u'A' && c <= u'F') return static_cast<unsigned>(c - u'A' + 10);
    return 16;
}

// One number of an IPv4 address as inet_aton and curl read it: 0x.. hexadecimal, a
// leading 0 octal, else decimal. False for anything else or a value past 32 bits.
bool ipv4Number(std::u16string_view text, uint64_t& value) {
    if (text.empty()) return false;
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == u'0') {
        base = 8;
        text.remove_prefix(1);
    }
    value = 0;
    for (char16_t c : text) {
        const unsigned digit = hexDigit(c);
        if (digit >= base) return false;
        value = value * base + digit;
        // Checked after each digit, so value is at most 32 bits wide before the next
        // multiplication and the 64-bit arithmetic cannot overflow.
        if (value > 0xFFFFFFFFu) return false;
    }
    return true;
}

// An IPv4 address of one to four numbers, the last filling the bytes left ("127.1").
bool parseIpv4(std::u16string_view text, uint32_t& address) {
    uint64_t parts[4];
    size_t count = 0;
    for (;;) {
        const size_t dot = text.find(u'.');
        // The count is tested first: a fifth number would otherwise be written past the end of
        // parts.
        if (count == 4 || !ipv4Number(text.substr(0, dot), parts[count])) return false;
        ++count;
        if (dot == std::u16string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    uint64_t value = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 255) return false;
        // The numbers before the last fill the address from its top byte down: index 0 is shifted
        // by 24 bits, index 1 by 16, index 2 by 8.
        value |= parts[i] << (8 * (3 - i));
    }
    // The last number may use the bytes the others left: below 2^32 when it stands alone, below
    // 2^8 as the fourth. "127.1" has two numbers, so the limit is 2^24 and the result is
    // 0x7F000001.
    if (parts[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
    address = static_cast<uint32_t>(value | parts[count - 1]);
    return true;
}

bool isLoopbackIpv4(uint32_t address) { return (address >> 24) == 127 || address == 0; }

// An IPv6 literal without brackets and zone: eight groups, "::" once for a run of
// zeros, the last 32 bits also as dotted IPv4.
bool parseIpv6(std::u16string_view text, uint16_t (&groups)[8]) {
    // Groups before "::" are collected in head, those after it in tail. How many zeros the gap
    // stands for is known only once both have been counted.
    uint16_t head[8], tail[8];
    size_t heads = 0, tails = 0;
    bool gap = false;
    if (text.starts_with(u"::")) {
        gap = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        uint16_t* out = gap ? tail : head;
        size_t& n = gap ? tails : heads;
        const size_t colon = text.find(u':');
        const std::u16string_view group = text.substr(0, colon);
        if (colon == std::u16string_view::npos && group.find(u'.') != std::u16string_view::npos) {
            uint32_t v4 = 0;
            // Dotted IPv4 takes the place of two groups, so at most six may come before it. The
            // character check also keeps out the hexadecimal numbers that parseIpv4 itself would
            // accept.
            if (heads + tails + 2 > 8 || !parseIpv4(group, v4) || group.find_first_not_of(u"0123456789.") != group.npos)
                return false;
            out[n++] = static_cast<uint16_t>(v4 >> 16);
            out[n++] = static_cast<uint16_t>(v4 & 0xFFFF);
            text = {};
            break;
        }
        // An empty group comes from a stray colon, as in ":1" or ":::". The count is checked
        // before the write, so neither array can overrun.
        if (group.empty() || group.size() > 4 || heads + tails == 8) return false;
        uint32_t value = 0;
        for (char16_t c : group) {
            const unsigned digit = hexDigit(c);
            if (digit >= 16) return false;
            value = value * 16 + digit;
        }
        out[n++] = static_cast<uint16_t>(value);
        if (colon == std::u16string_view::npos) break;
        text.remove_prefix(colon + 1);
        // One colon was just removed, so another one here means "::". A second gap would make the
        // address ambiguous and is refused.
        if (text.starts_with(u":")) {
            if (gap) return false;
            gap = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false;  // a trailing single colon
        }
    }
    // A gap must stand for at least one group, so seven written groups are the most beside it;
    // without a gap there must be exactly eight.
    if (gap ? heads + tails > 7 : heads != 8) return false;
    for (size_t i = 0; i < 8; ++i) groups[i] = 0;
    for (size_t i = 0; i < heads; ++i) groups[i] = head[i];
    // The tail is aligned to the end: in "::1" there is one tail group, which lands in groups[7],
    // and the rest stay zero.
    for (size_t i = 0; i < tails; ++i) groups[8 - tails + i] = tail[i];
    return true;
}

}  // namespace

// Expects the host as splitUrl leaves it, with brackets around an IPv6 literal; without them the
// text is tried as IPv4 and as a name only. Nothing is looked up, so a name that merely resolves
// to a loopback address gives false.
bool isLoopbackHost(std::u16string_view host) {
    if (host.size() >= 2 && host.front() == u'[' && host.back() == u']') {
        host = host.substr(1, host.size() - 2);
        host = host.substr(0, host.find(u'%'));  // a zone names an interface, not a host
        uint16_t g[8];
        if (!parseIpv6(host, g)) return false;
        bool zeros = true;
        for (size_t i = 0; i < 5; ++i) zeros = zeros && g[i] == 0;
        if (!zeros) return false;
        if (g[5] == 0 && g[6] == 0) return g[7] <= 1;  // :: and ::1
        return g[5] == 0xFFFF && isLoopbackIpv4(static_cast<uint32_t>(g[6]) << 16 | g[7]);  // IPv4-mapped
    }
    // A single trailing dot marks a fully qualified name, so "localhost." counts as "localhost".
    if (host.ends_with(u".")) host.remove_suffix(1);
    uint32_t v4 = 0;
    if (parseIpv4(host, v4)) return isLoopbackIpv4(v4);
    static constexpr std::u16string_view kLocal = u"localhost";
    if (equalsNoCase(host, kLocal)) return true;
    // Names below localhost count as well, but the dot is required: "a.localhost" matches,
    // "notlocalhost" does not.
    return host.size() > kLocal.size() + 1 && host[host.size() - kLocal.size() - 1] == u'.' &&
           equalsNoCase(host.substr(host.size() - kLocal.size()), kLocal);
}

// Use parts only when this returns true: it is reset at the start, and a failure can leave it
// partly filled. The host is stored as written, without lower-casing or resolving it.
bool splitUrl(const std::u16string& url, UrlParts& parts) {
    parts = UrlParts();
    size_t colon = url.find(u':');
    if (colon == std::u16string::npos || url.compare(colon, 3, u"://") != 0) return false;
    std::u16string_view scheme(url.data(), colon);
    if (equalsNoCase(scheme, u"https"))
        parts.https = true;
    else if (!equalsNoCase(scheme, u"http"))
        return false;

    std::u16string_view rest(url);
    rest.remove_prefix(colon + 3);
    // The authority ends at the first of these characters, so an "@" or ":" further on in the path
    // or query is not taken for user information or a port.
    size_t authorityEnd = rest.find_first_of(u"/?#");
    if (authorityEnd == std::u16string_view::npos) authorityEnd = rest.size();
    std::u16string_view authority = rest.substr(0, authorityEnd);
    std::u16string_view path = rest.substr(authorityEnd);

    // User information is not sent; the host is what follows it.
    size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) authority.remove_prefix(at + 1);

    std::u16string_view host = authority;
    std::u16string_view portText;
    bool hasPort = false;
    size_t portColon = std::u16string_view::npos;
    // The colons inside a bracketed IPv6 literal are not port separators; only one directly after
    // "]" is, and anything else there makes the URL invalid.
    if (!authority.empty() && authority[0] == u'[') {
        size_t close = authority.find(u']');
        if (close == std::u16string_view::npos) return false;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != u':') return false;
            portColon = close + 1;
        }
    } else {
        portColon = authority.find(u':');
    }
    if (portColon != std::u16string_view::npos) {
        host = authority.substr(0, portColon);
        portText = authority.substr(portColon + 1);
        hasPort = !portText.empty();
    }
    if (host.empty() || host.size() > kMaxHostUnits) return false;

    uint32_t port = parts.https ? 443 : 80;
    if (hasPort) {
        port = 0;
        for (char16_t c : portText) {
            if (!isDigit(c)) return false;
            port = port * 10 + static_cast<uint32_t>(c - u'0');
            // Tested inside the loop, so a long run of digits is refused before port can overflow.
            if (port > 65535) return false;
        }
        if (port == 0) return false;
    }
    if (path.size() > kMaxUrlPathUnits) return false;

    parts.host.assign(host);
    parts.port = static_cast<uint16_t>(port);
    if (path.empty() || path[0] != u'/') parts.path = u"/";
    parts.path.append(path);
    return true;
}

bool transferAllowed(const UrlParts& parts) {
    return parts.https || parts.host == u"127.0.0.1";
}

// Paths are appended to such an address as text; after a "?" or "#" they would end up in the query
// or fragment instead.
bool serverAddressTakesPaths(std::u16string_view address) { return address.find_first_of(u"?#") == address.npos; }

// Once a hop used HTTPS, plain HTTP is refused even to 127.0.0.1. The step from loopback HTTP to
// HTTPS is allowed.
bool redirectAllowed(const UrlParts& from, const UrlParts& to) {
    if (from.https && !to.https) return false;
    return transferAllowed(to);
}

// Returns an absolute URL, or empty text for an empty reference, which splitUrl then refuses. The
// result is not yet checked; transfer applies splitUrl and redirectAllowed to it.
std::u16string resolveRedirect(const UrlParts& from, const std::u16string& location) {
    std::u16string_view ref(location);
    while (!ref.empty() && (ref.front() == u' ' || ref.front() == u'\t')) ref.remove_prefix(1);
    while (!ref.empty() && (ref.back() == u' ' || ref.back() == u'\t')) ref.remove_suffix(1);
    ref = ref.substr(0, ref.find(u'#'));  // the fragment is never sent
    if (ref.empty()) return {};

    if (hasScheme(ref)) return std::u16string(ref);
    if (ref.starts_with(u"//")) return std::u16string(from.https ? u"https:" : u"http:") + std::u16string(ref);
    if (ref[0] == u'/') return origin(from) + normalisedPathAndQuery(ref);

    std::u16string_view basePath(from.path);
    basePath = basePath.substr(0, basePath.find(u'?'));
    // A reference that is only a query keeps the whole base path and replaces just the query.
    if (ref[0] == u'?') return origin(from) + std::u16string(basePath) + std::u16string(ref);
    // Everything after the last slash of the base path is replaced: "/a/b/c" with "../x" merges to
    // "/a/b/../x", which becomes "/a/x".
    std::u16string merged(basePath.substr(0, basePath.rfind(u'/') + 1));
    merged.append(ref);
    return origin(from) + normalisedPathAndQuery(merged);
}

namespace {

// The request of url and its redirects, hop by hop, each under the address rule; read
// takes the body of the final 200 response from its exchange.
template <typename ReadBody>
platform::Status transfer(const std::u16string& url, platform::HttpSession* session, const std::atomic<bool>* stop,
                          ReadBody&& read, uint64_t rangeFrom = 0, uint64_t rangeEnd = 0,
                          HttpReply* reply = nullptr) {
    using platform::FailureKind;
    using platform::Status;
    UrlParts target;
    // Before any network activity.
    if (!splitUrl(url, target) || !transferAllowed(target)) return Status::failure(FailureKind::AddressRule);

    // Declared outside the loop so that a session made here outlives each exchange that uses it
    // and serves all hops.
    std::unique_ptr<platform::HttpSession> own;
    if (!session) {
        own = std::make_unique<platform::HttpSession>();
        session = own.get();
    }
    for (int hop = 0;; ++hop) {
        platform::HttpExchange exchange(*session, stop);
        if (Status opened = exchange.open({target.https, target.host, target.port, target.path,
                                           isLoopbackHost(target.host), rangeFrom, rangeEnd});
            !opened)
            return opened;
        uint32_t status = 0;
        if (!exchange.status(status)) return Status::failure(FailureKind::CutOff);
        // Overwritten at each hop, so the caller sees the last answer that arrived, even if a
        // later hop fails to open.
        if (reply) {
            reply->status = status;
            reply->retryAfter = exchange.retryAfter();
        }

        if (isRedirectStatus(status)) {
            // Each hop must pass the same rule as the first URL, so a redirect can
            // neither leave the loopback host in plain text nor drop TLS.
            if (hop >= kMaxRedirects) return Status::failure(FailureKind::TooManyRedirects, status);
            UrlParts next;
            if (!splitUrl(resolveRedirect(target, exchange.location()), next) || !redirectAllowed(target, next))
                return Status::failure(FailureKind::AddressRule, status);
            target = std::move(next);
            continue;
        }
        // A part of the body only where it was asked for; its body is never read otherwise.
        const bool ranged = rangeFrom > 0 || rangeEnd > 0;
        // 206 and 416 pass only when a range was requested; the reader must then look at the
        // status itself. Without a range the reader sees nothing but 200.
        if (status != 200 && !(ranged && (status == 206 || status == 416)))
            return Status::failure(FailureKind::HttpStatus, status);
        return read(exchange, status);
    }
}

}  // namespace

platform::Status httpGet(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
                         const ProgressCallback& progress, platform::HttpSession* session) {
    body.clear();
    return httpGetAppend(url, maxBytes, body, progress, session);
}

platform::Status httpGetAppend(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
                               const ProgressCallback& progress, platform::HttpSession* session) {
    using platform::FailureKind;
    using platform::Status;
    // The limit and the progress count only what this call adds, not what body held before. On
    // failure the bytes appended so far stay in body.
    const size_t start = body.size();
    return transfer(url, session, nullptr, [&](platform::HttpExchange& exchange, uint32_t) {
        std::vector<uint8_t> buffer(kHttpReadChunk);
        for (;;) {
            size_t n = 0;
            if (Status read = exchange.read(buffer.data(), buffer.size(), n); !read) return read;
            if (n == 0) return Status();
            // Tested before the insert, so body never grows by more than maxBytes.
            if (body.size() - start + n > maxBytes)
                return Status::failure(FailureKind::TooLarge, static_cast<int64_t>(maxBytes));
            body.insert(body.end(), buffer.data(), buffer.data() + n);
            if (progress) progress(body.size() - start);
        }
    });
}

platform::Status httpGetInto(const std::u16string& url, uint8_t* into, size_t capacity, size_t& got,
                             const ProgressCallback& progress, platform::HttpSession* session,
                             const std::atomic<bool>* stop) {
    using platform::FailureKind;
    using platform::Status;
    // got is kept current after each read, so after a failure it still tells how many bytes of
    // into were filled.
    got = 0;
    return transfer(url, session, stop, [&](platform::HttpExchange& exchange, uint32_t) {
        for (;;) {
            size_t n = 0;
            // A full buffer alone does not show whether the body has ended, so one more byte is
            // asked for. With a capacity of 0 this is the first read.
            if (got == capacity) {
                // Full: any further byte makes the body too large.
                uint8_t beyond = 0;
                if (Status read = exchange.read(&beyond, 1, n); !read) return read;
                if (n == 0) return Status();
                return Status::failure(FailureKind::TooLarge, static_cast<int64_t>(capacity));
            }
            const size_t room = capacity - got < kHttpReadChunk ? capacity - got : kHttpReadChunk;
            if (Status read = exchange.read(into + got, room, n); !read) return read;
            if (n == 0) return Status();
            got += n;
            if (progress) progress(got);
        }
    });
}

bool contentRangeMatches(std::u16string_view value, uint64_t from, uint64_t end, uint64_t total) {
    if (total == 0 || from >= end || end > total) return false;
    // HTTP names the last byte inclusively while end is exclusive: from 100, end 200 and total
    // 1000 expect "bytes 100-199/1000". The text must match exactly, so an unknown total ("*") is
    // refused.
    const std::string expected =
        "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + "/" + std::to_string(total);
    if (value.size() != expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if (value[i] != static_cast<char16_t>(expected[i])) return false;
    return true;
}

int64_t retryAfterSeconds(std::u16string_view value) {
    while (!value.empty() && (value.front() == u' ' || value.front() == u'\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.remove_suffix(1);
    // Nine digits at most keep the number far inside 64 bits. An HTTP date, the header's other
    // form, also ends as -1.
    if (value.empty() || value.size() > 9) return -1;
    int64_t seconds = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') return -1;
        seconds = seconds * 10 + (c - u'0');
    }
    return seconds;
}

platform::Status httpGetRange(const std::u16string& url, uint64_t from, uint64_t end, uint64_t total,
                              const BodySink& sink, const std::function<void()>* restart, uint64_t& got,
                              HttpReply& reply, platform::HttpSession* session, const std::atomic<bool>* stop) {
    using platform::FailureKind;
    using platform::Status;
    got = 0;
    reply = HttpReply();
    // A request for the whole body is sent without a range, so only a 200 is accepted for it.
    const bool whole = from == 0 && end == total;
    if (!whole && (from >= end || end > total)) return Status::failure(FailureKind::Other);
    bool again = false;  // the answer was no usable part: the whole body instead
    const auto readBody = [&](platform::HttpExchange& exchange, uint32_t status) {
        uint64_t limit = end - from;
        // Bytes are taken as the part only if the server confirms exactly this range. Otherwise a
        // 200 already carries the whole body and is read on from here after restart, while a 206
        // for another range or a 416 needs a new request.
        if (!whole && !(status == 206 && contentRangeMatches(exchange.contentRange(), from, end, total))) {
            reply.rangeRefused = true;
            if (!restart) return Status::failure(FailureKind::HttpStatus, status);
            if (status != 200) {
                again = true;  // not taken; its body is never read
                // Success here only ends the first transfer; again tells the code below to ask for
                // the whole body.
                return Status();
            }
            (*restart)();
            from = 0;
            end = total;
            limit = total;
        }
        std::vector<uint8_t> buffer(kHttpReadChunk);
        for (;;) {
            size_t n = 0;
            if (Status read = exchange.read(buffer.data(), buffer.size(), n); !read) return read;
            // A body that ends before limit is no failure at this point; the caller has to compare
            // got with the size it expects.
            if (n == 0) return Status();
            // got never exceeds limit, so the subtraction cannot wrap. The chunk that goes too far
            // is not handed to sink at all.
            if (n > limit - got) return Status::failure(FailureKind::TooLarge, static_cast<int64_t>(limit));
            if (!sink(buffer.data(), n)) return Status::failure(FailureKind::CutOff);
            // Counted only after sink has accepted the chunk, so got never includes bytes it
            // turned down.
            got += n;
        }
    };
    // An end equal to total is passed as 0. The request still counts as ranged in transfer,
    // because from is then above 0.
    Status result = transfer(url, session, stop, readBody, whole ? 0 : from, whole || end == total ? 0 : end, &reply);
    if (result && again) {
        (*restart)();
        from = 0;
        end = total;
        result = transfer(url, session, stop, readBody, 0, 0, &reply);
        reply.rangeRefused = true;
    }
    return result;
}

// Opens connections in the background so that later requests on the session can find them ready.
// Results are ignored: a failure here costs only the head start. session is held by reference and
// must outlive this object.
ConnectionsAhead::ConnectionsAhead(platform::HttpSession& session, const std::u16string& url, int count) {
    UrlParts target;
    if (count <= 0 || !splitUrl(url, target) || !transferAllowed(target)) return;
    const platform::HttpTarget head{target.https, target.host, target.port, target.path,
                                    isLoopbackHost(target.host), 0, 0, true};
    for (int k = 0; k < count; ++k) {
        try {
            threads_.emplace_back([this, &session, head] {
                platform::HttpExchange exchange(session);
                if (!exchange.open(head)) return;
                uint32_t status = 0;
                uint8_t none[1];
                size_t n = 0;
                // The (empty) body read to its end, so that the connection can carry the next request.
                if (exchange.status(status)) (void)exchange.read(none, sizeof none, n);
            });
        } catch (...) {  // no thread, or no copy of the target: fewer ahead
            // Threads already started stay in threads_ for the destructor. An exception leaving
            // the constructor would destroy them while still joinable, which ends the process.
            break;
        }
    }
}

ConnectionsAhead::~ConnectionsAhead() {
    // Waits until each request has ended; no stop flag is given to these exchanges, so this can
    // take as long as the slowest of them.
    for (std::thread& t : threads_) t.join();
}

platform::Status httpGetRest(const std::u16string& url, uint64_t from, uint64_t total, const BodySink& sink,
                             const std::function<void()>& restart, uint64_t& got, platform::HttpSession* session,
                             const std::atomic<bool>* stop) {
    HttpReply reply;
    // With from 500 and total 500 the range would be empty, which httpGetRange refuses, so what
    // the caller holds is dropped and fetched anew. A total of 0 with from 0 is already the whole
    // body and needs no restart.
    if (from >= total && from > 0) {  // nothing left to ask for: the whole body
        restart();
        from = 0;
    }
    // got counts the bytes of this call only, from zero, and not the from bytes the caller already
    // had.
    return httpGetRange(url, from, total, total, sink, &restart, got, reply, session, stop);
}
