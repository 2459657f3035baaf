// Every key the code hands to the string tables has a text in each language.
// The sources are read as they are: a key reaches the lookup as a literal, or
// through a local, an array, a struct table, a member set by a constructor, a
// function that answers keys, or a helper whose parameter it passes on; each
// of these is followed back to its literals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/LocalizedStrings.h"

namespace fs = std::filesystem;

// Named, not anonymous: the test programs build in unity batches.
namespace stringkeys {

const fs::path kRoot = CASTORA_SOURCE_DIR;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One source file: `code` is the text with comments blanked and every string
// literal's contents blanked (quotes kept), so brackets can be counted on it;
// `literals` maps each literal's opening quote to its contents.
struct Source {
  fs::path path;
  std::string code;
  std::map<std::size_t, std::string> literals;

  int lineOf(std::size_t pos) const { return 1 + static_cast<int>(std::count(code.begin(), code.begin() + pos, '\n')); }
  std::string where(std::size_t pos) const {
    return fs::relative(path, kRoot).string() + ":" + std::to_string(lineOf(pos));
  }
};

Source load(const fs::path& p) {
  Source s{p, readFile(p), {}};
  std::string& t = s.code;
  std::size_t i = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < t.size(); ++k)
      if (t[k] != '\n') t[k] = ' ';
  };
  while (i < t.size()) {
    if (t.compare(i, 2, "//") == 0) {
      std::size_t e = t.find('\n', i);
      if (e == std::string::npos) e = t.size();
      blank(i, e);
      i = e;
    } else if (t.compare(i, 2, "/*") == 0) {
      std::size_t e = t.find("*/", i + 2);
      e = e == std::string::npos ? t.size() : e + 2;
      blank(i, e);
      i = e;
    } else if (t[i] == 'R' && i + 1 < t.size() && t[i + 1] == '"' && (i == 0 || !identChar(t[i - 1]) ||
                                                                      t[i - 1] == '8' || t[i - 1] == 'L')) {
      std::size_t open = t.find('(', i + 2);
      std::string close = ")" + t.substr(i + 2, open - (i + 2)) + "\"";
      std::size_t e = t.find(close, open);
      e = e == std::string::npos ? t.size() : e + close.size();
      s.literals[i + 1] = t.substr(open + 1, e - close.size() - open - 1);
      blank(i + 2, e - 1);
      i = e;
    } else if (t[i] == '"') {
      std::string text;
      std::size_t k = i + 1;
      while (k < t.size() && t[k] != '"' && t[k] != '\n') {
        if (t[k] == '\\' && k + 1 < t.size()) {
          char e = t[k + 1];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          k += 2;
        } else {
          text += t[k++];
        }
      }
      s.literals[i] = text;
      blank(i + 1, k);
      i = k + 1;
    } else if (t[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(t[i - 1])))) {
      std::size_t k = i + 1;
      while (k < t.size() && t[k] != '\'' && t[k] != '\n') k += t[k] == '\\' ? 2 : 1;
      blank(i + 1, k);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return s;
}

