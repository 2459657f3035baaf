/*
 * Tests the HTTP parser through its C API, each case on a fresh parser that is fed text and then
 * checked. A shared table of real and malformed messages runs twice, once with each message
 * appended whole and once a byte at a time, and is checked for the final status, error code,
 * method, status code and entity. Further tests cover framing with frame_every_body set, dropping
 * unused bodies without holding them, merging and folding headers, cutting framing from the stored
 * text, size caps, the SSDP NOTIFY flag, matchstr's format letters, XML content-type detection,
 * the raw value helpers, and the sorted name tables. Each parser lives in a wrapper whose
 * destructor frees its message, so a failing ASSERT that leaves a test early still releases it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/genlib/net/http/httpparser.h"
#include "upnp/genlib/net/http/statcodes.h"

namespace {

// A parser that frees its message whatever the test's outcome.
struct Parser {
  // The parser state itself; tests read and set its fields, such as msg, http_error_code,
  // max_entity_length and frame_every_body, directly.
  HttpParser p;
  // HTTPMETHOD_UNKNOWN selects request parsing; any other value is the method of the request being
  // answered, which decides things such as a HEAD answer having no body.
  explicit Parser(int request_method) {
    if (request_method == HTTPMETHOD_UNKNOWN)
      parser_request_init(&p);
    else
      parser_response_init(&p, static_cast<http_method_t>(request_method));
  }
  // Runs even when an ASSERT returns from the test early, so every case's message is released.
  ~Parser() { httpmsg_destroy(&p.msg); }
  // Byte-by-byte feeding makes the parser stop and resume inside every token, which the whole-text
  // path never does.
  parse_status_t Feed(const std::string& text, bool byte_by_byte) {
    if (!byte_by_byte) return parser_append(&p, text.data(), text.size());
    // Starting at PARSE_NEED_MORE makes empty text report that more is needed.
    parse_status_t st = PARSE_NEED_MORE;
    for (size_t i = 0; i < text.size(); i++) {
      st = parser_append(&p, text.data() + i, 1);
      // PARSE_NEED_CLOSE also keeps feeding, because a body read until close grows with each byte
      // and only the last call's status is returned.
      if (st != PARSE_NEED_MORE && st != PARSE_NEED_CLOSE) break;
    }
    return st;
  }
  std::string Header(int id) {
    memptr v;
    if (httpmsg_find_hdr(&p.msg, id, &v) == nullptr) return "<none>";
    return std::string(v.buf, strnlen(v.buf, v.length));
  }
  // Copied by length, so zero bytes inside the entity are kept.
  std::string Entity() { return std::string(p.msg.entity.buf, p.msg.entity.length); }
};

// One row of the shared table; -1 or nullptr in a check field turns that check off.
struct Case {
  const char* name;
  int request_method;  // HTTPMETHOD_UNKNOWN: parse a request
  std::string text;
  parse_status_t result;
  int error_code;        // for PARSE_FAILED
  int method;            // requests: the method read (-1 to skip)
  int status;            // responses: the status read (-1 to skip)
  const char* entity;    // nullptr to skip
};

// Built once, on the first call, and reused by both the whole and the byte-by-byte run.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"simple GET", HTTPMETHOD_UNKNOWN, "GET /index.html\r\n", PARSE_COMPLETE, 0,
       HTTPMETHOD_SIMPLEGET, -1, ""},
      {"simple POST is refused", HTTPMETHOD_UNKNOWN, "POST /x\r\n", PARSE_FAILED, 400, -1, -1,
       nullptr},
      {"simple unknown method", HTTPMETHOD_UNKNOWN, "BREW /pot\r\n", PARSE_FAILED, 501, -1, -1,
       nullptr},
      {"unknown method with version", HTTPMETHOD_UNKNOWN, "BREW /pot HTTP/1.1\r\n\r\n",
       PARSE_FAILED, 501, -1, -1, nullptr},
      {"GET ignores its CONTENT-LENGTH", HTTPMETHOD_UNKNOWN,
       "GET /a HTTP/1.1\r\nHOST: 1.2.3.4\r\nCONTENT-LENGTH: 5\r\n\r\n", PARSE_COMPLETE, 0,
       HTTPMETHOD_GET, -1, ""},
      {"blank lines before the request", HTTPMETHOD_UNKNOWN,
       "\r\n\r\nHEAD /a HTTP/1.0\r\n\r\n", PARSE_COMPLETE, 0, HTTPMETHOD_HEAD, -1, ""},
      {"M-SEARCH datagram", HTTPMETHOD_UNKNOWN,
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
       "MX: 3\r\nST: ssdp:all\r\n\r\n",
       PARSE_COMPLETE, 0, HTTPMETHOD_MSEARCH, -1, ""},
      {"plain POST stops after its headers", HTTPMETHOD_UNKNOWN,
       "POST /upload HTTP/1.1\r\nCONTENT-LENGTH: 4\r\n\r\n", PARSE_COMPLETE, 0, HTTPMETHOD_POST,
       -1, ""},
      {"SOAP POST reads its body by length", HTTPMETHOD_UNKNOWN,
       "POST /ctl HTTP/1.1\r\nHOST: 10.0.0.1:80\r\nCONTENT-LENGTH: 11\r\n"
       "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
       "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\n\r\n<s:E>x</s:E>tail",
       PARSE_COMPLETE, 0, HTTPMETHOD_SOAP_POST, -1, "<s:E>x</s:E"},
      {"NOTIFY with a chunked body and extensions", HTTPMETHOD_UNKNOWN,
       "NOTIFY /ev HTTP/1.1\r\nTRANSFER-ENCODING: Chunked\r\nSID: uuid:1\r\n\r\n"
       "5;name=value\r\nhello\r\n3\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n",
       PARSE_COMPLETE, 0, HTTPMETHOD_NOTIFY, -1, "helloabc"},
      {"NOTIFY without framing", HTTPMETHOD_UNKNOWN, "NOTIFY * HTTP/1.1\r\nNT: a\r\n\r\n",
       PARSE_FAILED, 411, -1, -1, nullptr},
      {"POST SOAP without framing", HTTPMETHOD_UNKNOWN,
       "POST /c HTTP/1.1\r\nSOAPACTION: \"a#b\"\r\n\r\n", PARSE_FAILED, 411, -1, -1, nullptr},
      {"unreadable CONTENT-LENGTH fails at once", HTTPMETHOD_UNKNOWN,
       "NOTIFY /e HTTP/1.1\r\nCONTENT-LENGTH: 12abc\r\n\r\n", PARSE_FAILED, 400, -1, -1,
       nullptr},
      {"negative CONTENT-LENGTH fails at once", HTTPMETHOD_POST,
       "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: -1\r\n\r\nabc", PARSE_FAILED, 400, -1, -1, nullptr},
      {"header line without a colon", HTTPMETHOD_UNKNOWN,
       "GET / HTTP/1.1\r\nHOST 1.2.3.4\r\n\r\n", PARSE_FAILED, 400, -1, -1, nullptr},
      {"garbage request line", HTTPMETHOD_UNKNOWN, "GET\r\n\r\n", PARSE_FAILED, 400, -1, -1,
       nullptr},
      {"version that is not a number", HTTPMETHOD_UNKNOWN, "GET / HTTP/x.y\r\n\r\n",
       PARSE_FAILED, 400, -1, -1, nullptr},
      {"response by length", HTTPMETHOD_GET,
       "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\nCONTENT-TYPE: text/xml\r\n\r\nhello", PARSE_COMPLETE,
       0, -1, 200, "hello"},
      {"response until close", HTTPMETHOD_GET, "HTTP/1.1 200 OK\r\nSERVER: x\r\n\r\nsome body",
       PARSE_NEED_CLOSE, 0, -1, 200, "some body"},
      {"response with empty reason phrase", HTTPMETHOD_SUBSCRIBE, "HTTP/1.1 200 \r\nSID: a\r\n\r\n",
       PARSE_COMPLETE, 0, -1, 200, ""},
      {"response ending right after the code", HTTPMETHOD_GET, "HTTP/1.1 200\r\n\r\n",
       PARSE_FAILED, 400, -1, -1, nullptr},
      {"response declaring HTTP/1.0", HTTPMETHOD_GET,
       "HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 2\r\n\r\nok", PARSE_FAILED, 400, -1, -1, nullptr},
      {"204 has no body", HTTPMETHOD_POST, "HTTP/1.1 204 No Content\r\n\r\n", PARSE_COMPLETE, 0,
       -1, 204, ""},
      {"answer to HEAD has no body", HTTPMETHOD_HEAD,
       "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 1000\r\n\r\n", PARSE_COMPLETE, 0, -1, 200, ""},
      {"M-SEARCH reply", HTTPMETHOD_MSEARCH,
       "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
       "LOCATION: http://192.168.1.5:49152/description.xml\r\nST: upnp:rootdevice\r\n"
       "USN: uuid:1::upnp:rootdevice\r\n\r\n",
       PARSE_COMPLETE, 0, -1, 200, ""},
      {"chunked response with trailer", HTTPMETHOD_GET,
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n"
       "1a; ext\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       PARSE_COMPLETE, 0, -1, 200, "abcdefghijklmnopqrstuvwxyz"},
      {"bad chunk size", HTTPMETHOD_GET,
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       PARSE_FAILED, 400, -1, -1, nullptr},
      {"chunk data not followed by a line end", HTTPMETHOD_GET,
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", PARSE_FAILED,
       400, -1, -1, nullptr},
      {"truncated headers", HTTPMETHOD_UNKNOWN, "GET / HTTP/1.1\r\nHOST: 1.2", PARSE_NEED_MORE, 0,
       -1, -1, nullptr},
      {"truncated body", HTTPMETHOD_GET, "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 10\r\n\r\nshort",
       PARSE_NEED_MORE, 0, -1, -1, nullptr},
      {"truncated chunked body", HTTPMETHOD_GET,
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nhel", PARSE_NEED_MORE, 0, -1, -1,
       nullptr},
      {"host name in the request URI is not resolved", HTTPMETHOD_UNKNOWN,
       "GET http://example.invalid/x HTTP/1.1\r\n\r\n", PARSE_FAILED, 400, -1, -1, nullptr},
  };
  return cases;
}

// The parameter says whether messages are fed one byte per append.
class ParserTable : public ::testing::TestWithParam<bool> {};

TEST_P(ParserTable, RealMessagesParseOrFailAsExpected) {
  const bool byte_by_byte = GetParam();
  for (const Case& c : Cases()) {
    // One test loops over every row, so the trace names the row a failure belongs to.
    SCOPED_TRACE(c.name);
    Parser parser(c.request_method);
    parse_status_t st = parser.Feed(c.text, byte_by_byte);
    // A wrong status ends the whole test here, so the rows after it are not run in that
    // instantiation.
    ASSERT_EQ(st, c.result);
    // The error code is only compared on failure; other rows carry 0 there.
    if (st == PARSE_FAILED) {
      EXPECT_EQ(parser.p.http_error_code, c.error_code);
    }
    // Method and status are compared only where the row gives a non-negative value.
    if (c.method >= 0) {
      EXPECT_EQ(parser.p.msg.method, c.method);
    }
    if (c.status >= 0) {
      EXPECT_EQ(parser.p.msg.status_code, c.status);
    }
    if (c.entity != nullptr) {
      EXPECT_EQ(parser.Entity(), c.entity);
    }
  }
}

// Runs the table once with false (whole) and once with true (byte by byte).
INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, ParserTable, ::testing::Values(false, true));

// Read from a connection, a request's declared body is its own whatever the
// method, so what follows it is the next request (a body the method does not
// use is dropped); a body whose end cannot be told, or that another reader
// could frame another way, fails. Without the flag (datagrams, the table
// above) nothing changes.
TEST(HttpParser, ConnectionRequestsFrameEveryDeclaredBody) {
  // Left without its blank line so each row can append its own framing headers before ending the
  // head.
  const std::string get = "GET /a HTTP/1.1\r\nHOST: h\r\n";
  // Already ends its head, so rows append only chunked body bytes.
  const std::string notify = "NOTIFY /e HTTP/1.1\r\nHOST: h\r\nTRANSFER-ENCODING: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string text;
    parse_status_t result;
    int error_code;
    const char* entity;  // nullptr to skip
    // Expected count of buffered bytes after the message, e.g. 3 for a trailing "GET".
    size_t after;        // bytes after a complete message (sent whole)
  } cases[] = {
      {"GET by length", get + "CONTENT-LENGTH: 5\r\n\r\nhelloGET", PARSE_COMPLETE, 0, "", 3},
      {"HEAD chunked", "HEAD /a HTTP/1.1\r\nTRANSFER-ENCODING: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nGET",
       PARSE_COMPLETE, 0, "", 3},
      {"SUBSCRIBE by length", "SUBSCRIBE /e HTTP/1.1\r\nCONTENT-LENGTH: 3\r\n\r\nabc", PARSE_COMPLETE, 0, "", 0},
      {"GET without framing", get + "\r\nGET", PARSE_COMPLETE, 0, "", 3},
      {"gzip then chunked", get + "TRANSFER-ENCODING: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       PARSE_COMPLETE, 0, "", 0},
      {"an event body chunked", notify + "5;a=b\r\nhello\r\n1 ;c\r\n!\r\n0\r\n\r\nGET", PARSE_COMPLETE, 0,
       "hello!", 3},
      {"a trailer", notify + "1\r\nz\r\n0\r\nX-A: 1\r\nSID: uuid:x\r\n\r\nGET", PARSE_COMPLETE, 0, "z", 3},
      {"a length beside chunked", get + "CONTENT-LENGTH: 5\r\nTRANSFER-ENCODING: chunked\r\n\r\n0\r\n\r\n",
       PARSE_FAILED, 400, nullptr, 0},
      {"chunked beside a length", get + "TRANSFER-ENCODING: chunked\r\nCONTENT-LENGTH: 5\r\n\r\n0\r\n\r\n",
       PARSE_FAILED, 400, nullptr, 0},
      {"an upload with a length beside chunked",
       "POST /up HTTP/1.1\r\nCONTENT-LENGTH: 5\r\nTRANSFER-ENCODING: chunked\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a blank before a colon", get + "TRANSFER-ENCODING : chunked\r\n\r\n0\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a chunk size with 0x", notify + "0x5\r\nhello\r\n0\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a chunk size and a blank", notify + "5 \r\nhello\r\n0\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a chunk size and a tab", notify + "5\t\r\nhello\r\n0\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a negative chunk size", notify + "-5\r\nhello\r\n0\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a chunk size past any length", notify + "1000000000000000000\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a CR inside a chunk size line", notify + "5\r;a\r\nhello\r\n0\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a body still on its way", get + "CONTENT-LENGTH: 5\r\n\r\nhel", PARSE_NEED_MORE, 0, nullptr, 0},
      {"chunked then gzip", get + "TRANSFER-ENCODING: chunked, gzip\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"only gzip", get + "TRANSFER-ENCODING: gzip\r\nCONTENT-LENGTH: 1\r\n\r\nz", PARSE_FAILED, 400, nullptr, 0},
      {"a word that only starts with chunked", get + "TRANSFER-ENCODING: chunkedx\r\n\r\n", PARSE_FAILED, 400,
       nullptr, 0},
      {"an empty coding", get + "TRANSFER-ENCODING:\r\n\r\n", PARSE_FAILED, 400, nullptr, 0},
      {"a length that is no number", get + "CONTENT-LENGTH: 5x\r\n\r\nhello", PARSE_FAILED, 400, nullptr, 0},
  };
  // Every row is tried both whole and byte by byte; the after count is checked only for the whole
  // run.
  for (bool byte_by_byte : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? ", byte by byte" : ""));
      Parser parser(HTTPMETHOD_UNKNOWN);
      // Set after init and before any bytes, so framing applies from the first header on.
      parser.p.frame_every_body = 1;
      parse_status_t st = parser.Feed(c.text, byte_by_byte);
      ASSERT_EQ(st, c.result);
      if (st == PARSE_FAILED) {
        EXPECT_EQ(parser.p.http_error_code, c.error_code);
      }
      if (c.entity != nullptr) {
        EXPECT_EQ(parser.Entity(), c.entity);
      }
      // Trailer fields are read and dropped.
      if (st == PARSE_COMPLETE) {
        // The trailer in "a trailer" carries SID and X-A; neither may show up among the message's
        // headers.
        EXPECT_EQ(httpmsg_find_hdr(&parser.p.msg, HDR_SID, nullptr), nullptr);
        EXPECT_EQ(httpmsg_find_hdr_str(&parser.p.msg, "X-A"), nullptr);
      }
      // What came after the message is the next request's.
      if (st == PARSE_COMPLETE && !byte_by_byte) {
        // Buffered length minus the message end counts the bytes past the message; for "GET by
        // length" the 5-byte body is dropped and "GET" leaves 3. Byte by byte, feeding stops at
        // completion, so nothing follows.
        EXPECT_EQ(parser.p.msg.msg.length - parser_message_end(&parser.p), c.after);
      }
    }
  }
}

// A body its request does not use is dropped as it arrives, by length or in
// chunks: the text never holds more than the head and the last piece, and
// what follows the body is kept whole for the next request.
TEST(HttpParser, UnusedBodiesAreNeverHeld) {
  // 1 << 20 is 1048576 bytes, split into 26 chunks of 40000 and a last one of 8576.
  const std::string body(1 << 20, 'b');
  std::string chunks;
  for (size_t at = 0; at < body.size(); at += 40000) {
    size_t n = std::min<size_t>(40000, body.size() - at);
    char size[16];
    // %zx writes the size in lower-case hex with an extension, e.g. 40000 gives "9c40;e=1\r\n" and
    // 8576 gives "2180;e=1\r\n", well within 16 bytes.
    std::snprintf(size, sizeof size, "%zx;e=1\r\n", n);
    chunks += size + body.substr(at, n) + "\r\n";
  }
  const std::string head = "GET /a HTTP/1.1\r\nHOST: h\r\n";
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"by length", head + "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body + next},
      {"chunked", head + "TRANSFER-ENCODING: chunked\r\n\r\n" + chunks + "0\r\nX-T: 1\r\n\r\n" + next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parser parser(HTTPMETHOD_UNKNOWN);
    parser.p.frame_every_body = 1;
    // Pieces of 8192 bytes, far smaller than the body, so the body arrives over many appends.
    const size_t piece = 8192;
    parse_status_t st = PARSE_NEED_MORE;
    size_t most = 0;
    size_t at = 0;
    // Stops at the first status other than need-more or when the text runs out; at has already
    // moved past the piece that ended the loop.
    for (; at < c.text.size() && st == PARSE_NEED_MORE; at += piece) {
      st = parser_append(&parser.p, c.text.data() + at, std::min(piece, c.text.size() - at));
      // Peak buffered text length after any append, to show the body never accumulates.
      most = std::max(most, parser.p.msg.msg.length);
    }
    ASSERT_EQ(st, PARSE_COMPLETE);
    // Since at moves past each appended piece, this holds only if completion came on the final
    // piece.
    EXPECT_GE(at, c.text.size()) << "completed before its end";
    // The bound is the head plus 64 bytes of slack plus one piece: 26 + 64 + 8192 = 8282 bytes.
    EXPECT_LE(most, head.size() + 64 + piece);
    // The GET does not use its body, so the entity stays empty in both framings.
    EXPECT_EQ(parser.Entity(), "");
    size_t end = parser_message_end(&parser.p);
    // The next request, 23 bytes, must be left whole in the buffer after the message end.
    EXPECT_EQ(parser.p.msg.msg.length - end, next.size());
    // Compares the buffered bytes from end + 1 with the next request minus its first character.
    EXPECT_EQ(std::string(parser.p.msg.msg.buf + end + 1, next.size() - 1), next.substr(1));
  }
}

// Repeated names are merged into one header under the first spelling, whatever their case, and the
// header list keeps first-arrival order.
TEST(HttpParser, HeadersFoldRepeatAndKeepArrivalOrder) {
  Parser parser(HTTPMETHOD_UNKNOWN);
  ASSERT_EQ(parser.Feed("NOTIFY * HTTP/1.1\r\n"
                        "HOST: 239.255.255.250:1900\r\n"
                        "NT: upnp:rootdevice\r\n"
                        "X-Custom: one\r\n"
                        "CACHE-CONTROL: max-age=1800,\r\n"
                        "\t no-cache\r\n"
                        "nt: urn:second\r\n"
                        "x-custom: two\r\n"
                        "EXT:\r\n"
                        "CONTENT-LENGTH: 0\r\n\r\n",
                        false),
            PARSE_COMPLETE);
  // The two NT lines merge in arrival order, joined by ", ".
  EXPECT_EQ(parser.Header(HDR_NT), "upnp:rootdevice, urn:second");
  // A folded value keeps its inner line end.
  EXPECT_EQ(parser.Header(HDR_CACHE_CONTROL), "max-age=1800,\r\n\t no-cache");
  // X-Custom is not a known name, so it is looked up by string, case-insensitively, and matches
  // both spellings sent.
  HttpHeader* custom = httpmsg_find_hdr_str(&parser.p.msg, "X-CUSTOM");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(std::string(custom->value.buf, custom->value.length), "one, two");
  EXPECT_EQ(custom->name_id, HDR_UNKNOWN);
  // An empty value is one zero byte.
  memptr ext;
  ASSERT_NE(httpmsg_find_hdr(&parser.p.msg, HDR_EXT, &ext), nullptr);
  EXPECT_EQ(ext.length, 1u);
  EXPECT_EQ(ext.buf[0], '\0');
  // One list entry per distinct name, so the repeated nt and x-custom add none.
  std::vector<std::string> names;
  for (ListNode* n = ListHead(&parser.p.msg.headers); n; n = ListNext(&parser.p.msg.headers, n)) {
    auto* h = static_cast<HttpHeader*>(n->item);
    names.emplace_back(h->name.buf, h->name.length);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"HOST", "NT", "X-Custom", "CACHE-CONTROL", "EXT",
                                             "CONTENT-LENGTH"}));
}

// Chunk size lines and their line ends are removed, so the stored text is the head followed
// directly by the decoded data.
TEST(HttpParser, RequestLineAndChunkFramingAreCutFromTheText) {
  Parser parser(HTTPMETHOD_UNKNOWN);
  const std::string head =
      "NOTIFY /upnp/event?x=1 HTTP/1.1\r\nTRANSFER-ENCODING: chunked\r\n\r\n";
  ASSERT_EQ(parser.Feed(head + "5;a=b\r\nhello\r\n3\r\nxyz\r\n0\r\n\r\n", false), PARSE_COMPLETE);
  // Version digits come from the request line as numbers; the path and query are kept as one span.
  EXPECT_EQ(parser.p.msg.major_version, 1);
  EXPECT_EQ(parser.p.msg.minor_version, 1);
  EXPECT_EQ(std::string(parser.p.msg.uri.pathquery.buf, parser.p.msg.uri.pathquery.length),
            "/upnp/event?x=1");
  // Two chunks of 5 and 3 bytes leave "helloxyz" right after the head, with no size lines or
  // trailer.
  EXPECT_EQ(std::string(parser.p.msg.msg.buf, parser.p.msg.msg.length), head + "helloxyz");
  EXPECT_EQ(parser.Entity(), "helloxyz");
}

// Three limits: the header block size, a declared length checked before any body arrives, and an
// entity that grows past max_entity_length.
TEST(HttpParser, CapsHeaderBlockAndDeclaredOrGrowingEntities) {
  {
    Parser parser(HTTPMETHOD_UNKNOWN);
    std::string endless = "GET / HTTP/1.1\r\n";
    while (endless.size() <= HTTP_MAX_HEADER_BLOCK) endless += "X-Filler: 0123456789abcdef\r\n";
    EXPECT_EQ(parser.Feed(endless, false), PARSE_FAILED);
    EXPECT_EQ(parser.p.http_error_code, 400);
  }
  {
    // The declared length is checked as soon as the headers are read.
    Parser parser(HTTPMETHOD_GET);
    // A declared 20000 exceeds 16000, so the parse fails with 413 right after the headers, with no
    // body sent.
    parser.p.max_entity_length = 16000;
    EXPECT_EQ(parser.Feed("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 20000\r\n\r\n", false),
              PARSE_FAILED);
    EXPECT_EQ(parser.p.http_error_code, 413);
  }
  {
    Parser parser(HTTPMETHOD_GET);
    // Chunks of 5 and 5 make 10 > 8; the failure comes when the second size is read, before its
    // data arrives.
    parser.p.max_entity_length = 8;
    EXPECT_EQ(parser.Feed("HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nhello\r\n5\r\n",
                          false),
              PARSE_FAILED);
    EXPECT_EQ(parser.p.http_error_code, 413);
  }
  {
    Parser parser(HTTPMETHOD_GET);
    parser.p.max_entity_length = 8;
    // A body read until close grows to 10 bytes, past the cap of 8.
    EXPECT_EQ(parser.Feed("HTTP/1.1 200 OK\r\n\r\n0123456789", false), PARSE_FAILED);
    EXPECT_EQ(parser.p.http_error_code, 413);
  }
}

TEST(HttpParser, NotifyWithoutLengthSetsTheSsdpFlag) {
  Parser parser(HTTPMETHOD_UNKNOWN);
  // A NOTIFY with no length still fails with 411, but the parser also raises
  // valid_ssdp_notify_hack for the caller to see.
  ASSERT_EQ(parser.Feed("NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", false), PARSE_FAILED);
  EXPECT_EQ(parser.p.http_error_code, 411);
  EXPECT_EQ(parser.p.valid_ssdp_notify_hack, 1);
}

TEST(HttpParser, MatcherLetters) {
  // Matched against a format where blanks stand for white space, %s takes a token, %d a decimal,
  // %q a quoted string with its quotes, %x hex and %0 the end of input.
  char line[] = "Max-Age = 1800 ; \"quoted \\\" text\" 1f";
  memptr name, quoted;
  int age = 0, hex = 0;
  EXPECT_EQ(matchstr(line, std::strlen(line), "%s = %d ; %q %x%0", &name, &age, &quoted, &hex),
            PARSE_STEP_OK);
  EXPECT_EQ(std::string(name.buf, name.length), "Max-Age");
  EXPECT_EQ(age, 1800);
  // The quoted span keeps its outer quotes and the escaped quote inside it.
  EXPECT_EQ(std::string(quoted.buf, quoted.length), "\"quoted \\\" text\"");
  EXPECT_EQ(hex, 0x1f);

  char neg[] = "-5";
  // %d refuses a sign, trailing letters and a value past int range as mismatches.
  EXPECT_EQ(matchstr(neg, 2, "%d", &age), PARSE_MISMATCH);
  char trailing[] = "12abc";
  EXPECT_EQ(matchstr(trailing, 5, "%d", &age), PARSE_MISMATCH);
  char big[] = "99999999999";
  EXPECT_EQ(matchstr(big, std::strlen(big), "%d", &age), PARSE_MISMATCH);
  char ctl[] = "\"a\x01\"";
  // A control byte inside a quoted string is a hard failure, not a mismatch.
  EXPECT_EQ(matchstr(ctl, 4, "%q", &quoted), PARSE_FAILED);
  char upper[] = "HTTP/1.1";
  // Literal format text is case-sensitive unless %i comes first.
  EXPECT_EQ(matchstr(upper, 8, "http/1.1"), PARSE_MISMATCH);
  EXPECT_EQ(matchstr(upper, 8, "%ihttp/1.1%0"), PARSE_STEP_OK);
}

// Detection accepts text/xml with parameters or blanks around the slash and in any case; other XML
// types such as application/xml give 0.
TEST(HttpParser, XmlContentTypeAndRawValues) {
  struct {
    const char* type;
    int xml;
  } cases[] = {{"text/xml; charset=\"utf-8\"", 1},
               {"TEXT / XML", 1},
               {"application/xml", 0},
               {"text/html", 0}};
  for (auto& c : cases) {
    Parser parser(HTTPMETHOD_GET);
    std::string msg = std::string("HTTP/1.1 200 OK\r\nCONTENT-TYPE: ") + c.type +
                      "\r\nCONTENT-LENGTH: 0\r\n\r\n";
    ASSERT_EQ(parser.Feed(msg, false), PARSE_COMPLETE) << c.type;
    EXPECT_EQ(has_xml_content_type(&parser.p.msg), c.xml) << c.type;
  }
  Parser none(HTTPMETHOD_GET);
  ASSERT_EQ(none.Feed("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n", false), PARSE_COMPLETE);
  // With no CONTENT-TYPE header at all the answer is 0.
  EXPECT_EQ(has_xml_content_type(&none.p.msg), 0);

  char v[] = "gzip, CHUNKED";
  memptr value{v, std::strlen(v)};
  // The search ignores case and gives the offset: "gzip, " is 6 bytes.
  EXPECT_EQ(raw_find_str(&value, "chunked"), 6);
  value.length = 8;  // the search stays within the value
  // Eight bytes cover only "gzip, CH", so the word is not found.
  EXPECT_EQ(raw_find_str(&value, "chunked"), -1);
  char n[] = "1234x";
  memptr num{n, 4};
  // Every byte in the length must be a digit; including the x turns the result into -1.
  EXPECT_EQ(raw_to_int(&num, 10), 1234);
  num.length = 5;
  EXPECT_EQ(raw_to_int(&num, 10), -1);
}

TEST(HttpParser, ReasonPhrasesAndMethodNames) {
  // Expected texts match the table exactly; 306 has an empty entry, while codes outside the table
  // (207, 418, 99) give nullptr.
  EXPECT_STREQ(http_get_code_text(200), "OK");
  EXPECT_STREQ(http_get_code_text(203), "Non-Authoratative Information");
  EXPECT_STREQ(http_get_code_text(306), "");
  EXPECT_STREQ(http_get_code_text(413), "Request Entity Too Large");
  EXPECT_STREQ(http_get_code_text(505), "HTTP Version Not Supported");
  EXPECT_EQ(http_get_code_text(207), nullptr);
  EXPECT_EQ(http_get_code_text(418), nullptr);
  EXPECT_EQ(http_get_code_text(99), nullptr);
  EXPECT_STREQ(method_to_str(HTTPMETHOD_MSEARCH), "M-SEARCH");
  // The SOAP variant of POST is written as plain POST.
  EXPECT_STREQ(method_to_str(HTTPMETHOD_SOAP_POST), "POST");
  // Both tables must stay sorted for their binary searches.
  for (int i = 1; i < NUM_HTTP_HEADER_NAMES; i++)
    EXPECT_LT(strcasecmp(Http_Header_Names[i - 1].name, Http_Header_Names[i].name), 0);
  // Method names are ordered by case-sensitive strcmp, header names by strcasecmp, matching how
  // each is searched.
  for (int i = 1; i < NUM_HTTP_METHODS; i++)
    EXPECT_LT(std::strcmp(Http_Method_Table[i - 1].name, Http_Method_Table[i].name), 0);
}

}  // namespace
