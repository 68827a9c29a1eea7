// UTF-8 file names into the UTF-16 the library takes.
#include "tools/Utf16FileName.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16FileName, ConvertsEveryLengthOfSequence) {
    const struct {
        const char* label;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "out/demo.mp4", u"out/demo.mp4"},
        {"two_byte", "caf\xC3\xA9.mkv", u"caf\u00E9.mkv"},
        {"three_byte", "\xE6\x98\xA0\xE5\x83\x8F.mp4", u"\u6620\u50CF.mp4"},
        {"four_byte_becomes_surrogate_pair", "\xF0\x9F\x8E\xA5.mov", u"\U0001F3A5.mov"},
        {"highest_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"last_before_surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::u16string converted;
        ASSERT_TRUE(Utf8ToUtf16FileName(c.utf8, converted));
        EXPECT_EQ(converted, c.utf16);
        EXPECT_EQ(converted.c_str()[converted.size()], u'\0');
    }
}

TEST(Utf16FileName, RefusesWhatIsNotUtf8) {
    const struct {
        const char* label;
        std::string utf8;
    } cases[] = {
        {"lone_continuation", "a\x80.mp4"},
        {"truncated_at_end", "a\xE6\x98"},
        {"truncated_before_ascii", "\xE6\x98"
                                   "a.mp4"},
        {"overlong_slash", "\xC0\xAF.mp4"},
        {"overlong_three_byte", "\xE0\x80\xAF"},
        {"encoded_surrogate", "\xED\xA0\x80.mp4"},
        {"beyond_u10ffff", "\xF4\x90\x80\x80"},
        {"five_byte_lead", "\xF8\x88\x80\x80\x80"},
        {"latin1_byte", "caf\xE9.mp4"},
        {"embedded_nul", std::string("a\0b.mp4", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::u16string converted = u"left over";
        EXPECT_FALSE(Utf8ToUtf16FileName(c.utf8, converted));
        EXPECT_TRUE(converted.empty());
    }
}

}  // namespace
