#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "upnp/genlib/util/membuffer.h"

// Result of a successful parse_uri.
#define HTTP_SUCCESS 1

enum uriType { URI_ABSOLUTE = 0, URI_RELATIVE = 1 };
enum pathType { ABS_PATH = 0, REL_PATH = 1, OPAQUE_PART = 2 };

// Host and port: the text points into the parsed input; the address holds an
// IPv4 or IPv6 address with the port in network byte order.
struct HostPort {
  memptr text;
  sockaddr_storage IPaddress;
};

// A parsed URI; every text points into the input.
struct ParsedUri {
  uriType type;
  memptr scheme;
  pathType path_type;
  memptr pathquery;
  memptr fragment;
  HostPort hostport;
};

// Delivery URLs: a copy of the whole list text and one parsed URI per URL,
// pointing into that copy.
struct UrlList {
  size_t size;
  char* URLs;
  ParsedUri* parsedURLs;
};

int is_reserved(char in);
int is_mark(char in);
int is_unreserved(char in);
int is_escaped(const char* in);

// HTTP_SUCCESS, or UPNP_E_INVALID_URL for a bad host or port. Host names are
// accepted only as numeric IPv4 or IPv6 literals: nothing is resolved by DNS.
int parse_uri(const char* in, size_t max, ParsedUri* out);
// Characters of host and port, or UPNP_E_INVALID_URL.
int parse_hostport(const char* in, size_t max, HostPort* out);

// A new absolute URL (caller frees), or NULL.
char* resolve_rel_url(const char* base_url, const char* rel_url);
int remove_dots(char* in, size_t size);
int remove_escaped_chars(char* in, size_t* size);
int replace_escaped(char* in, size_t index, size_t* max);

int copy_URL_list(UrlList* in, UrlList* out);
void free_URL_list(UrlList* list);
void copy_token(const memptr* in, const char* in_base, memptr* out, char* out_base);
int token_cmp(const memptr* in1, const memptr* in2);
int token_string_casecmp(const memptr* in1, const char* in2);