// The bracket that closes the one at `open`, or npos.
std::size_t closing(const std::string& c, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < c.size(); ++i) {
    if (c[i] == '(' || c[i] == '[' || c[i] == '{') ++depth;
    if (c[i] == ')' || c[i] == ']' || c[i] == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

struct Range {
  std::size_t b, e;
};

std::vector<Range> splitTopLevel(const std::string& c, Range r, char sep) {
  std::vector<Range> out;
  int depth = 0;
  std::size_t start = r.b;
  for (std::size_t i = r.b; i < r.e; ++i) {
    if (c[i] == '(' || c[i] == '[' || c[i] == '{') ++depth;
    if (c[i] == ')' || c[i] == ']' || c[i] == '}') --depth;
    if (c[i] == sep && depth == 0) {
      out.push_back({start, i});
      start = i + 1;
    }
  }
  out.push_back({start, r.e});
  return out;
}

std::size_t skipBack(const std::string& c, std::size_t i) {  // last non-space before i, or npos
  while (i > 0) {
    --i;
    if (!std::isspace(static_cast<unsigned char>(c[i]))) return i;
  }
  return std::string::npos;
}

std::size_t skipFwd(const std::string& c, std::size_t i) {
  while (i < c.size() && std::isspace(static_cast<unsigned char>(c[i]))) ++i;
  return i;
}

std::string wordBefore(const std::string& c, std::size_t i) {  // the identifier ending right before i
  std::size_t e = i;
  while (i > 0 && identChar(c[i - 1])) --i;
  return c.substr(i, e - i);
}

// Occurrences of `name` as a whole word in [b, e).
std::vector<std::size_t> wordsIn(const std::string& c, const std::string& name, Range r) {
  std::vector<std::size_t> out;
  for (std::size_t i = c.find(name, r.b); i != std::string::npos && i + name.size() <= r.e; i = c.find(name, i + 1)) {
    if ((i > 0 && identChar(c[i - 1])) || (i + name.size() < c.size() && identChar(c[i + name.size()]))) continue;
    out.push_back(i);
  }
  return out;
}

// A function-like block: name, parameter names and body.
struct Signature {
  std::string name;
  std::string owner;  // the class of "Class::name", when written so
  std::vector<std::string> params;
  Range body{0, 0};
};

std::string lastIdent(const std::string& c, Range r) {
  std::size_t e = r.e;
  // Drop a default value.
  for (std::size_t i = r.b; i < r.e; ++i)
    if (c[i] == '=') {
      e = i;
      break;
    }
  while (e > r.b && !identChar(c[e - 1])) --e;
  return wordBefore(c, e);
}

// Reads the signature of the statement that leads up to `pos` (a body's '{'
// or a point in a member-initializer list): its name is the word before the
// statement's first '(' and its parameters are that bracket's contents.
std::optional<Signature> signatureBefore(const std::string& c, std::size_t pos) {
  std::size_t start = pos;
  int depth = 0;
  while (start > 0) {
    char ch = c[start - 1];
    if (ch == ')' || ch == ']' || ch == '}') ++depth;
    if (ch == '(' || ch == '[' || ch == '{') {
      if (depth == 0) break;
      --depth;
    }
    if (ch == ';' && depth == 0) break;
    if (ch == '}' && depth == 1) break;
    --start;
  }
  std::size_t open = c.find('(', start);
  if (open == std::string::npos || open >= pos) return std::nullopt;
  std::size_t shut = closing(c, open);
  if (shut == std::string::npos || shut > pos) return std::nullopt;
  Signature s;
  std::size_t nameEnd = skipBack(c, open);
  if (nameEnd == std::string::npos) return std::nullopt;
  if (c[nameEnd] == ']') {  // a lambda: named after the variable that holds it
    std::size_t eq = c.rfind('=', nameEnd);
    if (eq == std::string::npos || eq < start) return std::nullopt;
    std::size_t w = skipBack(c, eq);
    if (w == std::string::npos) return std::nullopt;
    s.name = wordBefore(c, w + 1);
  } else {
    s.name = wordBefore(c, nameEnd + 1);
    std::size_t q = nameEnd + 1 - s.name.size();
    if (q >= 2 && c.compare(q - 2, 2, "::") == 0) s.owner = wordBefore(c, q - 2);
  }
  static const std::set<std::string> notFunctions = {"if", "for", "while", "switch", "catch", "return", ""};
  if (notFunctions.count(s.name)) return std::nullopt;
  if (skipFwd(c, open + 1) != shut)
    for (auto p : splitTopLevel(c, {open + 1, shut}, ',')) s.params.push_back(lastIdent(c, p));
  return s;
}

// The blocks around `pos` that belong to functions or lambdas, innermost first.
std::vector<Signature> enclosingFunctions(const std::string& c, std::size_t pos) {
  std::vector<Signature> out;
  std::vector<std::size_t> opens;
  for (std::size_t i = 0; i < pos; ++i) {
    if (c[i] == '{') opens.push_back(i);
    if (c[i] == '}' && !opens.empty()) opens.pop_back();
  }
  for (auto it = opens.rbegin(); it != opens.rend(); ++it) {
    std::size_t before = skipBack(c, *it);
    while (before != std::string::npos && identChar(c[before])) {  // const, override, noexcept, mutable
      std::string w = wordBefore(c, before + 1);
      if (w != "const" && w != "override" && w != "noexcept" && w != "mutable" && w != "final") break;
      before = skipBack(c, before + 1 - w.size());
    }
    if (before == std::string::npos || c[before] != ')') continue;
    if (auto sig = signatureBefore(c, *it)) {
      sig->body = {*it, closing(c, *it)};
      out.push_back(*sig);
    }
  }
  return out;
}

bool looksLikeDeclaration(const std::string& c, Range r) {
  static const std::regex decl(R"(^\s*[\w:<>]+([\s*&]+[\w:<>]+)+\s*(=.*)?$)");
  std::string text = c.substr(r.b, r.e - r.b);
  return std::regex_match(text, decl) && text.find_first_of(" \t\n") != std::string::npos &&
         text.find('"') == std::string::npos;
}

struct Found {
  std::string key;
  std::string where;
  bool pattern = false;  // a key built around a run-time value: prefix.*suffix
};

class KeyScan {
 public:
  explicit KeyScan(std::vector<Source> sources) : sources_(std::move(sources)) {
    for (auto name : {"localized", "LocalizedStrings::lookup", "localizedJoined"}) forms_.push_back({name, -1, ""});
  }

  std::vector<Found> run() {
    for (std::size_t f = 0; f < forms_.size(); ++f) {  // wrappers found on the way join the list
      Form form = forms_[f];
      for (auto& src : sources_) scanCalls(src, form);
    }
    return found_;
  }

 private:
  struct Form {
    std::string name;
    int arg;            // -1: every argument is a key
    std::string owner;  // a member function's class: only files that name it call it
  };

  void scanCalls(const Source& src, const Form& form) {
    const std::string& c = src.code;
    if (!form.owner.empty() && !mentions(src, form.owner)) return;
    for (std::size_t at : wordsIn(c, form.name, {0, c.size()})) {
      std::size_t open = skipFwd(c, at + form.name.size());
      if (open >= c.size() || c[open] != '(') continue;
      std::size_t prev = skipBack(c, at);
      if (prev != std::string::npos && identChar(c[prev])) {  // "void f(", "int Class::f(" declare
        std::string w = wordBefore(c, prev + 1);
        if (w != "return" && w != "else" && w != "case") continue;
      }
      std::size_t shut = closing(c, open);
      if (shut == std::string::npos) continue;
      auto args = splitTopLevel(c, {open + 1, shut}, ',');
      for (std::size_t k = 0; k < args.size(); ++k) {
        if (form.arg >= 0 && static_cast<int>(k) != form.arg) continue;
        if (looksLikeDeclaration(c, args[k])) continue;
        keysOf(src, args[k], 0);
      }
    }
  }

  void add(const std::string& key, const std::string& where, bool pattern = false) {
    if (key.empty()) return;
    found_.push_back({key, where, pattern});
  }

  void addForm(const Signature& sig, int arg) {
    for (auto& f : forms_)
      if (f.name == sig.name && f.owner == sig.owner && (f.arg == arg || f.arg < 0)) return;
    forms_.push_back({sig.name, arg, sig.owner});
  }

  // Keys that the expression [r.b, r.e) of `src` can hand over: literals, the
  // branches of a choice, the items of a braced list, a key glued around a
  // run-time value, a named value, or a call of a function that answers keys.
  void keysOf(const Source& src, Range r, int depth) {
    const std::string& c = src.code;
    r.b = skipFwd(c, r.b);
    while (r.e > r.b && std::isspace(static_cast<unsigned char>(c[r.e - 1]))) --r.e;
    if (r.b >= r.e || depth > 8 || !visited_.insert({src.path.string(), r.b, r.e}).second) return;
    if (c[r.b] == '{' && closing(c, r.b) == r.e - 1) {
      for (auto item : splitTopLevel(c, {r.b + 1, r.e - 1}, ',')) keysOf(src, item, depth);
      return;
    }
    if (c[r.b] == '(' && closing(c, r.b) == r.e - 1) return keysOf(src, {r.b + 1, r.e - 1}, depth);
    if (auto q = choice(c, r)) {  // cond ? a : b
      keysOf(src, {q->first + 1, q->second}, depth);
      keysOf(src, {q->second + 1, r.e}, depth);
      return;
    }
    std::vector<std::size_t> lits;
    for (auto it = src.literals.lower_bound(r.b); it != src.literals.end() && it->first < r.e; ++it)
      lits.push_back(it->first);
    auto plus = splitTopLevel(c, r, '+');
    if (plus.size() > 1 && !lits.empty()) {  // glued around a run-time value
      std::string pattern;
      for (std::size_t at : lits) pattern += (pattern.empty() ? "" : ".*") + escape(src.literals.at(at));
      add(pattern, src.where(r.b), true);
      return;
    }
    if (lits.size() == 1 && lits[0] == r.b && closing_quote(c, r.b) == r.e - 1) {
      add(src.literals.at(r.b), src.where(r.b));
      return;
    }
    std::string text = c.substr(r.b, r.e - r.b);
    static const std::regex path(
        R"(^[&*]?\s*(?:[\w:]+\s*(?:\[[^\]]*\])?\s*(?:\.|->)\s*)*([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?$)");
    static const std::regex call(R"(^([A-Za-z_][\w:]*)\s*\((.*)\)\s*(?:\.\s*(?:value_or|c_str)\s*\((.*)\))?$)");
    std::smatch m;
    if (std::regex_match(text, m, path)) {
      resolve(src, m[1], r.b, depth);
    } else if (std::regex_match(text, m, call)) {
      std::string name = m[1];
      auto colon = name.rfind("::");
      functionReturns(colon == std::string::npos ? name : name.substr(colon + 2), depth);
      if (m[3].matched) {  // the value when the function answers none
        std::size_t open = c.rfind('(', r.e - 1);
        keysOf(src, {open + 1, r.e - 1}, depth);
      }
    }
  }

  // The '?' and its ':' of a choice at the top level of [r.b, r.e).
  static std::optional<std::pair<std::size_t, std::size_t>> choice(const std::string& c, Range r) {
    int depth = 0, open = 0;
    std::size_t question = std::string::npos;
    for (std::size_t i = r.b; i < r.e; ++i) {
      char ch = c[i];
      if (ch == '(' || ch == '[' || ch == '{') ++depth;
      if (ch == ')' || ch == ']' || ch == '}') --depth;
      if (depth != 0) continue;
      if (ch == ':' && ((i + 1 < r.e && c[i + 1] == ':') || (i > r.b && c[i - 1] == ':'))) continue;
      if (ch == '?') {
        if (question == std::string::npos) question = i;
        ++open;
      } else if (ch == ':' && question != std::string::npos && --open == 0) {
        return std::make_pair(question, i);
      }
    }
    return std::nullopt;
  }

  static std::size_t closing_quote(const std::string& c, std::size_t open) {
    std::size_t e = c.find('"', open + 1);
    return e == std::string::npos ? c.size() - 1 : e;
  }

  static std::string escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
      if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) out += '\\';
      out += ch;
    }
    return out;
  }

  // Where a name used at `pos` gets its keys from.
  void resolve(const Source& src, const std::string& name, std::size_t pos, int depth) {
    static const std::set<std::string> skip = {"const", "char", "std", "string", "auto", "nullptr", "true",
                                               "false", "this", "static_cast", "int", "bool", "platform"};
    if (skip.count(name)) return;
    const std::string& c = src.code;
    auto functions = enclosingFunctions(c, pos);
    for (auto& f : functions) {  // a parameter: the function becomes a lookup form of its own
      auto it = std::find(f.params.begin(), f.params.end(), name);
      if (it != f.params.end()) {
        addForm(f, static_cast<int>(it - f.params.begin()));
        return;
      }
    }
    // Values stored in it: "name = ...;" and "name[] = {...};" in the function, else in the file and its header.
    std::vector<const Source*> scope{&src};
    Range within{0, c.size()};
    if (!functions.empty()) within = functions.back().body;
    bool stored = assignments(src, name, within, depth);
    if (!functions.empty() && stored) return;
    if (const Source* header = sibling(src)) scope.push_back(header);
    for (const Source* s : scope) {
      if (s != &src || !functions.empty()) stored |= assignments(*s, name, {0, s->code.size()}, depth);
      stored |= memberInitializers(*s, name, depth);
      stored |= structTables(*s, name, depth);
    }
  }

  bool assignments(const Source& src, const std::string& name, Range within, int depth) {
    const std::string& c = src.code;
    bool any = false;
    for (std::size_t at : wordsIn(c, name, within)) {
      std::size_t i = skipFwd(c, at + name.size());
      while (i < c.size() && c[i] == '[') i = skipFwd(c, closing(c, i) + 1);
      if (i + 1 >= c.size() || c[i] != '=' || c[i + 1] == '=') continue;
      std::size_t prev = skipBack(c, at);
      if (prev != std::string::npos && (c[prev] == '.' || c[prev] == '>')) continue;  // another object's member
      std::size_t e = i + 1;
      int d = 0;
      while (e < c.size() && !(d == 0 && (c[e] == ';' || c[e] == ')' || c[e] == '}'))) {
        if (c[e] == '(' || c[e] == '[' || c[e] == '{') ++d;
        if (c[e] == ')' || c[e] == ']' || c[e] == '}') --d;
        ++e;
      }
      keysOf(src, {i + 1, e}, depth + 1);
      any = true;
    }
    return any;
  }

  // "member_(param)" in a constructor's initializer list.
  bool memberInitializers(const Source& src, const std::string& name, int depth) {
    const std::string& c = src.code;
    bool any = false;
    for (std::size_t at : wordsIn(c, name, {0, c.size()})) {
      std::size_t open = skipFwd(c, at + name.size());
      std::size_t prev = skipBack(c, at);
      if (open >= c.size() || (c[open] != '(' && c[open] != '{') || prev == std::string::npos) continue;
      if (c[prev] != ':' && c[prev] != ',') continue;
      std::size_t shut = closing(c, open);
      auto sig = signatureBefore(c, at);
      if (!sig || shut == std::string::npos) continue;
      std::string arg = c.substr(open + 1, shut - open - 1);
      arg.erase(std::remove_if(arg.begin(), arg.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
                arg.end());
      auto it = std::find(sig->params.begin(), sig->params.end(), arg);
      if (it != sig->params.end()) addForm(*sig, static_cast<int>(it - sig->params.begin()));
      else keysOf(src, {open + 1, shut}, depth + 1);
      any = true;
    }
    return any;
  }

  // A field of a struct whose rows stand in a braced table of the same file.
  bool structTables(const Source& src, const std::string& name, int depth) {
    const std::string& c = src.code;
    static const std::regex structHead(R"(\bstruct\s+(\w+)\s*\{)");
    bool any = false;
    for (std::sregex_iterator it(c.begin(), c.end(), structHead), end; it != end; ++it) {
      std::size_t open = it->position(0) + it->length(0) - 1;
      std::size_t shut = closing(c, open);
      if (shut == std::string::npos) continue;
      int index = -1, n = 0;
      for (auto decl : splitTopLevel(c, {open + 1, shut}, ';')) {
        if (c.find('(', decl.b) < decl.e) continue;  // a member function
        for (auto d : splitTopLevel(c, decl, ',')) {
          if (skipFwd(c, d.b) >= d.e) continue;
          if (lastIdent(c, d) == name) index = n;
          ++n;
        }
      }
      if (index < 0) continue;
      std::string type = (*it)[1];
      for (std::size_t at : wordsIn(c, type, {shut, c.size()})) {
        std::size_t eq = c.find('=', at);
        std::size_t brace = eq == std::string::npos ? eq : skipFwd(c, eq + 1);
        if (brace == std::string::npos || brace >= c.size() || c[brace] != '{' || c.find(';', at) < brace) continue;
        std::size_t tableEnd = closing(c, brace);
        for (auto row : splitTopLevel(c, {brace + 1, tableEnd}, ',')) {
          std::size_t r = skipFwd(c, row.b);
          if (r >= row.e || c[r] != '{') continue;
          auto fields = splitTopLevel(c, {r + 1, closing(c, r)}, ',');
          if (index < static_cast<int>(fields.size())) keysOf(src, fields[index], depth + 1);
        }
        any = true;
      }
    }
    return any;
  }

  // A function that answers keys: the values of its return statements.
  void functionReturns(const std::string& name, int depth) {
    for (auto& src : sources_) {
      const std::string& c = src.code;
      for (std::size_t at : wordsIn(c, name, {0, c.size()})) {
        std::size_t open = skipFwd(c, at + name.size());
        if (open >= c.size() || c[open] != '(') continue;
        std::size_t shut = closing(c, open);
        if (shut == std::string::npos) continue;
        std::size_t body = skipFwd(c, shut + 1);
        for (;;) {  // const, override, noexcept
          std::size_t e = body;
          while (e < c.size() && identChar(c[e])) ++e;
          std::string w = c.substr(body, e - body);
          if (w != "const" && w != "override" && w != "noexcept") break;
          body = skipFwd(c, e);
        }
        if (body >= c.size() || c[body] != '{') continue;
        std::size_t end = closing(c, body);
        for (std::size_t r : wordsIn(c, "return", {body, end})) keysOf(src, {r + 6, c.find(';', r)}, depth + 1);
      }
    }
  }

  bool mentions(const Source& src, const std::string& word) const {
    const Source* header = sibling(src);
    return !wordsIn(src.code, word, {0, src.code.size()}).empty() ||
           (header && !wordsIn(header->code, word, {0, header->code.size()}).empty());
  }

  const Source* sibling(const Source& src) const {
    fs::path other = src.path;
    other.replace_extension(src.path.extension() == ".h" ? ".cpp" : ".h");
    for (auto& s : sources_)
      if (s.path == other) return &s;
    return nullptr;
  }

  std::vector<Source> sources_;
  std::vector<Form> forms_;
  std::vector<Found> found_;
  std::set<std::tuple<std::string, std::size_t, std::size_t>> visited_;
};

