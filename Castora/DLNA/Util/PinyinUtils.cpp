/*
 * Maps CJK ideographs to pinyin first letters through a generated table, and builds sort keys by
 * putting each UTF-16 unit's letter in front of the unit itself.
 */
#include "Castora/DLNA/Util/PinyinUtils.h"

#include "Castora/Log/Utf8.h"

const char firstLetterArray[20903] =
#include "Castora/DLNA/Util/FirstLetterArray.inc"
    ;

static_assert(sizeof(firstLetterArray) == 0x9FA5 - 0x4E00 + 1 + 1, "one letter per code point");

char pinyinFirstLetter(char16_t unit) {
  if (unit >= 0x4E00 && unit <= 0x9FA5) return firstLetterArray[unit - 0x4E00];
  // Outside the table the low byte is returned, so ASCII maps to itself: "ab" gives the key
  // "aabb".
  return static_cast<char>(static_cast<signed char>(unit & 0xFF));
}

std::string PinyinUtils::getPinyinSortKey(const std::string& text) {
  std::u16string units = castora::toUtf16(text);
  std::string key;
  auto letter = [&](char16_t u) {
    auto c = static_cast<unsigned char>(pinyinFirstLetter(u));
    if (c != 0 && c < 0x80) key += static_cast<char>(c);
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    // A high surrogate with a following unit gets letters from both units' low bytes, then the
    // pair is copied as one UTF-8 character.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      letter(u);
      letter(units[i + 1]);
      key += castora::toUtf8(units.substr(i, 2));
      ++i;
      continue;
    }
    letter(u);
    key += castora::toUtf8(std::u16string(1, u));
  }
  return key;
}
