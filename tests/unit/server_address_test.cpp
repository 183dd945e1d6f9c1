#include "update/server_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/state.h"
#include "test_server.h"
#include "test_util.h"
#include "update/retry.h"
#include "update/url_slot.h"

using testutil::TestServer;
using testutil::u16;

namespace {

// Each test may rewrite the slot in memory; the original comes back afterwards.
class SlotTest : public testutil::StateTest {
protected:
    void SetUp() override {
        testutil::StateTest::SetUp();
        std::memcpy(saved_, updateUrlSlot, kUrlSlotSize);
    }
    void TearDown() override {
        std::memcpy(updateUrlSlot, saved_, kUrlSlotSize);
        testutil::StateTest::TearDown();
    }
    // Writes address bytes from index 23 on, zero-filling the rest except byte 223.
    void setSlot(const std::string& address, unsigned char lastByte = 0) {
        std::fill(updateUrlSlot + kUrlSlotAddressOffset, updateUrlSlot + kUrlSlotSize, 0);
        std::memcpy(updateUrlSlot + kUrlSlotAddressOffset, address.data(), address.size());
        updateUrlSlot[kUrlSlotSize - 1] = lastByte;
    }

private:
    unsigned char saved_[kUrlSlotSize];
};

TEST_F(SlotTest, AsBuiltTheSlotHoldsMarkerDefaultAndZeros) {
    EXPECT_EQ(std::memcmp(updateUrlSlot, "@@WENDLORF-UPDATE-URL@@", kUrlSlotMarkerSize), 0);
    const std::string def = "https://updates.wendlorf.example";
    EXPECT_EQ(std::memcmp(updateUrlSlot + kUrlSlotAddressOffset, def.data(), def.size()), 0);
    for (size_t i = kUrlSlotAddressOffset + def.size(); i < kUrlSlotSize; ++i) EXPECT_EQ(updateUrlSlot[i], 0) << i;
    EXPECT_EQ(updateServerUrl(), u16(def));
}

TEST_F(SlotTest, AddressFromTheSlot) {
    const std::string full200(200, 'a');
    struct Case {
        std::string slot;
        unsigned char lastByte;
        std::u16string expected;
    } cases[] = {
        {"https://updates.example/", 0, u"https://updates.example"},
        {"https://updates.example///", 0, u"https://updates.example"},
        {"https://updates.example/spiel", 0, u"https://updates.example/spiel"},
        {"///", 0, u""},
        {"", 0, u""},
        {full200, 'Z', u16(full200)},  // 200 bytes, no zero: whole; byte 223 is never read
        {"https://b\xc3\xbc" "cher.example/\xe2\x80\x93", 0, u"https://b\u00fccher.example/\u2013"},
        {"https://x.example/\xff", 0, u"https://x.example/\ufffd"},
        {"  https://spaces.example  ", 0, u"  https://spaces.example  "},  // no trimming
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        setSlot(c.slot, c.lastByte);
        EXPECT_EQ(updateServerUrl(), c.expected);
    }
}

TEST_F(SlotTest, ReadingStopsAtTheFirstZeroByte) {
    setSlot("https://a.example");
    updateUrlSlot[kUrlSlotAddressOffset + 9] = 0;  // "https://a"
    EXPECT_EQ(updateServerUrl(), u"https://a");
}

TEST_F(SlotTest, OverrideWinsUnchanged) {
    struct Case {
        std::u16string override_;
        std::string slot;
    } cases[] = {
        {u"http://127.0.0.1:8000/", "https://slot.example"},  // keeps its "/"
        {u"kein url", "https://slot.example"},
        {u"https://o.example//", ""},
    };
    for (const auto& c : cases) {
        setSlot(c.slot);
        setUpdateServerOverride(c.override_);
        EXPECT_EQ(updateServerUrl(), c.override_);
    }
}

// ---- fetchManifest against the local server ----

const char kGoodManifest[] =
    "version=19\n"
    "name=19.0\n"
    "datum=03.01.2027\n"
    "sha256=aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb\n"
    "neu=Neue Linie 7\n"
    "teil=daten/teil_01.bin;1000;bbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbbcccccccc\n";

class FetchManifestTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        server = &TestServer::shared();
        WL_REQUIRE_TEST_SERVER(*server);
        // Each test gets its own folder on the server.
        folder = TestServer::uniqueKey("m");
        std::filesystem::create_directories(server->root() / folder);
    }
    void TearDown() override {
        if (server && server->available()) {
            std::error_code ec;
            std::filesystem::remove_all(server->root() / folder, ec);
        }
        SlotTest::TearDown();
    }
    void serve(const std::string& body) { testutil::writeFile(server->root() / folder / "manifest.txt", body); }
    // The address of this test's folder, with directives in front of it.
    std::u16string address(const std::string& directives = "") {
        return server->url(directives + "/" + folder);
    }
    TestServer* server = nullptr;
    std::string folder;
};

