/*
 * Maps an HTTP status code to its reason phrase using one table per status class, each listing
 * consecutive codes from the class base. A code past its table's end, below 100 or at 600 and
 * above has no phrase and yields NULL.
 */
#include "upnp/genlib/net/http/statcodes.h"

namespace {
// One table per status class, indexed by code minus the class base.
const char* const kCodes1xx[] = {"Continue", "Switching Protocols"};
const char* const kCodes2xx[] = {"OK",         "Created",         "Accepted",
                                 "Non-Authoratative Information", "No Content",
                                 "Reset Content", "Partial Content"};
// The entry for 306 is an empty string, so that code returns "" rather than NULL.
const char* const kCodes3xx[] = {"Multiple Choices", "Moved Permanently", "Found",
                                 "See Other",        "Not Modified",      "Use Proxy",
                                 "",                 "Temporary Redirect"};
const char* const kCodes4xx[] = {"Bad Request",
                                 "Unauthorized",
                                 "Payment Required",
                                 "Forbidden",
                                 "Not Found",
                                 "Method Not Allowed",
                                 "Not Acceptable",
                                 "Proxy Authentication Required",
                                 "Request Timeout",
                                 "Conflict",
                                 "Gone",
                                 "Length Required",
                                 "Precondition Failed",
                                 "Request Entity Too Large",
                                 "Request-URI Too Long",
                                 "Unsupported Media Type",
                                 "Requested Range Not Satisfiable",
                                 "Expectation Failed"};
const char* const kCodes5xx[] = {"Internal Server Error", "Not Implemented",
                                 "Bad Gateway",           "Service Unavailable",
                                 "Gateway Timeout",       "HTTP Version Not Supported",
                                 "Variant Also Negotiates", "Insufficient Storage"};

// count bounds the lookup, so codes beyond the listed phrases fall through to the next table and
// finally to NULL.
struct Table {
  int base;
  const char* const* texts;
  int count;
};

// N is deduced from the array, so each table's count always matches its number of phrases.
template <int N>
constexpr Table MakeTable(int base, const char* const (&texts)[N]) {
  return Table{base, texts, N};
}

const Table kTables[] = {MakeTable(100, kCodes1xx), MakeTable(200, kCodes2xx),
                         MakeTable(300, kCodes3xx), MakeTable(400, kCodes4xx),
                         MakeTable(500, kCodes5xx)};
}  // namespace

// For example, 404 falls in the 400 table at index 4, giving "Not Found". 418 is not below 400 +
// 18, so no table matches and NULL is returned.
const char* http_get_code_text(int statusCode) {
  for (const Table& t : kTables) {
    if (statusCode >= t.base && statusCode < t.base + t.count) return t.texts[statusCode - t.base];
  }
  return nullptr;
}
