/*
 * Wraps application strings in the stack's counted record without copying their bytes, and turns
 * counted bytes back into strings, either refusing malformed UTF-8 or repairing it.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNAStringConvert.h"

#include "Castora/Log/Utf8.h"

DlnaStringS* NSStringToDlnaStringS(const std::string& text) { return NSStringToDlnaStringS(&text); }

DlnaStringS* NSStringToDlnaStringS(const std::string* text) {
  auto* record = new DlnaStringS{nullptr, 0};
  if (text != nullptr) {
    record->pucBuf = reinterpret_cast<unsigned char*>(const_cast<char*>(text->data()));
    record->ulLen = static_cast<unsigned>(text->size());
  }
  return record;
}

void FreeDlnaStringS(DlnaStringS* record) { delete record; }

std::optional<std::string> DlnaStringSToNSString(const unsigned char* bytes, unsigned length) {
  if (bytes == nullptr) return std::nullopt;
  // Copies exactly length bytes, so embedded NULs are kept and no terminator is needed.
  std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!castora::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::string DlnaStringSToText(const unsigned char* bytes, unsigned length) {
  if (bytes == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(bytes), length);
  // Malformed input is converted to UTF-16 and back, and that round trip does the replacement.
  return castora::isValidUtf8(text) ? text : castora::toUtf8(castora::toUtf16(text));
}
