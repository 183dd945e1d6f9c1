#include "update/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/launcher_version.h"
#include "platform/http.h"
#include "platform/text.h"
#include "test_server.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "platform/win32/http_testing.h"
#endif

#ifdef WL_HAS_CURL
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>

#include "platform/posix/http_testing.h"
#endif

using testutil::generatedBytes;
using testutil::TestServer;
using testutil::u16;

#ifdef WL_HAS_CURL
// A name server that never answers, for the names below: the lookup of a name ending
// in kSlowName takes 20 s and then fails. Every other name goes to the C library.
constexpr std::string_view kSlowName = ".langsam.wendlorf.test";

extern "C" int getaddrinfo(const char* __restrict name, const char* __restrict service,
                           const struct addrinfo* __restrict hints, struct addrinfo** __restrict result) {
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (name && std::string_view(name).ends_with(kSlowName)) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        return EAI_AGAIN;
    }
    return real(name, service, hints, result);
}
#endif

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The speed floor for one test, put back afterwards.
struct SpeedFloorForTest {
    explicit SpeedFloorForTest(platform::HttpSpeedFloor floor) { platform::setHttpSpeedFloorForTests(floor); }
    ~SpeedFloorForTest() { platform::setHttpSpeedFloorForTests(platform::HttpSpeedFloor()); }
};

// ---- URL split ----

struct SplitCase {
    std::u16string url;
    bool ok;
    bool https;
    std::u16string host;
    uint16_t port;
    std::u16string path;
};

TEST(SplitUrl, CasesFromTheTable) {
    const std::vector<SplitCase> cases = {
        {u"http://127.0.0.1:8000/a/b", true, false, u"127.0.0.1", 8000, u"/a/b"},
        {u"https://127.0.0.1", true, true, u"127.0.0.1", 443, u"/"},
        {u"http://127.0.0.1/", true, false, u"127.0.0.1", 80, u"/"},
        {u"HTTPS://Updates.Example/x/../y?z=1&a=%41", true, true, u"Updates.Example", 443, u"/x/../y?z=1&a=%41"},
        {u"https://h?q=1", true, true, u"h", 443, u"/?q=1"},
        {u"https://user:pw@h.example:444/p", true, true, u"h.example", 444, u"/p"},
        {u"http://127.0.0.1@evil.example/", true, false, u"evil.example", 80, u"/"},
        {u"https://[::1]:8443/p", true, true, u"[::1]", 8443, u"/p"},
        {u"https://h:65535/", true, true, u"h", 65535, u"/"},
        {u"https://h:/p", true, true, u"h", 443, u"/p"},
        {u"https://h\u00fcbsch.example/\u00e4", true, true, u"h\u00fcbsch.example", 443, u"/\u00e4"},
        {u"ftp://h/file", false, false, u"", 0, u""},
        {u"file:///etc/passwd", false, false, u"", 0, u""},
        {u"https:/h/p", false, false, u"", 0, u""},
        {u"https://", false, false, u"", 0, u""},
        {u"https:///p", false, false, u"", 0, u""},
        {u"https://:443/p", false, false, u"", 0, u""},
        {u"https://h:0/", false, false, u"", 0, u""},
        {u"https://h:65536/", false, false, u"", 0, u""},
        {u"https://h:8a/", false, false, u"", 0, u""},
        {u"https://[::1/", false, false, u"", 0, u""},
        {u"127.0.0.1:8000/x", false, false, u"", 0, u""},
        {u"", false, false, u"", 0, u""},
        {u" https://h/", false, false, u"", 0, u""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(platform::wideToUtf8(c.url));
        UrlParts p;
        ASSERT_EQ(splitUrl(c.url, p), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p.https, c.https);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.path, c.path);
    }
}

TEST(SplitUrl, HostAndPathLengthLimits) {
    struct Case {
        size_t hostUnits;
        size_t pathUnits;  // including the leading "/"
        bool ok;
    } cases[] = {{255, 1, true}, {256, 1, false}, {5, 1023, true}, {5, 1024, false}, {255, 1023, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hostUnits) + " / " + std::to_string(c.pathUnits));
        std::u16string url = u"https://" + std::u16string(c.hostUnits, u'h') + u"/" + std::u16string(c.pathUnits - 1, u'p');
        UrlParts p;
        EXPECT_EQ(splitUrl(url, p), c.ok);
        // The limits count UTF-16 units, not bytes.
        std::u16string wide = u"https://" + std::u16string(c.hostUnits, u'\u00e4') + u"/" + std::u16string(c.pathUnits - 1, u'\u00f6');
        EXPECT_EQ(splitUrl(wide, p), c.ok);
    }
}

// ---- Which transfers and redirects are allowed ----

