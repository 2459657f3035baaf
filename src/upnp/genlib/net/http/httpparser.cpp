#include "upnp/genlib/net/http/httpparser.h"

#include <strings.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upnp/api/upnp_log.h"

// Sorted by name for the binary search; the SOAP POST row is for the reverse
// lookup only and sits after the searched part.
const str_int_entry Http_Method_Table[] = {
    {"GET", HTTPMETHOD_GET},
    {"HEAD", HTTPMETHOD_HEAD},
    {"M-POST", HTTPMETHOD_MPOST},
    {"M-SEARCH", HTTPMETHOD_MSEARCH},
    {"NOTIFY", HTTPMETHOD_NOTIFY},
    {"POST", HTTPMETHOD_POST},
    {"SUBSCRIBE", HTTPMETHOD_SUBSCRIBE},
    {"UNSUBSCRIBE", HTTPMETHOD_UNSUBSCRIBE},
    {"POST", HTTPMETHOD_SOAP_POST},
};
const int NUM_HTTP_METHODS = 8;
static const int kNumMethodRows = 9;

// Must stay sorted by name (case-insensitive) for the binary search.
const str_int_entry Http_Header_Names[] = {
    {"ACCEPT", HDR_ACCEPT},
    {"ACCEPT-CHARSET", HDR_ACCEPT_CHARSET},
    {"ACCEPT-ENCODING", HDR_ACCEPT_ENCODING},
    {"ACCEPT-LANGUAGE", HDR_ACCEPT_LANGUAGE},
    {"ACCEPT-RANGES", HDR_ACCEPT_RANGE},
    {"CACHE-CONTROL", HDR_CACHE_CONTROL},
    {"CALLBACK", HDR_CALLBACK},
    {"CONTENT-ENCODING", HDR_CONTENT_ENCODING},
    {"CONTENT-LANGUAGE", HDR_CONTENT_LANGUAGE},
    {"CONTENT-LENGTH", HDR_CONTENT_LENGTH},
    {"CONTENT-LOCATION", HDR_CONTENT_LOCATION},
    {"CONTENT-RANGE", HDR_CONTENT_RANGE},
    {"CONTENT-TYPE", HDR_CONTENT_TYPE},
    {"DATE", HDR_DATE},
    {"EXT", HDR_EXT},
    {"HOST", HDR_HOST},
    {"IF-RANGE", HDR_IF_RANGE},
    {"LOCATION", HDR_LOCATION},
    {"MAN", HDR_MAN},
    {"MX", HDR_MX},
    {"NT", HDR_NT},
    {"NTS", HDR_NTS},
    {"RANGE", HDR_RANGE},
    {"SEQ", HDR_SEQ},
    {"SERVER", HDR_SERVER},
    {"SID", HDR_SID},
    {"SOAPACTION", HDR_SOAPACTION},
    {"ST", HDR_ST},
    {"TE", HDR_TE},
    {"TIMEOUT", HDR_TIMEOUT},
    {"TRANSFER-ENCODING", HDR_TRANSFER_ENCODING},
    {"USER-AGENT", HDR_USER_AGENT},
    {"USN", HDR_USN},
    {"ZORVAN", HDR_ZORVAN},
};
const int NUM_HTTP_HEADER_NAMES = 34;


// ---------------------------------------------------------------- scanner

namespace {
// Byte classes of the scanner, looked up once per byte.
enum : unsigned char { kSeparator = 1, kControl = 2, kIdentifier = 4 };

struct ByteClasses {
  unsigned char cls[256] = {};
  constexpr ByteClasses() {
    const char* seps = "()<>,;:\\/[]?={}\"@ \t";
    for (const char* p = seps; *p; p++) cls[static_cast<unsigned char>(*p)] |= kSeparator;
    for (int c = 0; c < 32; c++) cls[c] |= kControl;
    cls[127] |= kControl;
    for (int c = 33; c <= 126; c++)
      if (!(cls[c] & kSeparator)) cls[c] |= kIdentifier;
  }
};
constexpr ByteClasses kClasses;

bool IsSeparator(unsigned char c) { return kClasses.cls[c] & kSeparator; }
bool IsControl(unsigned char c) { return kClasses.cls[c] & kControl; }
bool IsIdentifierChar(unsigned char c) { return kClasses.cls[c] & kIdentifier; }
// Protocol words compare without regard to ASCII case, whatever the locale.
unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
}  // namespace

void scanner_init(HttpScanner* scanner, membuffer* bufptr) {
  scanner->msg = bufptr;
  scanner->cursor = 0;
  scanner->entire_msg_loaded = 0;
}

parse_status_t scanner_get_token(HttpScanner* scanner, memptr* token, token_type_t* tok_type) {
  const char* start = scanner->msg->buf + scanner->cursor;
  const char* end = scanner->msg->buf + scanner->msg->length;
  if (scanner->msg->buf == nullptr || start >= end) return PARSE_NEED_MORE;
  const char* p = start;
  unsigned char c = static_cast<unsigned char>(*p);
  token_type_t type;

  if (IsIdentifierChar(c)) {
    while (p < end && IsIdentifierChar(static_cast<unsigned char>(*p))) p++;
    if (p == end && !scanner->entire_msg_loaded) return PARSE_NEED_MORE;
    type = TT_IDENTIFIER;
  } else if (c == ' ' || c == '\t') {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p == end && !scanner->entire_msg_loaded) return PARSE_NEED_MORE;
    type = TT_WHITESPACE;
  } else if (c == '\r') {
    if (p + 1 == end) return PARSE_NEED_MORE;
    if (p[1] == '\n') {
      p += 2;
      type = TT_CRLF;
    } else {
      p += 1;
      type = TT_CTRL;
    }
  } else if (c == '\n') {
    p += 1;
    type = TT_CRLF;
  } else if (c == '"') {
    p++;
    for (;;) {
      if (p >= end) return PARSE_NEED_MORE;
      unsigned char q = static_cast<unsigned char>(*p);
      if (q == '\\') {
        if (p + 1 >= end) return PARSE_NEED_MORE;
        if (p[1] == '\0') return PARSE_FAILED;
        p += 2;
      } else if (q == '"') {
        p++;
        break;
      } else if (IsControl(q) && q != '\t' && q != '\n' && q != '\r') {
        return PARSE_FAILED;
      } else {
        p++;
      }
    }
    type = TT_QUOTEDSTRING;
  } else if (IsSeparator(c)) {
    p++;
    type = TT_SEPARATOR;
  } else if (IsControl(c)) {
    p++;
    type = TT_CTRL;
  } else {
    p++;  // bytes of 128 and above
    type = TT_IDENTIFIER;
  }
  token->buf = const_cast<char*>(start);
  token->length = static_cast<size_t>(p - start);
  *tok_type = type;
  scanner->cursor += token->length;
  return PARSE_STEP_OK;
}

// ---------------------------------------------------------------- matcher

