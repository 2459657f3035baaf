/*
 * Parses URI references in place into counted tokens that point into the caller's text, resolves
 * relative URLs against an absolute base, and rewrites paths by removing dot segments and percent
 * escapes. parse_uri splits the text into scheme, authority, path-and-query and fragment, and
 * hands the authority to parse_hostport, which turns a numeric host and port into a socket
 * address. resolve_rel_url runs parse_uri on both inputs, builds the result as a string and passes
 * its merged path through remove_dots. Because tokens are pointers, the buffer they point into
 * must outlive them, and copy_URL_list rebases them with copy_token when that text is copied.
 */
#include "upnp/genlib/net/uri/uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_log.h"

int is_reserved(char in) {
  return in != '\0' && std::strchr(";/?:@&=+$,{}", in) != nullptr;
}

int is_mark(char in) { return in != '\0' && std::strchr("-_.!~*'()", in) != nullptr; }

int is_unreserved(char in) {
  unsigned char c = static_cast<unsigned char>(in);
  // The range check keeps bytes of 128 and above out even where the locale's isalnum would accept
  // them.
  return (c < 128 && std::isalnum(c)) || is_mark(in);
}

int is_escaped(const char* in) {
  return in[0] == '%' && std::isxdigit(static_cast<unsigned char>(in[1])) &&
         std::isxdigit(static_cast<unsigned char>(in[2]));
}