TEST(TransferRule, PlainHttpOnlyToTheLoopbackAddressAsWritten) {
    struct Case {
        std::u16string url;
        bool allowed;
    } cases[] = {
        {u"http://127.0.0.1:8000/", true},     {u"https://example.org/", true},
        {u"https://127.0.0.1/", true},          {u"http://localhost/", false},
        {u"http://127.0.0.2/", false},          {u"http://127.000.0.1/", false},
        {u"http://[::1]/", false},              {u"http://2130706433/", false},
        {u"http://127.0.0.1.example.org/", false}, {u"HTTP://127.0.0.1/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::wideToUtf8(c.url));
        UrlParts p;
        ASSERT_TRUE(splitUrl(c.url, p));
        EXPECT_EQ(transferAllowed(p), c.allowed);
    }
}

// Every spelling of this machine, as a resolver or curl's address parser reads it.
TEST(LoopbackHost, EverySpellingOfThisMachine) {
    struct Case {
        std::u16string host;
        bool loopback;
    } cases[] = {
        {u"127.0.0.1", true},          {u"127.1", true},
        {u"127.0.1", true},            {u"2130706433", true},
        {u"0x7f000001", true},         {u"0x7f.0.0.1", true},
        {u"0177.0.0.1", true},         {u"127.255.255.254", true},
        {u"127.0.0.1.", true},         {u"0.0.0.0", true},
        {u"0", true},                  {u"localhost", true},
        {u"LocalHost.", true},         {u"spiel.localhost", true},
        {u"[::1]", true},              {u"[0:0:0:0:0:0:0:1]", true},
        {u"[::]", true},               {u"[::ffff:127.0.0.1]", true},
        {u"[::FFFF:7f00:1]", true},    {u"[::1%25lo]", true},
        {u"128.0.0.1", false},         {u"127.0.0.256", false},
        {u"127.0.0.1.1", false},       {u"4294967296", false},
        {u"0x17f000001", false},       {u"08.0.0.1", false},
        {u"127.0.0.1.example.org", false}, {u"localhost.example.org", false},
        {u"notlocalhost", false},      {u"127..1", false},
        {u"[::2]", false},             {u"[1::1]", false},
        {u"[::ffff:10.0.0.1]", false}, {u"[:::1]", false},
        {u"[::1::]", false},           {u"example.org", false},
        {u"", false},                  {u".", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::wideToUtf8(c.host));
        EXPECT_EQ(isLoopbackHost(c.host), c.loopback);
    }
}

TEST(RedirectRule, TargetMustPassTheSameRuleAndNeverDropTls) {
    struct Case {
        std::u16string from, to;
        bool allowed;
    } cases[] = {
        {u"https://a.example/", u"https://b.example/x", true},
        {u"https://a.example/", u"http://127.0.0.1:8000/x", false},  // never from https to http
        {u"https://a.example/", u"http://a.example/x", false},
        {u"http://127.0.0.1:8000/", u"http://127.0.0.1:9000/x", true},
        {u"http://127.0.0.1:8000/", u"https://cdn.example/x", true},
        {u"http://127.0.0.1:8000/", u"http://localhost:8000/x", false},
        {u"http://127.0.0.1:8000/", u"http://evil.example/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::wideToUtf8(c.from + u" -> " + c.to));
        UrlParts from, to;
        ASSERT_TRUE(splitUrl(c.from, from));
        ASSERT_TRUE(splitUrl(c.to, to));
        EXPECT_EQ(redirectAllowed(from, to), c.allowed);
    }
}

TEST(ResolveRedirect, LocationFormsResolveAgainstTheAnsweringUrl) {
    UrlParts from;
    ASSERT_TRUE(splitUrl(u"http://127.0.0.1:8000/spiel/daten/teil.bin?v=2", from));
    struct Case {
        std::u16string location, expected;
    } cases[] = {
        {u"https://cdn.example/x/y", u"https://cdn.example/x/y"},
        {u"//cdn.example/x", u"http://cdn.example/x"},
        {u"/other/file", u"http://127.0.0.1:8000/other/file"},
        {u"neu.bin", u"http://127.0.0.1:8000/spiel/daten/neu.bin"},
        {u"../alt/neu.bin?x=1", u"http://127.0.0.1:8000/spiel/alt/neu.bin?x=1"},
        {u"../../../../etc/x", u"http://127.0.0.1:8000/etc/x"},
        {u"/a/./b/../c", u"http://127.0.0.1:8000/a/c"},
        {u"?v=3", u"http://127.0.0.1:8000/spiel/daten/teil.bin?v=3"},
        {u"  /trimmed\t", u"http://127.0.0.1:8000/trimmed"},
        {u"/with#fragment", u"http://127.0.0.1:8000/with"},
        {u"ftp://h/x", u"ftp://h/x"},  // resolved as written; the split refuses it
        {u"", u""},
        {u"#only", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::wideToUtf8(c.location));
        EXPECT_EQ(resolveRedirect(from, c.location), c.expected);
    }
}

// ---- Transfers against the local server ----

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = &TestServer::shared();
        WL_REQUIRE_TEST_SERVER(*server);
    }
    TestServer* server = nullptr;
};

TEST_F(HttpGetTest, StatusesAndRedirectChains) {
    struct Case {
        std::string path;
        bool ok;
        size_t size;  // of a good body
    } cases[] = {
        {"/_gen-1000", true, 1000},
        {"/_status-404", false, 0},
        {"/_status-500", false, 0},
        {"/_status-204", false, 0},
        {"/_status-304", false, 0},
        {"/_hops-3/_gen-777", true, 777},    // followed to the 200
        {"/_hops-2/_status-404", false, 0},  // ends in 404
        {"/_hops-10/_gen-5", true, 5},       // the longest chain followed
        {"/_hops-11/_gen-5", false, 0},      // one hop too many
        {"/_goto-http-127.0.0.1-" + std::to_string(server->port()) + "/_gen-9", true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> body = {1, 2, 3};
        EXPECT_EQ(static_cast<bool>(httpGet(server->url(c.path), 1 << 20, body, ProgressCallback())), c.ok);
        if (c.ok) {
            EXPECT_EQ(body, generatedBytes(c.size));
        } else {
            EXPECT_TRUE(body.empty());  // a non-200 body is never read
        }
    }
}

// Every failure says why, in the launcher's kinds, with the status as its code.
TEST_F(HttpGetTest, EachFailureNamesItsCause) {
    using platform::FailureKind;
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string url;
        uint64_t maxBytes;
        FailureKind kind;
        int64_t code;  // checked where it is the launcher's own (a status)
    } cases[] = {
        {server->base() + "/_gen-10", 100, FailureKind::None, 0},
        {server->base() + "/_status-404", 100, FailureKind::HttpStatus, 404},
        {server->base() + "/_hops-2/_status-503", 100, FailureKind::HttpStatus, 503},
        {server->base() + "/_hops-11/_gen-5", 100, FailureKind::TooManyRedirects, -1},
        {server->base() + "/_gen-101", 100, FailureKind::TooLarge, -1},
        {server->base() + "/_cut-1000/_gen-150000", 1 << 20, FailureKind::CutOff, -1},
        {server->base() + "/_goto-http-localhost-" + port + "/_gen-5", 100, FailureKind::AddressRule, -1},
        {"http://localhost:" + port + "/_gen-5", 100, FailureKind::AddressRule, 0},
        {"ftp://127.0.0.1/_gen-5", 100, FailureKind::AddressRule, 0},
        {"http://127.0.0.1:1/_gen-5", 100, FailureKind::Connect, -1},  // nobody listens there
        // The test listener's certificate is not one the system trusts.
        {"https://127.0.0.1:" + std::to_string(server->tlsPort()) + "/_gen-5", 100, FailureKind::Tls, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<uint8_t> body;
        const platform::Status got = httpGet(u16(c.url), c.maxBytes, body, ProgressCallback());
        EXPECT_EQ(got.kind(), c.kind) << platform::describe(got);
        if (c.code >= 0) {
            EXPECT_EQ(got.code(), c.code) << platform::describe(got);
        }
    }
    std::vector<uint8_t> body;
    EXPECT_EQ(platform::describe(httpGet(server->url("/_status-404"), 100, body, ProgressCallback())), "status 404");
}

TEST_F(HttpGetTest, RedirectsLeavingTheRuleAreNotFollowed) {
    // The redirect target must never be contacted: the server counts what reaches it.
    const std::string key = TestServer::uniqueKey("away");
    const std::string port = std::to_string(server->port());
    const std::string targets[] = {
        "/_goto-http-localhost-" + port + "/_tag-" + key + "/_gen-10",
        "/_hops-2/_goto-http-127.0.0.2-" + port + "/_tag-" + key + "/_gen-10",
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t);
        std::vector<uint8_t> body;
        EXPECT_FALSE(httpGet(server->url(t), 1 << 20, body, ProgressCallback()));
    }
    EXPECT_EQ(server->count(key), 0);
    // The same target through an allowed address is reached, so the count above means
    // something.
    std::vector<uint8_t> body;
    EXPECT_TRUE(httpGet(server->url("/_tag-" + key + "/_gen-10"), 1 << 20, body, ProgressCallback()));
    EXPECT_EQ(server->count(key), 1);
}

