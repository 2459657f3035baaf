/*
 * Wraps the platform's UTF-8 routines and adds byte scanners for UTF-16 lengths, clamped integers,
 * strict IPv4 text and escaping. Each routine works on its argument alone and keeps no state.
 */
#include "Common/Util/ZVText.h"

#include <climits>

#include "common/xml/xml_escape.h"
#include "platform/foundation/Utf8.h"

namespace zvtext {

bool isValidUtf8(std::string_view s) { return platform::isValidUtf8(s); }
std::optional<std::u16string> utf8ToUtf16(std::string_view s) { return platform::utf8ToUtf16(s); }
std::string utf16ToUtf8(std::u16string_view s) { return platform::utf16ToUtf8(s); }

// Counts into a wide total and clamps to INT_MAX. A code point at or above U+10000 takes a
// surrogate pair. Example: "é" followed by one emoji gives 1 + 2 = 3.
int utf16Length(std::string_view s) {
  long units = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = platform::decodeUtf8(s, i, cp);
    if (n == 0) {
      units += 1;
      i += 1;
    } else {
      units += cp >= 0x10000 ? 2 : 1;
      i += n;
    }
  }
  return units > INT_MAX ? INT_MAX : static_cast<int>(units);
}

int32_t parseIntSaturating(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // The limit is 2147483648 for a negative sign, so after negation the clamp lands exactly on
  // INT32_MIN. Examples: "-99999999999" gives INT32_MIN, and " 12ab" gives 12.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > limit) value = limit;  // keep scanning, stay clamped
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool isDottedIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

std::string xmlEscape(std::string_view s) { return xmltext::Escaped(s, xmltext::Escape::kText); }

// Example: "a]]>b" becomes "a]]]]><![CDATA[>b". The first section ends after "]]" and a new one
// opens holding ">".
std::string cdataEscape(std::string_view s) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find("]]>", pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += "]]]]><![CDATA[>";
    pos = hit + 3;
  }
  out.append(s.substr(pos));
  return out;
}

std::string headerValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace zvtext
