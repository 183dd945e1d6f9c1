#include "update/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostic_log.h"
#include "core/state.h"
#include "install/job_progress_sink.h"
#include "platform/http.h"
#include "no_threads.h"
#include "retry_waits.h"
#include "test_server.h"
#include "test_util.h"
#include "stored_parts.h"
#include "update/part_cache.h"
#include "update/retry.h"
#include "update/server_address.h"

using std::chrono::milliseconds;
using testutil::downloadJoined;
using testutil::generatedBytes;
using testutil::retryWaitsOf;
using testutil::TestServer;
using testutil::u16;

constexpr int kPartAttempts = kPartRetry.attempts;

namespace {

std::string hexOf(const std::vector<uint8_t>& v) { return sha256Hex(v.data(), v.size()); }

// ---- sha256Hex ----

TEST(Sha256Hex, KnownDigests) {
    struct Case {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()), c.digest);
    }
    // A null pointer with no bytes is the empty message, not a failure.
    EXPECT_EQ(sha256Hex(nullptr, 0), cases[0].digest);
}

TEST(Sha256Hex, InputLongerThanOnePieceIsHashedWhole) {
    // 64 MiB + 5 bytes: one full piece and a short one. Digest of the same bytes made by
    // an independent implementation (Python's hashlib).
    std::vector<uint8_t> data = generatedBytes(67108864 + 5);
    EXPECT_EQ(hexOf(data), "2c9bfea9ef13a6824cf1ae5b73ba9f8ed4ce30574182c3f5b0862ef9ca7d8fa8");
}

// ---- downloadParts ----

// Parts served by the generator directive, so the same bytes come from the server on
// Linux and under Wine.
ManifestPart genPart(const std::string& directives, size_t served, size_t size, const std::string& digest = "") {
    ManifestPart p;
    p.path = directives + "/_gen-" + std::to_string(served);
    p.size = size;
    p.sha256 = digest.empty() ? hexOf(generatedBytes(size)) : digest;
    return p;
}

Manifest manifestOf(std::vector<ManifestPart> parts) {
    Manifest m;
    m.loaded = true;
    m.version = 19;
    m.name = u"19.0";
    for (auto& p : parts) m.totalSize += p.size;
    m.parts = std::move(parts);
    return m;
}

std::vector<uint8_t> joined(std::initializer_list<size_t> sizes) {
    std::vector<uint8_t> all;
    for (size_t s : sizes) {
        auto v = generatedBytes(s);
        all.insert(all.end(), v.begin(), v.end());
    }
    return all;
}

// A part tried as the policy says is tried that many times; the waits between the
// tries are noted, not slept, except where a test says otherwise.
class DownloadTest : public testutil::StateTest {
protected:
    void SetUp() override {
        testutil::StateTest::SetUp();
        server = &TestServer::shared();
        WL_REQUIRE_TEST_SERVER(*server);
        setUpdateServerOverride(u16(server->base()));
    }
    void TearDown() override {
        setPartsInFlightForTests(kPartsInFlight);
        testutil::StateTest::TearDown();
    }
    TestServer* server = nullptr;
    testutil::NotedRetryWaits waits;
};

TEST_F(DownloadTest, TwoPartsJoinInOrderAndProgressCountsTheBytesOfBoth) {
    const std::string key = TestServer::uniqueKey("two");
    Manifest m = manifestOf({genPart("_tag-" + key, 1000, 1000), genPart("_tag-" + key, 3000, 3000)});
    std::vector<uint8_t> payload = {9, 9, 9};
    std::vector<uint64_t> seen;
    ASSERT_TRUE(downloadJoined(m, payload, [&](uint64_t n) { seen.push_back(n); }));
    EXPECT_EQ(payload, joined({1000, 3000}));
    EXPECT_EQ(server->count(key), 2);
    ASSERT_FALSE(seen.empty());
    // The bytes done over both parts, whichever came first: rising, ending at the total.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.back(), 4000u);
}

TEST_F(DownloadTest, BadPartFailsAfterItsAttemptsAndStopsThere) {
    const std::string goodDigest = hexOf(generatedBytes(2000));
    std::string upper = goodDigest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        size_t served;
        std::string digest;
        std::string directives;
    } cases[] = {
        {"one byte long", 2001, goodDigest, ""},
        {"one byte short", 1999, goodDigest, ""},
        {"upper-case digest", 2000, upper, ""},
        {"status 404", 2000, goodDigest, "/_status-404"},
        // Each try goes on where the last one ended, and still ends short of the whole.
        {"closed mid-body every time", 2000, goodDigest, "/_cut-500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = TestServer::uniqueKey("bad");
        const std::string after = TestServer::uniqueKey("after");
        Manifest m = manifestOf({genPart("_tag-" + key + "-ok", 500, 500),
                                 genPart("_tag-" + key + c.directives, c.served, 2000, c.digest),
                                 genPart("_tag-" + after, 700, 700)});
        std::vector<uint8_t> payload;
        EXPECT_FALSE(downloadJoined(m, payload, [](uint64_t) {}));
        EXPECT_EQ(payload, generatedBytes(500));  // the parts before the bad one
        EXPECT_EQ(server->count(key), kPartAttempts);
        EXPECT_LE(server->count(after), 1);  // a later part may be on its way, never tried again
        EXPECT_EQ(waits.take(), retryWaitsOf(kPartRetry, kPartAttempts));
    }
}

