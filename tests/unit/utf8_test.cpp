#include <gtest/gtest.h>

#include "platform/text.h"

#ifdef WL_HAS_POSIX
#include "platform/posix/os_text.h"
#endif

namespace {

TEST(Utf8ToWide, WellFormedAndBroken) {
    EXPECT_EQ(utf8ToWide(""), u"");
    EXPECT_EQ(utf8ToWide("Stra\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x9A\x8C"), u"Straße – \U0001F68C");
    // Every ill-formed sequence gives at least one U+FFFD and nothing else is lost.
    const char* broken[] = {"\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
    for (const char* b : broken) {
        std::u16string w = utf8ToWide(std::string("a") + b + "z");
        ASSERT_GE(w.size(), 3u) << b;
        EXPECT_EQ(w.front(), u'a');
        EXPECT_EQ(w.back(), u'z');
        for (size_t i = 1; i + 1 < w.size(); ++i) EXPECT_EQ(w[i], u'\uFFFD') << b;
    }
    EXPECT_EQ(platform::wideToUtf8(u"Größe – \U0001F68C"), "Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x9A\x8C");
}

#ifdef WL_HAS_POSIX
// Names from the system (arguments, environment, file names) come back as the same
// bytes, whatever encoding they were made in; what is UTF-8 reads as utf8ToWide reads it.
TEST(OsNames, LosslessBothWays) {
    using platform::posix::osToWide;
    using platform::posix::wideToOs;
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"UTF-8", "/home/j\xC3\xBCrgen/Spiele \xE2\x80\x93 \xF0\x9F\x9A\x8C", u"/home/jürgen/Spiele – \U0001F68C"},
        {"Latin-1 umlaut", "/tmp/Spiel\xE4", u"/tmp/Spiel\xDCE4"},
        {"every byte of a broken sequence", "a\xE2\x80z", u"a\xDCE2\xDC80z"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"cut at the end", "x\xF0\x9F\x9A", u"x\xDCF0\xDC9F\xDC9A"},
        {"empty", "", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(osToWide(c.bytes), c.text);
        EXPECT_EQ(wideToOs(c.text), c.bytes);
    }
    // Every byte string of length one and two comes back unchanged.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(wideToOs(osToWide(bytes)), bytes) << a << " " << b;
        }
    // Other lone surrogates have no byte to stand for: U+FFFD, as in wideToUtf8.
    EXPECT_EQ(wideToOs(u"\xD800x\xDC7F"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    // What is shown or sent on stays UTF-8.
    EXPECT_EQ(platform::wideToUtf8(osToWide("Spiel\xE4")), "Spiel\xEF\xBF\xBD");
}
#endif

}  // namespace
