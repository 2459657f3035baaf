/*
 * Keeps the process-wide table of texts by key behind one mutex and fills it from ".strings" text.
 * A Parser is a cursor over the text. loadText alternates skipSpace and quoted to read each "key"
 * = "value"; entry and stores it through set(), which takes the lock once per entry.
 */
#include "platform/foundation/LocalizedStrings.h"

#include <map>
#include <mutex>
#include <optional>

#include "platform/foundation/PropertyList.h"

namespace platform {

namespace {
std::mutex gMutex;
std::map<std::string, std::string>& table() {
  static auto* t = new std::map<std::string, std::string>;
  return *t;
}

struct Parser {
  const std::string& s;
  std::size_t i = 0;

  void skipSpace() {
    for (;;) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      // When i is at the end, compare sees an empty tail and fails, so no extra bounds check is
      // needed.
      if (s.compare(i, 2, "//") == 0) {
        while (i < s.size() && s[i] != '\n') ++i;
      } else if (s.compare(i, 2, "/*") == 0) {
        auto end = s.find("*/", i + 2);
        // An unclosed block comment swallows the rest of the text.
        i = end == std::string::npos ? s.size() : end + 2;
      } else {
        return;
      }
    }
  }

  std::optional<std::string> quoted() {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string out;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c == '\\' && i < s.size()) {
        char e = s[i++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          default: out += e; break;
        }
      } else {
        out += c;
      }
    }
    // Text that ends before the closing quote is a parse failure.
    if (i >= s.size()) return std::nullopt;
    ++i;
    return out;
  }
};
}  // namespace

std::string LocalizedStrings::lookup(const std::string& key) {
  std::lock_guard<std::mutex> g(gMutex);
  auto it = table().find(key);
  return it == table().end() ? key : it->second;
}

bool LocalizedStrings::loadText(const std::string& text) {
  Parser p{text};
  for (;;) {
    p.skipSpace();
    if (p.i >= text.size()) return true;
    auto key = p.quoted();
    p.skipSpace();
    // On a fault the loop returns at once, and the entries already set stay in the table.
    if (!key || p.i >= text.size() || text[p.i] != '=') return false;
    ++p.i;
    p.skipSpace();
    auto value = p.quoted();
    p.skipSpace();
    if (!value || p.i >= text.size() || text[p.i] != ';') return false;
    ++p.i;
    set(*key, *value);
  }
}

bool LocalizedStrings::loadFile(const std::filesystem::path& file) {
  auto bytes = readFileNoFollow(file, 16u << 20);
  return bytes && loadText(*bytes);
}

void LocalizedStrings::set(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> g(gMutex);
  table()[key] = text;
}

std::string localizedJoined(std::initializer_list<std::string> keys) {
  std::string comma = localized("TEXT_COMMA");
  // Getting the key itself back means there is no entry, because lookup returns the key when
  // nothing matches.
  if (comma == "TEXT_COMMA") comma = ",";
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += comma;
    out += localized(key);
  }
  return out;
}

void LocalizedStrings::clear() {
  std::lock_guard<std::mutex> g(gMutex);
  table().clear();
}

}  // namespace platform
