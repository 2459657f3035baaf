/*
 * Decodes UTF-8 one character at a time with decodeUtf8, which the validation and the UTF-16
 * conversion both walk. Characters above U+FFFF become surrogate pairs. The reverse path joins the
 * pairs and re-encodes them with appendUtf8.
 */
#include "platform/foundation/Utf8.h"

namespace platform {

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  // The caller must give i < s.size(): b(0) is read without a bounds check.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  // Example: E2 82 AC gives len 3 and a start of cp 0x2, then 0x82 and then 0x20AC.
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // The per-length minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {
// UTF-16 of s into out; a malformed byte fails, or becomes U+FFFD when lossy.
bool toUtf16(std::string_view s, bool lossy, std::u16string& out) {
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      if (!lossy) return false;
      cp = 0xFFFD;
      // Only one byte is skipped, so each bad byte of a broken sequence becomes its own U+FFFD.
      n = 1;
    }
    if (cp >= 0x10000) {
      // Example: U+1F600 less 0x10000 is 0xF600, giving the units 0xD83D and 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return true;
}
}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view s) {
  std::u16string out;
  if (!toUtf16(s, false, out)) return std::nullopt;
  return out;
}

std::u16string utf8ToUtf16Lossy(std::string_view s) {
  std::u16string out;
  toUtf16(s, true, out);
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate joins only with a low one right after it: 0xD83D 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a half pair, e.g. cut by a split
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace platform
