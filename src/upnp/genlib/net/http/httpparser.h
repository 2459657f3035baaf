#pragma once

// Incremental HTTP/1.1 parser for every message the engine receives: requests
// on listen sockets, responses to our own requests and SSDP datagrams. Bytes
// are appended as they arrive; the parser advances as far as they allow and
// says whether the message is complete, needs more, runs until the peer
// closes, or is malformed (with the status to answer). It does no I/O.
// Names, values and the URI are copies; the entity points into the text,
// from which chunk framing is cut out in place.

#include <cstdarg>
#include <cstddef>

#include "upnp/genlib/net/uri/uri.h"
#include "upnp/genlib/util/membuffer.h"
#include "upnp/threadutil/LinkedList.h"

enum http_method_t {
  HTTPMETHOD_POST = 0,
  HTTPMETHOD_MPOST = 1,
  HTTPMETHOD_SUBSCRIBE = 2,
  HTTPMETHOD_UNSUBSCRIBE = 3,
  HTTPMETHOD_NOTIFY = 4,
  HTTPMETHOD_GET = 5,
  HTTPMETHOD_HEAD = 6,
  HTTPMETHOD_MSEARCH = 7,
  HTTPMETHOD_UNKNOWN = 8,
  HTTPMETHOD_SOAP_POST = 9,  // a POST carrying SOAPACTION
  HTTPMETHOD_SIMPLEGET = 10, // a request line without a version
};

// Header ids (Http_Header_Names).
enum {
  HDR_UNKNOWN = -1,
  HDR_CACHE_CONTROL = 1,
  HDR_CALLBACK = 2,
  HDR_CONTENT_LENGTH = 3,
  HDR_CONTENT_TYPE = 4,
  HDR_DATE = 5,
  HDR_EXT = 6,
  HDR_HOST = 7,
  HDR_LOCATION = 11,
  HDR_MAN = 12,
  HDR_MX = 13,
  HDR_NT = 14,
  HDR_NTS = 15,
  HDR_SERVER = 16,
  HDR_SEQ = 17,
  HDR_SID = 18,
  HDR_SOAPACTION = 19,
  HDR_ST = 20,
  HDR_TIMEOUT = 21,
  HDR_TRANSFER_ENCODING = 22,
  HDR_USN = 23,
  HDR_USER_AGENT = 24,
  HDR_ACCEPT = 25,
  HDR_ACCEPT_ENCODING = 26,
  HDR_ACCEPT_CHARSET = 27,
  HDR_ACCEPT_LANGUAGE = 28,
  HDR_ACCEPT_RANGE = 29,
  HDR_CONTENT_ENCODING = 30,
  HDR_CONTENT_LANGUAGE = 31,
  HDR_CONTENT_LOCATION = 32,
  HDR_CONTENT_RANGE = 33,
  HDR_IF_RANGE = 34,
  HDR_RANGE = 35,
  HDR_TE = 36,
  HDR_ZORVAN = 37,
};

enum parser_pos_t {
  POS_REQUEST_LINE = 0,
  POS_RESPONSE_LINE = 1,
  POS_HEADERS = 2,
  POS_ENTITY = 3,
  POS_DONE = 4,
};

enum {
  ENTREAD_DETERMINE_READ_METHOD = 1,
  ENTREAD_USING_CLEN = 2,
  ENTREAD_USING_CHUNKED = 3,
  ENTREAD_UNTIL_CLOSE = 4,
  ENTREAD_CHUNK_DATA = 5,
  ENTREAD_CHUNKY_HEADERS = 6,
};

enum parse_status_t {
  PARSE_COMPLETE = 0,
  PARSE_NEED_MORE = 1,
  PARSE_NEED_CLOSE = 2,
  PARSE_FAILED = 3,
  PARSE_STEP_OK = 4,
  PARSE_MISMATCH = 5,
  PARSE_NEXT_STATE = 6,
};

enum token_type_t {
  TT_IDENTIFIER = 0,
  TT_WHITESPACE = 1,
  TT_CRLF = 2,
  TT_CTRL = 3,
  TT_SEPARATOR = 4,
  TT_QUOTEDSTRING = 5,
};

// Limits on what a peer can make us hold: the header block (request or status
// line and headers) and, by default, an entity kept in memory.
#define HTTP_MAX_HEADER_BLOCK (64 * 1024)
#define HTTP_MAX_ENTITY_IN_MEMORY (32 * 1024 * 1024)

struct HttpHeader {
  memptr name;       // into name_buf
  int name_id;       // HDR_* or -1
  membuffer value;   // an empty value is one zero byte (length 1)
  membuffer name_buf;
};