TEST_F(HttpGetTest, PlainHttpToAnotherHostFailsWithoutConnecting) {
    const std::string key = TestServer::uniqueKey("host");
    const std::string port = std::to_string(server->port());
    for (const std::string host : {"localhost", "127.0.0.2", "0x7f.0.0.1"}) {
        std::vector<uint8_t> body;
        EXPECT_FALSE(httpGet(u16("http://" + host + ":" + port + "/_tag-" + key + "/_gen-4"), 100, body,
                             ProgressCallback()))
            << host;
    }
    EXPECT_EQ(server->count(key), 0);
}

TEST_F(HttpGetTest, SizeBound) {
    struct Case {
        std::string path;
        uint64_t maxBytes;
        bool ok;
        size_t kept;  // body bytes left after the call
        bool chunking;  // kept relies on the pause splitting the body into two reads
    } cases[] = {
        {"/_gen-5000", 5000, true, 5000, false},  // exactly maxBytes passes
        {"/_split-1000-150/_gen-5001", 5000, false, 1000, true},  // the crossing chunk is not kept
        {"/_split-1000-150/_gen-5000", 999, false, 0, false},
        {"/_gen-1", 0, false, 0, false},
        {"/_gen-0", 0, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " max " + std::to_string(c.maxBytes));
        std::vector<uint8_t> body;
        EXPECT_EQ(static_cast<bool>(httpGet(server->url(c.path), c.maxBytes, body, ProgressCallback())), c.ok);
#ifdef _WIN32
        // Wine's WinHttpReadData waits until the 64 KiB buffer is full or the body ends,
        // so both pieces come in one read there.
        if (c.chunking) {
            EXPECT_LE(body.size(), c.kept);
            EXPECT_EQ(body, generatedBytes(body.size()));
            continue;
        }
#endif
        EXPECT_EQ(body, generatedBytes(c.kept));
    }
}

TEST_F(HttpGetTest, LargeBodyOverTheBoundKeepsOnlyWholeChunksBeforeIt) {
    const uint64_t maxBytes = 1 << 20;
    std::vector<uint8_t> body;
    uint64_t lastProgress = 0;
    EXPECT_FALSE(httpGet(server->url("/_gen-" + std::to_string(maxBytes + 1)), maxBytes, body,
                         [&](uint64_t n) { lastProgress = n; }));
    EXPECT_LE(body.size(), maxBytes);
    EXPECT_GT(body.size() + kHttpReadChunk, maxBytes);
    EXPECT_EQ(body, generatedBytes(body.size()));
    EXPECT_EQ(lastProgress, body.size());
}

TEST_F(HttpGetTest, ProgressSeesEveryChunkAndEndsAtTheBodySize) {
    struct Case {
        std::string path;
        size_t size;
        bool expectCalls;
    } cases[] = {
        {"/_gen-3000000", 3000000, true},
        {"/_split-70000-100/_gen-200000", 200000, true},
        {"/_gen-0", 0, false},  // an empty body: success and no call
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> body;
        std::vector<uint64_t> seen;
        ASSERT_TRUE(httpGet(server->url(c.path), c.size, body, [&](uint64_t n) {
            seen.push_back(n);
            EXPECT_EQ(n, body.size());  // called right after the append
        }));
        EXPECT_EQ(body, generatedBytes(c.size));
        if (!c.expectCalls) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.size);
        uint64_t previous = 0;
        for (uint64_t n : seen) {
            EXPECT_GT(n, previous);
            EXPECT_LE(n - previous, kHttpReadChunk);
            previous = n;
        }
    }
}

TEST_F(HttpGetTest, BodyFramingsAndBrokenTransfers) {
    struct Case {
        std::string path;
        bool ok;
        size_t size;
    } cases[] = {
        {"/_noclen/_gen-150000", true, 150000},  // ends with the connection
        {"/_chunked/_gen-150000", true, 150000},
        {"/_cut-1000/_gen-150000", false, 0},  // closed mid-body
        {"/_cut-0/_gen-10", false, 0},
        {"/_delay-300/_gen-10", true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> body;
        EXPECT_EQ(static_cast<bool>(httpGet(server->url(c.path), 1 << 20, body, ProgressCallback())), c.ok);
        if (c.ok) {
            EXPECT_EQ(body, generatedBytes(c.size));
        } else {
            EXPECT_EQ(body, generatedBytes(body.size()));  // whatever came is a true prefix
        }
    }
}

TEST_F(HttpGetTest, ChunkedBodyCutShortFails) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's WinHTTP reports a chunked body without its last chunk as complete";
#endif
    std::vector<uint8_t> body;
    EXPECT_FALSE(httpGet(server->url("/_chunked/_cut-70000/_gen-150000"), 1 << 20, body, ProgressCallback()));
    EXPECT_EQ(body, generatedBytes(body.size()));
}

