/*
 * HTTP messages are built, sent and received here for both client and server roles.
 * http_MakeMessage turns a string of format letters and matching arguments into message text in a
 * membuffer. http_SendMessage writes raw bytes or a file body, optionally chunk-framed, to a
 * SocketInfo. RecvMessage feeds socket reads to the incremental parser until it reports an end.
 * The client helpers connect with a bounded non-blocking wait, then send and receive through
 * these, in that order. Globals shape every call: g_maxContentLength caps received entities,
 * giWebServiceBufSize sets the file slice size, and UpnpSdkPreFinish aborts connect waits and file
 * sends during shutdown.
 */
#include "upnp/genlib/net/http/httpreadwrite.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnp_version.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/statcodes.h"
#include "upnp/genlib/net/http/webserver.h"

// Largest entity accepted on receive, in bytes. A value of 0 gives the parser
// HTTP_MAX_ENTITY_IN_MEMORY instead and skips RecvMessage's own check after completion.
size_t g_maxContentLength = 16000;

namespace {
// Indexed by tm_wday, where 0 is Sunday.
const char* const kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, where 0 is January.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 1123 date in GMT; false when it cannot be formed.
bool FormatDate(time_t t, char* out, size_t size) {
  tm date;
  if (gmtime_r(&t, &date) == nullptr) return false;
  // gmtime_r gives UTC fields, so the zone is always written as GMT; time 0 gives "Thu, 01 Jan
  // 1970 00:00:00 GMT".
  int n = std::snprintf(out, size, "%s%s, %02d %s %d %02d:%02d:%02d GMT%s", "",
                        kWeekDays[date.tm_wday], date.tm_mday, kMonths[date.tm_mon],
                        date.tm_year + 1900, date.tm_hour, date.tm_min, date.tm_sec, "");
  // snprintf returns the length it needed, so n >= size means the text was cut short and is
  // rejected.
  return n > 0 && static_cast<size_t>(n) < size;
}

// Writes "sysname/release UPnP/1.0 product/release" plus the suffix and CRLF into SDK_INFO_SIZE
// bytes, using "Unknown" and "0" when uname fails. The return value is snprintf's, which can
// exceed the buffer when the text was cut.
int ProductText(char* info, const char* suffix) {
  utsname sys;
  const char* name = "Unknown";
  const char* release = "0";
  if (uname(&sys) == 0) {
    name = sys.sysname;
    release = sys.release;
  }
  return std::snprintf(info, SDK_INFO_SIZE, "%s/%s UPnP/1.0 %s/%s%s\r\n", name, release,
                       UPNP_PRODUCT_NAME, UPNP_PRODUCT_RELEASE, suffix);
}

// Any family other than AF_INET6 is given the IPv4 address size.
socklen_t AddressLength(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Wraps a membuffer so appends can be chained with &&. Each Add returns false when
// membuffer_append fails, which stops the chain at the first failure.
class Builder {
 public:
  explicit Builder(membuffer* buf) : buf_(buf) {}
  bool Add(const char* s) { return Add(s, std::strlen(s)); }
  bool Add(const char* s, size_t n) { return membuffer_append(buf_, s, n) == 0; }
  // Formats into a stack buffer first; text that would not fit is refused whole rather than
  // appended in part.
  bool Addf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[SDK_INFO_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < sizeof tmp && Add(tmp, static_cast<size_t>(n));
  }

 private:
  membuffer* buf_;
};
}  // namespace

// Both product lines end in CRLF, so the 'S' and 'U' letters need no 'c' after them.
int get_sdk_info(char* info) { return ProductText(info, ""); }
int get_soap_sdk_info(char* info) { return ProductText(info, " DLNADOC/1.50"); }

int http_FixUrl(ParsedUri* url, ParsedUri* fixed_url) {
  static char root[] = "/";
  *fixed_url = *url;
  if (token_string_casecmp(&fixed_url->scheme, "http") != 0) return UPNP_E_INVALID_URL;
  if (fixed_url->hostport.text.length == 0) return UPNP_E_INVALID_URL;
  if (fixed_url->pathquery.length == 0) {
    fixed_url->pathquery.buf = root;
    fixed_url->pathquery.length = 1;
  }
  return 0;
}

int http_FixStrUrl(const char* urlstr, size_t urlstrlen, ParsedUri* fixed_url) {
  ParsedUri url;
  if (parse_uri(urlstr, urlstrlen, &url) != HTTP_SUCCESS) return UPNP_E_INVALID_URL;
  return http_FixUrl(&url, fixed_url);
}

// -1 marks "no socket" and is skipped.
void sock_close(int sock) {
  if (sock != -1) close(sock);
}

// Each letter of fmt consumes its va_args in order, and their types must match exactly: 'b', 'd'
// and 'Q' lengths are size_t, while 'h' and 'N' take long long. On any failure the whole buffer,
// including what the caller put in it before, is destroyed. The error is UPNP_E_INVALID_URL for
// 'q', UPNP_E_INVALID_PARAM for an unknown letter, and otherwise UPNP_E_OUTOF_MEMORY.
int http_MakeMessage(membuffer* buf, int http_major_version, int http_minor_version,
                     const char* fmt, ...) {
  Builder b(buf);
  va_list ap;
  va_start(ap, fmt);
  bool ok = true;
  // Most failures are membuffer appends, so out-of-memory is the default error.
  int error = UPNP_E_OUTOF_MEMORY;
  char tmp[SDK_INFO_SIZE];
  // Stops at the first failure, so no later arguments are read.
  for (const char* f = fmt; *f != '\0' && ok; f++) {
    switch (*f) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        ok = b.Add(s);
        break;
      }
      case 'b': {
        const char* p = va_arg(ap, const char*);
        size_t n = va_arg(ap, size_t);
        // A zero length appends nothing and never touches p.
        ok = n == 0 || b.Add(p, n);
        break;
      }
      case 'c':
        ok = b.Add("\r\n", 2);
        break;
      case 'd': {
        size_t n = va_arg(ap, size_t);
        ok = b.Addf("%zu", n);
        break;
      }
      case 'h': {
        long long n = va_arg(ap, long long);
        ok = b.Addf("%lld", n);
        break;
      }
      case 't': {
        const time_t* t = va_arg(ap, const time_t*);
        // 't' writes only the date text; there is no header name or line end.
        ok = FormatDate(*t, tmp, sizeof tmp) && b.Add(tmp);
        break;
      }
      case 'D':
        ok = FormatDate(std::time(nullptr), tmp, sizeof tmp) && b.Add("DATE: ") && b.Add(tmp) &&
             b.Add("\r\n", 2);
        break;
      case 'T': {
        const char* type = va_arg(ap, const char*);
        ok = b.Add("CONTENT-TYPE: ") && b.Add(type) && b.Add("\r\n", 2);
        break;
      }
      case 'N': {
        long long n = va_arg(ap, long long);
        ok = b.Addf("CONTENT-LENGTH: %lld\r\n", n);
        break;
      }
      case 'K':
        ok = b.Add("TRANSFER-ENCODING: chunked\r\n");
        break;
      case 'G': {
        const ResponseInstruction* in = va_arg(ap, const ResponseInstruction*);
        ok = b.Add(in->RangeHeader);
        break;
      }
      case 'L': {
        const ResponseInstruction* in = va_arg(ap, const ResponseInstruction*);
        // 'L' always writes "en" as long as the request carried any Accept-Language value.
        if (in->AcceptLanguageHeader[0] != '\0') ok = b.Add("CONTENT-LANGUAGE: en\r\n");
        break;
      }
      case 'C':
        // Written only for HTTP/1.1 or later; for 1.0 nothing is added, since closing is already
        // its default.
        if (http_major_version > 1 || (http_major_version == 1 && http_minor_version >= 1))
          ok = b.Add("CONNECTION: close\r\n");
        break;
      case 'S':
        get_sdk_info(tmp);
        ok = b.Add("SERVER: ") && b.Add(tmp);
        break;
      case 'U':
      case 'u':
        get_soap_sdk_info(tmp);
        ok = b.Add("USER-AGENT: ") && b.Add(tmp);
        break;
      // 'X' adds no line end, so the caller follows it with 'c'.
      case 'X': {
        const char* s = va_arg(ap, const char*);
        ok = b.Add("X-User-Agent: ") && b.Add(s);
        break;
      }
      case 'Z': {
        const char* s = va_arg(ap, const char*);
        // 'Z' and 'Y' drop their header entirely for a null or empty value.
        if (s != nullptr && *s != '\0')
          ok = b.Add("contentFeatures.dlna.org: ") && b.Add(s) && b.Add("\r\n", 2);
        break;
      }
      case 'Y': {
        const char* s = va_arg(ap, const char*);
        if (s != nullptr && *s != '\0')
          ok = b.Add("transferMode.dlna.org: ") && b.Add(s) && b.Add("\r\n", 2);
        break;
      }
      // The status line takes its phrase from http_get_code_text, with an empty phrase when that
      // returns null.
      case 'R': {
        int status = va_arg(ap, int);
        const char* phrase = http_get_code_text(status);
        ok = b.Addf("HTTP/%d.%d %d ", http_major_version, http_minor_version, status) &&
             b.Add(phrase ? phrase : "") && b.Add("\r\n", 2);
        break;
      }
      // 'B' ends the header block itself: length, type, a blank line, then a small HTML page. For
      // status 404 the length counts "<html><body><h1>404 " plus the phrase plus the closing tags.
      case 'B': {
        int status = va_arg(ap, int);
        const char* phrase = http_get_code_text(status);
        std::string body = "<html><body><h1>" + std::to_string(status) + " " +
                           (phrase ? phrase : "") + "</h1></body></html>";
        ok = b.Addf("CONTENT-LENGTH: %zu\r\n", body.size()) &&
             b.Add("CONTENT-TYPE: text/html\r\n") && b.Add("\r\n", 2) &&
             b.Add(body.data(), body.size());
        break;
      }
      // 'Q' writes the target bytes exactly as given and adds no HOST line.
      case 'Q': {
        int method = va_arg(ap, int);
        const char* url = va_arg(ap, const char*);
        size_t len = va_arg(ap, size_t);
        const char* name = method_to_str(static_cast<http_method_t>(method));
        ok = b.Add(name ? name : "") && b.Add(" ", 1) && b.Add(url, len) &&
             b.Addf(" HTTP/%d.%d\r\n", http_major_version, http_minor_version);
        break;
      }
      // 'q' derives both the path and the HOST line from a fixed copy of the URI, failing with
      // UPNP_E_INVALID_URL if fixing is refused.
      case 'q': {
        int method = va_arg(ap, int);
        ParsedUri* uri = va_arg(ap, ParsedUri*);
        ParsedUri fixed;
        if (http_FixUrl(uri, &fixed) != 0) {
          error = UPNP_E_INVALID_URL;
          ok = false;
          break;
        }
        const char* name = method_to_str(static_cast<http_method_t>(method));
        ok = b.Add(name ? name : "") && b.Add(" ", 1) &&
             b.Add(fixed.pathquery.buf, fixed.pathquery.length) &&
             b.Addf(" HTTP/%d.%d\r\n", http_major_version, http_minor_version) &&
             b.Add("HOST: ") && b.Add(fixed.hostport.text.buf, fixed.hostport.text.length) &&
             b.Add("\r\n", 2);
        break;
      }
      default:
        UpnpLogError("http_MakeMessage: unknown format letter %c", *f);
        ok = false;
        error = UPNP_E_INVALID_PARAM;
    }
  }
  va_end(ap);
  if (!ok) {
    membuffer_destroy(buf);
    return error;
  }
  return 0;
}

