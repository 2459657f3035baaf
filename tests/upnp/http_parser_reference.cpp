// The parser's earlier form, compiled in its own namespace (its declarations
// too, so nothing clashes with the current parser's).

#include <strings.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/uri/uri.h"
#include "upnp/genlib/util/membuffer.h"
#include "upnp/threadutil/LinkedList.h"

namespace reference {
#include "upnp/genlib/net/http/httpparser.h"
#include "fixtures/httpparser_reference.inc"
#include "fixtures/http_parser_outcome.h"
}  // namespace reference

std::string ReferenceParserOutcome(bool request, int request_method, const std::string& text,
                                   size_t piece) {
  return reference::ParserOutcome(request, request_method, text, piece);
}
