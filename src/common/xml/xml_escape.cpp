/*
 * Escapes text for XML by copying unchanged runs and splicing in the entity that Replacement picks
 * for each character under the chosen mode.
 */
#include "common/xml/xml_escape.h"

#include <cctype>

namespace xmltext {

namespace {

bool StartsEntity(std::string_view text, size_t at) {
  // Accepts 1 to 8 letters, digits or '#' after '&' and then ';': in "&amp;x" the scan from 0
  // stops at index 4 on ';' and counts, while "&;" or "& x" does not.
  size_t end = at + 1;
  while (end < text.size() && end - at <= 8 &&
         (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '#'))
    ++end;
  return end < text.size() && text[end] == ';' && end > at + 1;
}

const char* Replacement(char c, Escape where) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return where == Escape::kAmpersands ? nullptr : "&lt;";
    case '>': return where == Escape::kAmpersands ? nullptr : "&gt;";
    case '"': return where == Escape::kAttribute || where == Escape::kAnywhere ? "&quot;" : nullptr;
    case '\'': return where == Escape::kAnywhere ? "&apos;" : nullptr;
    default: return nullptr;
  }
}

}  // namespace

void AppendEscaped(std::string* out, std::string_view text, Escape where, bool keepEntities) {
  out->reserve(out->size() + text.size());
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* rep = Replacement(text[i], where);
    if (rep == nullptr || (keepEntities && text[i] == '&' && StartsEntity(text, i))) continue;
    out->append(text.substr(run, i - run));
    out->append(rep);
    // Trace for "a<b" in kText: "a" and then "&lt;" are appended, run moves to 2, and the tail
    // appends "b".
    run = i + 1;
  }
  out->append(text.substr(run));
}

std::string Escaped(std::string_view text, Escape where, bool keepEntities) {
  std::string out;
  AppendEscaped(&out, text, where, keepEntities);
  return out;
}

}  // namespace xmltext