TEST_F(HttpGetTest, BodyIsTakenAsSentWithoutDecoding) {
    std::vector<uint8_t> body;
    ASSERT_TRUE(httpGet(server->url("/_gzip/_gen-20000"), 1 << 20, body, ProgressCallback()));
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body[0], 0x1f);  // the gzip stream itself
    EXPECT_EQ(body[1], 0x8b);
    EXPECT_NE(body.size(), 20000u);
}

TEST_F(HttpGetTest, RequestCarriesTheUserAgentAndThePathAsWritten) {
    std::vector<uint8_t> body;
    ASSERT_TRUE(httpGet(server->url("/_echo/a/../b/./c%41?x=1"), 1 << 16, body, ProgressCallback()));
    std::string head;
    for (uint8_t c : body)
        if (c != '\r') head.push_back(static_cast<char>(c));
    EXPECT_EQ(head.rfind("GET /_echo/a/../b/./c%41?x=1 HTTP/1.1\n", 0), 0u) << head;
    // The launcher's name, its own version and platform, as the build gave them.
    const std::string agent = std::string("Wendlorf-Launcher/") + launcherVersion() + " (" + launcherPlatform() + ")";
    EXPECT_NE(head.find("\nUser-Agent: " + agent + "\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
}

// WinHTTP escapes the object name; the Linux build must put the same bytes on the
// request line (before, curl refused a space or a control character outright and sent
// the rest raw).
TEST_F(HttpGetTest, UnsafeCharactersAreEscapedAsWinHttpDoes) {
    struct Case {
        std::u16string path;
        std::string sent;
    } cases[] = {
        {u"/_echo/teil 01.bin", "/_echo/teil%2001.bin"},
        {u"/_echo/a\"<>[\\]^`{|}b", "/_echo/a%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7Db"},
        {u"/_echo/\t\x01\x1f\x7f.", "/_echo/%09%01%1F%7F."},
        {u"/_echo/x\r\nX-Injected: 1", "/_echo/x%0D%0AX-Injected:%201"},  // no header smuggled in
        {u"/_echo/Spiel f\u00fcr alle/\u20ac?q=\u00e4 \u00f6", "/_echo/Spiel%20f%C3%BCr%20alle/%E2%82%AC?q=%C3%A4%20%C3%B6"},
        {u"/_echo/\U0001F68C", "/_echo/%F0%9F%9A%8C"},
        {u"/_echo/a" + std::u16string(1, char16_t(0xD800)) + u"z", "/_echo/a%EF%BF%BDz"},  // a lone surrogate
        {u"/_echo/a#b?c#d", "/_echo/a%23b?c%23d"},
        {u"/_echo/%41%2f%zz%~!$&'()*+,;=:@", "/_echo/%41%2f%zz%~!$&'()*+,;=:@"},  // already safe: as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        std::vector<uint8_t> body;
        ASSERT_TRUE(httpGet(server->url("") + c.path, 1 << 16, body, ProgressCallback()));
        std::string head(body.begin(), body.end());
        EXPECT_EQ(head.substr(0, head.find('\r')), "GET " + c.sent + " HTTP/1.1");
    }
}

TEST_F(HttpGetTest, FileWithSpacesAndUmlautsInItsNameArrives) {
    const std::string key = TestServer::uniqueKey("name");
    const std::filesystem::path folder = server->root() / key;
    std::filesystem::create_directories(folder / u8"Spiel daten");
    const std::vector<uint8_t> content = generatedBytes(3000);
    {
        std::ofstream out(folder / u8"Spiel daten" / u8"teil 01 [m\u00e4rz].bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    std::vector<uint8_t> body;
    EXPECT_TRUE(httpGet(server->url("/" + key) + u"/Spiel daten/teil 01 [m\u00e4rz].bin", 3000, body,
                        ProgressCallback()));
    EXPECT_EQ(body, content);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A server that sends a byte now and then keeps every read within its time-out; the
// speed floor ends the transfer all the same. One second instead of a minute here.
TEST_F(HttpGetTest, DrippingServerIsGivenUpBelowTheSpeedFloor) {
    SpeedFloorForTest floor({1024, 1});
    struct Case {
        std::string path;
        bool ok;
        size_t size;
        double atMost;  // seconds
    } cases[] = {
        {"/_drip-1-250/_gen-40", false, 0, 5.0},                 // 4 bytes a second; 10 s to the end
        {"/_drip-1-250/_chunked/_gen-40", false, 0, 5.0},
        {"/_drip-2048-250/_gen-10240", true, 10240, 10.0},        // slow, but 8 KiB a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> body;
        EXPECT_EQ(static_cast<bool>(httpGet(server->url(c.path), 1 << 20, body, ProgressCallback())), c.ok);
        EXPECT_LT(secondsSince(start), c.atMost);
        if (c.ok) {
            EXPECT_EQ(body, generatedBytes(c.size));
        }
    }
}

TEST_F(HttpGetTest, NothingListeningFails) {
    // Port 1 on the loopback address: refused at once.
    std::vector<uint8_t> body;
    EXPECT_FALSE(httpGet(u"http://127.0.0.1:1/x", 100, body, ProgressCallback()));
}

TEST_F(HttpGetTest, SelfSignedCertificateIsRefused) {
    ASSERT_NE(server->tlsPort(), 0);
    const std::string key = TestServer::uniqueKey("tls");
    std::vector<uint8_t> body;
    const platform::Status got = httpGet(server->tlsUrl("/_tag-" + key + "/_gen-10"), 100, body, ProgressCallback());
#ifdef _WIN32
    // Windows says why in the flags of its notification; Wine's WinHTTP sends none and
    // reports a handshake failure. Either way the log has words, not a bare code.
    EXPECT_EQ(got.kind(), platform::FailureKind::Tls) << platform::describe(got);
    EXPECT_NE(got.detail(), nullptr) << platform::describe(got);
#else
    EXPECT_EQ(platform::describe(got), "TLS failed: certificate not trusted (code 60)");
#endif
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(server->count(key), 0);  // no request got through the handshake
}

#ifdef _WIN32
// The words of the log for what WinHTTP's certificate check and its errors say, as
// Linux says them. Wine sends no flags, so the table stands in for a server per case.
TEST(SecureFailure, NamedInTheLinuxWords) {
    struct Case {
        DWORD error;
        DWORD flags;
        const char* logged;
    } cases[] = {
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
         "TLS failed: certificate not trusted (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
         "TLS failed: host name does not match (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
         "TLS failed: certificate expired or not yet valid (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED,
         "TLS failed: certificate revoked (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
         "TLS failed: revocation check failed (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT,
         "TLS failed: certificate not accepted (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
         "TLS failed: certificate not for this use (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
         "TLS failed: handshake failed (code 12175)"},
        // Several at once: the one that matters most to the player first.
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
         "TLS failed: certificate not trusted (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
         "TLS failed: certificate revoked (code 12175)"},
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
         "TLS failed: host name does not match (code 12175)"},
        // The flags decide over the error's own name.
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
         "TLS failed: certificate not trusted (code 12157)"},
        // No notification: the error alone.
        {ERROR_WINHTTP_SECURE_INVALID_CA, 0, "TLS failed: certificate not trusted (code 12045)"},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, "TLS failed: host name does not match (code 12038)"},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, "TLS failed: certificate expired or not yet valid (code 12037)"},
        {ERROR_WINHTTP_SECURE_CERT_REVOKED, 0, "TLS failed: certificate revoked (code 12170)"},
        {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, 0, "TLS failed: revocation check failed (code 12057)"},
        {ERROR_WINHTTP_SECURE_INVALID_CERT, 0, "TLS failed: certificate not accepted (code 12169)"},
        {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, 0, "TLS failed: certificate not for this use (code 12179)"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, "TLS failed: handshake failed (code 12157)"},
        {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, 0, "TLS failed: own certificate asked for (code 12044)"},
        // A failure with neither flags nor a known error keeps its bare code.
        {ERROR_WINHTTP_SECURE_FAILURE, 0, "TLS failed (code 12175)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(platform::describe(platform::secureFailureStatus(c.error, c.flags)), c.logged);
    }
}
#endif