TEST_F(FetchManifestTest, NoAddressGivesTheEmptyManifest) {
    setSlot("");
    Manifest m = fetchManifest();
    EXPECT_FALSE(m.loaded);
    EXPECT_EQ(m.version, 0);
    EXPECT_TRUE(m.parts.empty());
}

TEST_F(FetchManifestTest, SlotAddressWithTrailingSlashesGetsExactlyOneBeforeTheFile) {
    serve(kGoodManifest);
    const std::string key = TestServer::uniqueKey("slot");
    setSlot(server->base() + "/_tag-" + key + "/" + folder + "///");
    Manifest m = fetchManifest();
    EXPECT_TRUE(m.loaded);
    EXPECT_EQ(m.version, 19);
    EXPECT_EQ(m.name, u"19.0");
    EXPECT_EQ(server->lastPath(key), "/_tag-" + key + "/" + folder + "/manifest.txt");
}

TEST_F(FetchManifestTest, AttemptsAndOutcomes) {
    std::string padded(kGoodManifest);
    padded += std::string(262144 - padded.size() - 1, 'x') + "\n";  // a comment line
    ASSERT_EQ(padded.size(), 262144u);
    constexpr int kTries = kManifestRetry.attempts;
    struct Case {
        const char* what;
        std::string body;
        std::string directive;  // "KEY" becomes the counter
        bool loaded;
        int requests;
    } cases[] = {
        {"good", kGoodManifest, "/_tag-KEY", true, 1},
        {"first transfer fails, second succeeds", kGoodManifest, "/_fail-KEY-1", true, 2},
        {"all but the last transfer fail", kGoodManifest, "/_fail-KEY-" + std::to_string(kTries - 1), true, kTries},
        {"every transfer fails", kGoodManifest, "/_fail-KEY-always", false, kTries},
        {"status 404 each time", kGoodManifest, "/_tag-KEY/_status-404", false, kTries},
        {"unusable body is not fetched again", "version=0\n", "/_tag-KEY", false, 1},
        {"exactly 256 KiB", padded, "/_tag-KEY", true, 1},
        {"one byte over 256 KiB", padded + "y", "/_tag-KEY", false, kTries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.body);
        const std::string key = TestServer::uniqueKey("f");
        std::string directive = c.directive;
        directive.replace(directive.find("KEY"), 3, key);
        setUpdateServerOverride(address(directive));
        Manifest m = fetchManifest();
        EXPECT_EQ(m.loaded, c.loaded);
        if (c.loaded) {
            EXPECT_EQ(m.parts.size(), 1u);
        }
        EXPECT_EQ(server->count(key), c.requests);
    }
}

// The paths go after the address: behind a query or a fragment they would become part
// of it, so such an address is refused before any request, from --url as from the slot.
TEST_F(FetchManifestTest, AnAddressWithAQueryOrAFragmentIsRefusedBeforeAnyRequest) {
    serve(kGoodManifest);
    struct Case {
        const char* what;
        std::string tail;  // after the test's folder
        bool slot;
    } cases[] = {
        {"query", "?x", false},
        {"empty query", "?", false},
        {"query with a path", "?x/", false},
        {"fragment", "#x", false},
        {"fragment after a slash", "/#", false},
        {"query in the slot", "?x", true},
        {"fragment in the slot", "#x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = TestServer::uniqueKey("q");
        const std::string url = server->base() + "/_tag-" + key + "/" + folder + c.tail;
        if (c.slot) {
            setUpdateServerOverride({});
            setSlot(url);
        } else {
            setUpdateServerOverride(u16(url));
        }
        EXPECT_FALSE(fetchManifest().loaded);
        EXPECT_EQ(server->count(key), 0);
    }
    // The same folder without them is fetched.
    const std::string key = TestServer::uniqueKey("q");
    setUpdateServerOverride(u16(server->base() + "/_tag-" + key + "/" + folder));
    EXPECT_TRUE(fetchManifest().loaded);
    EXPECT_EQ(server->count(key), 1);
}

}  // namespace
