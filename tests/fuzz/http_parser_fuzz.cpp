// The engine's HTTP parser on arbitrary bytes: as a request and as the answer
// to a GET and to a HEAD, fed whole and cut where the input's first byte says,
// as bytes arrive from a socket.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "upnp/genlib/net/http/httpparser.h"

namespace {

void Feed(HttpParser* parser, const char* data, std::size_t size, std::size_t cut) {
  if (cut == 0 || cut >= size) {
    parser_append(parser, data, size);
    return;
  }
  parse_status_t st = parser_append(parser, data, cut);
  if (st == PARSE_NEED_MORE || st == PARSE_NEED_CLOSE) parser_append(parser, data + cut, size - cut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cut = bytes[0] * 7;
  const char* data = reinterpret_cast<const char*>(bytes + 1);
  size -= 1;
  {
    HttpParser p;
    parser_request_init(&p);
    Feed(&p, data, size, cut);
    httpmsg_destroy(&p.msg);
  }
  for (http_method_t m : {HTTPMETHOD_GET, HTTPMETHOD_HEAD}) {
    HttpParser p;
    parser_response_init(&p, m);
    Feed(&p, data, size, cut);
    httpmsg_destroy(&p.msg);
  }
  return 0;
}