TEST_F(HttpGetTest, TwoThreadsTransferAtTheSameTime) {
    std::vector<uint8_t> a, b;
    bool okA = false, okB = false;
    std::thread t([&] { okA = static_cast<bool>(httpGet(server->url("/_split-1000-200/_gen-300000"), 300000, a, ProgressCallback())); });
    okB = static_cast<bool>(httpGet(server->url("/_split-1000-200/_gen-400000"), 400000, b, ProgressCallback()));
    t.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(a, generatedBytes(300000));
    EXPECT_EQ(b, generatedBytes(400000));
}

// One session for a row of requests, as a job makes them: each is held to the address
// rule, the redirect rule and its own bound as without a session, a refused hop reaches
// nothing, and the requests that reach the server share its kept-alive connection.
TEST_F(HttpGetTest, ASessionKeepsTheRulesForEveryRequest) {
    using platform::FailureKind;
    const std::string key = TestServer::uniqueKey("session");
    const std::string away = TestServer::uniqueKey("away");
    const std::string port = std::to_string(server->port());
    struct Step {
        std::string url;
        uint64_t maxBytes;
        FailureKind kind;
        size_t size;  // of a good body
    } steps[] = {
        {server->base() + "/_tag-" + key + "/_gen-1000", 1000, FailureKind::None, 1000},
        {server->base() + "/_tag-" + key + "/_hops-3/_gen-77", 100, FailureKind::None, 77},
        {server->base() + "/_tag-" + key + "/_goto-http-localhost-" + port + "/_tag-" + away + "/_gen-5", 100,
         FailureKind::AddressRule, 0},
        {"http://localhost:" + port + "/_tag-" + away + "/_gen-5", 100, FailureKind::AddressRule, 0},
        {server->base() + "/_tag-" + key + "/_status-404", 100, FailureKind::HttpStatus, 0},
        {server->base() + "/_tag-" + key + "/_gen-101", 100, FailureKind::TooLarge, 0},
        {server->base() + "/_tag-" + key + "/_hops-11/_gen-5", 100, FailureKind::TooManyRedirects, 0},
        {server->base() + "/_tag-" + key + "/_gen-5000", 5000, FailureKind::None, 5000},
    };
    platform::HttpSession session;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.url);
        std::vector<uint8_t> body;
        const platform::Status got = httpGet(u16(step.url), step.maxBytes, body, ProgressCallback(), &session);
        EXPECT_EQ(got.kind(), step.kind) << platform::describe(got);
        if (got) {
            EXPECT_EQ(body, generatedBytes(step.size));
        }
    }
    EXPECT_EQ(server->count(away), 0);
    // 1 + 4 + 1 + 1 + 1 + 11 + 1 requests under the key.
    EXPECT_EQ(server->count(key), 20);
    // The short rest of a body nobody reads (a redirect's, an error's, the byte past the
    // bound) is taken in and dropped, so the one connection carries them all.
    EXPECT_EQ(server->connections(key), 1);
}

// ---- Range requests, as a part that broke off goes on ----

// What one exchange brought: the status, the Content-Range and the body, and how the
// body's reading ended.
struct RangedAnswer {
    platform::Status opened;
    uint32_t status = 0;
    std::u16string contentRange;
    std::vector<uint8_t> body;
    platform::Status ended;
};