// As often as the policy says, with its waits in between: a part that fails every try,
// one that passes at the last, one that passes at the second. Then once with the real
// wait, which the launcher sleeps as long as the policy asks.
TEST_F(DownloadTest, APartIsTriedAsItsPolicySays) {
    struct Case {
        const char* what;
        std::string failures;  // of the _fail directive
        bool passes;
        int requests;
        std::vector<milliseconds> waits;
    } cases[] = {
        {"fails every try", "always", false, kPartAttempts, retryWaitsOf(kPartRetry, kPartAttempts)},
        {"passes at the last try", std::to_string(kPartAttempts - 1), true, kPartAttempts,
         retryWaitsOf(kPartRetry, kPartAttempts - 1)},
        {"passes at the second try", "1", true, 2, {kPartRetry.waitStep}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = TestServer::uniqueKey("policy");
        Manifest m = manifestOf({genPart("_fail-" + key + "-" + c.failures, 3000, 3000)});
        std::vector<uint8_t> payload;
        EXPECT_EQ(static_cast<bool>(downloadJoined(m, payload, [](uint64_t) {})), c.passes);
        EXPECT_EQ(payload, c.passes ? generatedBytes(3000) : std::vector<uint8_t>{});
        EXPECT_EQ(server->count(key), c.requests);
        EXPECT_EQ(waits.take(), c.waits);
    }

    setRetryWaitForTests({});
    const std::string key = TestServer::uniqueKey("slept");
    Manifest m = manifestOf({genPart("_fail-" + key + "-1", 3000, 3000)});
    std::vector<uint8_t> payload;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(downloadJoined(m, payload, [](uint64_t) {}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kPartRetry.waitStep);
    EXPECT_EQ(server->count(key), 2);
}

TEST_F(DownloadTest, PartThatFailsOnceThenPasses) {
    // The first attempt of the second part breaks off after 100000 bytes, the second one
    // is whole: the count never falls back and ends at the total.
    const std::string key = TestServer::uniqueKey("flaky");
    Manifest m = manifestOf({genPart("", 1000, 1000), genPart("_flakycut-" + key + "-1-100000", 300000, 300000)});
    std::vector<uint8_t> payload;
    std::vector<uint64_t> seen;
    ASSERT_TRUE(downloadJoined(m, payload, [&](uint64_t n) { seen.push_back(n); }));
    EXPECT_EQ(payload, joined({1000, 300000}));
    EXPECT_EQ(server->count(key), 2);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "no call without news";
    EXPECT_EQ(seen.back(), 301000u);
}

TEST_F(DownloadTest, LargePayloadComesOutTheSameAndAFailedPartStillFails) {
    // The large part's first request is cut off, and its ranges are shared out among the
    // idle connections: more requests than attempts.
    const size_t large = (size_t{33} << 20) + 4321;
    const std::string key = TestServer::uniqueKey("large");
    Manifest good = manifestOf({genPart("", 1000, 1000), genPart("_flakycut-" + key + "-1-9000000", large, large)});
    std::vector<uint8_t> payload;
    std::vector<uint64_t> seen;
    ASSERT_TRUE(downloadJoined(good, payload, [&](uint64_t n) { seen.push_back(n); }));
    EXPECT_TRUE(payload == joined({1000, large}));
    EXPECT_GE(server->count(key), 2);
    // The cut one may have been shortened below the cut by then: at most one failure.
    EXPECT_LE(waits.take().size(), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1000u + large);

    // Into the same vector, whose room is there already: a wrong digest of the large part
    // fails after its attempts with the part before it kept.
    const std::string bad = TestServer::uniqueKey("largebad");
    Manifest wrong = manifestOf({genPart("", 1000, 1000), genPart("_tag-" + bad, large, large, hexOf(generatedBytes(10)))});
    EXPECT_FALSE(downloadJoined(wrong, payload, [](uint64_t) {}));
    EXPECT_GE(server->count(bad), kPartAttempts);
    EXPECT_EQ(waits.take(), retryWaitsOf(kPartRetry, kPartAttempts)) << "each attempt a whole part, checked once";
    EXPECT_TRUE(payload == generatedBytes(1000));
}

TEST_F(DownloadTest, FeedsTheJobProgressSink) {
    Manifest m = manifestOf({genPart("", 70000, 70000), genPart("", 5000, 5000)});
    launcherState.job.bytesTotal = m.totalSize;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(downloadJoined(m, payload, jobProgressSink(launcherState.job, m)));
    EXPECT_EQ(launcherState.job.bytesDone.load(), 75000u);
    EXPECT_FLOAT_EQ(launcherState.job.fraction.load(), 0.8f);
}

#ifdef WL_HAS_LINUX_KERNEL
// In a child whose threads cannot start: the digests run on the receiving thread, with
// the same results, retries and progress as beside it.
[[noreturn]] void downloadWithoutThreads(TestServer& server) {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(1);
    };
    // curl's set-up before the cap; it starts no thread for a numeric address.
    std::vector<uint8_t> body;
    if (!httpGet(server.url("/_gen-10"), 10, body, {})) fail("no server");
    if (!testutil::capAddressSpaceBelowAThread()) fail("threads still start");

    const std::string key = TestServer::uniqueKey("nothread");
    Manifest good = manifestOf({genPart("", 1000, 1000), genPart("_flakycut-" + key + "-1-100000", 300000, 300000)});
    std::vector<uint8_t> payload;
    uint64_t last = 0;
    int fallbacks = 0;
    if (!downloadJoined(good, payload, [&](uint64_t n) {
            fallbacks += n < last;
            last = n;
        }))
        fail("a good download failed");
    if (payload != joined({1000, 300000})) fail("wrong payload");
    if (fallbacks != 0 || last != 301000) fail("wrong progress");

    const std::string badKey = TestServer::uniqueKey("nothreadbad");
    Manifest bad =
        manifestOf({genPart("", 500, 500), genPart("_tag-" + badKey, 2000, 2000, hexOf(generatedBytes(1999)))});
    if (downloadJoined(bad, payload, [](uint64_t) {})) fail("a wrong digest passed");
    if (server.count(badKey) != kPartAttempts) fail("not tried as often as the policy says");
    if (payload != generatedBytes(500)) fail("the payload is not the parts before the bad one");
    std::_Exit(0);
}

TEST_F(DownloadTest, WithoutThreadsTheDigestRunsOnTheReceivingThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no stack kept for reuse
    EXPECT_EXIT(downloadWithoutThreads(*server), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(DownloadTest, PartUrlIsTheAddressSlashAndThePath) {
    struct Case {
        std::string address;  // after the server's base
        std::string expectedPath;
    } cases[] = {
        {"/_tag-KEY", "/_tag-KEY/_gen-10"},
        {"/_tag-KEY/", "/_tag-KEY//_gen-10"},  // an override keeps its trailing "/"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string key = TestServer::uniqueKey("url");
        auto fill = [&](std::string s) { return s.replace(s.find("KEY"), 3, key); };
        setUpdateServerOverride(u16(server->base() + fill(c.address)));
        Manifest m = manifestOf({genPart("", 10, 10)});
        m.parts[0].path = "_gen-10";
        std::vector<uint8_t> payload;
        EXPECT_TRUE(downloadJoined(m, payload, [](uint64_t) {}));
        EXPECT_EQ(server->lastPath(key), fill(c.expectedPath));
    }
}

// ---- parts at once, over kept-alive connections ----

// Eight parts of 1 MB sent at 5 MB/s, each long enough on its way for the others to
// start beside it: as many at once as the download lets go, each worker's parts one
// after the other over its own connection, unless the server closes every connection.
TEST_F(DownloadTest, PartsGoAtOnceEachWorkerOverOneKeptAliveConnection) {
    constexpr size_t kSize = 1000000;
    struct Case {
        const char* what;
        int inFlight;
        const char* serverDirectives;
        int connections;
        int peak;
    } cases[] = {
        {"the launcher's number at once", kPartsInFlight, "", kPartsInFlight, kPartsInFlight},
        {"one at a time", 1, "", 1, 1},
        {"a server that closes after every reply", kPartsInFlight, "/_close", 8, kPartsInFlight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = TestServer::uniqueKey("atonce");
        // Parts of their own bytes (sizes), as a release has them.
        std::vector<ManifestPart> parts;
        for (size_t i = 0; i < 8; ++i)
            parts.push_back(genPart("_tag-" + key + c.serverDirectives + "/_rate-5000000", kSize + i, kSize + i));
        const Manifest m = manifestOf(parts);
        setPartsInFlightForTests(c.inFlight);
        platform::HttpSession session;
        std::vector<uint8_t> payload;
        std::vector<uint64_t> seen;
        ASSERT_TRUE(downloadJoined(m, payload, [&](uint64_t n) { seen.push_back(n); }, &session));
        EXPECT_TRUE(payload ==
                    joined({kSize, kSize + 1, kSize + 2, kSize + 3, kSize + 4, kSize + 5, kSize + 6, kSize + 7}));
        EXPECT_EQ(server->count(key), 8);
        EXPECT_EQ(server->connections(key), c.connections);
        EXPECT_EQ(server->peak(key), c.peak);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), m.totalSize);
    }
}

// The manifest and the parts of one update over one session: one at a time, all of
// them go over the one connection the manifest came over.
TEST_F(DownloadTest, TheManifestAndThePartsShareTheSessionsConnection) {
    namespace fs = std::filesystem;
    for (const char* directives : {"", "/_close"}) {
        SCOPED_TRACE(directives);
        const std::string folder = TestServer::uniqueKey("release");
        fs::copy(fs::path(WL_SOURCE_DIR) / "tests" / "fixtures" / "signed" / "v21", server->root() / folder);
        const std::string key = TestServer::uniqueKey("session");
        setUpdateServerOverride(server->url("/_tag-" + key + directives + "/" + folder));
        setPartsInFlightForTests(1);
        platform::HttpSession session;
        const Manifest m = fetchManifest(session);
        ASSERT_TRUE(m.loaded);
        std::vector<uint8_t> payload;
        ASSERT_TRUE(downloadJoined(m, payload, [](uint64_t) {}, &session));
        EXPECT_EQ(payload.size(), m.totalSize);
        const int requests = server->count(key);
        EXPECT_GE(requests, 3);  // the manifest (its signature, with a key) and two parts
        EXPECT_EQ(server->connections(key), *directives ? requests : 1);
        std::error_code ec;
        fs::remove_all(server->root() / folder, ec);
    }
}

// A part that fails for good while others are on their way: a later one is given up
// at once (not waited for, not kept), an earlier one is finished and kept, and what is
// reported, logged and left in the payload is what a download of one part after the
// other reports, logs and leaves.
TEST_F(DownloadTest, APartFailingWhileOthersAreOnTheirWay) {
    namespace fs = std::filesystem;
    using platform::FailureKind;
    // The log lines of part's tries 1 to n, each with outcome.
    auto tries = [](char part, const std::string& outcome, int n) {
        std::vector<std::string> lines;
        for (int k = 1; k <= n; ++k)
            lines.push_back(std::string(1, part) + " attempt " + std::to_string(k) + " of " +
                            std::to_string(kPartAttempts) + ": " + outcome);
        return lines;
    };
    auto joinedLines = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, size_t>> parts;  // directives (KEY: the part's key), size
        size_t failing;
        FailureKind kind;
        std::vector<std::string> outcomes;  // each attempt logged, in order: part number and outcome
        double atLeast, atMost;              // seconds
        int laterRequests;                   // of each part after the failing one; -1: some, given up on their way
    } cases[] = {
        // Each refusal comes late enough for the slow part to be on its way by then, and
        // the part fails far sooner than the 6 s the slow one would take.
        {"a later slow part is given up",
         {{"_tag-KEY", 1000}, {"_tag-KEY/_delay-200/_status-404", 2000}, {"_tag-KEY/_rate-1000000", 6000000}},
         1, FailureKind::HttpStatus, joinedLines(tries('1', "ok", 1), tries('2', "status 404", kPartAttempts)),
         0.2 * kPartAttempts, 4.5, -1},
        // The slow part takes a second, far longer than the other needs to fail for good.
        {"an earlier slow part is finished",
         {{"_tag-KEY/_rate-1000000", 1000000}, {"_tag-KEY/_status-404", 2000}},
         1, FailureKind::HttpStatus, joinedLines(tries('1', "ok", 1), tries('2', "status 404", kPartAttempts)),
         0.9, 10.0, 0},
        // Each try of the first part sends 300 kB at 4 MB/s before it breaks off (each going
        // on where the last one ended, all of them short of the whole). The later part
        // failed for good first: its attempts are spent, yet not reported.
        {"the first failure in manifest order is the one reported",
         {{"_flakycut-KEY-always-300000/_rate-4000000", 1000000}, {"_tag-KEY/_status-404", 2000}},
         0, FailureKind::CutOff, tries('1', "cut off", kPartAttempts),
         0.05 * kPartAttempts, 10.0, kPartAttempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        std::vector<std::string> keys;
        std::vector<ManifestPart> parts;
        std::vector<size_t> sizes;
        for (const auto& [directives, size] : c.parts) {
            keys.push_back(TestServer::uniqueKey("inflight"));
            std::string d = directives;
            d.replace(d.find("KEY"), 3, keys.back());
            parts.push_back(genPart(d, size, size));
            sizes.push_back(size);
        }
        const Manifest m = manifestOf(parts);
        const fs::path log = dir.path() / "launcher.log";
        openDiagnosticLog(log.u16string());
        std::vector<uint8_t> payload;
        const auto start = std::chrono::steady_clock::now();
        platform::Status got;
        ASSERT_TRUE(preparePartCache(dir.wide(u"cache"), m));
        got = downloadJoined(m, payload, [](uint64_t) {}, dir.wide(u"cache"));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        openDiagnosticLog(u"");

        EXPECT_EQ(got.kind(), c.kind);
        std::vector<uint8_t> before;
        for (size_t i = 0; i < c.failing; ++i) {
            const std::vector<uint8_t> part = generatedBytes(sizes[i]);
            before.insert(before.end(), part.begin(), part.end());
        }
        EXPECT_TRUE(payload == before) << "the parts before the failing one";
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool kept = fs::exists(dir.path() / "cache" / (parts[i].sha256 + ".bin"));
            EXPECT_EQ(kept, i < c.failing) << "part " << i + 1;
            if (i > c.failing) {
                if (c.laterRequests < 0) {
                    // Idle connections share its ranges out: some requests, none of them whole.
                    EXPECT_GE(server->count(keys[i]), 1);
                    EXPECT_LT(server->sent(keys[i]), sizes[i]) << "given up on its way";
                } else {
                    EXPECT_EQ(server->count(keys[i]), c.laterRequests);
                }
            }
        }
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);

        // The log, without its time stamps: the attempts in manifest order, up to the
        // failing part, nothing of the ones after it.
        std::vector<std::string> lines, stamps;
        std::istringstream in(testutil::readFile(log));
        for (std::string line; std::getline(in, line);) {
            stamps.push_back(line.substr(0, line.find(' ')));
            lines.push_back(line.substr(line.find(' ') + 1));
        }
        ASSERT_EQ(lines.size(), c.outcomes.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.outcomes[i];
            const size_t part = static_cast<size_t>(want[0] - '1');
            const std::string prefix = "part " + loggableUrl(server->url("/" + parts[part].path)) + " " + want.substr(2);
            EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
        }
        // Each line is stamped when its attempt ended, not when it was written out: the
        // second part failed for good while the slow first one was still on its way.
        if (std::string(c.what) == "an earlier slow part is finished") {
            EXPECT_LT(stamps.back(), stamps.front()) << "the second part's last attempt before the first part's end";
        }
        // The waits are those of the parts that failed for good, each as its policy says;
        // a part given up on its way asks for none.
        std::vector<milliseconds> noted = waits.take();
        std::sort(noted.begin(), noted.end());
        std::vector<milliseconds> expected = retryWaitsOf(kPartRetry, kPartAttempts);
        if (c.laterRequests == kPartAttempts) {  // the later part failed for good as well
            const std::vector<milliseconds> more = retryWaitsOf(kPartRetry, kPartAttempts);
            expected.insert(expected.end(), more.begin(), more.end());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(noted, expected);
    }
}

// ---- a part that broke off goes on ----

// The Range header of each request counted under key, in order ("" for none).
std::vector<std::string> rangesOf(const TestServer& server, const std::string& key) {
    std::vector<std::string> ranges;
    std::istringstream in(server.ask("/_ranges-" + key));
    for (std::string line; std::getline(in, line);) ranges.push_back(line);
    return ranges;
}

// Cut after 100000 of 300000 bytes at the first try: the next asks for the rest, and
// takes it only from an answer that is that rest.
TEST_F(DownloadTest, APartThatBrokeOffGoesOnWhereItsBytesEnd) {
    struct Case {
        const char* what;
        const char* directives;
        std::vector<std::string> ranges;
        uint64_t sent;
    } cases[] = {
        {"a server that sends the rest", "", {"", "bytes=100000-"}, 300000},
        {"a server that ignores the range", "/_norange", {"", "bytes=100000-"}, 400000},
        // Not the bytes asked for: not taken, the whole part asked for at once.
        // (What reaches the socket of an answer never read is the system's: not counted.)
        {"a range named wrongly", "/_badrange-start", {"", "bytes=100000-", ""}, 0},
        {"a range of another total", "/_badrange-total", {"", "bytes=100000-", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = TestServer::uniqueKey("rest");
        const std::string cut = TestServer::uniqueKey("cut");
        Manifest m = manifestOf({genPart("_tag-" + key + c.directives + "/_flakycut-" + cut + "-1-100000", 300000, 300000)});
        std::vector<uint8_t> payload;
        std::vector<uint64_t> seen;
        ASSERT_TRUE(downloadJoined(m, payload, [&](uint64_t n) { seen.push_back(n); }));
        EXPECT_TRUE(payload == generatedBytes(300000));
        EXPECT_EQ(rangesOf(*server, key), c.ranges);
        if (c.sent > 0) {
            EXPECT_EQ(server->sent(key), c.sent);
        }
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "never backwards";
        EXPECT_EQ(seen.back(), 300000u);
        EXPECT_EQ(waits.take(), std::vector<milliseconds>{kPartRetry.waitStep}) << "the retry's wait as before";
    }
}

// What an earlier run left of a part: its bytes hashed again, then the rest asked for.
// Bytes that were changed meanwhile show at the part's digest, and the part comes again
// from byte 0; more bytes than the part has are dropped at once.
TEST_F(DownloadTest, WhatAnEarlierRunLeftOfAPartIsGoneOnFrom) {
    const std::vector<uint8_t> part = generatedBytes(300000);
    std::vector<uint8_t> changed(part.begin(), part.begin() + 100000);
    changed[5000] ^= 0x40;
    std::vector<uint8_t> longer = part;
    longer.push_back(1);
    struct Case {
        const char* what;
        std::vector<uint8_t> left;
        std::vector<std::string> ranges;
        uint64_t sent;
    } cases[] = {
        {"the first third", std::vector<uint8_t>(part.begin(), part.begin() + 100000), {"bytes=100000-"}, 200000},
        {"the whole part, not yet renamed", part, {}, 0},
        {"a third with a byte changed", changed, {"bytes=100000-", ""}, 500000},
        {"more than the part", longer, {""}, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        const std::string key = TestServer::uniqueKey("left");
        Manifest m = manifestOf({genPart("_tag-" + key, 300000, 300000)});
        PartStore names(dir.wide(), m.parts);
        testutil::writeFile(std::filesystem::path(names.partialPath(0)), std::string(c.left.begin(), c.left.end()));
        std::vector<uint8_t> payload;
        ASSERT_TRUE(downloadJoined(m, payload, [](uint64_t) {}, dir.wide()));
        EXPECT_TRUE(payload == part);
        EXPECT_EQ(rangesOf(*server, key), c.ranges);
        EXPECT_EQ(server->sent(key), c.sent);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(names.partialPath(0)))) << "renamed when whole";
        (void)waits.take();
    }
}

// ---- downloadParts with a part cache ----

// A release of six parts whose fourth fails as often as it is tried: the first run ends
// there, the next one asks only for the parts from the fourth on and counts the kept ones
// as done at once; a kept part that was damaged since is fetched again.
TEST_F(DownloadTest, AnInterruptedDownloadGoesOnFromTheCache) {
    namespace fs = std::filesystem;
    testutil::TempDir cacheDir;
    const std::u16string folder = cacheDir.wide(u"cache");
    const std::vector<size_t> sizes = {3000, 4000, 5000, 6000, 7000, 8000};
    std::vector<std::string> keys;
    std::vector<ManifestPart> parts;
    for (size_t i = 0; i < sizes.size(); ++i) {
        keys.push_back(TestServer::uniqueKey("resume" + std::to_string(i + 1) + "-"));
        const std::string directive =
            i == 3 ? "_fail-" + keys[i] + "-" + std::to_string(kPartAttempts) : "_tag-" + keys[i];
        parts.push_back(genPart(directive, sizes[i], sizes[i]));
    }
    const Manifest m = manifestOf(parts);
    auto requests = [&] {
        std::vector<int> n;
        for (const std::string& k : keys) n.push_back(server->count(k));
        return n;
    };
    auto cached = [&] {
        std::vector<bool> v;
        for (const ManifestPart& p : parts) v.push_back(fs::exists(fs::path(folder) / (p.sha256 + ".bin")));
        return v;
    };

    std::vector<uint8_t> payload;
    ASSERT_TRUE(preparePartCache(folder, m));
    EXPECT_FALSE(downloadJoined(m, payload, [](uint64_t) {}, folder));
    EXPECT_EQ(payload, joined({3000, 4000, 5000}));
    // The fifth and sixth part arrived whole while the fourth was tried again: kept too.
    EXPECT_EQ(requests(), (std::vector<int>{1, 1, 1, kPartAttempts, 1, 1}));
    EXPECT_EQ(cached(), (std::vector<bool>{true, true, true, false, true, true}));

    std::vector<uint64_t> seen;
    ASSERT_TRUE(preparePartCache(folder, m));
    ASSERT_TRUE(downloadJoined(m, payload, [&](uint64_t n) { seen.push_back(n); }, folder));
    EXPECT_EQ(payload, joined({3000, 4000, 5000, 6000, 7000, 8000}));
    EXPECT_EQ(requests(), (std::vector<int>{1, 1, 1, kPartAttempts + 1, 1, 1})) << "only the fourth part";
    ASSERT_GE(seen.size(), 6u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), m.totalSize);
    // The kept parts stay; the fourth, once the download is whole, need not wait for the disk.
    std::vector<bool> after = cached();
    const bool fourthKept = after[3];
    after[3] = true;
    EXPECT_EQ(after, std::vector<bool>(6, true));

    // One byte of the second part flipped on the disk: that part alone comes again, and
    // the damaged file is gone (replaced by the good bytes, unless the download, whole,
    // left its last part out of the cache).
    const fs::path second = fs::path(folder) / (parts[1].sha256 + ".bin");
    std::string bytes = testutil::readFile(second);
    bytes[1234] = static_cast<char>(bytes[1234] ^ 0x20);
    testutil::writeFile(second, bytes);
    ASSERT_TRUE(preparePartCache(folder, m));
    ASSERT_TRUE(downloadJoined(m, payload, [](uint64_t) {}, folder));
    EXPECT_EQ(payload, joined({3000, 4000, 5000, 6000, 7000, 8000}));
    EXPECT_EQ(requests(), (std::vector<int>{1, 2, 1, kPartAttempts + (fourthKept ? 1 : 2), 1, 1}));
    const std::vector<uint8_t> good = generatedBytes(4000);
    if (fs::exists(second)) {
        EXPECT_EQ(testutil::readFile(second), std::string(good.begin(), good.end()));
    }
}

// ---- ranges across connections ----

// The lines of the diagnostic log, without their time stamps.
std::vector<std::string> logLines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::istringstream in(testutil::readFile(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// One part, slow enough for idle connections to take over the second half of what is
// left: its ranges come over several connections, and the part is checked whole. A
// server that answers no range makes the part go whole over one connection.
TEST_F(DownloadTest, OnePartIsSharedOutInRangesAndCheckedWhole) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* directives;
        bool ranges;
    } cases[] = {
        {"a server that answers ranges", "", true},
        {"a server that ignores them", "/_norange", false},
    };
    const size_t size = (size_t{12} << 20) + 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPartsInFlightForTests(4);
        testutil::TempDir dir;
        const std::string key = TestServer::uniqueKey("shared");
        // Over four seconds over one connection: long enough to be shared out, twice over,
        // also on a machine under load.
        const Manifest m = manifestOf({genPart("_tag-" + key + c.directives + "/_rate-3000000", size, size)});
        const fs::path log = dir.path() / "launcher.log";
        openDiagnosticLog(log.u16string());
        std::vector<uint8_t> payload;
        std::vector<uint64_t> seen;
        const platform::Status got = downloadJoined(m, payload, [&](uint64_t n) { seen.push_back(n); }, dir.wide());
        openDiagnosticLog(u"");
        ASSERT_TRUE(got) << platform::describe(got);
        EXPECT_TRUE(payload == generatedBytes(size));
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "never backwards";
        EXPECT_EQ(seen.back(), size);
        EXPECT_TRUE(waits.take().empty()) << "no attempt failed";

        const std::vector<std::string> ranges = rangesOf(*server, key);
        EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 1) << "the part asked for whole once";
        const std::vector<std::string> lines = logLines(log);
        size_t ranged = 0, closed = 0;
        for (const std::string& r : ranges) {
            uint64_t a = 0, b = 0;
            const int n = std::sscanf(r.c_str(), "bytes=%" SCNu64 "-%" SCNu64, &a, &b);
            if (n < 1) continue;
            ++ranged;
            EXPECT_LT(a, size);
            EXPECT_LE(size - a, size - (uint64_t{1} << 20)) << "never the first mebibyte again: " << r;
            if (n == 2) {
                ++closed;
                EXPECT_LT(a, b);
                EXPECT_LT(b, size);
                EXPECT_GE(b + 1 - a, uint64_t{1} << 20) << "no range under a mebibyte is taken over";
            }
        }
        if (c.ranges) {
            // The tail split, as the server saw it: second halves asked for, up to the end of
            // the part or of the range they were taken from.
            EXPECT_GE(ranged, 2u);
            EXPECT_GE(closed, 1u);
            EXPECT_TRUE(anyLineHas(lines, " ranges")) << testutil::readFile(log);
        } else {
            EXPECT_EQ(ranged, 1u) << "one refusal makes it a server of whole parts";
            EXPECT_FALSE(anyLineHas(lines, " ranges")) << testutil::readFile(log);
        }
        EXPECT_TRUE(anyLineHas(lines, "attempt 1 of " + std::to_string(kPartAttempts) + ": ok, " + std::to_string(size)));
    }
}

