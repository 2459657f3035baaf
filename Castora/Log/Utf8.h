#pragma once

// UTF-8 checks and UTF-16 views shared by the logger and the text helpers.

#include <cstdint>
#include <string>
#include <string_view>

namespace castora {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view s);
// UTF-16 code units of a UTF-8 text; a malformed byte becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view s);
void appendUtf8(std::string& out, char32_t cp);

}  // namespace castora