RangedAnswer askFrom(const TestServer& server, const std::string& path, uint64_t rangeFrom,
                     platform::HttpSession& session) {
    platform::HttpTarget target;
    target.host = u"127.0.0.1";
    target.port = server.port();
    target.path = u16(path);
    target.loopback = true;
    target.rangeFrom = rangeFrom;
    platform::HttpExchange exchange(session);
    RangedAnswer answer;
    answer.opened = exchange.open(target);
    if (!answer.opened || !exchange.status(answer.status)) return answer;
    answer.contentRange = exchange.contentRange();
    std::vector<uint8_t> buffer(kHttpReadChunk);
    for (;;) {
        size_t n = 0;
        answer.ended = exchange.read(buffer.data(), buffer.size(), n);
        if (!answer.ended || n == 0) break;
        answer.body.insert(answer.body.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return answer;
}

TEST_F(HttpGetTest, RangeRequestsGetTheTailOrWhatTheServerChoosesToSend) {
    const std::string file = TestServer::uniqueKey("range") + ".bin";
    const std::vector<uint8_t> content = generatedBytes(150000, 7);
    {
        std::ofstream out(server->root() / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    struct Case {
        std::string path;
        uint64_t rangeFrom;
        uint32_t status;
        std::u16string contentRange;
        size_t from, size;  // of the whole body (150000 bytes from 7 on for the file)
    } cases[] = {
        {"/_gen-1000", 0, 200, u"", 0, 1000},
        {"/_gen-1000", 400, 206, u"bytes 400-999/1000", 400, 600},
        {"/_gen-1000", 999, 206, u"bytes 999-999/1000", 999, 1},
        {"/_chunked/_gen-100000", 99000, 206, u"bytes 99000-99999/100000", 99000, 1000},
        {"/" + file, 65537, 206, u"bytes 65537-149999/150000", 65537, 150000 - 65537},
        {"/" + file, 0, 200, u"", 0, 150000},
        // A server that ignores the Range sends all of it.
        {"/_norange/_gen-1000", 400, 200, u"", 0, 1000},
        // The header as sent, even when it does not name what came.
        {"/_badrange-start/_gen-1000", 400, 206, u"bytes 401-999/1000", 400, 600},
        {"/_badrange-none/_gen-1000", 400, 206, u"", 400, 600},
        {"/_gen-1000", 1000, 416, u"bytes */1000", 0, 0},
    };
    platform::HttpSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " from " + std::to_string(c.rangeFrom));
        const RangedAnswer answer = askFrom(*server, c.path, c.rangeFrom, session);
        ASSERT_TRUE(answer.opened) << platform::describe(answer.opened);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(platform::wideToUtf8(answer.contentRange), platform::wideToUtf8(c.contentRange));
        EXPECT_TRUE(answer.ended) << platform::describe(answer.ended);
        if (c.status == 416) continue;  // its body is the server's text
        const bool isFile = c.path == "/" + file;
        const std::vector<uint8_t> whole = isFile ? content : generatedBytes(c.size + c.from);
        EXPECT_EQ(answer.body, std::vector<uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(c.from), whole.end()));
    }
    std::error_code ec;
    std::filesystem::remove(server->root() / file, ec);
}

// Only an exchange that asks for a range sends the header, also on a connection a ranged
// one used before.
TEST_F(HttpGetTest, RangeHeaderOnlyWhenAskedFor) {
    platform::HttpSession session;
    struct Case {
        uint64_t rangeFrom;
        std::string header;  // empty: none at all
    } cases[] = {{12345, "Range: bytes=12345-"},
                 {0, ""},
                 {1, "Range: bytes=1-"},
                 {uint64_t{1} << 40, "Range: bytes=1099511627776-"},
                 {0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rangeFrom);
        const RangedAnswer answer = askFrom(*server, "/_echo/teil.bin", c.rangeFrom, session);
        ASSERT_TRUE(answer.opened) << platform::describe(answer.opened);
        EXPECT_EQ(answer.status, 200u) << "the echo is never a range of itself";
        std::string head(answer.body.begin(), answer.body.end());
        std::transform(head.begin(), head.end(), head.begin(), [](char ch) { return ch == '\r' ? '\n' : ch; });
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
        if (c.header.empty()) {
            EXPECT_EQ(lower.find("\nrange:"), std::string::npos) << head;
        } else {
            const size_t at = head.find("\n" + c.header + "\n");
            EXPECT_NE(at, std::string::npos) << head;
            EXPECT_EQ(lower.find("\nrange:", at + 1), std::string::npos) << "one Range header: " << head;
        }
    }
}

// A ranged answer cut off again goes on by the next range, until the body is whole.
TEST_F(HttpGetTest, ACutTransferGoesOnFromWhereItBroke) {
    const std::string key = TestServer::uniqueKey("resume");
    const std::string path = "/_flakycut-" + key + "-2-30000/_gen-100000";
    platform::HttpSession session;
    std::vector<uint8_t> body;
    std::vector<uint32_t> statuses;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const RangedAnswer answer = askFrom(*server, path, body.size(), session);
        ASSERT_TRUE(answer.opened) << platform::describe(answer.opened);
        statuses.push_back(answer.status);
        body.insert(body.end(), answer.body.begin(), answer.body.end());
        if (answer.ended) break;
        EXPECT_EQ(answer.ended.kind(), platform::FailureKind::CutOff) << platform::describe(answer.ended);
        EXPECT_EQ(answer.body.size(), 30000u);
    }
    EXPECT_EQ(body, generatedBytes(100000));
    EXPECT_EQ(statuses, (std::vector<uint32_t>{200, 206, 206}));
    std::vector<std::string> ranges;
    std::istringstream in(server->ask("/_ranges-" + key));
    for (std::string line; std::getline(in, line);) ranges.push_back(line);
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=30000-", "bytes=60000-"}));
    EXPECT_EQ(server->sent(key), 100000u) << "every byte sent once";
}

#ifdef WL_HAS_CURL
// ---- Proxies (Linux: curl takes them from the environment) ----

// The proxy variables curl reads, set to the test server's proxy for one test and put
// back afterwards.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            std::string n(name);
            bool isBypass = n == "no_proxy" || n == "NO_PROXY";
            if (isBypass)
                unsetenv(name);
            else
                setenv(name, proxy.c_str(), 1);
        }
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct TrustForTest {
    explicit TrustForTest(const std::string& pem) { platform::trustOnlyCertificatesForTests(pem); }
    ~TrustForTest() { platform::trustOnlyCertificatesForTests(""); }
};

