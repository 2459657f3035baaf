// Text helpers of the box link: UTF-8 checks, UTF-16 counts (the box counts
// lengths in UTF-16 code units), saturating integers, escaping for XML and headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zvtext {

bool isValidUtf8(std::string_view s);
// Fails on invalid UTF-8.
std::optional<std::u16string> utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);
// Length in UTF-16 code units; an invalid byte counts as one unit.
int utf16Length(std::string_view s);
// Leading white space, optional sign, decimal digits up to the first other
// character; 0 without digits; clamped to the 32-bit range.
int32_t parseIntSaturating(std::string_view s);
// Strict dotted IPv4: four decimal parts 0..255, no leading zeros, nothing else.
bool isDottedIPv4(std::string_view s);
// Element content: & < > escaped.
std::string xmlEscape(std::string_view s);
// Safe inside <![CDATA[ ... ]]>: a "]]>" is split across two sections.
std::string cdataEscape(std::string_view s);
// A header value never ends a line early: CR and LF are dropped.
std::string headerValue(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace zvtext