struct HttpMessage {
  int initialized;
  http_method_t method;
  ParsedUri uri;  // into urlbuf
  http_method_t request_method;
  int status_code;
  membuffer status_msg;
  size_t amount_discarded;
  int is_request;
  int major_version;
  int minor_version;
  LinkedList headers;  // of HttpHeader*, in arrival order
  memptr entity;       // inside msg
  membuffer msg;       // the raw text as received, without chunk framing
  char* urlbuf;
};

struct HttpScanner {
  membuffer* msg;
  size_t cursor;
  int entire_msg_loaded;  // 1: a token touching the end is trusted
};

struct HttpParser {
  HttpMessage msg;
  int http_error_code;          // status to answer with after PARSE_FAILED
  int valid_ssdp_notify_hack;   // a NOTIFY without length or chunking
  parser_pos_t position;
  int ent_position;
  unsigned int content_length;
  size_t chunk_size;
  size_t entity_start_position;
  HttpScanner scanner;
  // Largest entity accepted; 0 no limit. Over it the parse fails with 413,
  // checked as soon as the length is declared and while chunks arrive.
  size_t max_entity_length;
  // 1 for requests read from a connection, framed as strictly as a reader
  // beside us would (a request read one way here and another way there could
  // hide a second request in the first): a body declared by CONTENT-LENGTH
  // or chunked coding is read whatever the method (left unread, the client's
  // body would be taken for its next request); 400 for a TRANSFER-ENCODING
  // whose last coding is not chunked, for one beside a CONTENT-LENGTH, for
  // white space between a field name and its colon, and for a chunk size
  // that is not bare hex digits before an optional extension.
  int frame_every_body;
  // 1 while the body being read is one its request does not use (a GET's,
  // say): its bytes are dropped as they arrive instead of kept in the text.
  int discard_entity;
  // While parser_append runs: the caller's bytes and where they start in the
  // text, so chunk data is copied from them instead of moved within the text.
  const char* appended;
  size_t appended_at;
};

extern const str_int_entry Http_Method_Table[];
extern const int NUM_HTTP_METHODS;
extern const str_int_entry Http_Header_Names[];
extern const int NUM_HTTP_HEADER_NAMES;

void parser_request_init(HttpParser* parser);
void parser_response_init(HttpParser* parser, http_method_t request_method);
parse_status_t parser_append(HttpParser* parser, const char* buf, size_t buf_length);
parse_status_t parser_parse(HttpParser* parser);
parse_status_t parser_parse_requestline(HttpParser* parser);
parse_status_t parser_parse_responseline(HttpParser* parser);
parse_status_t parser_parse_headers(HttpParser* parser);
parse_status_t parser_parse_entity(HttpParser* parser);
parse_status_t parser_get_entity_read_method(HttpParser* parser);
parse_status_t parser_parse_entity_using_clen(HttpParser* parser);
parse_status_t parser_parse_chunky_entity(HttpParser* parser);
parse_status_t parser_parse_chunky_body(HttpParser* parser);
parse_status_t parser_parse_chunky_headers(HttpParser* parser);
parse_status_t parser_parse_entity_until_close(HttpParser* parser);

// Reads a chunk-size line without its line end: hex digits, then nothing or
// an extension (";" after optional blanks). False for anything else
// ("0x5", "5 ", "-1", a size past what size_t holds).
bool http_parse_chunk_size_line(const char* line, size_t length, size_t* size);

// Where a complete message ends in its text: bytes from there on (of which
// the one at the end may have been overwritten by the terminator) belong to
// whatever the peer sent after it. A plain POST ends after its headers.
size_t parser_message_end(const HttpParser* parser);

void httpmsg_init(HttpMessage* msg);
void httpmsg_destroy(HttpMessage* msg);
HttpHeader* httpmsg_find_hdr(HttpMessage* msg, int header_name_id, memptr* value);
HttpHeader* httpmsg_find_hdr_str(HttpMessage* msg, const char* header_name);
int httpmsg_compare(void* param1, void* param2);
void httpheader_free(void* msg);

void scanner_init(HttpScanner* scanner, membuffer* bufptr);
parse_status_t scanner_get_token(HttpScanner* scanner, memptr* token, token_type_t* tok_type);

// Pattern letters: %s %S %U %R %L %c %d %x %q %w %i %n %P %0 "% " %%; a space
// skips linear white space, a tab requires white space.
parse_status_t matchstr(char* str, size_t slen, const char* fmt, ...);
parse_status_t match(HttpScanner* scanner, const char* fmt, ...);
parse_status_t vfmatch(HttpScanner* scanner, const char* fmt, va_list argp);

int has_xml_content_type(HttpMessage* hmsg);
const char* method_to_str(http_method_t method);
int raw_find_str(memptr* raw_value, const char* str);
int raw_to_int(memptr* raw_value, int base);
