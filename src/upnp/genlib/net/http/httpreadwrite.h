#pragma once

// HTTP plumbing shared by every protocol of the engine: building messages from
// a format string, sending headers, buffers and file bodies (chunked and
// ranged), receiving a whole message, bounded connects, one-shot exchanges,
// downloads, GET/HEAD opens, status answers and the TCP connect probe. All
// calls are synchronous on the caller's thread and reentrant.

#include <cstddef>
#include <cstdint>

#include "upnp/genlib/net/http/httpparser.h"
#include "upnp/genlib/net/sock.h"
#include "upnp/genlib/net/uri/uri.h"
#include "upnp/genlib/util/membuffer.h"
#include "upnp/genlib/util/util.h"

// Read size of the receiver.
#define HTTP_READ_BYTES 2048
// Connect wait: slices of SOCK_SLICE_MS, at most this many (3 s).
#define HTTP_CONNECT_SLICES 60
// Attempts of http_RequestAndResponse.
#define HTTP_CONNECT_ATTEMPTS 3
// Size of the product texts' buffers.
#define SDK_INFO_SIZE 200

// Record handed out by http_OpenHttpGetOrHeadProxy.
struct HttpGetHandle {
  HttpParser response;
  SocketInfo sock_info;
  int cancel;
};

// Builds a message into buf (appending). Letters and their values, in order:
//   s const char*          b const char*, size_t   c (CRLF)
//   d size_t               h long long             t const time_t*
//   D (DATE line)          T const char* (type)    N long long (CONTENT-LENGTH)
//   K (chunked)            G, L ResponseInstruction*
//   C (CONNECTION: close above 1.0)                S (SERVER line)
//   U, u (USER-AGENT line) X const char*            Z, Y const char* or NULL
//   R int status           B int status (HTML body with its headers)
//   Q int method, const char* url, size_t len      q int method, ParsedUri*
// 0; UPNP_E_OUTOF_MEMORY or UPNP_E_INVALID_URL with the buffer emptied.
int http_MakeMessage(membuffer* buf, int http_major_version, int http_minor_version,
                     const char* fmt, ...);

// Letters: I ResponseInstruction*, f const char* file name, b const char*,
// size_t, h const char*, long long. 0, UPNP_E_OUTOF_MEMORY or UPNP_E_FILE_READ_ERROR.
int http_SendMessage(SocketInfo* info, int* timeout_secs, const char* fmt, ...);

// Reads one message: a request for HTTPMETHOD_UNKNOWN, else the response to
// request_method. 0, UPNP_E_BAD_HTTPMSG, UPNP_E_OUTOF_BOUNDS (413) or a socket
// error; *http_error_code is the status to answer with. `continuation`, when
// given, is cleared once bytes of the message have arrived.
int http_RecvMessage(SocketInfo* info, HttpParser* parser, int request_method,
                     int* timeout_secs, int* http_error_code, int* continuation = nullptr);

int private_connect(int sockfd, const sockaddr* serv_addr, socklen_t addrlen);
int Check_Connect_And_Wait_Connection(int sock, int connect_res);
// A connected socket, UPNP_E_OUTOF_SOCKET or UPNP_E_SOCKET_CONNECT.
int http_Connect(ParsedUri* destination_url, ParsedUri* url);

int http_RequestAndResponse(ParsedUri* destination, const char* request, size_t request_length,
                            int req_method, int timeout_secs, HttpParser* response);

// 0 (status 200, document malloc'd for the caller), the HTTP status, or an engine code.
int http_Download(const char* url_str, int timeout_secs, char** document, size_t* doc_length,
                  char* content_type);

int MakeGetOrHeadMessage(const char* url_str, const char* proxy_str, membuffer* request,
                         ParsedUri* url, int method);
int http_OpenHttpGetOrHeadProxy(const char* url_str, const char* proxy_str, void** handle,
                                char** contentType, int* contentLength, int* httpStatus,
                                int timeout, int method);
int ReadResponseLineAndHeaders(SocketInfo* info, HttpParser* parser, int* timeout_secs,
                               int* http_error_code);

int http_SendStatusResponse(SocketInfo* info, int http_status_code, int request_major_version,
                            int request_minor_version);
int http_CalcResponseVersion(int request_major_vers, int request_minor_vers,
                             int* response_major_vers, int* response_minor_vers);

// "%s/%s UPnP/1.0 <product>\r\n" from the system's name and release.
int get_sdk_info(char* info);
// As get_sdk_info with " DLNADOC/1.50" before the line end.
int get_soap_sdk_info(char* info);

// 0 reachable (or no socket could be made), -1 not reachable. Sends nothing.
int HttpUpnpCheckDevIsConnect(ParsedUri* address);

int http_FixStrUrl(const char* urlstr, size_t urlstrlen, ParsedUri* fixed_url);
int http_FixUrl(ParsedUri* url, ParsedUri* fixed_url);
void sock_close(int sock);

// Largest entity accepted by http_RecvMessage; 0 no limit (16000 at load).
extern size_t g_maxContentLength;
