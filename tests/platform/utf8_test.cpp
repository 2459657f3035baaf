// The one UTF-8 decoder the logger, the text helpers and the box link share:
// which byte sequences are characters, and how the UTF-16 conversions treat
// the ones that are not.

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Utf8.h"

namespace {

TEST(Utf8, WellFormedSequencesOnly) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
    std::u16string lossy;  // what the lossy conversion makes of it
  } cases[] = {
      {"ASCII", "a/b", true, u"a/b"},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5", true, u"\u00E9\u4E2D\U0001F3B5"},
      {"largest character", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
      {"overlong slash", "\xC0\xAF", false, u"\uFFFD\uFFFD"},
      {"overlong three-byte NUL", "\xE0\x80\x80", false, u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "a\xE4\xB8", false, u"a\uFFFD\uFFFD"},
      {"lone continuation byte", "\x80z", false, u"\uFFFDz"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(platform::utf8ToUtf16(c.bytes).has_value(), c.valid);
    EXPECT_EQ(platform::utf8ToUtf16Lossy(c.bytes), c.lossy);
    // What the lossy conversion gives back is well-formed, and survives a round trip.
    std::string back = platform::utf16ToUtf8(c.lossy);
    EXPECT_TRUE(platform::isValidUtf8(back));
    if (c.valid) {
      EXPECT_EQ(back, c.bytes);
    }
  }
}

TEST(Utf8, HalfSurrogatePairsBecomeReplacementCharacters) {
  const std::u16string cut = {u'a', char16_t(0xD83C), u'b', char16_t(0xDFB5)};
  EXPECT_EQ(platform::utf16ToUtf8(cut), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  const std::u16string pair = {char16_t(0xD83C), char16_t(0xDFB5)};
  EXPECT_EQ(platform::utf16ToUtf8(pair), "\xF0\x9F\x8E\xB5");
}

}  // namespace
