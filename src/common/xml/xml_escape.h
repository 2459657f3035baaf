#pragma once

// The one XML escaper. What it escapes is said by where the text goes:
// - kText: element content: & < >
// - kAttribute: a double-quoted attribute value: & < > "
// - kAnywhere: text or either kind of attribute: & < > " '
// - kAmpersands: & alone, for texts stored as markup-free XML text
// With keepEntities, an '&' that starts an entity (1 to 8 letters, digits or
// '#', then ';') stays as it is: texts that were escaped once already.

#include <cstddef>
#include <string>
#include <string_view>

namespace xmltext {

enum class Escape { kText, kAttribute, kAnywhere, kAmpersands };

void AppendEscaped(std::string* out, std::string_view text, Escape where, bool keepEntities = false);
std::string Escaped(std::string_view text, Escape where, bool keepEntities = false);

}  // namespace xmltext
