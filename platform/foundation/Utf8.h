#pragma once

// UTF-8 decoding and UTF-16 conversion for every part of the application (the
// logger, the text helpers, the box link): one decoder, one set of rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Decodes the character at s[i] into cp; answers its length in bytes, 0 when
// the bytes there are not well-formed UTF-8 (overlong form, surrogate, past
// U+10FFFF, cut short).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);
bool isValidUtf8(std::string_view s);
void appendUtf8(std::string& out, char32_t cp);
// UTF-16 code units of a UTF-8 text: nullopt on malformed input, or (lossy)
// each malformed byte as U+FFFD.
std::optional<std::u16string> utf8ToUtf16(std::string_view s);
std::u16string utf8ToUtf16Lossy(std::string_view s);
// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace platform