namespace {
// Sends a file body as the response instruction says.
int SendFile(SocketInfo* info, int* timeout, const ResponseInstruction* instr,
             const char* filename, char* chunk_buf, size_t slice) {
  // The body comes either from the registered virtual-directory callbacks or from the file system.
  // The same handle kind is used for seek, read and close throughout.
  const bool is_virtual = instr->IsVirtualFile != 0;
  const bool chunked = instr->IsChunkActive != 0;
  UpnpWebFileHandle vfh = nullptr;
  FILE* fp = nullptr;
  if (is_virtual) {
    vfh = virtualDirCallback.open ? virtualDirCallback.open(filename, UPNP_READ) : nullptr;
    if (vfh == nullptr) {
      UpnpLogError("Failed To Open The File-%s", filename);
      return UPNP_E_FILE_READ_ERROR;
    }
  } else {
    fp = std::fopen(filename, "rb");
    if (fp == nullptr) {
      UpnpLogError("Failed To Open The File-%s", filename);
      return UPNP_E_FILE_READ_ERROR;
    }
  }
  auto close_file = [&] {
    if (is_virtual) {
      if (virtualDirCallback.close) virtualDirCallback.close(vfh);
    } else {
      std::fclose(fp);
    }
  };
  // The file was just opened, so a seek relative to SEEK_CUR starts from offset 0.
  if (instr->IsRangeActive) {
    bool failed;
    if (is_virtual)
      failed = virtualDirCallback.seek == nullptr ||
               virtualDirCallback.seek(vfh, instr->RangeOffset, SEEK_CUR) == -1;
    else
      failed = fseeko(fp, instr->RangeOffset, SEEK_CUR) != 0;
    if (failed) {
      UpnpLogError("Seek Operaion Failed");
      close_file();
      return UPNP_E_FILE_READ_ERROR;
    }
  }

  // The last chunk plus the empty trailer, 5 bytes.
  static const char kLastChunk[] = "0\r\n\r\n";
  int rc = 0;
  bool ended = false;  // the body ended early: no last chunk after the loop
  // A negative ReadSendSize means the length is open: remaining is reset to slice after every
  // read, so only end of file or an error ends the loop.
  int64_t remaining = instr->ReadSendSize >= 0 ? instr->ReadSendSize : static_cast<int64_t>(slice);
  // 10 bytes of room before the data hold the chunk-size line, up to 8 hex digits plus CRLF. The
  // 20 bytes over slice in the allocation leave 2 after the data for its CRLF.
  char* data = chunk_buf + 10;
  while (remaining > 0) {
    if (UpnpSdkPreFinish == 1) {
      ended = true;
      break;
    }
    // Reads at most slice bytes, and fewer only for the tail of a fixed length.
    size_t want = static_cast<uint64_t>(remaining) < slice ? static_cast<size_t>(remaining) : slice;
    long n;
    if (is_virtual) {
      n = virtualDirCallback.read ? virtualDirCallback.read(vfh, data, want) : -1;
    } else {
      n = static_cast<long>(std::fread(data, 1, want, fp));
      // fread returns 0 both at end of file and on error; ferror tells them apart.
      if (n == 0 && std::ferror(fp)) n = -1;
    }
    if (n < 0) {
      UpnpLogError("Read Operaion Failed");
      rc = UPNP_E_FILE_READ_ERROR;
      ended = true;
      break;
    }
    // At end of file, chunked output closes the body with the last chunk. Otherwise it is reported
    // as UPNP_E_FILE_READ_ERROR.
    if (n == 0) {
      if (chunked)
        sock_write(info, kLastChunk, 5, timeout);
      else
        rc = UPNP_E_FILE_READ_ERROR;
      ended = true;
      break;
    }
    remaining -= n;
    if (instr->ReadSendSize < 0) remaining = static_cast<int64_t>(slice);
    const char* out = data;
    size_t out_len = static_cast<size_t>(n);
    if (chunked) {
      char line[12];
      // Frames the data in place; for n = 4096 the line "1000\r\n" (l = 6) goes just before it,
      // and out_len is 4096 + 6 + 2 = 4104.
      int l = std::snprintf(line, sizeof line, "%zx\r\n", static_cast<size_t>(n));
      std::memcpy(data - l, line, static_cast<size_t>(l));
      data[n] = '\r';
      data[n + 1] = '\n';
      out = data - l;
      out_len = static_cast<size_t>(n) + static_cast<size_t>(l) + 2;
    }
    int written = sock_write(info, out, out_len, timeout);
    // A failed or short write stops sending, and rc keeps its value.
    if (written < 0 || static_cast<size_t>(written) != out_len) {
      ended = true;
      break;
    }
  }
  // The last chunk follows only a body whose full declared length was sent without an early stop.
  if (!ended && remaining == 0 && chunked) sock_write(info, kLastChunk, 5, timeout);
  close_file();
  return rc;
}
}  // namespace

