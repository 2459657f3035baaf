#pragma once

// Converters between the stack's counted string and the application's texts.

#include <optional>
#include <string>

#include "common/dlna_type.h"

// A new record pointing at the text's own bytes (not copied), length without a
// terminator; no text gives pucBuf NULL and ulLen 0. Free the record only
// (delete), and keep the text alive and unchanged while the record is used.
DlnaStringS* NSStringToDlnaStringS(const std::string& text);
DlnaStringS* NSStringToDlnaStringS(const std::string* text);  // null: no text
DlnaStringS* NSStringToDlnaStringS(std::string&&) = delete;  // would point into a temporary
void FreeDlnaStringS(DlnaStringS* record);

// A copy of exactly `length` bytes; nullopt for NULL bytes or bytes that are
// not valid UTF-8.
std::optional<std::string> DlnaStringSToNSString(const unsigned char* bytes, unsigned length);
// The same, with malformed UTF-8 replaced by U+FFFD instead of refused.
std::string DlnaStringSToText(const unsigned char* bytes, unsigned length);