namespace {
// Skips linear white space, also across a line end followed by white space.
parse_status_t SkipLws(HttpScanner* s) {
  // The usual case, blanks then a complete token that is not a line end or a
  // quoted string, settled without the token loop.
  if (const char* b = s->msg->buf) {
    size_t n = s->msg->length;
    size_t c = s->cursor;
    while (c < n && (b[c] == ' ' || b[c] == '\t')) c++;
    if (c < n && b[c] != '\r' && b[c] != '\n' && b[c] != '"') {
      size_t e = c;
      if (IsIdentifierChar(static_cast<unsigned char>(b[c])) && !s->entire_msg_loaded)
        while (e < n && IsIdentifierChar(static_cast<unsigned char>(b[e]))) e++;
      if (e < n) {
        s->cursor = c;
        return PARSE_STEP_OK;
      }
    }
  }
  for (;;) {
    size_t save = s->cursor;
    memptr tok;
    token_type_t type;
    parse_status_t st = scanner_get_token(s, &tok, &type);
    if (st == PARSE_NEED_MORE) {
      s->cursor = save;
      return s->entire_msg_loaded ? PARSE_STEP_OK : PARSE_NEED_MORE;
    }
    if (st != PARSE_STEP_OK) return st;
    if (type == TT_WHITESPACE) continue;
    if (type == TT_CRLF) {
      memptr tok2;
      token_type_t type2;
      parse_status_t st2 = scanner_get_token(s, &tok2, &type2);
      if (st2 == PARSE_STEP_OK && type2 == TT_WHITESPACE) continue;
      s->cursor = save;
      if (st2 == PARSE_NEED_MORE && !s->entire_msg_loaded) return PARSE_NEED_MORE;
      return PARSE_STEP_OK;
    }
    s->cursor = save;
    return PARSE_STEP_OK;
  }
}

// Optional white space, without crossing line ends.
parse_status_t SkipWhite(HttpScanner* s) {
  size_t save = s->cursor;
  memptr tok;
  token_type_t type;
  parse_status_t st = scanner_get_token(s, &tok, &type);
  if (st == PARSE_NEED_MORE) return s->entire_msg_loaded ? PARSE_STEP_OK : PARSE_NEED_MORE;
  if (st != PARSE_STEP_OK) return st;
  if (type != TT_WHITESPACE) s->cursor = save;
  return PARSE_STEP_OK;
}

// Where a run of tokens stops at white space or a line end, found byte by
// byte; nullptr where only the token loop can tell (a quoted string, the text
// ending inside a token or right after a CR).
const char* FindWhiteOrLineEnd(const HttpScanner* s) {
  const char* b = s->msg->buf;
  if (b == nullptr) return nullptr;
  const char* p = b + s->cursor;
  const char* end = b + s->msg->length;
  for (; p < end; p++) {
    char c = *p;
    if (c == '"') return nullptr;
    if (c == '\n') return p;
    if (c == '\r') {
      if (p + 1 == end) return nullptr;
      if (p[1] == '\n') return p;
      continue;  // a lone CR is a token of its own
    }
    if (c == ' ' || c == '\t') {
      const char* q = p;
      while (q < end && (*q == ' ' || *q == '\t')) q++;
      return q < end || s->entire_msg_loaded ? p : nullptr;
    }
  }
  return nullptr;
}

// Tokens up to white space or a line end; not empty.
parse_status_t ReadUntilWhite(HttpScanner* s, memptr* out) {
  size_t start = s->cursor;
  if (const char* stop = FindWhiteOrLineEnd(s)) {
    s->cursor = static_cast<size_t>(stop - s->msg->buf);
    if (s->cursor == start) return PARSE_MISMATCH;
    out->buf = s->msg->buf + start;
    out->length = s->cursor - start;
    return PARSE_STEP_OK;
  }
  for (;;) {
    size_t save = s->cursor;
    memptr tok;
    token_type_t type;
    parse_status_t st = scanner_get_token(s, &tok, &type);
    if (st != PARSE_STEP_OK) return st;
    if (type == TT_WHITESPACE || type == TT_CRLF) {
      s->cursor = save;
      break;
    }
  }
  if (s->cursor == start) return PARSE_MISMATCH;
  out->buf = s->msg->buf + start;
  out->length = s->cursor - start;
  return PARSE_STEP_OK;
}

// Everything up to, not including, the next line end.
parse_status_t ReadLine(HttpScanner* s, memptr* out) {
  size_t start = s->cursor;
  // Without a quoted string the line ends at the first LF (its CR before it).
  if (const char* b = s->msg->buf) {
    const char* p = b + start;
    const char* end = b + s->msg->length;
    while (p < end && *p != '\n' && *p != '"') p++;
    if (p < end && *p == '\n') {
      if (p > b + start && p[-1] == '\r') p--;
      s->cursor = static_cast<size_t>(p - b);
      out->buf = s->msg->buf + start;
      out->length = s->cursor - start;
      return PARSE_STEP_OK;
    }
  }
  for (;;) {
    size_t save = s->cursor;
    memptr tok;
    token_type_t type;
    parse_status_t st = scanner_get_token(s, &tok, &type);
    if (st != PARSE_STEP_OK) return st;
    if (type == TT_CRLF) {
      s->cursor = save;
      break;
    }
  }
  out->buf = s->msg->buf + start;
  out->length = s->cursor - start;
  return PARSE_STEP_OK;
}

// A header value: up to a line end not followed by white space; folded lines
// stay inside; trailing white space and line ends are cut. Token by token; the
// form every value arrives in goes through ReadHeaderValue below.
parse_status_t ReadHeaderValueTokens(HttpScanner* s, memptr* out) {
  size_t start = s->cursor;
  for (;;) {
    size_t save = s->cursor;
    memptr tok;
    token_type_t type;
    parse_status_t st = scanner_get_token(s, &tok, &type);
    if (st != PARSE_STEP_OK) return st;
    if (type != TT_CRLF) continue;
    memptr tok2;
    token_type_t type2;
    st = scanner_get_token(s, &tok2, &type2);
    if (st == PARSE_NEED_MORE && !s->entire_msg_loaded) return PARSE_NEED_MORE;
    if (st == PARSE_FAILED) return st;
    if (st == PARSE_STEP_OK && type2 == TT_WHITESPACE) continue;
    s->cursor = save;
    break;
  }
  size_t len = s->cursor - start;
  const char* b = s->msg->buf + start;
  while (len > 0 && (b[len - 1] == ' ' || b[len - 1] == '\t' || b[len - 1] == '\r' ||
                     b[len - 1] == '\n'))
    len--;
  out->buf = const_cast<char*>(b);
  out->length = len;
  return PARSE_STEP_OK;
}

// Where a quoted string that opened just before p closes (after its quote),
// as the scanner reads it; nullptr with *st set where it cannot tell yet
// (NEED_MORE) or the string is malformed (FAILED).
const char* SkipQuoted(const char* p, const char* end, parse_status_t* st) {
  for (;;) {
    if (p >= end) {
      *st = PARSE_NEED_MORE;
      return nullptr;
    }
    unsigned char q = static_cast<unsigned char>(*p);
    if (q == '\\') {
      if (p + 1 >= end) {
        *st = PARSE_NEED_MORE;
        return nullptr;
      }
      if (p[1] == '\0') {
        *st = PARSE_FAILED;
        return nullptr;
      }
      p += 2;
    } else if (q == '"') {
      return p + 1;
    } else if (IsControl(q) && q != '\t' && q != '\n' && q != '\r') {
      *st = PARSE_FAILED;
      return nullptr;
    } else {
      p++;
    }
  }
}

// Same result as ReadHeaderValueTokens. Outside quoted strings every token
// before a line end is taken whole, so the value is found by searching for
// LFs and quotes; a quoted string (which may span lines) is stepped over as
// the scanner would, and a folded line continues the value.
parse_status_t ReadHeaderValue(HttpScanner* s, memptr* out) {
  const char* buf = s->msg->buf;
  if (buf == nullptr) return PARSE_NEED_MORE;
  const char* start = buf + s->cursor;
  const char* end = buf + s->msg->length;
  const char* p = start;
  const char* line_end;
  for (;;) {
    auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl != nullptr ? nl : end;
    auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(stop - p)));
    if (quote != nullptr) {
      parse_status_t st;
      p = SkipQuoted(quote + 1, end, &st);
      if (p == nullptr) return st;
      continue;
    }
    if (nl == nullptr) return PARSE_NEED_MORE;
    // A CR right before the LF is part of the line end (not when the LF
    // starts the segment: the scanner then stands on the LF itself).
    line_end = (nl > p && nl[-1] == '\r') ? nl - 1 : nl;
    const char* next = nl + 1;
    // What follows the line end decides between a fold and the next header.
    if (next == end) {
      if (!s->entire_msg_loaded) return PARSE_NEED_MORE;
    } else if (*next == ' ' || *next == '\t') {
      p = next;
      continue;
    } else if (*next == '"') {
      return ReadHeaderValueTokens(s, out);
    } else if (*next == '\r' && next + 1 == end) {
      if (!s->entire_msg_loaded) return PARSE_NEED_MORE;
    } else if ((kClasses.cls[static_cast<unsigned char>(*next)] & kIdentifier) &&
               !s->entire_msg_loaded) {
      const char* q = next;
      while (q < end && IsIdentifierChar(static_cast<unsigned char>(*q))) q++;
      if (q == end) return PARSE_NEED_MORE;
    }
    break;
  }
  s->cursor = static_cast<size_t>(line_end - buf);
  size_t len = static_cast<size_t>(line_end - start);
  while (len > 0 && (start[len - 1] == ' ' || start[len - 1] == '\t' ||
                     start[len - 1] == '\r' || start[len - 1] == '\n'))
    len--;
  out->buf = const_cast<char*>(start);
  out->length = len;
  return PARSE_STEP_OK;
}