// Letters consume arguments in order. 'I' takes a ResponseInstruction and allocates the chunk
// buffer, and 'f' then sends a file under it and ends the walk. 'b' takes pointer and size_t, 'h'
// pointer and long long, and both write raw bytes. Any other letter reads nothing.
int http_SendMessage(SocketInfo* info, int* timeout_secs, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const ResponseInstruction* instr = nullptr;
  char* chunk_buf = nullptr;
  size_t slice = 0;
  int rc = 0;
  for (const char* f = fmt; *f != '\0'; f++) {
    if (*f == 'I') {
      instr = va_arg(ap, const ResponseInstruction*);
      if (instr == nullptr) continue;
      // The slice is the web-service buffer size, at least 1, reduced to ReadSendSize when that is
      // smaller; with 4096 and 100 it is 100 and the buffer 120 bytes.
      size_t bufsize = giWebServiceBufSize > 0 ? static_cast<size_t>(giWebServiceBufSize) : 1;
      slice = bufsize;
      if (instr->ReadSendSize >= 0 && static_cast<uint64_t>(instr->ReadSendSize) < slice)
        slice = static_cast<size_t>(instr->ReadSendSize);
      std::free(chunk_buf);
      chunk_buf = static_cast<char*>(std::malloc(slice + 20));
      if (chunk_buf == nullptr) {
        UpnpLogError("Memory Allocation Failed");
        rc = UPNP_E_OUTOF_MEMORY;
        break;
      }
    } else if (*f == 'f') {
      const char* filename = va_arg(ap, const char*);
      // A file named without a preceding successful 'I' is not sent, and the call returns 0.
      if (instr != nullptr && chunk_buf != nullptr)
        rc = SendFile(info, timeout_secs, instr, filename, chunk_buf, slice);
      break;  // nothing after a file body
    } else if (*f == 'b' || *f == 'h') {
      const char* p = va_arg(ap, const char*);
      long long len = *f == 'b' ? static_cast<long long>(va_arg(ap, size_t)) : va_arg(ap, long long);
      if (len > 0) {
        int written = sock_write(info, p, static_cast<size_t>(len), timeout_secs);
        // A short or failed raw write ends the walk without changing rc.
        if (written < 0 || written != len) break;
      }
    }
  }
  va_end(ap);
  std::free(chunk_buf);
  return rc;
}