namespace {
// Length of the run of URI characters (unreserved, reserved, escaped) at in.
size_t ParseUric(const char* in, size_t max) {
  size_t i = 0;
  while (i < max) {
    if (is_unreserved(in[i]) || is_reserved(in[i])) {
      i++;
    } else if (i + 2 < max && is_escaped(in + i)) {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

bool IsHostChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u < 128 && std::isalnum(u)) || c == '.' || c == '-';
}
}  // namespace

int parse_hostport(const char* in, size_t max, HostPort* out) {
  std::memset(out, 0, sizeof *out);
  // At most 255 bytes are examined, and the copy is terminated, so the strchr and digit scans
  // below cannot run past the caller's limit.
  size_t n = max < 255 ? max : 255;
  std::string work(in, strnlen(in, n));
  const char* w = work.c_str();
  size_t pos = 0;
  std::string host;
  bool ipv6 = false;

  // In the bracketed form the text between '[' and ']' is the IPv6 literal, and parsing resumes
  // after the ']'.
  if (w[0] == '[') {
    const char* close = std::strchr(w, ']');
    if (close == nullptr) return UPNP_E_INVALID_URL;
    host.assign(w + 1, close);
    pos = static_cast<size_t>(close - w) + 1;
    ipv6 = true;
  } else {
    while (IsHostChar(w[pos])) pos++;
    host.assign(w, pos);
    size_t dot = host.rfind('.');
    bool ipv4 = dot != std::string::npos && dot + 1 < host.size() &&
                std::isdigit(static_cast<unsigned char>(host[dot + 1]));
    if (!ipv4) {
      // Names from the network are never resolved: DNS could block for long
      // and may run under the engine's locks.
      UpnpLogInfo("host \"%s\" is not a numeric address", host.c_str());
      return UPNP_E_INVALID_URL;
    }
  }

  // Without a ':' the port stays at the default 80. An explicit port needs at least one digit and
  // must lie between 1 and 65535; the check inside the loop stops at the first digit that
  // overflows, so ":70000" fails on its fifth digit.
  unsigned long port = 80;
  if (w[pos] == ':') {
    pos++;
    size_t start = pos;
    port = 0;
    while (std::isdigit(static_cast<unsigned char>(w[pos]))) {
      port = port * 10 + static_cast<unsigned long>(w[pos] - '0');
      if (port > 65535) return UPNP_E_INVALID_URL;
      pos++;
    }
    if (pos == start || port == 0) return UPNP_E_INVALID_URL;
  }

  if (ipv6) {
    auto* sa6 = reinterpret_cast<sockaddr_in6*>(&out->IPaddress);
    if (inet_pton(AF_INET6, host.c_str(), &sa6->sin6_addr) != 1) {
      // A failed conversion leaves the output zeroed, as it was on entry, so no half-filled
      // address is seen.
      std::memset(out, 0, sizeof *out);
      return UPNP_E_INVALID_URL;
    }
    sa6->sin6_family = AF_INET6;
    sa6->sin6_port = htons(static_cast<uint16_t>(port));
    sa6->sin6_scope_id = gIF_INDEX;
  } else {
    auto* sa4 = reinterpret_cast<sockaddr_in*>(&out->IPaddress);
    if (inet_pton(AF_INET, host.c_str(), &sa4->sin_addr) != 1) {
      std::memset(out, 0, sizeof *out);
      return UPNP_E_INVALID_URL;
    }
    sa4->sin_family = AF_INET;
    sa4->sin_port = htons(static_cast<uint16_t>(port));
  }
  out->text.buf = const_cast<char*>(in);
  out->text.length = pos;
  return static_cast<int>(pos);
}

int parse_uri(const char* in, size_t max, ParsedUri* out) {
  std::memset(out, 0, sizeof *out);
  size_t begin = 0;

  // Scheme: a letter, then letters, digits, "+", "-" and ".", up to ":".
  size_t i = 0;
  if (max > 0 && std::isalpha(static_cast<unsigned char>(in[0]))) {
    i = 1;
    while (i < max && (std::isalnum(static_cast<unsigned char>(in[i])) || in[i] == '+' ||
                       in[i] == '-' || in[i] == '.'))
      i++;
  }
  // Only a scheme followed by ':' makes the URI absolute; "desc.xml" is scanned entirely as scheme
  // characters, finds no ':' and stays relative. An absolute URI starts as OPAQUE_PART and is
  // changed to ABS_PATH below when its path begins with '/'.
  if (i > 0 && i < max && in[i] == ':') {
    out->type = URI_ABSOLUTE;
    out->path_type = OPAQUE_PART;
    out->scheme.buf = const_cast<char*>(in);
    out->scheme.length = i;
    begin = i + 1;
  } else {
    out->type = URI_RELATIVE;
    out->path_type = REL_PATH;
  }

  // An authority is parsed only after "//", in relative references too, and a host that fails
  // parse_hostport fails the whole parse.
  if (begin + 1 < max && in[begin] == '/' && in[begin + 1] == '/') {
    begin += 2;
    int rc = parse_hostport(in + begin, max - begin, &out->hostport);
    if (rc < 0) return rc;
    begin += static_cast<size_t>(rc);
  }

  // Path and query share one token because '?' is a reserved character. The run stops at '#' or at
  // any byte that is not a URI character, and anything after that point, apart from a fragment, is
  // ignored without error.
  size_t run = ParseUric(in + begin, max - begin);
  out->pathquery.buf = const_cast<char*>(in + begin);
  out->pathquery.length = run;
  if (run > 0 && in[begin] == '/') out->path_type = ABS_PATH;
  begin += run;

  if (begin < max && in[begin] == '#') {
    begin++;
    out->fragment.buf = const_cast<char*>(in + begin);
    out->fragment.length = ParseUric(in + begin, max - begin);
  }
  return HTTP_SUCCESS;
}

// Only the part before '?', '#' or NUL is rewritten, in place, and slashes records the write
// position of each '/' that is kept so that ".." can return to the slash before the last one.
// Tracing "/a/b/../c": the recorded slashes are 0, 2 and 4 when ".." is met, 4 is popped, writing
// restarts at 3, and the result is "/a/c".
int remove_dots(char* in, size_t size) {
  size_t path_end = 0;
  while (path_end < size && in[path_end] != '?' && in[path_end] != '#' && in[path_end] != '\0')
    path_end++;

  std::vector<size_t> slashes;
  try {
    slashes.reserve(path_end + 1);
  } catch (...) {
    return UPNP_E_OUTOF_MEMORY;
  }
  size_t w = 0;
  size_t r = 0;
  bool segment_start = true;
  while (r < path_end) {
    // A "." segment is dropped together with its '/'. segment_start stays true after a dropped
    // segment, so "/./." drops both dots.
    if (segment_start && in[r] == '.' && (r + 1 == path_end || in[r + 1] == '/')) {
      r += (r + 1 == path_end) ? 1 : 2;
      continue;
    }
    if (segment_start && in[r] == '.' && r + 1 < path_end && in[r + 1] == '.' &&
        (r + 2 == path_end || in[r + 2] == '/')) {
      // ".." needs two recorded slashes; with fewer, as in "/.." or "a/..", there is no parent to
      // return to and the path is refused.
      if (slashes.size() < 2) return UPNP_E_INVALID_URL;
      slashes.pop_back();
      w = slashes.back() + 1;
      r += (r + 2 == path_end) ? 2 : 3;
      continue;
    }
    char c = in[r++];
    if (c == '/') slashes.push_back(w);
    in[w++] = c;
    segment_start = (c == '/');
  }
  // The query and fragment move down to follow the shortened path, and the terminator is written
  // only if the shrink left room inside size.
  size_t rest = size - path_end;
  std::memmove(in + w, in + path_end, rest);
  if (w + rest < size) in[w + rest] = '\0';
  return 0;
}

// Decodes one "%XX" at index into a single byte and closes the gap, so *max drops by 2 and a NUL
// is written at the new end; "%41" becomes "A". When there is no complete escape at index it
// returns 0 and changes nothing.
int replace_escaped(char* in, size_t index, size_t* max) {
  if (in[index] != '%' || index + 2 >= *max || !is_escaped(in + index)) return 0;
  char hex[3] = {in[index + 1], in[index + 2], '\0'};
  in[index] = static_cast<char>(std::strtol(hex, nullptr, 16));
  std::memmove(in + index + 1, in + index + 3, *max - index - 3);
  *max -= 2;
  in[*max] = '\0';
  return 1;
}

int remove_escaped_chars(char* in, size_t* size) {
  // Each position is visited once, after any decoding at it, so "%2541" becomes "%41" and is not
  // decoded a second time.
  for (size_t i = 0; i < *size; i++) replace_escaped(in, i, size);
  return 0;
}

void copy_token(const memptr* in, const char* in_base, memptr* out, char* out_base) {
  // The token keeps its offset, so a token at in_base+7 points at out_base+7 afterwards, and a
  // null token stays null.
  out->buf = in->buf ? out_base + (in->buf - in_base) : nullptr;
  out->length = in->length;
}

int copy_URL_list(UrlList* in, UrlList* out) {
  size_t len = std::strlen(in->URLs) + 1;
  out->URLs = nullptr;
  out->parsedURLs = nullptr;
  out->size = 0;
  out->URLs = static_cast<char*>(std::malloc(len));
  // At least one element is requested, so an empty list never asks malloc for zero bytes, which
  // may return NULL and would be taken for a failure.
  out->parsedURLs = static_cast<ParsedUri*>(std::malloc(sizeof(ParsedUri) * (in->size ? in->size : 1)));
  if (out->URLs == nullptr || out->parsedURLs == nullptr) {
    std::free(out->URLs);
    std::free(out->parsedURLs);
    out->URLs = nullptr;
    out->parsedURLs = nullptr;
    return UPNP_E_OUTOF_MEMORY;
  }
  std::memcpy(out->URLs, in->URLs, len);
  for (size_t i = 0; i < in->size; i++) {
    const ParsedUri& src = in->parsedURLs[i];
    ParsedUri& dst = out->parsedURLs[i];
    // The struct copy brings over the address and the lengths; the four text pointers still point
    // into the source text until they are rebased below.
    dst = src;
    copy_token(&src.scheme, in->URLs, &dst.scheme, out->URLs);
    copy_token(&src.pathquery, in->URLs, &dst.pathquery, out->URLs);
    copy_token(&src.fragment, in->URLs, &dst.fragment, out->URLs);
    copy_token(&src.hostport.text, in->URLs, &dst.hostport.text, out->URLs);
  }
  out->size = in->size;
  return HTTP_SUCCESS;
}

void free_URL_list(UrlList* list) {
  std::free(list->URLs);
  std::free(list->parsedURLs);
  list->URLs = nullptr;
  list->parsedURLs = nullptr;
  list->size = 0;
}

int token_cmp(const memptr* in1, const memptr* in2) {
  // A length mismatch returns 1 rather than an ordering, so callers can only test for 0, meaning
  // equal.
  if (in1->length != in2->length) return 1;
  return std::memcmp(in1->buf, in2->buf, in1->length);
}

int token_string_casecmp(const memptr* in1, const char* in2) {
  size_t n = std::strlen(in2);
  if (in1->length != n) return 1;
  return strncasecmp(in1->buf, in2, n);
}

char* resolve_rel_url(const char* base_url, const char* rel_url) {
  if (rel_url == nullptr) return nullptr;
  // With no base, the reference is returned as an unchanged copy; an absolute reference is
  // likewise returned as it is.
  if (base_url == nullptr) return strdup(rel_url);

  size_t rel_len = std::strlen(rel_url);
  ParsedUri rel;
  if (parse_uri(rel_url, rel_len, &rel) != HTTP_SUCCESS) return nullptr;
  if (rel.type == URI_ABSOLUTE) return strdup(rel_url);

  size_t base_len = std::strlen(base_url);
  ParsedUri base;
  // The base must parse and carry a scheme; once it does, an empty reference yields a copy of the
  // base.
  if (parse_uri(base_url, base_len, &base) != HTTP_SUCCESS || base.type != URI_ABSOLUTE)
    return nullptr;
  if (rel_len == 0) return strdup(base_url);

  std::string out(base.scheme.buf, base.scheme.length);
  out += ':';
  // For a network-path reference such as "//host...", only the scheme of the base is kept.
  if (rel.hostport.text.length > 0 || (rel_len >= 2 && rel_url[0] == '/' && rel_url[1] == '/')) {
    out += rel_url;
  } else {
    if (base.hostport.text.length > 0) {
      out += "//";
      out.append(base.hostport.text.buf, base.hostport.text.length);
    }
    // An absolute path is appended after the base authority without dot removal.
    if (rel.path_type == ABS_PATH) {
      out += rel_url;
    } else {
      size_t path_start = out.size();
      std::string base_path(base.pathquery.buf, base.pathquery.length);
      size_t q = base_path.find('?');
      std::string dir = base_path.substr(0, q);
      size_t slash = dir.rfind('/');
      dir = (slash == std::string::npos) ? "/" : dir.substr(0, slash + 1);
      out += dir;
      out += rel_url;
      std::vector<char> work(out.begin() + static_cast<long>(path_start), out.end());
      work.push_back('\0');
      if (remove_dots(work.data(), work.size() - 1) != 0) return nullptr;
      out.resize(path_start);
      out += work.data();
    }
  }
  // The caller frees the result with free().
  char* result = static_cast<char*>(std::malloc(base_len + rel_len + 2 > out.size() + 1
                                                    ? base_len + rel_len + 2
                                                    : out.size() + 1));
  if (result == nullptr) return nullptr;
  std::memcpy(result, out.c_str(), out.size() + 1);
  return result;
}
