// The parser's fast paths against its earlier token-by-token form: every
// message of a corpus, whole, cut short and fed in small pieces, and byte
// mutations of them, must leave exactly the same outcome.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "upnp/genlib/net/http/httpparser.h"

#include "fixtures/http_parser_outcome.h"

std::string ReferenceParserOutcome(bool request, int request_method, const std::string& text,
                                   size_t piece);

namespace {

struct EquivalenceCase {
  bool request;
  http_method_t answers;  // for responses: the request they answer
  std::string text;
};

std::vector<EquivalenceCase> Corpus() {
  const std::string soap =
      "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:Browse xmlns:u=\"urn:x\">"
      "<ObjectID>0</ObjectID></u:Browse></s:Body></s:Envelope>";
  return {
      {true, HTTPMETHOD_UNKNOWN,
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
       "MX: 3\r\nST: ssdp:all\r\nUSER-AGENT: Linux/6.1 UPnP/1.0 Test/1\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN,
       "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
       "LOCATION: http://192.168.1.5:49152/d.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
       "USN: uuid:1::upnp:rootdevice\r\n\r\n"},
      {false, HTTPMETHOD_MSEARCH,
       "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://h/d.xml\r\n"
       "ST: upnp:rootdevice\r\nUSN: uuid:1\r\nCONTENT-LENGTH: 0\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN,
       "POST /ctl HTTP/1.1\r\nHOST: 10.0.0.1:80\r\nCONTENT-LENGTH: " +
           std::to_string(soap.size()) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"urn:x#Browse\"\r\n\r\n" +
           soap},
      {false, HTTPMETHOD_POST,
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(soap.size()) +
           "\r\nContent-Type: text/xml\r\n\r\n" + soap},
      {false, HTTPMETHOD_GET,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Trail: a\r\n\r\n"
       "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trail: b\r\nEtag: \"z\"\r\n\r\n"},
      {false, HTTPMETHOD_GET, "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nuntil the peer closes"},
      {false, HTTPMETHOD_GET, "HTTP/1.1 204 No Content\r\n\r\n"},
      // Folding, quoted strings across lines, repeated and empty headers.
      {true, HTTPMETHOD_UNKNOWN,
       "GET /a?b=c HTTP/1.1\r\nHost: h\r\nX-Fold: one\r\n  two\r\n\tthree\r\n"
       "X-Q: \"quoted\r\nacross\" tail\r\nAccept: a\r\nACCEPT: b\r\nX-Dup: 1\r\nx-dup: 2\r\n"
       "X-Empty:\r\nX-Empty: later\r\nX-Blank:   \r\nX-Esc: \"a\\\"b\"\r\n\r\n"},
      // Bare LFs, a lone CR, leading blank lines, white space around the colon.
      {true, HTTPMETHOD_UNKNOWN,
       "\r\n\nSUBSCRIBE /ev HTTP/1.1\nHOST: h\nCALLBACK : <http://h/>\r\nNT:upnp:event\n"
       "TIMEOUT: Second-300\rX\r\n\n"},
      {true, HTTPMETHOD_UNKNOWN, "GET /simple\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "GET /a HTTP/1.1\r\nHost h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "POST /b HTTP/1.1\r\nHost: h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "NOTIFY /e HTTP/1.1\r\nNT: upnp:event\r\n\r\nbody"},
      {true, HTTPMETHOD_UNKNOWN,
       "NOTIFY /e HTTP/1.1\r\nCONTENT-LENGTH: 4x\r\nSID: uuid:1\r\n\r\nbody"},
      {true, HTTPMETHOD_UNKNOWN, "GET /q HTTP/1.1\r\nX-Ctl: a\x01\x7f\xff b\r\nX-Bad: \"a\x01\"\r\n\r\n"},
      {false, HTTPMETHOD_GET, "HTTP/1.1 200\r\n\r\n"},
      {false, HTTPMETHOD_GET, "http/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"},
      // Request and status lines off the usual shape: extra blanks, tabs,
      // blanks around the slash, quotes, bytes above 127, lower case.
      {true, HTTPMETHOD_UNKNOWN, "GET \t /a\xc3\xa9?x=\"1\"  \tHTTP/1.1\r\nHost: h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "GET /a HTTP /1.1\r\nHost: h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "GET /a http/ 1.0\nHost: h\n\n"},
      {true, HTTPMETHOD_UNKNOWN, "GET /a HTTP/\"1.1\"\r\nHost: h\r\n\r\n"},
      {true, HTTPMETHOD_UNKNOWN, "G\xc3T /a HTTPS/1.1\r\nHost: h\r\n\r\n"},
      {false, HTTPMETHOD_GET, "HTTP/1.1  200 \"OK\"\r\nContent-Length: 0\r\n\r\n"},
      {false, HTTPMETHOD_GET, "HTTP /1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      // Quoted strings between words, across a fold and at a value's start;
      // names of bytes above 127; no blank after the colon.
      {true, HTTPMETHOD_UNKNOWN,
       "NOTIFY /e HTTP/1.1\r\nX-A: a \"b;c\" d \"e\\\\\"\r\n \"f\r\n\tg\" h\r\nX-B:\t\"q\"\r\n"
       "\xc3\xa9: v\r\nX-C:v\"\"\r\nCONTENT-LENGTH:3\r\n\r\nabcNEXT"},
      // Chunks of several sizes in one message, a 0x size, pipelined bytes after.
      {false, HTTPMETHOD_POST,
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
       "0x3;q=\"x\"\r\n123\r\n1\r\n!\r\n40\r\n" + std::string(64, 'z') +
           "\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n"},
  };
}

// Bytes that change how a message is cut into tokens.
const char kMutations[] = {'\r', '\n', ' ', '\t', '"', ':', '\\', '\0', '\x01', 'A', ';', '\x80'};

void ExpectSameOutcome(const EquivalenceCase& c, const std::string& text) {
  for (size_t piece : {text.size() + 1, size_t{1}, size_t{7}}) {
    std::string now = ParserOutcome(c.request, c.answers, text, piece);
    std::string before = ReferenceParserOutcome(c.request, c.answers, text, piece);
    ASSERT_EQ(now, before) << "message, in pieces of " << piece << ":\n" << text;
  }
}

TEST(HttpParserEquivalence, WholeAndInPieces) {
  for (const EquivalenceCase& c : Corpus()) ExpectSameOutcome(c, c.text);
}

TEST(HttpParserEquivalence, CutShortAnywhere) {
  for (const EquivalenceCase& c : Corpus())
    for (size_t n = 0; n < c.text.size(); n++) ExpectSameOutcome(c, c.text.substr(0, n));
}

TEST(HttpParserEquivalence, ByteMutations) {
  std::mt19937 rng(19);
  for (const EquivalenceCase& c : Corpus()) {
    for (int round = 0; round < 150; round++) {
      std::string text = c.text;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; e++) {
        size_t at = rng() % text.size();
        char b = kMutations[rng() % sizeof kMutations];
        if (rng() % 2)
          text[at] = b;
        else
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b);
      }
      ExpectSameOutcome(c, text);
    }
  }
}

}  // namespace