class ProxyTest : public HttpGetTest {
protected:
    void SetUp() override {
        HttpGetTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(server->proxyPort(), 0);
        ASSERT_FALSE(server->certificateFile().empty());
        proxy = "http://127.0.0.1:" + std::to_string(server->proxyPort());
    }
    std::string proxy;
};

// The proxy would fetch from its own loopback, which need not be this machine's.
TEST_F(ProxyTest, LoopbackNeverGoesThroughAProxy) {
    const std::string tls = std::to_string(server->tlsPort());
    struct Case {
        std::string url;
        bool ok;
        bool viaProxy;
    } cases[] = {
        {server->base() + "/_gen-10", true, false},
        {server->base() + "/_hops-2/_gen-10", true, false},
        // Refused here (certificate, nobody listening) but never sent to the proxy.
        {"https://127.0.0.1:" + tls + "/_gen-10", false, false},
        {"https://localhost:" + tls + "/_gen-10", false, false},
        {"https://127.1.2.3:" + tls + "/_gen-10", false, false},
        {"https://[::1]:" + tls + "/_gen-10", false, false},
        // Other spellings of this machine that curl or the resolver take.
        {"https://127.1:" + tls + "/_gen-10", false, false},
        {"https://2130706433:" + tls + "/_gen-10", false, false},
        {"https://localhost.:" + tls + "/_gen-10", false, false},
        {"https://0x7f.0.0.1:" + tls + "/_gen-10", false, false},
        {"https://[::ffff:127.0.0.1]:" + tls + "/_gen-10", false, false},
        // Not loopback: the proxy is asked (and its tunnel leads to the same refusal).
        {"https://127.0.0.1.wendlorf.test:" + tls + "/_gen-10", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const int before = server->count("proxy");
        {
            ProxyEnvironment env(proxy);
            std::vector<uint8_t> body;
            EXPECT_EQ(static_cast<bool>(httpGet(u16(c.url), 100, body, ProgressCallback())), c.ok);
            if (c.ok) {
                EXPECT_EQ(body, generatedBytes(10));
            }
        }
        EXPECT_EQ(server->count("proxy"), before + (c.viaProxy ? 1 : 0));
    }
}

// Through a CONNECT proxy an update server on the Internet is reached as without one:
// the proxy's "200 Connection established" is not the response, and statuses,
// redirects and certificates count as they do on a direct connection. The proxy
// tunnels every name to the local TLS listener.
TEST_F(ProxyTest, HttpsThroughAConnectProxy) {
    const std::string tls = std::to_string(server->tlsPort());
    const std::string plain = std::to_string(server->port());
    const std::string key = TestServer::uniqueKey("viaproxy");
    const std::string good = "updates.wendlorf.test:" + tls;
    struct Case {
        std::string hostAndPort;
        std::string path;
        bool trusted;  // the listener's certificate is trusted
        bool ok;
        size_t size;
        bool reachesServer;  // the request gets through the handshake
    } cases[] = {
        {good, "/_tag-" + key + "/_gen-1000", true, true, 1000, true},
        {good, "/_tag-" + key + "/_status-404", true, false, 0, true},
        {good, "/_hops-2/_tag-" + key + "/_gen-5", true, true, 5, true},
        {good, "/_goto-https-updates.wendlorf.test-" + tls + "/_tag-" + key + "/_gen-7", true, true, 7, true},
        // From TLS to plain text is refused, here as anywhere.
        {good, "/_goto-http-127.0.0.1-" + plain + "/_tag-" + key + "/_gen-5", true, false, 0, false},
        // The certificate names neither this host nor is it trusted by the system.
        {"andere.wendlorf.test:" + tls, "/_tag-" + key + "/_gen-5", true, false, 0, false},
        {good, "/_tag-" + key + "/_gen-5", false, false, 0, false},
        // The proxy cannot reach the server.
        {"updates.wendlorf.test:1", "/_tag-" + key + "/_gen-5", true, false, 0, false},
    };
    ProxyEnvironment env(proxy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostAndPort + c.path + (c.trusted ? " trusted" : " untrusted"));
        std::optional<TrustForTest> trust;
        if (c.trusted) trust.emplace(server->certificateFile());
        const int proxied = server->count("proxy");
        const int reached = server->count(key);
        std::vector<uint8_t> body;
        EXPECT_EQ(static_cast<bool>(httpGet(u16("https://" + c.hostAndPort + c.path), 1 << 20, body, ProgressCallback())), c.ok);
        if (c.ok) {
            EXPECT_EQ(body, generatedBytes(c.size));
        }
        EXPECT_GT(server->count("proxy"), proxied);  // it went through the proxy
        EXPECT_EQ(server->count(key), reached + (c.reachesServer ? 1 : 0));
    }
}

// ---- The player's own certificate store (Linux: SSL_CERT_FILE, SSL_CERT_DIR) ----

