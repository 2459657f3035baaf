#pragma once

// The application's UTF-8 helpers under the names the logger and the text
// helpers use; the decoder itself is platform/foundation/Utf8.

#include <string>
#include <string_view>

#include "platform/foundation/Utf8.h"

namespace castora {

using platform::appendUtf8;
using platform::isValidUtf8;
// UTF-16 code units of a UTF-8 text; a malformed byte becomes U+FFFD.
inline std::u16string toUtf16(std::string_view s) { return platform::utf8ToUtf16Lossy(s); }
// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
inline std::string toUtf8(std::u16string_view s) { return platform::utf16ToUtf8(s); }

}  // namespace castora
