/*
 * Tests the URI parser. parse_uri splits a URL into parts held as pointer-and-length views into
 * the input, and parse_hostport applies numeric host and port rules. resolve_rel_url joins a
 * relative reference onto a base URL. Dot removal and percent-decoding work in place. The URL list
 * copy must own its text, and the tests also cover token comparisons and the character classes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/api/upnp_errors.h"
#include "upnp/genlib/net/uri/uri.h"

namespace {

// A memptr is a pointer and a length, not a terminated string; a null buffer reads as empty.
std::string Text(const memptr& m) { return m.buf ? std::string(m.buf, m.length) : ""; }

// Reads the port from the address storage as an IPv4 address and converts it from network byte
// order.
uint16_t Port(const HostPort& hp) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(&hp.IPaddress)->sin_port);
}

TEST(Uri, ParsesEveryPart) {
  const char* url = "http://192.168.1.5:49152/upnp/control?x#frag";
  ParsedUri u;
  ASSERT_EQ(parse_uri(url, std::strlen(url), &u), HTTP_SUCCESS);
  EXPECT_EQ(u.type, URI_ABSOLUTE);
  EXPECT_EQ(Text(u.scheme), "http");
  EXPECT_EQ(Text(u.hostport.text), "192.168.1.5:49152");
  EXPECT_EQ(Port(u.hostport), 49152);
  EXPECT_EQ(u.hostport.IPaddress.ss_family, AF_INET);
  EXPECT_EQ(Text(u.pathquery), "/upnp/control?x");
  EXPECT_EQ(Text(u.fragment), "frag");
  EXPECT_EQ(u.path_type, ABS_PATH);

  ParsedUri rel;
  ASSERT_EQ(parse_uri("ctl/av", 6, &rel), HTTP_SUCCESS);
  EXPECT_EQ(rel.type, URI_RELATIVE);
  EXPECT_EQ(rel.path_type, REL_PATH);
  EXPECT_EQ(rel.hostport.text.length, 0u);

  ParsedUri opaque;
  // The opaque part is what follows the scheme's colon; it has no host and no "//".
  ASSERT_EQ(parse_uri("uuid:1234-ab", 12, &opaque), HTTP_SUCCESS);
  EXPECT_EQ(opaque.path_type, OPAQUE_PART);
  EXPECT_EQ(Text(opaque.pathquery), "1234-ab");

  // Only the given length is read.
  ParsedUri cut;
  // 24 characters end just after "49152" (7 + 11 + 6), so no path or query is seen.
  ASSERT_EQ(parse_uri(url, 24, &cut), HTTP_SUCCESS);
  EXPECT_EQ(Text(cut.pathquery), "");
}

TEST(Uri, HostAndPortRules) {
  struct {
    const char* text;
    int result;  // characters, or the error
    uint16_t port;
  } cases[] = {
      {"10.0.0.2", 8, 80},
      {"10.0.0.2:8080/x", 13, 8080},
      {"10.0.0.2:65535", 14, 65535},
      {"10.0.0.2:0", UPNP_E_INVALID_URL, 0},
      {"10.0.0.2:65536", UPNP_E_INVALID_URL, 0},
      {"10.0.0.2:65537", UPNP_E_INVALID_URL, 0},  // not read as port 1
      {"10.0.0.2:", UPNP_E_INVALID_URL, 0},
      {"10.0.0.300", UPNP_E_INVALID_URL, 0},
      {"[::1]:1900", 10, 1900},
      {"[::1", UPNP_E_INVALID_URL, 0},
      // Names are never resolved.
      {"localhost:80", UPNP_E_INVALID_URL, 0},
      {"renderer.example.invalid", UPNP_E_INVALID_URL, 0},
  };
  for (auto& c : cases) {
    HostPort hp;
    int rc = parse_hostport(c.text, std::strlen(c.text), &hp);
    EXPECT_EQ(rc, c.result) << c.text;
    // Port and length are checked only on success, since a failed parse leaves no result to read.
    if (rc > 0) {
      EXPECT_EQ(Port(hp), c.port) << c.text;  // sin6_port sits at the same offset
      EXPECT_EQ(hp.text.length, static_cast<size_t>(rc));
    }
  }
  ParsedUri u;
  // 29 is the whole string, so parse_uri also rejects a host given as a name.
  EXPECT_EQ(parse_uri("http://host.example.invalid/x", 29, &u), UPNP_E_INVALID_URL);
}

TEST(Uri, ResolvesRelativeUrls) {
  struct {
    const char* base;
    const char* rel;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"http://10.0.0.2:80/desc/device.xml", "ctl/av", "http://10.0.0.2:80/desc/ctl/av"},
      {"http://10.0.0.2:80/desc/device.xml", "/ctl/av", "http://10.0.0.2:80/ctl/av"},
      {"http://10.0.0.2:80/desc/device.xml", "../x", "http://10.0.0.2:80/x"},
      {"http://10.0.0.2:80/desc/device.xml", "../../x", nullptr},
      {"http://10.0.0.2:80/desc/device.xml", "./a/./b", "http://10.0.0.2:80/desc/a/b"},
      {"http://10.0.0.2:80/desc/device.xml?q=/a/b", "ev", "http://10.0.0.2:80/desc/ev"},
      {"http://10.0.0.2:80", "ev", "http://10.0.0.2:80/ev"},
      {"http://10.0.0.2:80/d/x.xml", "http://10.0.0.9:1/abs", "http://10.0.0.9:1/abs"},
      {"http://10.0.0.2:80/d/x.xml", "//10.0.0.7:5/n", "http://10.0.0.7:5/n"},
      {"http://10.0.0.2:80/d/x.xml", "", "http://10.0.0.2:80/d/x.xml"},
      {"/desc/device.xml", "ctl", nullptr},
      {nullptr, "ctl", "ctl"},
      {"http://10.0.0.2/", nullptr, nullptr},
  };
  for (auto& c : cases) {
    // The result is heap memory or nullptr; std::free accepts both. The table shows a base with no
    // scheme and a null reference give nullptr, and so does climbing above the root. A null base
    // returns the reference itself, and an empty reference returns the base.
    char* r = resolve_rel_url(c.base, c.rel);
    if (c.expected == nullptr) {
      EXPECT_EQ(r, nullptr) << (c.base ? c.base : "-") << " + " << (c.rel ? c.rel : "-");
    } else {
      ASSERT_NE(r, nullptr) << c.rel;
      EXPECT_STREQ(r, c.expected);
    }
    std::free(r);
  }
}

TEST(Uri, DotsAndEscapes) {
  char a[] = "/a/./b/../c";
  // Works in place and shortens the string.
  ASSERT_EQ(remove_dots(a, std::strlen(a)), 0);
  EXPECT_STREQ(a, "/a/c");
  char b[] = "/../x";
  // Going above the root is an error.
  EXPECT_EQ(remove_dots(b, std::strlen(b)), UPNP_E_INVALID_URL);
  char c[] = "/a/b/..?q=/../..#f";
  ASSERT_EQ(remove_dots(c, std::strlen(c)), 0);
  // Only the path loses its dots: "/a/b/.." becomes "/a/", and the query and fragment stay as they
  // were.
  EXPECT_STREQ(c, "/a/?q=/../..#f");
  char d[] = "/a/b/.";
  ASSERT_EQ(remove_dots(d, std::strlen(d)), 0);
  EXPECT_STREQ(d, "/a/b/");

  char e[] = "/a%20b%2Fc%zz%4";
  size_t len = std::strlen(e);
  // Valid escapes are decoded, %2F included. "%zz" is not hex and "%4" is cut short, so both stay;
  // len is updated to the shorter text.
  EXPECT_EQ(remove_escaped_chars(e, &len), 0);
  EXPECT_EQ(std::string(e, len), "/a b/c%zz%4");
  char f[] = "%41";
  size_t flen = 3;
  // Decodes the escape at index 0: length goes from 3 to 1, and it returns 1 to say it replaced
  // something. The second call finds no '%' at index 0 and returns 0.
  EXPECT_EQ(replace_escaped(f, 0, &flen), 1);
  EXPECT_EQ(flen, 1u);
  EXPECT_EQ(f[0], 'A');
  EXPECT_EQ(replace_escaped(f, 0, &flen), 0);
}

TEST(Uri, TokensAndUrlListCopies) {
  // Each URL sits in angle brackets: the first spans 23 characters from offset 1, the second 20
  // from offset 26.
  char text[] = "<http://10.0.0.3:4004/ev><http://10.0.0.4:80/b>";
  UrlList list;
  list.size = 2;
  list.URLs = text;
  ParsedUri parsed[2];
  ASSERT_EQ(parse_uri(text + 1, 23, &parsed[0]), HTTP_SUCCESS);
  ASSERT_EQ(parse_uri(text + 26, 20, &parsed[1]), HTTP_SUCCESS);
  list.parsedURLs = parsed;
  UrlList copy;
  ASSERT_EQ(copy_URL_list(&list, &copy), HTTP_SUCCESS);
  ASSERT_EQ(copy.size, 2u);
  // Changing the source proves the copy has its own text. The checks below show the parsed parts
  // point inside copy.URLs.
  text[0] = 'X';  // the copy owns its text
  EXPECT_EQ(Text(copy.parsedURLs[1].hostport.text), "10.0.0.4:80");
  EXPECT_EQ(Text(copy.parsedURLs[0].pathquery), "/ev");
  EXPECT_GE(copy.parsedURLs[0].pathquery.buf, copy.URLs);
  EXPECT_LT(copy.parsedURLs[0].pathquery.buf, copy.URLs + std::strlen(copy.URLs));
  free_URL_list(&copy);
  // Freeing also resets size and URLs, so the list cannot be freed twice by mistake.
  EXPECT_EQ(copy.size, 0u);
  EXPECT_EQ(copy.URLs, nullptr);

  char t1[] = "upnp";
  char t2[] = "upnp";
  memptr a{t1, 4}, b{t2, 4}, shorter{t2, 3};
  // Both length and bytes must match; the 3-character prefix differs.
  EXPECT_EQ(token_cmp(&a, &b), 0);
  EXPECT_NE(token_cmp(&a, &shorter), 0);
  // Case is ignored, but the lengths must still be equal.
  EXPECT_EQ(token_string_casecmp(&a, "UPNP"), 0);
  EXPECT_NE(token_string_casecmp(&a, "UPNP:"), 0);
  EXPECT_TRUE(is_reserved('{'));
  // NUL is neither reserved nor unreserved.
  EXPECT_FALSE(is_reserved('\0'));
  EXPECT_FALSE(is_unreserved('\0'));
  // A '%' followed by two hex digits of either case; 'g' is not hex.
  EXPECT_TRUE(is_escaped("%aF"));
  EXPECT_FALSE(is_escaped("%g0"));
}

}  // namespace