namespace {
// Prepares the parser for a request when request_method is HTTPMETHOD_UNKNOWN, or for a response
// to that method otherwise. It feeds pending first, then socket reads, until the parser settles.
// Results are 0 when complete or ended by close, UPNP_E_OUTOF_BOUNDS for 413, UPNP_E_BAD_HTTPMSG,
// or a negative sock_read result.
int RecvMessage(SocketInfo* info, HttpParser* parser, int request_method, int* timeout_secs,
                int* http_error_code, int* continuation, const std::string& pending) {
  if (request_method == HTTPMETHOD_UNKNOWN)
    parser_request_init(parser);
  else
    parser_response_init(parser, static_cast<http_method_t>(request_method));
  parser->max_entity_length =
      g_maxContentLength > 0 ? g_maxContentLength : HTTP_MAX_ENTITY_IN_MEMORY;

  bool ok_on_close = false;
  char buf[HTTP_READ_BYTES];
  size_t pending_off = 0;
  for (;;) {
    long n;
    const char* data = buf;
    // pending is appended whole, once; moving pending_off to its end sends every later pass to the
    // socket.
    if (pending_off < pending.size()) {
      data = pending.data();
      n = static_cast<long>(pending.size());
      pending_off = pending.size();
    } else {
      n = sock_read(info, buf, sizeof buf, timeout_secs);
    }
    if (n > 0) {
      // Any received data clears the caller's continuation flag.
      if (continuation != nullptr) *continuation = 0;
      parse_status_t st = parser_append(parser, data, static_cast<size_t>(n));
      switch (st) {
        case PARSE_COMPLETE:
          // A completed message whose declared length is over the global cap is refused with 413.
          if (g_maxContentLength > 0 && parser->content_length > g_maxContentLength) {
            *http_error_code = 413;
            return UPNP_E_OUTOF_BOUNDS;
          }
          return 0;
        case PARSE_NEED_MORE:
          continue;
        // The body runs until the peer closes, so a later zero-byte read counts as success.
        case PARSE_NEED_CLOSE:
          ok_on_close = true;
          continue;
        default:
          *http_error_code = parser->http_error_code;
          if (parser->http_error_code == 413) return UPNP_E_OUTOF_BOUNDS;
          UpnpLogError("Failed To Parse The Received HTTP Message-%s",
                       parser->msg.msg.buf ? parser->msg.msg.buf : "");
          return UPNP_E_BAD_HTTPMSG;
      }
    }
    // A zero read is an orderly close; unless the body was close-delimited, the message is
    // incomplete.
    if (n == 0) {
      if (ok_on_close) {
        parser->position = POS_DONE;
        return 0;
      }
      *http_error_code = 0;
      UpnpLogInfo("The HTTP Message is being received Partially");
      return UPNP_E_BAD_HTTPMSG;
    }
    *http_error_code = parser->http_error_code;
    return static_cast<int>(n);
  }
}
}  // namespace