std::vector<Source> codeSources() {
  std::vector<Source> out;
  for (auto dir : {"Castora", "RemoteClient", "platform"}) {
    for (auto& e : fs::recursive_directory_iterator(kRoot / dir)) {
      auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(load(e.path()));
    }
  }
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  return out;
}

// The keys of a ".strings" file, in order, with their texts.
std::vector<std::pair<std::string, std::string>> tableEntries(const fs::path& file) {
  Source s = load(file);
  std::vector<std::pair<std::string, std::string>> out;
  std::optional<std::string> key;
  for (auto& [at, text] : s.literals) {
    if (!key) {
      key = text;
    } else {
      out.emplace_back(*key, text);
      key.reset();
    }
  }
  return out;
}

}  // namespace stringkeys

TEST(StringTables, EveryKeyTheCodeLooksUpHasAnEnglishAndAChineseText) {
  auto found = stringkeys::KeyScan(stringkeys::codeSources()).run();

  // The scan reaches keys by each road the code uses; without these it would pass by seeing nothing.
  std::set<std::string> keys;
  for (auto& f : found) keys.insert(f.key);
  for (auto road : {
           "NO_DMR_MSG",                        // a literal in a choice
           "STB_PAUSE_FAILED",                  // a table of keys handed through a helper lambda
           "CHECK_NETWORK",                     // a joined list
           "PLAY_TIMEOUT",                      // a table of keys in a function
           "SYNC_STATE_FAILED",                 // a function that answers keys
           "REMOTE_PLAYER_STOP_ABNORMAL",       // a helper's key parameter
           "REMOTE_DEVICE_CONNECT_FAILED_MSG",  // a screen's toast helper
           "MAIN_SHARING_DETAIL",               // a field of a struct table
           "WE_CHAT_MOMENTS",                   // a member set by a constructor
           "LAST_PICTURE_MSG",                  // a local set in branches
           "上一页",                            // an array of keys
           "PUSH_STATE_SYNC_LOAD_MSG",          // a local chosen by state
           "PLAY_MODE_RANDOM",                  // a field of a table row picked by index
           "SHOW_FIRST_MEDIA_MSG",              // a base screen's helper called by a subclass
       })
    EXPECT_TRUE(keys.count(road)) << road << " was not found by the scan";
  EXPECT_TRUE(keys.count("helpguide_imageview_.*_up")) << "a key glued around a number was not found by the scan";

  for (auto lang : {"en", "zh-Hans"}) {
    fs::path file = stringkeys::kRoot / "platform/ui/resources" / (std::string(lang) + ".lproj") / "Localizable.strings";
    platform::LocalizedStrings::clear();
    EXPECT_TRUE(platform::LocalizedStrings::loadFile(file)) << file << " does not parse to its end";
    platform::LocalizedStrings::clear();
    std::map<std::string, int> count;
    std::vector<std::string> table;
    for (auto& [key, text] : stringkeys::tableEntries(file)) {
      if (++count[key] == 2) ADD_FAILURE() << lang << " gives \"" << key << "\" twice; the later text wins";
      table.push_back(key);
      EXPECT_FALSE(text.empty()) << lang << " has an empty text for \"" << key << "\"";
    }
    std::set<std::string> reported;
    for (auto& f : found) {
      bool has = f.pattern ? std::any_of(table.begin(), table.end(),
                                         [&](const std::string& k) { return std::regex_match(k, std::regex(f.key)); })
                           : count.count(f.key) > 0;
      if (!has && reported.insert(f.key).second)
        ADD_FAILURE() << lang << " has no text for \"" << f.key << "\" (" << f.where << ")";
    }
  }
}
