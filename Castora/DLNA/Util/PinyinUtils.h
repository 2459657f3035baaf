#pragma once

// Pinyin first letters and sort keys, so that names with Chinese characters
// group by the first letters of their syllables.

#include <string>

// The first letter of the ideograph's pinyin reading for U+4E00..U+9FA5; any
// other code unit answers its low 8 bits.
char pinyinFirstLetter(char16_t unit);

// 20,902 letters, one per code point from U+4E00 to U+9FA5.
extern const char firstLetterArray[20903];  // with the terminating NUL

class PinyinUtils {
 public:
  // For each UTF-16 unit of the text: its first letter, then the unit. A
  // letter byte of 0 or 0x80 and above is left out, so the key stays text; a
  // surrogate pair is kept whole after both of its letters.
  static std::string getPinyinSortKey(const std::string& text);
};