int http_RecvMessage(SocketInfo* info, HttpParser* parser, int request_method, int* timeout_secs,
                     int* http_error_code, int* continuation) {
  return RecvMessage(info, parser, request_method, timeout_secs, http_error_code, continuation,
                     std::string());
}

// Turns a non-blocking connect result into 0 or -1. It polls for writability in SOCK_SLICE_MS
// steps up to HTTP_CONNECT_SLICES, reads SO_ERROR for the outcome, gives up during shutdown, and
// restarts the count after EINTR.
int Check_Connect_And_Wait_Connection(int sock, int connect_res) {
  if (connect_res == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  pollfd pfd{sock, POLLOUT, 0};
  int slices = 0;
  for (;;) {
    pfd.revents = 0;
    int n = poll(&pfd, 1, SOCK_SLICE_MS);
    if (n < 0) {
      if (errno == EINTR) {
        UpnpLogInfo("select error=EINTR");
        slices = 0;
        continue;
      }
      UpnpLogError("select error=%d", errno);
      return -1;
    }
    if (UpnpSdkPreFinish == 1) return -1;
    if (n > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
      return 0;
    }
    if (++slices >= HTTP_CONNECT_SLICES) {
      UpnpLogInfo("select timeout");
      return -1;
    }
  }
}

int private_connect(int sockfd, const sockaddr* serv_addr, socklen_t addrlen) {
  sock_ignore_sigpipe();
  // The socket is non-blocking only for the connect, so the wait is bounded. It is blocking again
  // afterwards for the reads and writes that follow.
  if (sock_make_no_blocking(sockfd) == -1) return -1;
  int ret = connect(sockfd, serv_addr, addrlen);
  if (Check_Connect_And_Wait_Connection(sockfd, ret) == -1) return -1;
  return sock_make_blocking(sockfd) == -1 ? -1 : 0;
}

// Returns the connected descriptor, which the caller then owns, or a negative UPNP error. url is
// filled in even when fixing refuses it.
int http_Connect(ParsedUri* destination_url, ParsedUri* url) {
  http_FixUrl(destination_url, url);
  const sockaddr_storage& addr = url->hostport.IPaddress;
  int sock = socket(addr.ss_family, SOCK_STREAM, 0);
  if (sock == -1) return UPNP_E_OUTOF_SOCKET;
  if (private_connect(sock, reinterpret_cast<const sockaddr*>(&addr), AddressLength(addr)) == -1) {
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return UPNP_E_SOCKET_CONNECT;
  }
  return sock;
}

int http_RequestAndResponse(ParsedUri* destination, const char* request, size_t request_length,
                            int req_method, int timeout_secs, HttpParser* response) {
  const sockaddr_storage& addr = destination->hostport.IPaddress;
  SocketInfo info;
  bool connected = false;
  // Each attempt uses a fresh socket; a failed socket() call still uses up one attempt.
  for (int attempt = 0; attempt < HTTP_CONNECT_ATTEMPTS && !connected; attempt++) {
    int sock = socket(addr.ss_family, SOCK_STREAM, 0);
    if (sock == -1) continue;
    sock_init(&info, sock);
    if (private_connect(sock, reinterpret_cast<const sockaddr*>(&addr), AddressLength(addr)) ==
        -1) {
      sock_destroy(&info, SHUT_RDWR);
      continue;
    }
    connected = true;
  }
  if (!connected) {
    // The response parser is initialized on every failure path, so the caller can always destroy
    // its message.
    parser_response_init(response, static_cast<http_method_t>(req_method));
    return UPNP_E_SOCKET_CONNECT;
  }
  int rc = http_SendMessage(&info, &timeout_secs, "b", request, request_length);
  if (rc != 0) {
    parser_response_init(response, static_cast<http_method_t>(req_method));
    sock_destroy(&info, SHUT_RDWR);
    return rc;
  }
  int http_error_code = 0;
  std::string pending;
  // Answers with status 100 to 199 are interim and dropped. Bytes read past the interim answer's
  // end are carried into the next parse as pending.
  for (;;) {
    rc = RecvMessage(&info, response, req_method, &timeout_secs, &http_error_code, nullptr,
                     pending);
    int status = response->msg.status_code;
    if (rc != 0 || status < 100 || status > 199) break;
    // An interim answer: bytes after it belong to the next response.
    size_t used = response->scanner.cursor;
    pending.assign(response->msg.msg.buf + used, response->msg.msg.length - used);
    // Frees the interim message before RecvMessage initializes the parser again.
    httpmsg_destroy(&response->msg);
  }
  // Any 2xx becomes 200, so a 100 followed by a 204 is reported as 200.
  if (rc == 0 && response->msg.status_code >= 200 && response->msg.status_code <= 299)
    response->msg.status_code = 200;
  sock_destroy(&info, SHUT_RDWR);
  return rc;
}

namespace {
// The host text between "//" and the next "/".
bool HostText(const char* url_str, const char** host, size_t* len) {
  const char* h = std::strstr(url_str, "//");
  if (h == nullptr) return false;
  h += 2;
  const char* slash = std::strchr(h, '/');
  if (slash == nullptr) return false;
  *host = h;
  *len = static_cast<size_t>(slash - h);
  return true;
}
}  // namespace

// Gets the URL with GET and returns 0 for status 200, or the status itself otherwise. *doc_length
// is the entity length whatever the status, but *document is set only for 200 with a non-empty
// entity. It is a NUL-terminated heap block for the caller to free.
int http_Download(const char* url_str, int timeout_secs, char** document, size_t* doc_length,
                  char* content_type) {
  if (doc_length == nullptr || document == nullptr || url_str == nullptr)
    return UPNP_E_INVALID_PARAM;
  *document = nullptr;
  ParsedUri url;
  int rc = http_FixStrUrl(url_str, std::strlen(url_str), &url);
  if (rc != 0) return rc;
  const char* host;
  size_t host_len;
  if (!HostText(url_str, &host, &host_len)) return UPNP_E_INVALID_URL;

  membuffer request;
  membuffer_init(&request);
  // Letters give the request line, "HOST: " with the host bytes and CRLF, a DATE line, CONNECTION
  // close, USER-AGENT, and the blank line ending the headers.
  rc = http_MakeMessage(&request, 1, 1, "QsbcDCUc", HTTPMETHOD_GET, url.pathquery.buf,
                        url.pathquery.length, "HOST: ", host, host_len);
  if (rc != 0) {
    membuffer_destroy(&request);
    return rc;
  }
  HttpParser response;
  rc = http_RequestAndResponse(&url, request.buf, request.length, HTTPMETHOD_GET, timeout_secs,
                               &response);
  membuffer_destroy(&request);
  if (rc != 0) {
    httpmsg_destroy(&response.msg);
    return rc;
  }
  if (content_type != nullptr) {
    memptr ctype;
    if (httpmsg_find_hdr(&response.msg, HDR_CONTENT_TYPE, &ctype) != nullptr)
      linecopylen(content_type, ctype.buf, ctype.length);
    else
      content_type[0] = '\0';
  }
  HttpMessage* msg = &response.msg;
  *doc_length = msg->entity.length;
  int status = msg->status_code;
  if (msg->entity.length > 0 && status == 200) {
    size_t start = static_cast<size_t>(msg->entity.buf - msg->msg.buf);
    size_t len = msg->entity.length;
    // Detaching takes ownership of the raw text, so httpmsg_destroy below does not free the
    // returned document.
    char* text = membuffer_detach(&msg->msg);
    std::memmove(text, text + start, len);
    text[len] = '\0';
    // If shrinking fails the larger block stays valid and is returned.
    char* shrunk = static_cast<char*>(std::realloc(text, len + 1));
    *document = shrunk ? shrunk : text;
  }
  httpmsg_destroy(msg);
  return status == 200 ? 0 : status;
}

// Only GET and HEAD are built. Through a proxy the request target is the whole URL string;
// otherwise it is the path and query. Either way HOST is the host text of the URL.
int MakeGetOrHeadMessage(const char* url_str, const char* proxy_str, membuffer* request,
                         ParsedUri* url, int method) {
  if (method != HTTPMETHOD_GET && method != HTTPMETHOD_HEAD) return UPNP_E_INVALID_PARAM;
  int rc = http_FixStrUrl(url_str, std::strlen(url_str), url);
  if (rc != 0) return rc;
  const char* host;
  size_t host_len;
  if (!HostText(url_str, &host, &host_len)) return UPNP_E_INVALID_URL;
  const char* target = url->pathquery.buf;
  size_t target_len = url->pathquery.length;
  if (proxy_str != nullptr && *proxy_str != '\0') {
    target = url_str;
    target_len = std::strlen(url_str);
  }
  return http_MakeMessage(request, 1, 1, "QsbcDCUc", method, target, target_len, "HOST: ", host,
                          host_len);
}

// Drives the parser's response-line and header steps directly, appending socket reads to the
// message text whenever a step needs more. A header block over HTTP_MAX_HEADER_BLOCK or a close
// before the headers end gives 400. The entity is left unread; callers compare the result only
// with PARSE_STEP_OK.
int ReadResponseLineAndHeaders(SocketInfo* info, HttpParser* parser, int* timeout_secs,
                               int* http_error_code) {
  char buf[HTTP_READ_BYTES];
  for (int step = 0; step < 2; step++) {
    for (;;) {
      parse_status_t st = step == 0 ? parser_parse_responseline(parser)
                                    : parser_parse_headers(parser);
      if (st == PARSE_FAILED) *http_error_code = parser->http_error_code;
      if (st != PARSE_NEED_MORE) {
        if (st != PARSE_STEP_OK) return st;
        break;
      }
      if (parser->msg.msg.length > HTTP_MAX_HEADER_BLOCK) {
        *http_error_code = 400;
        return PARSE_FAILED;
      }
      int n = sock_read(info, buf, sizeof buf, timeout_secs);
      if (n == 0) {
        *http_error_code = 400;
        return UPNP_E_BAD_HTTPMSG;
      }
      if (n < 0) {
        *http_error_code = parser->http_error_code;
        return n;
      }
      if (membuffer_append(&parser->msg.msg, buf, static_cast<size_t>(n)) != 0) {
        *http_error_code = 500;
        return PARSE_FAILED;
      }
    }
  }
  return PARSE_STEP_OK;
}

// Sends a GET or HEAD, directly or through the proxy, and reads only the status line and headers.
// A handle is returned only for status 200. A different status returns 0 with a null handle and
// *httpStatus set. *contentType points into the handle's message text.
int http_OpenHttpGetOrHeadProxy(const char* url_str, const char* proxy_str, void** handle,
                                char** contentType, int* contentLength, int* httpStatus,
                                int timeout, int method) {
  if (url_str == nullptr || handle == nullptr || contentType == nullptr ||
      contentLength == nullptr || httpStatus == nullptr)
    return UPNP_E_INVALID_PARAM;
  *handle = nullptr;
  *contentType = nullptr;
  *contentLength = 0;

  membuffer request;
  membuffer_init(&request);
  ParsedUri url;
  int rc = MakeGetOrHeadMessage(url_str, proxy_str, &request, &url, method);
  if (rc != 0) {
    membuffer_destroy(&request);
    return rc;
  }
  ParsedUri peer = url;
  if (proxy_str != nullptr && *proxy_str != '\0' &&
      http_FixStrUrl(proxy_str, std::strlen(proxy_str), &peer) != 0) {
    membuffer_destroy(&request);
    return UPNP_E_INVALID_URL;
  }

  // Zeroed memory gives every handle field a known start; socket -1 marks that none exists yet.
  auto* h = static_cast<HttpGetHandle*>(std::calloc(1, sizeof(HttpGetHandle)));
  if (h == nullptr) {
    membuffer_destroy(&request);
    return UPNP_E_OUTOF_MEMORY;
  }
  h->cancel = 0;
  parser_response_init(&h->response, static_cast<http_method_t>(method));
  h->sock_info.socket = -1;

  const sockaddr_storage& addr = peer.hostport.IPaddress;
  int sock = socket(addr.ss_family, SOCK_STREAM, 0);
  if (sock == -1) {
    rc = UPNP_E_SOCKET_ERROR;
  } else {
    sock_init(&h->sock_info, sock);
    if (private_connect(sock, reinterpret_cast<const sockaddr*>(&addr), AddressLength(addr)) ==
        -1)
      rc = UPNP_E_SOCKET_CONNECT;
  }
  // The same timeout variable is passed by pointer to send and then to read.
  if (rc == 0) rc = http_SendMessage(&h->sock_info, &timeout, "b", request.buf, request.length);
  membuffer_destroy(&request);
  int http_error_code = 0;
  if (rc == 0 &&
      ReadResponseLineAndHeaders(&h->sock_info, &h->response, &timeout, &http_error_code) !=
          PARSE_STEP_OK)
    rc = UPNP_E_BAD_RESPONSE;

  if (rc == 0) {
    HttpMessage* msg = &h->response.msg;
    *httpStatus = msg->status_code;
    memptr value;
    if (httpmsg_find_hdr(msg, HDR_CONTENT_TYPE, &value) != nullptr) *contentType = value.buf;
    if (method == HTTPMETHOD_HEAD) {
      if (httpmsg_find_hdr(msg, HDR_CONTENT_LENGTH, &value) != nullptr)
        *contentLength = raw_to_int(&value, 10);
    } else {
      // For GET, contentLength encodes the framing: 0 means no body, -3 chunked, -4 read until
      // close, and otherwise the declared length.
      parse_status_t st = parser_get_entity_read_method(&h->response);
      if (st == PARSE_COMPLETE)
        *contentLength = 0;
      else if (st != PARSE_NEXT_STATE)
        rc = UPNP_E_BAD_RESPONSE;
      else if (h->response.ent_position == ENTREAD_USING_CHUNKED)
        *contentLength = -3;
      else if (h->response.ent_position == ENTREAD_USING_CLEN)
        *contentLength = static_cast<int>(h->response.content_length);
      else
        *contentLength = -4;
    }
  }
  if (rc == 0 && *httpStatus == 200) {
    *handle = h;
    return 0;
  }
  *contentType = nullptr;
  sock_destroy(&h->sock_info, SHUT_RDWR);
  httpmsg_destroy(&h->response.msg);
  std::free(h);
  return rc;
}

int http_CalcResponseVersion(int request_major_vers, int request_minor_vers,
                             int* response_major_vers, int* response_minor_vers) {
  if (request_major_vers > 1 || (request_major_vers == 1 && request_minor_vers >= 1)) {
    *response_major_vers = 1;
    *response_minor_vers = 1;
  } else {
    *response_major_vers = request_major_vers;
    *response_minor_vers = request_minor_vers;
  }
  return *response_minor_vers;
}

int http_SendStatusResponse(SocketInfo* info, int http_status_code, int request_major_version,
                            int request_minor_version) {
  int major, minor;
  http_CalcResponseVersion(request_major_version, request_minor_version, &major, &minor);
  membuffer buf;
  membuffer_init(&buf);
  // Growth step for the buffer as the small status response is built.
  buf.size_inc = 70;
  // Letters give the status line, SERVER, CONNECTION close for 1.1, and the HTML body with its
  // length and type.
  int rc = http_MakeMessage(&buf, major, minor, "RSCB", http_status_code, http_status_code);
  // The answer says the connection ends: nothing the client sent after this
  // request may run, as it would never see an answer.
  miniserver_close_after_request();
  if (rc == 0) {
    int timeout = 30;
    rc = http_SendMessage(info, &timeout, "b", buf.buf, buf.length);
  }
  membuffer_destroy(&buf);
  return rc;
}

// Probes reachability with a TCP connect that is closed at once. It returns -1 only when the
// connect fails, and 0 when it succeeds or no socket could be made.
int HttpUpnpCheckDevIsConnect(ParsedUri* address) {
  const sockaddr_storage& addr = address->hostport.IPaddress;
  int sock = socket(addr.ss_family, SOCK_STREAM, 0);
  if (sock == -1) return 0;
  int rc = private_connect(sock, reinterpret_cast<const sockaddr*>(&addr), AddressLength(addr));
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return rc == -1 ? -1 : 0;
}