// Sets SSL_CERT_FILE and SSL_CERT_DIR (nullptr: unset) for one case, put back afterwards.
class CertificateEnvironment {
public:
    CertificateEnvironment(const char* file, const char* dir) {
        for (const auto& [name, value] : {std::pair{"SSL_CERT_FILE", file}, std::pair{"SSL_CERT_DIR", dir}}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~CertificateEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The name OpenSSL looks a certificate up by in a folder: its subject's hash.
std::string subjectHashOfPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    std::string out;
    if (x) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08lx", X509_subject_name_hash(x));
        out = hex;
        X509_free(x);
    }
    BIO_free(bio);
    return out;
}

// As OpenSSL's programs take them: either variable names the store that replaces the
// system's. A failed check says in words what was wrong with the certificate.
TEST_F(HttpGetTest, CertificateStoreFromTheEnvironment) {
    ASSERT_NE(server->tlsPort(), 0);
    ASSERT_FALSE(server->certificateFile().empty());
    testutil::TempDir dir;
    const std::string cert = server->certificateFile();
    // A folder of certificates as OpenSSL looks them up: named by the subject's hash.
    const std::filesystem::path hashed = dir.path() / "hashed";
    std::filesystem::create_directories(hashed);
    {
        const std::string pem = testutil::readFile(cert);
        const std::string hash = subjectHashOfPem(pem);
        ASSERT_FALSE(hash.empty());
        testutil::writeFile(hashed / (hash + ".0"), pem);
    }
    const std::filesystem::path empty = dir.path() / "leer";
    std::filesystem::create_directories(empty);
    testutil::writeFile(dir.path() / "leer.pem", "");
    const std::string emptyFile = (dir.path() / "leer.pem").string();
    const std::string emptyDir = empty.string(), hashedDir = hashed.string();
    // A FIFO nobody writes: an open that waits for a writer never comes back.
    const std::string fifo = (dir.path() / "fifo.pem").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (dir.path() / "fehlt.pem").string();
    // A folder whose entry under the certificate's lookup name is a FIFO.
    const std::filesystem::path fifoFolder = dir.path() / "fifo-ordner";
    std::filesystem::create_directories(fifoFolder);
    ASSERT_EQ(::mkfifo((fifoFolder / (subjectHashOfPem(testutil::readFile(cert)) + ".0")).c_str(), 0600), 0);
    const std::string fifoDir = fifoFolder.string();
    const std::string tls = std::to_string(server->tlsPort());
    const std::string ip = "https://127.0.0.1:" + tls, name = "https://localhost:" + tls;
    struct Case {
        const char* what;
        const char* file;
        const char* dir;
        std::string base;
        const char* logged;  // the log's words for the failure; nullptr: it works
    } cases[] = {
        {"the system's store", nullptr, nullptr, ip, "TLS failed: certificate not trusted (code 60)"},
        {"empty variables count as unset", "", "", ip, "TLS failed: certificate not trusted (code 60)"},
        {"a file of certificates", cert.c_str(), nullptr, ip, nullptr},
        {"a folder of certificates", nullptr, hashedDir.c_str(), ip, nullptr},
        {"the file's certificate in place of the system's", cert.c_str(), emptyDir.c_str(), ip, nullptr},
        {"a folder without it", nullptr, emptyDir.c_str(), ip, "TLS failed: certificate not trusted (code 60)"},
        {"trusted, for another name", cert.c_str(), nullptr, name, "TLS failed: host name does not match (code 60)"},
        {"a file without certificates", emptyFile.c_str(), nullptr, ip,
         "TLS failed: certificate store unreadable (code 77)"},
        {"a FIFO as the file", fifo.c_str(), nullptr, ip, "TLS failed: certificate store unreadable (code 77)"},
        {"a FIFO as the folder", nullptr, fifo.c_str(), ip, "TLS failed: certificate store unreadable (code 77)"},
        {"a FIFO beside a good folder", fifo.c_str(), hashedDir.c_str(), ip,
         "TLS failed: certificate store unreadable (code 77)"},
        {"a folder as the file", hashedDir.c_str(), nullptr, ip, "TLS failed: certificate store unreadable (code 77)"},
        {"a FIFO in the folder", nullptr, fifoDir.c_str(), ip, "TLS failed: certificate not trusted (code 60)"},
        {"a file as the folder", nullptr, cert.c_str(), ip, "TLS failed: certificate store unreadable (code 77)"},
        {"no file of the name", missing.c_str(), nullptr, ip, "TLS failed: certificate store unreadable (code 77)"},
    };
    ::alarm(60);  // an open that waits on the FIFO would hang the test for ever
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CertificateEnvironment env(c.file, c.dir);
        const std::string key = TestServer::uniqueKey("store");
        std::vector<uint8_t> body;
        const platform::Status got = httpGet(u16(c.base + "/_tag-" + key + "/_gen-10"), 100, body, ProgressCallback());
        EXPECT_EQ(platform::describe(got), c.logged ? c.logged : "ok");
        EXPECT_EQ(server->count(key), c.logged ? 0 : 1);
        if (!c.logged) {
            EXPECT_EQ(body, generatedBytes(10));
        }
    }
    ::alarm(0);
}

// ---- Time-outs before the request (Linux: curl's single limit is split here) ----

// A listener whose accept queue is full: the kernel drops further connection requests,
// so a connect to it neither succeeds nor fails until the client gives up.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        for (int& f : fillers_) {
            f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FullListener() {
        for (int f : fillers_)
            if (f >= 0) close(f);
        if (listener_ >= 0) close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    uint16_t port_ = 0;
};

// The name lookup and the connect have 6 s each, as on Windows, rather than 12 s for
// both together; a lookup that hangs is left behind instead of waited for.
TEST_F(HttpGetTest, LookupAndConnectEachHaveTheirOwnTimeLimit) {
    FullListener full;
    ASSERT_NE(full.port(), 0);
    double lookupSeconds = 0, connectSeconds = 0;
    bool lookupOk = true, connectOk = true;
    std::thread lookup([&] {
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> body;
        lookupOk = static_cast<bool>(
            httpGet(u16("https://updates" + std::string(kSlowName) + "/manifest.txt"), 100, body, ProgressCallback()));
        lookupSeconds = secondsSince(start);
    });
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> body;
    connectOk = static_cast<bool>(httpGet(u16("http://127.0.0.1:" + std::to_string(full.port()) + "/manifest.txt"),
                                          100, body, ProgressCallback()));
    connectSeconds = secondsSince(start);
    lookup.join();
    EXPECT_FALSE(lookupOk);
    EXPECT_FALSE(connectOk);
    EXPECT_GE(lookupSeconds, 5.5);
    EXPECT_LT(lookupSeconds, 9.0);
    EXPECT_GE(connectSeconds, 5.5);
    EXPECT_LT(connectSeconds, 9.0);
}
#endif

// The one time-out case: a server that accepts and never answers is given up on after
// the 20-second receive wait, not earlier and not never.
TEST_F(HttpGetTest, ServerThatNeverAnswersTimesOut) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's WinHTTP ignores the receive timeout while waiting for the response";
#endif
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> body;
    EXPECT_FALSE(httpGet(server->url("/_hang"), 100, body, ProgressCallback()));
    auto seconds = secondsSince(start);
    EXPECT_GE(seconds, 19.0);
    EXPECT_LT(seconds, 60.0);
}

}  // namespace