// A server that takes two connections per client and answers 503 to more: the job goes
// on with what the server takes, and a refusal while others get their bytes spends no
// attempt; a Retry-After is waited for.
TEST_F(DownloadTest, AServerThatTakesTwoConnectionsGetsThem) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* limit;
        milliseconds retryAfter;  // 0: none given
    } cases[] = {
        {"without Retry-After", "2", milliseconds(0)},
        {"with Retry-After", "2-1", milliseconds(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPartsInFlightForTests(6);
        testutil::TempDir dir;
        const std::string key = TestServer::uniqueKey("limit");
        std::vector<ManifestPart> parts;
        std::vector<size_t> sizes;
        for (int i = 0; i < 6; ++i) {
            sizes.push_back(400000 + static_cast<size_t>(i));
            parts.push_back(genPart("_limit-" + key + "-" + c.limit + "/_rate-2000000", sizes.back(), sizes.back()));
        }
        const Manifest m = manifestOf(parts);
        const fs::path log = dir.path() / "launcher.log";
        openDiagnosticLog(log.u16string());
        std::vector<uint8_t> payload;
        const platform::Status got = downloadJoined(m, payload, [](uint64_t) {}, dir.wide());
        openDiagnosticLog(u"");
        ASSERT_TRUE(got) << platform::describe(got) << testutil::readFile(log);
        std::vector<uint8_t> all;
        for (size_t s : sizes) {
            const std::vector<uint8_t> v = generatedBytes(s);
            all.insert(all.end(), v.begin(), v.end());
        }
        EXPECT_TRUE(payload == all);
        EXPECT_LE(server->peak(key), 2);
        EXPECT_GE(std::atoi(server->ask("/_refused-" + key).c_str()), 1);
        const std::vector<std::string> lines = logLines(log);
        EXPECT_TRUE(anyLineHas(lines, "the server allows ")) << testutil::readFile(log);
        EXPECT_FALSE(anyLineHas(lines, "status 503")) << "no attempt spent: " << testutil::readFile(log);
        const std::vector<milliseconds> noted = waits.take();
        if (c.retryAfter.count() == 0) {
            EXPECT_TRUE(noted.empty());
        } else {
            EXPECT_FALSE(noted.empty());
            for (milliseconds w : noted) EXPECT_EQ(w, c.retryAfter);
        }
    }
}

// Connections set up ahead, while the manifest is still on its way, are the ones the
// parts then come over: no connection more than the parts at once.
TEST_F(DownloadTest, ConnectionsSetUpAheadCarryTheParts) {
    setPartsInFlightForTests(3);
    const std::string key = TestServer::uniqueKey("ahead");
    platform::HttpSession session;
    {
        ConnectionsAhead ahead(session, server->url("/_tag-" + key + "/manifest.txt"), 3);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::atoi(server->ask("/_heads-" + key).c_str()) < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
    }  // the three connections are back in the session
    EXPECT_EQ(std::atoi(server->ask("/_heads-" + key).c_str()), 3);
#ifdef WL_HAS_CURL
    EXPECT_EQ(server->connections(key), 3);
#endif
    std::vector<ManifestPart> parts;
    for (size_t i = 0; i < 3; ++i) parts.push_back(genPart("_tag-" + key + "/_delay-100", 1000 + i, 1000 + i));
    std::vector<uint8_t> payload;
    ASSERT_TRUE(downloadJoined(manifestOf(parts), payload, [](uint64_t) {}, &session));
    EXPECT_TRUE(payload == joined({1000, 1001, 1002}));
    EXPECT_EQ(server->count(key), 3);
    // Without them, the parts would need three more. WinHTTP keeps its pool its own way (it
    // may carry two heads over one connection, or open one more); libcurl takes exactly
    // those of the session.
#ifdef WL_HAS_CURL
    EXPECT_EQ(server->connections(key), 3) << "the parts over the connections set up ahead";
#else
    EXPECT_LE(server->connections(key), 4) << "the parts over the connections set up ahead";
#endif
}

// Two parts of the same bytes (a package of repeating data): each is fetched and
// checked, and both are read from the one verified file.
TEST_F(DownloadTest, TwoPartsOfTheSameBytes) {
    const std::string key = TestServer::uniqueKey("twins");
    const Manifest m = manifestOf({genPart("_tag-" + key, 5000, 5000), genPart("_tag-" + key, 5000, 5000)});
    ASSERT_EQ(m.parts[0].sha256, m.parts[1].sha256);
    std::vector<uint8_t> payload;
    const platform::Status got = downloadJoined(m, payload, [](uint64_t) {});
    ASSERT_TRUE(got) << platform::describe(got);
    EXPECT_TRUE(payload == joined({5000, 5000}));
}

}  // namespace