// Whole-token number; negative, trailing characters or overflow do not match.
bool TokenToInt(const memptr& tok, int base, int* value) {
  if (tok.length == 0 || tok.length > 30) return false;
  char tmp[32];
  std::memcpy(tmp, tok.buf, tok.length);
  tmp[tok.length] = '\0';
  if (!std::isxdigit(static_cast<unsigned char>(tmp[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(tmp, &end, base);
  if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}
}  // namespace

parse_status_t vfmatch(HttpScanner* scanner, const char* fmt, va_list argp) {
  size_t save = scanner->cursor;
  bool case_sensitive = true;
  parse_status_t status = PARSE_STEP_OK;

  for (const char* f = fmt; *f != '\0' && status == PARSE_STEP_OK; f++) {
    char c = *f;
    if (c == '%') {
      c = *++f;
      memptr tok;
      token_type_t type;
      switch (c) {
        case 's': {
          memptr* out = va_arg(argp, memptr*);
          status = scanner_get_token(scanner, &tok, &type);
          if (status == PARSE_STEP_OK && type != TT_IDENTIFIER) status = PARSE_MISMATCH;
          if (status == PARSE_STEP_OK) *out = tok;
          break;
        }
        case 'S': {
          memptr* out = va_arg(argp, memptr*);
          status = ReadUntilWhite(scanner, out);
          break;
        }
        case 'U': {
          ParsedUri* out = va_arg(argp, ParsedUri*);
          memptr text;
          status = ReadUntilWhite(scanner, &text);
          if (status == PARSE_STEP_OK && parse_uri(text.buf, text.length, out) != HTTP_SUCCESS)
            status = PARSE_MISMATCH;
          break;
        }
        case 'R': {
          memptr* out = va_arg(argp, memptr*);
          status = ReadHeaderValue(scanner, out);
          break;
        }
        case 'L': {
          memptr* out = va_arg(argp, memptr*);
          status = ReadLine(scanner, out);
          break;
        }
        case 'c':
          status = scanner_get_token(scanner, &tok, &type);
          if (status == PARSE_STEP_OK && type != TT_CRLF) status = PARSE_MISMATCH;
          break;
        case 'd':
        case 'x': {
          int* out = va_arg(argp, int*);
          status = scanner_get_token(scanner, &tok, &type);
          if (status == PARSE_STEP_OK &&
              (type != TT_IDENTIFIER || !TokenToInt(tok, c == 'd' ? 10 : 16, out)))
            status = PARSE_MISMATCH;
          break;
        }
        case 'q': {
          memptr* out = va_arg(argp, memptr*);
          status = scanner_get_token(scanner, &tok, &type);
          if (status == PARSE_STEP_OK && type != TT_QUOTEDSTRING) status = PARSE_MISMATCH;
          if (status == PARSE_STEP_OK) *out = tok;
          break;
        }
        case 'w':
          status = SkipWhite(scanner);
          break;
        case 'i':
          case_sensitive = false;
          break;
        case 'n':
          case_sensitive = true;
          break;
        case 'P': {
          size_t* out = va_arg(argp, size_t*);
          *out = scanner->cursor;
          break;
        }
        case '0':
          if (scanner->cursor != scanner->msg->length) status = PARSE_MISMATCH;
          break;
        case ' ':
        case '%':
          if (scanner->cursor >= scanner->msg->length)
            status = PARSE_NEED_MORE;
          else if (scanner->msg->buf[scanner->cursor] != c)
            status = PARSE_MISMATCH;
          else
            scanner->cursor++;
          break;
        default:
          assert(!"unknown pattern letter");
          status = PARSE_FAILED;
      }
    } else if (c == ' ') {
      status = SkipLws(scanner);
    } else if (c == '\t') {
      memptr tok;
      token_type_t type;
      status = scanner_get_token(scanner, &tok, &type);
      if (status == PARSE_STEP_OK && type != TT_WHITESPACE) status = PARSE_MISMATCH;
    } else {
      if (scanner->cursor >= scanner->msg->length) {
        status = PARSE_NEED_MORE;
      } else {
        unsigned char have = static_cast<unsigned char>(scanner->msg->buf[scanner->cursor]);
        unsigned char want = static_cast<unsigned char>(c);
        bool same = case_sensitive ? have == want : AsciiLower(have) == AsciiLower(want);
        if (same)
          scanner->cursor++;
        else
          status = PARSE_MISMATCH;
      }
    }
  }
  if (status != PARSE_STEP_OK) scanner->cursor = save;
  return status;
}

parse_status_t match(HttpScanner* scanner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  parse_status_t st = vfmatch(scanner, fmt, ap);
  va_end(ap);
  return st;
}

parse_status_t matchstr(char* str, size_t slen, const char* fmt, ...) {
  membuffer buf;
  buf.buf = str;
  buf.length = slen;
  buf.capacity = slen;
  buf.size_inc = 0;
  HttpScanner scanner;
  scanner_init(&scanner, &buf);
  scanner.entire_msg_loaded = 1;
  va_list ap;
  va_start(ap, fmt);
  parse_status_t st = vfmatch(&scanner, fmt, ap);
  va_end(ap);
  return st;
}

// ---------------------------------------------------------------- messages

void httpmsg_init(HttpMessage* msg) {
  std::memset(msg, 0, sizeof *msg);
  msg->initialized = 1;
  msg->method = HTTPMETHOD_UNKNOWN;
  msg->request_method = HTTPMETHOD_UNKNOWN;
  msg->entity.buf = nullptr;
  msg->entity.length = 0;
  ListInit(&msg->headers, httpmsg_compare, httpheader_free);
  membuffer_init(&msg->msg);
  membuffer_init(&msg->status_msg);
  msg->urlbuf = nullptr;
}

void httpmsg_destroy(HttpMessage* msg) {
  if (msg->initialized != 1) return;
  ListDestroy(&msg->headers, 1);
  membuffer_destroy(&msg->msg);
  membuffer_destroy(&msg->status_msg);
  std::free(msg->urlbuf);
  msg->urlbuf = nullptr;
  msg->initialized = 0;
}

int httpmsg_compare(void* param1, void* param2) {
  return static_cast<HttpHeader*>(param1)->name_id == static_cast<HttpHeader*>(param2)->name_id;
}

namespace {
// The parser keeps a header's name and first value in the header's own
// allocation, right after the struct.
bool NameInline(const HttpHeader* h) { return h->name_buf.buf == reinterpret_cast<const char*>(h + 1); }
bool ValueInline(const HttpHeader* h) {
  return NameInline(h) && h->value.buf == h->name_buf.buf + h->name_buf.length + 1;
}
// A value about to grow (a repeated header) moves to its own buffer.
int MoveValueToHeap(HttpHeader* h) {
  membuffer moved;
  membuffer_init(&moved);
  if (membuffer_assign(&moved, h->value.buf, h->value.length) != 0) return -1;
  h->value = moved;
  return 0;
}
}  // namespace

void httpheader_free(void* msg) {
  HttpHeader* hdr = static_cast<HttpHeader*>(msg);
  if (!NameInline(hdr)) membuffer_destroy(&hdr->name_buf);
  if (!ValueInline(hdr)) membuffer_destroy(&hdr->value);
  std::free(hdr);
}

HttpHeader* httpmsg_find_hdr(HttpMessage* msg, int header_name_id, memptr* value) {
  for (ListNode* n = ListHead(&msg->headers); n != nullptr; n = ListNext(&msg->headers, n)) {
    HttpHeader* h = static_cast<HttpHeader*>(n->item);
    if (h->name_id == header_name_id) {
      if (value != nullptr) {
        value->buf = h->value.buf;
        value->length = h->value.length;
      }
      return h;
    }
  }
  return nullptr;
}

HttpHeader* httpmsg_find_hdr_str(HttpMessage* msg, const char* header_name) {
  for (ListNode* n = ListHead(&msg->headers); n != nullptr; n = ListNext(&msg->headers, n)) {
    HttpHeader* h = static_cast<HttpHeader*>(n->item);
    if (memptr_cmp_nocase(&h->name, header_name) == 0) return h;
  }
  return nullptr;
}

const char* method_to_str(http_method_t method) {
  int i = map_int_to_str(method, Http_Method_Table, kNumMethodRows);
  return i == -1 ? nullptr : Http_Method_Table[i].name;
}

int raw_find_str(memptr* raw_value, const char* str) {
  size_t n = std::strlen(str);
  if (n > raw_value->length) return -1;
  for (size_t i = 0; i + n <= raw_value->length; i++) {
    if (strncasecmp(raw_value->buf + i, str, n) == 0) return static_cast<int>(i);
  }
  return -1;
}

int raw_to_int(memptr* raw_value, int base) {
  if (raw_value->length == 0 || raw_value->length > 30) return -1;
  char tmp[32];
  std::memcpy(tmp, raw_value->buf, raw_value->length);
  tmp[raw_value->length] = '\0';
  if (!std::isxdigit(static_cast<unsigned char>(tmp[0]))) return -1;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(tmp, &end, base);
  if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

int has_xml_content_type(HttpMessage* hmsg) {
  memptr value;
  if (httpmsg_find_hdr(hmsg, HDR_CONTENT_TYPE, &value) == nullptr) return 0;
  return matchstr(value.buf, value.length, "%itext%w/%wxml") == PARSE_STEP_OK;
}

// ---------------------------------------------------------------- parser

namespace {
void parser_init(HttpParser* parser) {
  std::memset(parser, 0, sizeof *parser);
  parser->http_error_code = 400;
  parser->ent_position = ENTREAD_DETERMINE_READ_METHOD;
  httpmsg_init(&parser->msg);
  scanner_init(&parser->scanner, &parser->msg.msg);
}

parse_status_t ParserFail(HttpParser* parser, int code) {
  parser->http_error_code = code;
  return PARSE_FAILED;
}

// Skips white space and line ends before a request or status line.
parse_status_t SkipBlankLines(HttpScanner* s) {
  for (;;) {
    size_t save = s->cursor;
    memptr tok;
    token_type_t type;
    parse_status_t st = scanner_get_token(s, &tok, &type);
    if (st != PARSE_STEP_OK) return st;
    if (type != TT_WHITESPACE && type != TT_CRLF) {
      s->cursor = save;
      return PARSE_STEP_OK;
    }
  }
}

// A raw control byte (NUL included) in the request line as far as it has
// arrived: the line would be cut or read differently by different layers.
// Only the tab between its parts and the CR before its LF are allowed.
bool HasControlByte(const HttpScanner* s) {
  const char* p = s->msg->buf + s->cursor;
  const char* end = s->msg->buf + s->msg->length;
  for (; p < end && *p != '\n'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '\t') continue;
    if (c == '\r' && (p + 1 == end || p[1] == '\n')) continue;
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Reads "N . N" (and optionally " N" and the white space after it) from a line.
bool ReadNumber(const char*& p, const char* end, int* out) {
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  const char* start = p;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = (*p++ == '-');
  long v = 0;
  const char* digits = p;
  while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
    p++;
  }
  if (p == digits) {
    p = start;
    return false;
  }
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

bool ReadVersion(const char*& p, const char* end, int* major, int* minor) {
  if (!ReadNumber(p, end, major)) return false;
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  if (p >= end || *p != '.') return false;
  p++;
  return ReadNumber(p, end, minor);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What match("%ihttp%w/%w%L%c") gives from `at` on a whole line of the usual
// shape ("HTTP/" then the rest without quotes): the rest of the line, the
// cursor after the line end. False (nothing moved) for anything else.
bool FastVersionLine(HttpScanner* s, size_t at, memptr* rest) {
  const char* b = s->msg->buf;
  size_t n = s->msg->length;
  if (b == nullptr || at + 6 > n) return false;
  const char* p = b + at;
  if (AsciiLower(p[0]) != 'h' || AsciiLower(p[1]) != 't' || AsciiLower(p[2]) != 't' ||
      AsciiLower(p[3]) != 'p' || p[4] != '/' || IsBlank(p[5]))
    return false;
  const char* from = p + 5;
  const char* end = b + n;
  auto* nl = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
  if (nl == nullptr || std::memchr(from, '"', static_cast<size_t>(nl - from)) != nullptr)
    return false;
  const char* line_end = nl > from && nl[-1] == '\r' ? nl - 1 : nl;
  rest->buf = const_cast<char*>(from);
  rest->length = static_cast<size_t>(line_end - from);
  s->cursor = static_cast<size_t>(nl + 1 - b);
  return true;
}

// What the request line's match() calls give on a whole line of the usual
// shape: a method word, blanks, a URI without quotes, blanks, "HTTP/" and the
// rest. False (nothing moved) for anything else, which goes through match().
bool FastRequestLine(HttpScanner* s, memptr* method, memptr* uri, memptr* version) {
  const char* b = s->msg->buf;
  size_t n = s->msg->length;
  if (b == nullptr) return false;
  size_t m0 = s->cursor, m1 = m0;
  while (m1 < n && IsIdentifierChar(static_cast<unsigned char>(b[m1]))) m1++;
  if (m1 == m0 || m1 >= n || !IsBlank(b[m1])) return false;
  size_t u0 = m1;
  while (u0 < n && IsBlank(b[u0])) u0++;
  size_t u1 = u0;
  while (u1 < n && !IsBlank(b[u1]) && b[u1] != '\r' && b[u1] != '\n' && b[u1] != '"') u1++;
  if (u1 == u0 || u1 >= n || !IsBlank(b[u1])) return false;
  size_t v = u1;
  while (v < n && IsBlank(b[v])) v++;
  size_t save = s->cursor;
  if (!FastVersionLine(s, v, version)) {
    s->cursor = save;
    return false;
  }
  method->buf = const_cast<char*>(b + m0);
  method->length = m1 - m0;
  uri->buf = const_cast<char*>(b + u0);
  uri->length = u1 - u0;
  return true;
}

// Copies the request URI and parses it into the message.
parse_status_t StoreUri(HttpParser* parser, const memptr& uri) {
  HttpMessage* hmsg = &parser->msg;
  std::free(hmsg->urlbuf);
  hmsg->urlbuf = str_alloc(uri.buf, uri.length);
  if (hmsg->urlbuf == nullptr) return ParserFail(parser, 500);
  if (parse_uri(hmsg->urlbuf, uri.length, &hmsg->uri) != HTTP_SUCCESS) return ParserFail(parser, 400);
  return PARSE_STEP_OK;
}

http_method_t LookupMethod(const memptr& name) {
  int i = map_str_to_int(name.buf, name.length, Http_Method_Table, NUM_HTTP_METHODS, 1);
  return i == -1 ? HTTPMETHOD_UNKNOWN : static_cast<http_method_t>(Http_Method_Table[i].id);
}

// Header id by name, any case: the known names grouped by length (built once),
// so most candidates are never compared.
int LookupHeader(const memptr& name) {
  struct Index {
    unsigned char first[32] = {};
    unsigned char count[32] = {};
    unsigned char rows[64] = {};
    Index() {
      unsigned char next = 0;
      for (size_t len = 0; len < 32; len++) {
        first[len] = next;
        for (int i = 0; i < NUM_HTTP_HEADER_NAMES; i++)
          if (std::strlen(Http_Header_Names[i].name) == len)
            rows[next++] = static_cast<unsigned char>(i);
        count[len] = static_cast<unsigned char>(next - first[len]);
      }
    }
  };
  static const Index kIndex;
  if (name.length >= 32) return HDR_UNKNOWN;
  for (int k = 0; k < kIndex.count[name.length]; k++) {
    int row = kIndex.rows[kIndex.first[name.length] + k];
    const char* known = Http_Header_Names[row].name;  // upper case
    size_t i = 0;
    while (i < name.length) {
      char c = name.buf[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != known[i]) break;
      i++;
    }
    if (i == name.length) return Http_Header_Names[row].id;
  }
  return HDR_UNKNOWN;
}

// What match(" : %R%c") does after a header name, without the pattern walk.
// `strict`: the colon must follow the name at once (another reader would take
// "Transfer-Encoding :" for a field of another name, or none).
parse_status_t HeaderRest(HttpScanner* s, memptr* value, bool strict) {
  const char* b = s->msg->buf;
  size_t n = s->msg->length;
  parse_status_t st;
  if (strict) {
    if (s->cursor >= n) return PARSE_NEED_MORE;
    if (b[s->cursor] != ':') return PARSE_MISMATCH;
  }
  // A colon right after the name is what SkipLws would stop at.
  if (s->cursor >= n || b[s->cursor] != ':') {
    st = SkipLws(s);
    if (st != PARSE_STEP_OK) return st;
    if (s->cursor >= n) return PARSE_NEED_MORE;
    if (b[s->cursor] != ':') return PARSE_MISMATCH;
  }
  s->cursor++;
  // Blanks before a value that starts on this line: SkipLws would also ask
  // for more where the value's first word reaches the end, and so does the
  // value read below.
  size_t c = s->cursor;
  while (c < n && (b[c] == ' ' || b[c] == '\t')) c++;
  if (c < n && b[c] != '\r' && b[c] != '\n' && b[c] != '"') {
    s->cursor = c;
  } else {
    st = SkipLws(s);
    if (st != PARSE_STEP_OK) return st;
  }
  st = ReadHeaderValue(s, value);
  if (st != PARSE_STEP_OK) return st;
  c = s->cursor;
  if (c < n && b[c] == '\n') {
    s->cursor = c + 1;
    return PARSE_STEP_OK;
  }
  if (c + 1 < n && b[c] == '\r' && b[c + 1] == '\n') {
    s->cursor = c + 2;
    return PARSE_STEP_OK;
  }
  memptr tok;
  token_type_t type;
  st = scanner_get_token(s, &tok, &type);
  if (st == PARSE_STEP_OK && type != TT_CRLF) st = PARSE_MISMATCH;
  return st;
}

// Parses header lines up to the empty line into the message's list, or, for
// a chunked body's trailer (`keep` false), checks and drops them: a trailer
// field never stands for a header (a SOAPACTION or CALLBACK sent after the
// body would act on a request whose head had none).
// STEP_OK at the empty line (the cursor after it), NEED_MORE, or FAILED.
parse_status_t ParseHeaderLines(HttpParser* parser, bool keep) {
  HttpScanner* scanner = &parser->scanner;
  HttpMessage* hmsg = &parser->msg;
  for (;;) {
    size_t line_start = scanner->cursor;
    memptr tok;
    token_type_t type = TT_CTRL;
    parse_status_t st = PARSE_NEED_MORE;
    // A name the text goes on after is a whole token as it stands.
    if (const char* b = scanner->msg->buf) {
      size_t n = scanner->msg->length;
      size_t e = line_start;
      while (e < n && IsIdentifierChar(static_cast<unsigned char>(b[e]))) e++;
      if (e > line_start && e < n) {
        tok.buf = const_cast<char*>(b + line_start);
        tok.length = e - line_start;
        scanner->cursor = e;
        type = TT_IDENTIFIER;
        st = PARSE_STEP_OK;
      }
    }
    if (type != TT_IDENTIFIER) st = scanner_get_token(scanner, &tok, &type);
    if (st != PARSE_STEP_OK) {
      scanner->cursor = line_start;
      return st == PARSE_NEED_MORE ? PARSE_NEED_MORE : ParserFail(parser, 400);
    }
    if (type == TT_CRLF) return PARSE_STEP_OK;
    if (type != TT_IDENTIFIER) {
      scanner->cursor = line_start;
      return ParserFail(parser, 400);
    }
    memptr name = tok;
    memptr value;
    st = HeaderRest(scanner, &value, parser->frame_every_body != 0 && hmsg->is_request);
    if (st != PARSE_STEP_OK) {
      scanner->cursor = line_start;
      // A line that cannot be a header never becomes one: fail now.
      return st == PARSE_NEED_MORE ? PARSE_NEED_MORE : ParserFail(parser, 400);
    }

    if (!keep) continue;
    int name_id = LookupHeader(name);
    if (name_id == HDR_SOAPACTION) hmsg->method = HTTPMETHOD_SOAP_POST;

    HttpHeader* existing = nullptr;
    if (name_id != HDR_UNKNOWN) {
      existing = httpmsg_find_hdr(hmsg, name_id, nullptr);
    } else {
      for (ListNode* n = ListHead(&hmsg->headers); n != nullptr; n = ListNext(&hmsg->headers, n)) {
        HttpHeader* h = static_cast<HttpHeader*>(n->item);
        if (h->name_id == HDR_UNKNOWN && h->name.length == name.length &&
            strncasecmp(h->name.buf, name.buf, name.length) == 0) {
          existing = h;
          break;
        }
      }
    }
    if (existing != nullptr) {
      if (value.length > 0) {
        if (ValueInline(existing) && MoveValueToHeap(existing) != 0) return ParserFail(parser, 500);
        if (membuffer_append(&existing->value, ", ", 2) != 0 ||
            membuffer_append(&existing->value, value.buf, value.length) != 0)
          return ParserFail(parser, 500);
      }
      continue;
    }

    // One allocation per header: the name and the value follow the struct.
    size_t value_len = value.length > 0 ? value.length : 1;
    auto* header = static_cast<HttpHeader*>(
        std::malloc(sizeof(HttpHeader) + name.length + 1 + value_len + 1));
    if (header == nullptr) return ParserFail(parser, 500);
    char* name_text = reinterpret_cast<char*>(header + 1);
    char* value_text = name_text + name.length + 1;
    std::memcpy(name_text, name.buf, name.length);
    name_text[name.length] = '\0';
    if (value.length > 0)
      std::memcpy(value_text, value.buf, value.length);
    else
      value_text[0] = '\0';
    value_text[value_len] = '\0';
    header->name_id = name_id;
    header->name_buf = membuffer{name_text, name.length, name.length, MEMBUF_DEF_SIZE_INC};
    header->value = membuffer{value_text, value_len, value_len, MEMBUF_DEF_SIZE_INC};
    header->name.buf = name_text;
    header->name.length = name.length;
    if (ListAddTail(&hmsg->headers, header) == nullptr) {
      httpheader_free(header);
      return ParserFail(parser, 500);
    }
  }
}

// "gzip, chunked" ends chunked; "chunked, gzip" and "chunkedx" do not.
bool LastCodingIsChunked(const memptr& value) {
  static const char kChunked[] = "chunked";
  const size_t n = sizeof kChunked - 1;
  size_t end = value.length;
  while (end > 0 && (value.buf[end - 1] == ' ' || value.buf[end - 1] == '\t')) --end;
  if (end < n || strncasecmp(value.buf + end - n, kChunked, n) != 0) return false;
  size_t before = end - n;
  while (before > 0 && (value.buf[before - 1] == ' ' || value.buf[before - 1] == '\t')) --before;
  return before == 0 || value.buf[before - 1] == ',';
}

// Whether a request's body can be told apart from what follows it the same
// way by every reader: a TRANSFER-ENCODING must end in chunked and must come
// alone, as a CONTENT-LENGTH beside it would frame the body another way.
bool FramingIsSound(HttpMessage* hmsg) {
  memptr coding;
  if (httpmsg_find_hdr(hmsg, HDR_TRANSFER_ENCODING, &coding) == nullptr) return true;
  return LastCodingIsChunked(coding) && httpmsg_find_hdr(hmsg, HDR_CONTENT_LENGTH, nullptr) == nullptr;
}

void SetEntity(HttpParser* parser, size_t length) {
  parser->msg.entity.buf = parser->msg.msg.buf + parser->entity_start_position;
  parser->msg.entity.length = length;
}

bool OverLimit(HttpParser* parser, size_t length) {
  return parser->max_entity_length > 0 && length > parser->max_entity_length;
}

// A chunk-size line longer than this is no size line.
constexpr size_t kMaxChunkLine = 4096;

// A dropped body's framing, read up to the cursor, goes from the text too, so
// what is kept is the head and at most what one read brought.
void DropConsumed(HttpParser* parser) {
  size_t start = parser->entity_start_position;
  if (parser->scanner.cursor > start)
    membuffer_delete(&parser->msg.msg, start, parser->scanner.cursor - start);
  parser->scanner.cursor = start;
  SetEntity(parser, 0);
}
}  // namespace

bool http_parse_chunk_size_line(const char* line, size_t length, size_t* size) {
  size_t i = 0;
  size_t value = 0;
  for (; i < length && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
    if (value > (SIZE_MAX >> 5)) return false;  // kept well below overflow in later sums
    char c = line[i];
    unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * 16 + digit;
  }
  if (i == 0) return false;
  if (i < length) {
    // An extension, after optional blanks: ";" and then anything but control bytes.
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= length || line[i] != ';') return false;
    for (++i; i < length; ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
  }
  *size = value;
  return true;
}

void parser_request_init(HttpParser* parser) {
  parser_init(parser);
  parser->msg.is_request = 1;
  parser->position = POS_REQUEST_LINE;
}

void parser_response_init(HttpParser* parser, http_method_t request_method) {
  parser_init(parser);
  parser->msg.is_request = 0;
  parser->msg.request_method = request_method;
  parser->position = POS_RESPONSE_LINE;
}

parse_status_t parser_parse_requestline(HttpParser* parser) {
  assert(parser->position == POS_REQUEST_LINE);
  HttpScanner* scanner = &parser->scanner;
  HttpMessage* hmsg = &parser->msg;
  parse_status_t st = SkipBlankLines(scanner);
  if (st != PARSE_STEP_OK) return st == PARSE_NEED_MORE ? st : ParserFail(parser, 400);
  if (HasControlByte(scanner)) return ParserFail(parser, 400);

  memptr method;
  memptr uri;
  memptr version;
  if (FastRequestLine(scanner, &method, &uri, &version)) goto have_line;
  st = match(scanner, "%s\t%S%w%c", &method, &uri);
  if (st == PARSE_STEP_OK) {
    http_method_t m = LookupMethod(method);
    if (m != HTTPMETHOD_GET) return ParserFail(parser, m == HTTPMETHOD_UNKNOWN ? 501 : 400);
    hmsg->method = HTTPMETHOD_SIMPLEGET;
    st = StoreUri(parser, uri);
    if (st != PARSE_STEP_OK) return st;
    parser->position = POS_DONE;
    return PARSE_COMPLETE;
  }
  if (st == PARSE_NEED_MORE) return st;

  st = match(scanner, "%s\t%S\t%ihttp%w/%w%L%c", &method, &uri, &version);
  if (st == PARSE_NEED_MORE) return st;
  if (st != PARSE_STEP_OK) return ParserFail(parser, 400);
have_line:
  const char* p = version.buf;
  if (!ReadVersion(p, version.buf + version.length, &hmsg->major_version, &hmsg->minor_version) ||
      hmsg->major_version < 0 || hmsg->minor_version < 0)
    return ParserFail(parser, 400);
  st = StoreUri(parser, uri);
  if (st != PARSE_STEP_OK) return st;
  hmsg->method = LookupMethod(method);
  if (hmsg->method == HTTPMETHOD_UNKNOWN) return ParserFail(parser, 501);
  parser->position = POS_HEADERS;
  return PARSE_STEP_OK;
}

parse_status_t parser_parse_responseline(HttpParser* parser) {
  assert(parser->position == POS_RESPONSE_LINE);
  HttpScanner* scanner = &parser->scanner;
  HttpMessage* hmsg = &parser->msg;
  parse_status_t st = SkipBlankLines(scanner);
  if (st != PARSE_STEP_OK) return st == PARSE_NEED_MORE ? st : ParserFail(parser, 400);

  memptr line;
  if (!FastVersionLine(scanner, scanner->cursor, &line)) {
    st = match(scanner, "%ihttp%w/%w%L%c", &line);
    if (st == PARSE_NEED_MORE) return st;
    if (st != PARSE_STEP_OK) return ParserFail(parser, 400);
  }
  const char* p = line.buf;
  const char* end = line.buf + line.length;
  if (!ReadVersion(p, end, &hmsg->major_version, &hmsg->minor_version) ||
      !ReadNumber(p, end, &hmsg->status_code) || hmsg->major_version < 0 ||
      hmsg->minor_version < 1 || hmsg->status_code < 0)
    return ParserFail(parser, 400);
  if (p >= end || (*p != ' ' && *p != '\t')) return ParserFail(parser, 400);
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  if (membuffer_assign(&hmsg->status_msg, p, static_cast<size_t>(end - p)) != 0)
    return ParserFail(parser, 500);
  parser->position = POS_HEADERS;
  return PARSE_STEP_OK;
}

parse_status_t parser_parse_headers(HttpParser* parser) {
  assert(parser->position == POS_HEADERS || parser->ent_position == ENTREAD_CHUNKY_HEADERS);
  parse_status_t st = ParseHeaderLines(parser, true);
  if (st != PARSE_STEP_OK) return st;
  HttpMessage* hmsg = &parser->msg;
  parser->entity_start_position = parser->scanner.cursor;
  SetEntity(parser, 0);
  if (hmsg->is_request && parser->frame_every_body && !FramingIsSound(hmsg))
    return ParserFail(parser, 400);
  if (hmsg->is_request && hmsg->method == HTTPMETHOD_POST) {
    // The web server reads a plain POST's body itself.
    parser->position = POS_DONE;
    return PARSE_COMPLETE;
  }
  parser->position = POS_ENTITY;
  return PARSE_STEP_OK;
}

parse_status_t parser_get_entity_read_method(HttpParser* parser) {
  HttpMessage* hmsg = &parser->msg;
  int method = hmsg->is_request ? hmsg->method : hmsg->request_method;

  bool no_body;
  if (hmsg->is_request) {
    no_body = method == HTTPMETHOD_GET || method == HTTPMETHOD_HEAD ||
              method == HTTPMETHOD_SUBSCRIBE || method == HTTPMETHOD_UNSUBSCRIBE ||
              method == HTTPMETHOD_MSEARCH;
  } else {
    int code = hmsg->status_code;
    no_body = (code >= 100 && code <= 199) || code == 204 || code == 304 ||
              method == HTTPMETHOD_HEAD || method == HTTPMETHOD_MSEARCH ||
              method == HTTPMETHOD_SUBSCRIBE || method == HTTPMETHOD_UNSUBSCRIBE ||
              method == HTTPMETHOD_NOTIFY;
  }
  memptr value;
  bool coded = httpmsg_find_hdr(hmsg, HDR_TRANSFER_ENCODING, &value) != nullptr;
  bool framed_request = hmsg->is_request && parser->frame_every_body;
  if (framed_request && (coded || httpmsg_find_hdr(hmsg, HDR_CONTENT_LENGTH, nullptr) != nullptr)) {
    // Read so that it is not taken for the next request, but never kept.
    parser->discard_entity = no_body ? 1 : 0;
    no_body = false;
  }
  if (no_body) {
    parser->position = POS_DONE;
    return PARSE_COMPLETE;
  }

  if (framed_request && coded) {
    // Only a last coding of chunked says where the body ends.
    if (!LastCodingIsChunked(value)) return ParserFail(parser, 400);
    parser->ent_position = ENTREAD_USING_CHUNKED;
    return PARSE_NEXT_STATE;
  }
  if (coded && raw_find_str(&value, "chunked") >= 0) {
    parser->ent_position = ENTREAD_USING_CHUNKED;
    return PARSE_NEXT_STATE;
  }
  if (httpmsg_find_hdr(hmsg, HDR_CONTENT_LENGTH, &value) != nullptr) {
    int len = raw_to_int(&value, 10);
    // An unreadable length would leave the peer's message waiting for ever.
    if (len < 0) return ParserFail(parser, 400);
    parser->content_length = static_cast<unsigned int>(len);
    if (OverLimit(parser, parser->content_length)) return ParserFail(parser, 413);
    parser->ent_position = ENTREAD_USING_CLEN;
    return PARSE_NEXT_STATE;
  }
  if (hmsg->is_request) {
    if (hmsg->method == HTTPMETHOD_NOTIFY) parser->valid_ssdp_notify_hack = 1;
    return ParserFail(parser, 411);
  }
  parser->ent_position = ENTREAD_UNTIL_CLOSE;
  return PARSE_NEXT_STATE;
}

parse_status_t parser_parse_entity_using_clen(HttpParser* parser) {
  HttpMessage* hmsg = &parser->msg;
  size_t avail = hmsg->msg.length - parser->entity_start_position;
  if (parser->discard_entity) {
    // content_length counts what is still to come; the message ends at its head.
    size_t take = avail < parser->content_length ? avail : parser->content_length;
    if (take > 0) membuffer_delete(&hmsg->msg, parser->entity_start_position, take);
    parser->content_length -= static_cast<unsigned int>(take);
    SetEntity(parser, 0);
    if (parser->content_length > 0) return PARSE_NEED_MORE;
    parser->position = POS_DONE;
    return PARSE_COMPLETE;
  }
  if (avail < parser->content_length) {
    SetEntity(parser, avail);
    return PARSE_NEED_MORE;
  }
  SetEntity(parser, parser->content_length);
  hmsg->msg.buf[parser->entity_start_position + parser->content_length] = '\0';
  parser->position = POS_DONE;
  return PARSE_COMPLETE;
}

// Chunk framing is cut out in place: each chunk's data is moved down to the end
// of the entity read so far, and the gap of consumed framing between the entity
// and the cursor is deleted once, after the last chunk. The entity therefore
// stays contiguous at every step, and a body that arrives at once is not moved
// again for every chunk.
parse_status_t parser_parse_chunky_entity(HttpParser* parser) {
  HttpScanner* scanner = &parser->scanner;
  HttpMessage* hmsg = &parser->msg;
  if (parser->frame_every_body && hmsg->is_request) {
    const char* line = hmsg->msg.buf + scanner->cursor;
    size_t avail = hmsg->msg.length - scanner->cursor;
    const auto* nl = static_cast<const char*>(std::memchr(line, '\n', avail));
    if (nl == nullptr) return avail > kMaxChunkLine ? ParserFail(parser, 400) : PARSE_NEED_MORE;
    size_t length = static_cast<size_t>(nl - line);
    size_t taken = length + 1;
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length > kMaxChunkLine || !http_parse_chunk_size_line(line, length, &parser->chunk_size))
      return ParserFail(parser, 400);
    scanner->cursor += taken;
  } else {
    int size = 0;
    memptr ext;
    parse_status_t st = match(scanner, "%x%L%c", &size, &ext);
    if (st == PARSE_NEED_MORE) return st;
    if (st != PARSE_STEP_OK) return ParserFail(parser, 400);
    parser->chunk_size = static_cast<size_t>(size);
  }
  if (parser->discard_entity) DropConsumed(parser);
  if (parser->chunk_size == 0) {
    parser->ent_position = ENTREAD_CHUNKY_HEADERS;
  } else {
    if (OverLimit(parser, parser->msg.entity.length + parser->chunk_size))
      return ParserFail(parser, 413);
    parser->ent_position = ENTREAD_CHUNK_DATA;
  }
  return PARSE_NEXT_STATE;
}

parse_status_t parser_parse_chunky_body(HttpParser* parser) {
  HttpScanner* scanner = &parser->scanner;
  HttpMessage* hmsg = &parser->msg;
  if (parser->discard_entity) {
    // The chunk's bytes go as they come; chunk_size counts what is still to come.
    size_t avail = hmsg->msg.length - scanner->cursor;
    size_t take = avail < parser->chunk_size ? avail : parser->chunk_size;
    if (take > 0) membuffer_delete(&hmsg->msg, scanner->cursor, take);
    parser->chunk_size -= take;
    SetEntity(parser, 0);
    if (parser->chunk_size > 0) return PARSE_NEED_MORE;
    parse_status_t st = match(scanner, "%c");
    if (st != PARSE_STEP_OK) return st == PARSE_NEED_MORE ? st : ParserFail(parser, 400);
    DropConsumed(parser);
    parser->ent_position = ENTREAD_USING_CHUNKED;
    return PARSE_NEXT_STATE;
  }
  size_t entity_len = hmsg->entity.length;
  SetEntity(parser, entity_len);
  if (hmsg->msg.length - scanner->cursor < parser->chunk_size) return PARSE_NEED_MORE;
  size_t data_start = scanner->cursor;
  scanner->cursor = data_start + parser->chunk_size;
  parse_status_t st = match(scanner, "%c");
  if (st != PARSE_STEP_OK) {
    scanner->cursor = data_start;
    return st == PARSE_NEED_MORE ? st : ParserFail(parser, 400);
  }
  size_t entity_end = parser->entity_start_position + entity_len;
  if (entity_end != data_start) {
    // The chunk's bytes are still the caller's where they came with this
    // append (moves so far only wrote below data_start); copying from there
    // avoids moving the text onto itself a few bytes down.
    char* to = hmsg->msg.buf + entity_end;
    if (parser->appended != nullptr && data_start >= parser->appended_at)
      std::memcpy(to, parser->appended + (data_start - parser->appended_at), parser->chunk_size);
    else
      std::memmove(to, hmsg->msg.buf + data_start, parser->chunk_size);
  }
  SetEntity(parser, entity_len + parser->chunk_size);
  parser->ent_position = ENTREAD_USING_CHUNKED;
  return PARSE_NEXT_STATE;
}

parse_status_t parser_parse_chunky_headers(HttpParser* parser) {
  HttpScanner* scanner = &parser->scanner;
  HttpMessage* hmsg = &parser->msg;
  size_t entity_len = hmsg->entity.length;
  SetEntity(parser, entity_len);
  size_t entity_end = parser->entity_start_position + entity_len;
  parse_status_t st = ParseHeaderLines(parser, false);
  if (st == PARSE_NEED_MORE && hmsg->msg.length - entity_end > HTTP_MAX_HEADER_BLOCK)
    return ParserFail(parser, 400);
  if (st != PARSE_STEP_OK) return st;
  membuffer_delete(&hmsg->msg, entity_end, scanner->cursor - entity_end);
  scanner->cursor = entity_end;
  SetEntity(parser, entity_len);
  parser->position = POS_DONE;
  return PARSE_COMPLETE;
}

parse_status_t parser_parse_entity_until_close(HttpParser* parser) {
  HttpMessage* hmsg = &parser->msg;
  size_t len = hmsg->msg.length - parser->entity_start_position;
  if (OverLimit(parser, len)) return ParserFail(parser, 413);
  parser->scanner.cursor = hmsg->msg.length;
  SetEntity(parser, len);
  return PARSE_NEED_CLOSE;
}

parse_status_t parser_parse_entity(HttpParser* parser) {
  assert(parser->position == POS_ENTITY);
  parse_status_t st;
  do {
    switch (parser->ent_position) {
      case ENTREAD_DETERMINE_READ_METHOD: st = parser_get_entity_read_method(parser); break;
      case ENTREAD_USING_CLEN: st = parser_parse_entity_using_clen(parser); break;
      case ENTREAD_USING_CHUNKED: st = parser_parse_chunky_entity(parser); break;
      case ENTREAD_CHUNK_DATA: st = parser_parse_chunky_body(parser); break;
      case ENTREAD_CHUNKY_HEADERS: st = parser_parse_chunky_headers(parser); break;
      case ENTREAD_UNTIL_CLOSE: st = parser_parse_entity_until_close(parser); break;
      default: assert(!"bad entity state"); return PARSE_FAILED;
    }
  } while (st == PARSE_NEXT_STATE);
  return st;
}

parse_status_t parser_parse(HttpParser* parser) {
  parse_status_t st;
  do {
    switch (parser->position) {
      case POS_REQUEST_LINE: st = parser_parse_requestline(parser); break;
      case POS_RESPONSE_LINE: st = parser_parse_responseline(parser); break;
      case POS_HEADERS: st = parser_parse_headers(parser); break;
      case POS_ENTITY: st = parser_parse_entity(parser); break;
      default: return PARSE_FAILED;
    }
  } while (st == PARSE_STEP_OK);
  // Still before the entity with more text than any sane header block: give up
  // instead of buffering without end.
  if (st == PARSE_NEED_MORE && parser->position < POS_ENTITY &&
      parser->msg.msg.length > HTTP_MAX_HEADER_BLOCK)
    return ParserFail(parser, 400);
  return st;
}

size_t parser_message_end(const HttpParser* parser) {
  if (parser->position != POS_DONE) return parser->msg.msg.length;
  if (parser->msg.method == HTTPMETHOD_SIMPLEGET) return parser->scanner.cursor;
  switch (parser->ent_position) {
    case ENTREAD_USING_CLEN: return parser->entity_start_position + parser->content_length;
    case ENTREAD_CHUNKY_HEADERS: return parser->scanner.cursor;
    case ENTREAD_UNTIL_CLOSE: return parser->msg.msg.length;
    default: return parser->entity_start_position;
  }
}

parse_status_t parser_append(HttpParser* parser, const char* buf, size_t buf_length) {
  size_t at = parser->msg.msg.length;
  if (membuffer_append(&parser->msg.msg, buf, buf_length) != 0) return ParserFail(parser, 500);
  parser->appended = buf;
  parser->appended_at = at;
  parse_status_t st = parser_parse(parser);
  parser->appended = nullptr;
  return st;
}
