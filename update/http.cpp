#include "update/http.h"

#include <utility>

#include "platform/http.h"
#include "platform/text.h"

namespace {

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
            size_t cut = out.rfind(u'/');
            out.resize(cut == std::u16string::npos ? 0 : cut);
        } else if (in == u"." || in == u"..") {
            in = {};
        } else {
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
    size_t q = ref.find(u'?');
    std::u16string path = removeDotSegments(ref.substr(0, q));
    if (path.empty() || path[0] != u'/') path.insert(path.begin(), u'/');
    if (q != std::u16string_view::npos) path.append(ref.substr(q));
    return path;
}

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

}  // namespace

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

bool redirectAllowed(const UrlParts& from, const UrlParts& to) {
    if (from.https && !to.https) return false;
    return transferAllowed(to);
}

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
    if (ref[0] == u'?') return origin(from) + std::u16string(basePath) + std::u16string(ref);
    std::u16string merged(basePath.substr(0, basePath.rfind(u'/') + 1));
    merged.append(ref);
    return origin(from) + normalisedPathAndQuery(merged);
}

platform::Status httpGet(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
                         const ProgressCallback& progress) {
    body.clear();
    return httpGetAppend(url, maxBytes, body, progress);
}

platform::Status httpGetAppend(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
                               const ProgressCallback& progress) {
    using platform::FailureKind;
    using platform::Status;
    const size_t start = body.size();
    UrlParts target;
    // Before any network activity.
    if (!splitUrl(url, target) || !transferAllowed(target)) return Status::failure(FailureKind::AddressRule);

    for (int hop = 0;; ++hop) {
        platform::HttpExchange exchange;
        if (Status opened = exchange.open({target.https, target.host, target.port, target.path}); !opened)
            return opened;
        uint32_t status = 0;
        if (!exchange.status(status)) return Status::failure(FailureKind::CutOff);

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
        if (status != 200) return Status::failure(FailureKind::HttpStatus, status);  // its body is never read

        std::vector<uint8_t> buffer(kHttpReadChunk);
        for (;;) {
            size_t n = 0;
            if (Status read = exchange.read(buffer.data(), buffer.size(), n); !read) return read;
            if (n == 0) return {};
            if (body.size() - start + n > maxBytes)
                return Status::failure(FailureKind::TooLarge, static_cast<int64_t>(maxBytes));
            body.insert(body.end(), buffer.data(), buffer.data() + n);
            if (progress) progress(body.size() - start);
        }
    }
}
