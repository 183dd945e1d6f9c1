#include <gtest/gtest.h>

#include "platform/text.h"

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

}  // namespace
