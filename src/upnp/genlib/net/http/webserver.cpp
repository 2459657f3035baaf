#include "upnp/genlib/net/http/webserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <unistd.h>
#include "upnp/ixml/ixml.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/httpparser.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/sock.h"
#include "upnp/genlib/net/uri/uri.h"
#include "upnp/genlib/util/membuffer.h"

VirtualDirCallbacks virtualDirCallback = {};
int bWebServerState = 0;
int giWebServiceBufSize = 1048576;
int gWebServerSendStallSeconds = 30;
int gWebServerPostReadSeconds = 120;
int gWebServerMaxUploads = 4;
int gWebServerUploadDeadlineSeconds = 3600;
int gWebServerUploadMinRate = 1024;
int gWebServerUploadRateWindowSeconds = 10;
int64_t gUploadReserveBytes = 32LL * 1024 * 1024;
UpnpStartUploadCallback gfnStartUploadCallBack = nullptr;
UpnpFinishUploadCallback gfnFinishUploadCallBack = nullptr;

namespace {

// The alias document: kept for the description publishing; requests are
// answered from the device handles instead.
struct AliasRecord {
  std::string name;
  char* doc = nullptr;
  size_t length = 0;
  time_t last_modified = 0;
  int* ref_count = nullptr;
};

std::mutex gWebMutex;
std::mutex gWebAddDelMutex;  // created with the web server; no request path takes it
std::mutex gVirtualDirMutex;
std::vector<std::string> pVirtualDirList;
std::string gDocumentRootDir;
AliasRecord gAliasDoc;

enum ResponseKind { RESP_FILEDOC, RESP_WEBDOC, RESP_HEADERS, RESP_POST };

constexpr const char* kXmlContentType = "text/xml; charset=\"utf-8\"";
constexpr const char* kUserAgentText = "dezuvivo";
// A POST body is read in slices this large: each socket read and file write is
// a system call, and small slices made the calls, not the disk, the limit.
constexpr size_t kPostSlice = 512 * 1024;
// Free space is looked at again after this many bytes written.
constexpr uint64_t kRoomCheckBytes = 1 << 20;

std::atomic<int> gUploads{0};

void alias_release(AliasRecord* alias) {
  if (alias->ref_count == nullptr) return;
  if (--*alias->ref_count == 0) {
    std::free(alias->doc);
    delete alias->ref_count;
  }
  *alias = AliasRecord{};
}

bool LastDirMatches(const std::string& dir, const char* path) {
  if (dir.empty()) return false;
  size_t n = dir.size();
  if (std::strncmp(path, dir.c_str(), n) != 0) return false;
  if (dir.back() == '/') return true;
  char next = path[n];
  return next == '\0' || next == '/' || next == '?';
}

bool HasDigit(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p)
    if (*p >= '0' && *p <= '9') return true;
  return false;
}

// Reads a signed decimal from [begin, end); -1 when there is none.
int64_t ReadRangeNumber(const char* begin, const char* end) {
  std::string text(begin, end);
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  char* stop = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &stop, 10);
  if (stop == s) return -1;
  return static_cast<int64_t>(v);
}

// Writes every byte. Gives up when nothing could be written for
// gWebServerSendStallSeconds, or when the engine stops.
int SendAll(int sock, const char* buf, size_t len) {
  auto last_progress = std::chrono::steady_clock::now();
  while (len > 0) {
    ssize_t n = send(sock, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      buf += n;
      len -= static_cast<size_t>(n);
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{sock, POLLOUT, 0};
      int r = poll(&pfd, 1, SOCK_SLICE_MS);
      if (r < 0 && errno != EINTR) return -1;
      if (UpnpSdkPreFinish == 1) return -1;
      if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
      auto idle = std::chrono::steady_clock::now() - last_progress;
      if (idle >= std::chrono::seconds(gWebServerSendStallSeconds)) {
        UpnpLogWarning("webserver: client made no progress for %d s, dropping the send",
                       gWebServerSendStallSeconds);
        return -1;
      }
      continue;
    }
    return -1;
  }
  return 0;
}

std::string HeaderName(const HttpHeader* header) {
  return std::string(header->name.buf, header->name.length);
}

std::string HeaderValue(const HttpHeader* header) {
  if (header->value.buf == nullptr) return {};
  return std::string(header->value.buf, strnlen(header->value.buf, header->value.length));
}

bool EqualNoCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

bool ContainsNoCase(const char* text, const char* pattern) {
  return text != nullptr && StrStr(text, pattern) != nullptr;
}

bool IsGetOrHead(int method) {
  return method == HTTPMETHOD_GET || method == HTTPMETHOD_HEAD || method == HTTPMETHOD_SIMPLEGET;
}

}  // namespace

// ---- Text helpers ----------------------------------------------------------

const char* StrStr(const char* s1, const char* s2) {
  if (s1 == nullptr || s2 == nullptr) return nullptr;
  std::string a(s1), b(s2);
  ToUpperCase(a.data());
  ToUpperCase(b.data());
  size_t pos = a.find(b);
  if (pos == std::string::npos) return nullptr;
  return s1 + pos;
}

char* StrTok(char** src, const char* delimiter) {
  if (src == nullptr || *src == nullptr) return nullptr;
  char* token = *src;
  char* found = std::strstr(token, delimiter);
  if (found != nullptr) {
    *found = '\0';
    *src = found + std::strlen(delimiter);
  } else {
    *src = nullptr;
  }
  return token;
}

int ToUpperCase(char* s) {
  for (; s != nullptr && *s != '\0'; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  return 0;
}

// ---- State -----------------------------------------------------------------

int web_server_init() {
  if (bWebServerState == 1) return 0;
  gDocumentRootDir.clear();
  {
    std::lock_guard<std::mutex> lock(gWebMutex);
    alias_release(&gAliasDoc);
  }
  {
    std::lock_guard<std::mutex> lock(gVirtualDirMutex);
    pVirtualDirList.clear();
  }
  virtualDirCallback = VirtualDirCallbacks{};
  bWebServerState = 1;
  return 0;
}

int web_server_destroy() {
  if (bWebServerState != 1) return bWebServerState;
  gDocumentRootDir.clear();
  {
    std::lock_guard<std::mutex> lock(gWebMutex);
    alias_release(&gAliasDoc);
  }
  bWebServerState = 0;
  return 0;
}

int web_server_set_root_dir(const char* root_dir) {
  std::string dir = root_dir ? root_dir : "";
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  gDocumentRootDir = dir;
  return 0;
}

int web_server_set_alias(const char* alias_name, char* alias_content, size_t alias_content_length,
                         time_t last_modified) {
  std::lock_guard<std::mutex> lock(gWebMutex);
  alias_release(&gAliasDoc);
  if (alias_name == nullptr) return 0;
  AliasRecord alias;
  alias.name = alias_name[0] == '/' ? alias_name : std::string("/") + alias_name;
  alias.doc = alias_content;
  alias.length = alias_content_length;
  alias.last_modified = last_modified;
  alias.ref_count = new (std::nothrow) int(1);
  if (alias.ref_count == nullptr) return UPNP_E_OUTOF_MEMORY;
  gAliasDoc = alias;
  return 0;
}

int isFileInVirtualDir(const char* path) {
  std::lock_guard<std::mutex> lock(gVirtualDirMutex);
  for (const std::string& dir : pVirtualDirList)
    if (LastDirMatches(dir, path)) return 1;
  return 0;
}

// ---- Ranges ----------------------------------------------------------------

// Only the first range of a list is served. 1 with both numbers read, -1 when
// the range has no "-". A missing number stands as -1; with no digit before the
// "-" the range is a suffix (first -1, last the suffix length).
static int GetNextRange(const char* range, int64_t* first, int64_t* last) {
  const char* end = std::strchr(range, ',');
  if (end == nullptr) end = range + std::strlen(range);
  const char* dash = static_cast<const char*>(std::memchr(range, '-', static_cast<size_t>(end - range)));
  if (dash == nullptr) return -1;
  int64_t f = ReadRangeNumber(range, dash);
  int64_t l = ReadRangeNumber(dash + 1, end);
  if (!HasDigit(range, dash)) {
    f = -1;
  }
  *first = f;
  *last = l;
  return 1;
}

int CreateHTTPRangeResponseHeader(const char* byte_range_spec, int64_t file_length,
                                  ResponseInstruction* instr) {
  const int64_t n = file_length;
  instr->IsRangeActive = 1;
  instr->ReadSendSize = n;
  const char* bytes = StrStr(byte_range_spec, "bytes");
  const char* eq = bytes ? std::strchr(bytes, '=') : nullptr;
  if (eq == nullptr) {
    instr->IsRangeActive = 0;
    return 400;
  }
  if (n < 0) return 416;
  int64_t f = -1, l = -1;
  if (GetNextRange(eq + 1, &f, &l) != 1) return 416;
  if (f > n) return 416;
  int written = 0;
  if (f >= 0 && l >= 0 && l >= f && f < n) {
    if (l >= n) l = n - 1;
    instr->RangeOffset = f;
    instr->ReadSendSize = l - f + 1;
    written = std::snprintf(instr->RangeHeader, sizeof instr->RangeHeader,
                            "CONTENT-RANGE: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", f, l, n);
  } else if (f >= 0 && l == -1 && f < n) {
    instr->RangeOffset = f;
    instr->ReadSendSize = n - f;
    written = std::snprintf(instr->RangeHeader, sizeof instr->RangeHeader,
                            "CONTENT-RANGE: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", f,
                            n - 1, n);
  } else if (f == -1 && l > 0 && n > 0) {
    if (l < n) {
      instr->RangeOffset = n - l;
      instr->ReadSendSize = l;
      written = std::snprintf(instr->RangeHeader, sizeof instr->RangeHeader,
                              "CONTENT-RANGE: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", n - l,
                              n - 1, n);
    } else {
      instr->RangeOffset = 0;
      instr->ReadSendSize = n;
      written = std::snprintf(instr->RangeHeader, sizeof instr->RangeHeader,
                              "CONTENT-RANGE: bytes 0-%" PRId64 "/%" PRId64 "\r\n", n - 1, n);
    }
  } else {
    return f > l ? 400 : 416;
  }
  if (written <= 0 || static_cast<size_t>(written) >= sizeof instr->RangeHeader)
    return UPNP_E_OUTOF_MEMORY;
  return 200;
}

// ---- Header checks ---------------------------------------------------------

static int CheckOtherHTTPHeaders(HttpMessage* req, ResponseInstruction* instr, int64_t file_length,
                                 const char* content_features, const char* content_type) {
  const bool get_or_head = IsGetOrHead(req->method);
  for (ListNode* node = ListHead(&req->headers); node != nullptr;
       node = ListNext(&req->headers, node)) {
    auto* header = static_cast<HttpHeader*>(node->item);
    std::string value = HeaderValue(header);
    if (header->name_id == -1) {
      std::string name = HeaderName(header);
      if (EqualNoCase(name, "TimeSeekRange.dlna.org")) return 406;
      if (!get_or_head) continue;
      if (EqualNoCase(name, "getcontentFeatures.dlna.org")) {
        if (value != "1") return 400;
        instr->ContentFeatures = content_features;
      } else if (EqualNoCase(name, "transferMode.dlna.org")) {
        if (value == "Streaming") {
          if (ContainsNoCase(content_type, "image")) return 406;
        } else if (value == "Interactive") {
          if (ContainsNoCase(content_type, "video") || ContainsNoCase(content_type, "audio"))
            return 406;
        } else if (value != "Background") {
          return 400;
        }
        char* copy = strdup(value.c_str());
        if (copy == nullptr) return 500;
        std::free(instr->TransferMode);
        instr->TransferMode = copy;
      }
      continue;
    }
    switch (header->name_id) {
      case HDR_CONTENT_LENGTH:
        instr->RecvWriteSize = std::strtoll(value.c_str(), nullptr, 10);
        break;
      case HDR_TRANSFER_ENCODING:
        if (ContainsNoCase(value.c_str(), "chunked")) instr->IsChunkActive = 1;
        break;
      case HDR_ACCEPT_LANGUAGE:
        std::snprintf(instr->AcceptLanguageHeader, sizeof instr->AcceptLanguageHeader, "%s",
                      value.c_str());
        break;
      case HDR_RANGE:
        if (file_length != UPNP_LIVE_STREAM_LENGTH) {
          int rc = CreateHTTPRangeResponseHeader(value.c_str(), file_length, instr);
          if (rc != 200) return rc == UPNP_E_OUTOF_MEMORY ? 500 : rc;
        }
        break;
      case HDR_TE:
        instr->IsChunkActive = 1;
        if (value.size() > 4 && ContainsNoCase(value.c_str(), "trailers")) instr->IsTrailers = 1;
        break;
      default:
        break;
    }
  }
  return 200;
}

// ---- Request processing ----------------------------------------------------

namespace {

struct Request {
  ResponseKind kind = RESP_HEADERS;
  std::string filename;
  VirtualFileInfo finfo{};
  ResponseInstruction instr{};
  membuffer headers{};
  int resp_major = 1;
  int resp_minor = 1;

  Request() { membuffer_init(&headers); }
  ~Request() {
    std::free(finfo.content_type);
    std::free(finfo.content_features);
    std::free(instr.DescriptionText);
    std::free(instr.TransferMode);
    membuffer_destroy(&headers);
  }
};

// Describes the device that owns the connection's listen socket. 0, or the
// HTTP status to answer. The handle lock is held only while the document is printed.
int FindDescription(SocketInfo* info, const std::string& path, Request* r) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  int handle = -1;
  HandleInfo* hinfo = nullptr;
  if (GetDeviceHandleInfoExt(info, &handle, &hinfo) != 1 || hinfo == nullptr) return 500;
  const char* url = hinfo->DescURL;
  const char* slash = std::strchr(url, '/');
  if (slash == nullptr || slash[1] == '\0') {
    UpnpLogError("Get Description url is Not in Proper Format");
    return 404;
  }
  const char* desc_path = std::strchr(slash + 2, '/');
  if (desc_path == nullptr) {
    UpnpLogError("Get Description Url is Not Valid");
    return 404;
  }
  if (std::strncmp(desc_path, path.c_str(), path.size()) != 0) {
    UpnpLogError("Get Description Url is not Valid");
    return 404;
  }
  DOMString text = ixmlPrintDocument(hinfo->DescDocument);
  if (text == nullptr) return 500;
  r->instr.DescriptionText = strdup(text);
  ixmlFreeDOMString(text);
  r->finfo.content_type = strdup(kXmlContentType);
  if (r->instr.DescriptionText == nullptr || r->finfo.content_type == nullptr) return 500;
  r->finfo.file_length = static_cast<int64_t>(std::strlen(r->instr.DescriptionText));
  r->finfo.is_directory = 0;
  r->finfo.is_readable = 1;
  r->finfo.last_modified = time(nullptr);
  r->instr.IsDescription = 1;
  return 0;
}

int ProcessRequest(HttpMessage* req, SocketInfo* info, Request* r) {
  http_CalcResponseVersion(req->major_version, req->minor_version, &r->resp_major, &r->resp_minor);
  r->resp_minor = 1;

  // Decode escapes, then resolve "." and ".."; a path that climbs above "/" is refused.
  std::string path(req->uri.pathquery.buf, req->uri.pathquery.length);
  size_t len = path.size();
  remove_escaped_chars(path.data(), &len);
  path.resize(len);
  if (path.find('\0') != std::string::npos) return 400;
  if (!path.empty() && path[0] != '/') return 400;
  int dots = remove_dots(path.data(), path.size());
  if (dots != 0) return 403;
  path.resize(std::strlen(path.c_str()));
  if (path.empty() || path[0] != '/') return 400;
  // Uploads go only where an upload hook says: without one nothing is written.
  if (req->method == HTTPMETHOD_POST && gfnStartUploadCallBack == nullptr) return 403;

  // Outside the virtual directories only the description path passes; an
  // upload hook still gets the path it was posted to.
  r->filename = path;
  if (isFileInVirtualDir(path.c_str())) {
    r->instr.IsVirtualFile = 1;
    if (req->method != HTTPMETHOD_POST) {
      if (virtualDirCallback.get_info == nullptr ||
          virtualDirCallback.get_info(r->filename.c_str(), &r->finfo) != 0)
        return 404;
      if (r->finfo.is_directory) {
        r->filename += r->filename.back() == '/' ? "index.html" : "/index.html";
        std::free(r->finfo.content_type);
        std::free(r->finfo.content_features);
        r->finfo = VirtualFileInfo{};
        if (virtualDirCallback.get_info(r->filename.c_str(), &r->finfo) != 0 ||
            r->finfo.is_directory)
          return 404;
      }
      if (!r->finfo.is_readable) return 403;
    }
  } else {
    int rc = FindDescription(info, path, r);
    if (rc != 0) return rc;
  }

  r->instr.ReadSendSize = r->finfo.file_length;
  int rc = CheckOtherHTTPHeaders(req, &r->instr, r->finfo.file_length, r->finfo.content_features,
                                 r->finfo.content_type);
  if (rc != 200) return rc;

  if (req->method == HTTPMETHOD_POST) {
    r->kind = RESP_POST;
    return 0;
  }
  // The description goes out whole and with its length, whatever the request asked.
  if (r->instr.IsDescription) {
    r->instr.IsRangeActive = 0;
    r->instr.IsChunkActive = 0;
    r->instr.RangeOffset = 0;
    r->instr.ReadSendSize = r->finfo.file_length;
  }
  if (r->instr.IsVirtualFile && r->finfo.file_length == UPNP_LIVE_STREAM_LENGTH) {
    if (r->resp_major == 1 && r->resp_minor == 1)
      r->instr.IsChunkActive = 1;
    else
      return 406;
  }

  const char* fmt;
  int status = 200;
  if (r->instr.IsRangeActive && r->instr.IsChunkActive) {
    status = 206;
    fmt = "RTGKLDstcZYSXcsCc";
  } else if (r->instr.IsRangeActive) {
    status = 206;
    fmt = "RNTGLDstcZYSXcsCc";
  } else if (r->instr.IsChunkActive) {
    fmt = "RKTLDstcZYSXcsCc";
  } else if (r->instr.ReadSendSize >= 0) {
    fmt = "RNTLDstcZYSXcsCc";
  } else {
    fmt = "RTLDstcZYSXcsCc";
  }
  const char* type = r->finfo.content_type ? r->finfo.content_type : "";
  time_t modified = r->finfo.last_modified;
  const long long size = static_cast<long long>(r->instr.ReadSendSize);
  ResponseInstruction* in = &r->instr;
  const char* cf = r->instr.ContentFeatures;
  const char* tm = r->instr.TransferMode;
  const char* lm = "LAST-MODIFIED: ";
  int mk;
  if (std::strcmp(fmt, "RTGKLDstcZYSXcsCc") == 0)
    mk = http_MakeMessage(&r->headers, r->resp_major, r->resp_minor, fmt, status, type, in, in, lm,
                          &modified, cf, tm, kUserAgentText, "");
  else if (std::strcmp(fmt, "RNTGLDstcZYSXcsCc") == 0)
    mk = http_MakeMessage(&r->headers, r->resp_major, r->resp_minor, fmt, status, size, type, in,
                          in, lm, &modified, cf, tm, kUserAgentText, "");
  else if (std::strcmp(fmt, "RNTLDstcZYSXcsCc") == 0)
    mk = http_MakeMessage(&r->headers, r->resp_major, r->resp_minor, fmt, status, size, type, in,
                          lm, &modified, cf, tm, kUserAgentText, "");
  else  // "RKTLDstcZYSXcsCc" and "RTLDstcZYSXcsCc"
    mk = http_MakeMessage(&r->headers, r->resp_major, r->resp_minor, fmt, status, type, in, lm,
                          &modified, cf, tm, kUserAgentText, "");
  if (mk != 0) return 500;
  // The answer says "CONNECTION: close", and so it is: a client told so stops
  // reading, so anything it sent after this request would run unanswered.
  miniserver_close_after_request();

  if (req->method == HTTPMETHOD_HEAD)
    r->kind = RESP_HEADERS;
  else if (r->instr.IsDescription)
    r->kind = RESP_WEBDOC;
  else
    r->kind = RESP_FILEDOC;
  if (req->method == HTTPMETHOD_SIMPLEGET) {
    membuffer_destroy(&r->headers);
    membuffer_init(&r->headers);
  }
  return 0;
}

// Opens a virtual file and moves to the range offset, before any header is
// sent: a file the host will not open is answered with an error status, never
// with a success header and no body. 0 with the handle in *fh, or the status.
int OpenVirtualFile(const std::string& filename, const ResponseInstruction& in, UpnpWebFileHandle* fh) {
  *fh = nullptr;
  if (virtualDirCallback.open == nullptr || virtualDirCallback.read == nullptr ||
      virtualDirCallback.close == nullptr)
    return 500;
  UpnpWebFileHandle h = virtualDirCallback.open(filename.c_str(), UPNP_READ);
  if (h == nullptr) {
    UpnpLogError("Failed To Open The File-%s", filename.c_str());
    return 403;
  }
  if (in.IsRangeActive && in.RangeOffset > 0) {
    if (virtualDirCallback.seek == nullptr || virtualDirCallback.seek(h, in.RangeOffset, 1) == -1) {
      UpnpLogError("Seek Operaion Failed");
      virtualDirCallback.close(h);
      return 500;
    }
  }
  *fh = h;
  return 0;
}

// The answer of an opened virtual file (headers, then the body: sliced
// reads, chunked when asked, for the send size), written by the miniserver a
// share at a time without blocking. Errors after the headers are not
// reported: a body that cannot be sent whole ends the connection.
class FileBody {
 public:
  FileBody(UpnpWebFileHandle fh, const ResponseInstruction& in, const membuffer& headers)
      : fh_(fh),
        sized_(in.ReadSendSize >= 0),
        chunked_(in.IsChunkActive != 0),
        remaining_(in.ReadSendSize),
        slice_(static_cast<size_t>(giWebServiceBufSize > 0 ? giWebServiceBufSize : 1)),
        head_(headers.buf != nullptr ? headers.buf : "", headers.length) {
    // The buffer lives as long as the client takes to read: many that read
    // slowly must not hold a whole slice each.
    slice_ = std::min(slice_, kMaxSlice);
    if (sized_ && static_cast<uint64_t>(remaining_) < slice_) slice_ = static_cast<size_t>(remaining_);
    // 10 bytes before the data for the chunk-size line; after it its CR LF
    // and, for the last slice, the last chunk.
    buf_.resize(slice_ + 20);
    out_ = head_.data();
    left_ = head_.size();
  }
  ~FileBody() { virtualDirCallback.close(fh_); }

  static MiniServerBodyStep Step(void* arg, int sock, size_t* written) {
    return static_cast<FileBody*>(arg)->Write(sock, written);
  }
  static void Release(void* arg) { delete static_cast<FileBody*>(arg); }

 private:
  MiniServerBodyStep Write(int sock, size_t* written) {
    // A share per call, so that answers waiting for a worker come first. The
    // first call runs in the request's own job: a small file is answered
    // whole there, a large one only starts.
    const bool first = first_;
    first_ = false;
    const size_t share = first ? kFirstShare : 2 * std::max<size_t>(slice_, kFirstShare);
    size_t sent = 0;
    for (;;) {
      while (left_ > 0) {
        ssize_t n = send(sock, out_, left_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          out_ += n;
          left_ -= static_cast<size_t>(n);
          sent += static_cast<size_t>(n);
          *written += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return MINISERVER_BODY_MORE;
        return MINISERVER_BODY_FAILED;
      }
      if (ended_) return whole_ ? MINISERVER_BODY_DONE : MINISERVER_BODY_FAILED;
      if (sent >= share) return MINISERVER_BODY_MORE;
      Fill(first ? kFirstShare : slice_);
    }
  }

  // Reads the next slice (at most `cap` bytes) as the bytes to write next.
  void Fill(size_t cap) {
    static const char kLastChunk[] = "0\r\n\r\n";
    char* data = buf_.data() + 10;
    if (UpnpSdkPreFinish == 1) {
      ended_ = true;
      return;
    }
    size_t want = std::min(slice_, cap);
    if (sized_ && static_cast<uint64_t>(remaining_) < want) want = static_cast<size_t>(remaining_);
    int n = want == 0 ? 0 : virtualDirCallback.read(fh_, data, want);
    if (n < 0 || static_cast<size_t>(n) > want) {
      UpnpLogError("Read Operaion Failed");
      ended_ = true;
      return;
    }
    if (n == 0) {
      // The end of the file, or of the bytes asked for. Without chunks and a
      // known length, an early end leaves the body short.
      ended_ = true;
      whole_ = chunked_ || !sized_ || remaining_ == 0;
      if (chunked_) {
        out_ = kLastChunk;
        left_ = 5;
      }
      return;
    }
    if (sized_) remaining_ -= n;
    const bool last = sized_ && remaining_ == 0;
    if (chunked_) {
      char line[12];
      int l = std::snprintf(line, sizeof line, "%zx\r\n", static_cast<size_t>(n));
      char* start = data - l;
      std::memcpy(start, line, static_cast<size_t>(l));
      size_t end = static_cast<size_t>(n);
      data[end++] = '\r';
      data[end++] = '\n';
      if (last) {
        std::memcpy(data + end, kLastChunk, 5);
        end += 5;
      }
      out_ = start;
      left_ = static_cast<size_t>(l) + end;
    } else {
      out_ = data;
      left_ = static_cast<size_t>(n);
    }
    if (last) ended_ = whole_ = true;
  }

  static constexpr size_t kFirstShare = 65536;
  static constexpr size_t kMaxSlice = 262144;

  UpnpWebFileHandle fh_;
  bool first_ = true;
  const bool sized_;
  const bool chunked_;
  int64_t remaining_;
  size_t slice_;
  std::string head_;
  std::vector<char> buf_;
  const char* out_ = nullptr;  // the next bytes to write
  size_t left_ = 0;
  bool ended_ = false;  // nothing more to read
  bool whole_ = false;  // and the body is complete
};

// Streams a POST body into the file at target, appending. Returns the HTTP
// status of the transfer. The body is never held whole in memory: what the
// request reader already buffered goes first, then the socket is read in slices.
class PostReceiver {
 public:
  PostReceiver(HttpParser* parser, SocketInfo* info, bool is_virtual)
      : parser_(parser), info_(info), virtual_(is_virtual) {}

  int Run(const std::string& target) {
    HttpMessage* msg = &parser_->msg;
    const HttpHeader* te = nullptr;
    const HttpHeader* cl = nullptr;
    for (ListNode* node = ListHead(&msg->headers); node != nullptr; node = ListNext(&msg->headers, node)) {
      auto* h = static_cast<const HttpHeader*>(node->item);
      if (h->name_id == HDR_TRANSFER_ENCODING && te == nullptr) te = h;
      if (h->name_id == HDR_CONTENT_LENGTH && cl == nullptr) cl = h;
    }
    if (te != nullptr && ContainsNoCase(HeaderValue(te).c_str(), "chunked")) {
      chunked_ = true;
    } else if (cl != nullptr) {
      std::string v = HeaderValue(cl);
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 18)
        return 400;
      remaining_ = std::strtoll(v.c_str(), nullptr, 10);
    } else {
      return 400;
    }
    if (virtual_) {
      if (virtualDirCallback.open == nullptr || virtualDirCallback.write == nullptr ||
          virtualDirCallback.close == nullptr)
        return 500;
      vh_ = virtualDirCallback.open(target.c_str(), UPNP_WRITE);
      if (vh_ == nullptr) return 500;
    } else {
      fd_ = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd_ < 0) return 401;
    }

    // Bytes that arrived together with the headers.
    size_t start = parser_->entity_start_position;
    if (start < msg->msg.length) {
      int rc = Feed(msg->msg.buf + start, msg->msg.length - start);
      if (rc != 0) return Close(rc);
    }
    // A body that announces more than the disk can take beyond its reserve is
    // refused before anything is read.
    if (!chunked_ && fd_ >= 0 && !UpnpUploadRoomFor(fd_, static_cast<uint64_t>(remaining_)))
      return Close(507);
    // The body will be taken: a client that waits for our word before it
    // sends (curl does, for a second) gets it now. Every refusal above went
    // out as the final answer instead, with the body left unread.
    if (!Done() && start >= msg->msg.length && ExpectsContinue(msg)) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (SendAll(info_->socket, kContinue, sizeof kContinue - 1) != 0) return Close(500);
    }
    // Reads in one-second slices, so the whole deadline and the minimum rate
    // are held to whatever the peer does: a trickle cannot keep a worker.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    Clock::time_point window_start = began, last_data = began;
    uint64_t window_bytes = 0;
    std::unique_ptr<char[]> slice(new (std::nothrow) char[kPostSlice]);
    if (!slice) return Close(500);
    char* buf = slice.get();
    while (!Done()) {
      Clock::time_point now = Clock::now();
      if (gWebServerUploadDeadlineSeconds > 0 && now - began >= std::chrono::seconds(gWebServerUploadDeadlineSeconds))
        return Close(408);
      const int window = gWebServerUploadRateWindowSeconds > 0 ? gWebServerUploadRateWindowSeconds : 1;
      if (now - window_start >= std::chrono::seconds(window)) {
        if (gWebServerUploadMinRate > 0 &&
            window_bytes < static_cast<uint64_t>(gWebServerUploadMinRate) * static_cast<uint64_t>(window))
          return Close(408);
        window_start = now;
        window_bytes = 0;
      }
      if (now - last_data >= std::chrono::seconds(gWebServerPostReadSeconds)) return Close(408);
      int timeout = 1;
      size_t want = kPostSlice;
      if (!chunked_ && static_cast<uint64_t>(remaining_) < want) want = static_cast<size_t>(remaining_);
      int n = sock_read(info_, buf, want, &timeout);
      if (n == UPNP_E_TIMEDOUT && UpnpSdkPreFinish != 1) continue;
      if (n == 0) return Close(400);  // the peer closed before the end of the body
      if (n < 0) return Close(500);
      window_bytes += static_cast<uint64_t>(n);
      last_data = Clock::now();
      int rc = Feed(buf, static_cast<size_t>(n));
      if (rc != 0) return Close(rc);
    }
    return Close(200);
  }

  ~PostReceiver() { Close(0); }

  // An HTTP/1.1 request with "Expect: 100-continue".
  static bool ExpectsContinue(HttpMessage* msg) {
    if (msg->major_version != 1 || msg->minor_version < 1) return false;
    HttpHeader* h = httpmsg_find_hdr_str(msg, "EXPECT");
    return h != nullptr && EqualNoCase(HeaderValue(h), "100-continue");
  }

 private:
  enum ChunkState { SIZE_LINE, DATA, DATA_END, TRAILER, FINISHED };

  bool Done() const { return chunked_ ? state_ == FINISHED : remaining_ == 0; }

  int Close(int status) {
    if (fd_ >= 0 && close(fd_) != 0 && status == 200) status = 500;
    fd_ = -1;
    if (vh_ != nullptr) virtualDirCallback.close(vh_);
    vh_ = nullptr;
    return status;
  }

  int Write(const char* p, size_t n) {
    if (virtual_) {
      if (n == 0) return 0;
      int w = virtualDirCallback.write(vh_, const_cast<char*>(p), n);
      return w < 0 ? 500 : 0;
    }
    if (written_ + n > checked_) {
      if (!UpnpUploadRoomFor(fd_, n + kRoomCheckBytes)) return 507;
      checked_ = written_ + n + kRoomCheckBytes;
    }
    written_ += n;
    while (n > 0) {
      ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 500;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return 0;
  }

  int Feed(const char* p, size_t n) {
    if (!chunked_) {
      size_t take = n < static_cast<uint64_t>(remaining_) ? n : static_cast<size_t>(remaining_);
      remaining_ -= static_cast<int64_t>(take);
      return Write(p, take);
    }
    while (n > 0 && state_ != FINISHED) {
      if (state_ == DATA) {
        size_t take = n < static_cast<uint64_t>(chunk_left_) ? n : static_cast<size_t>(chunk_left_);
        if (int rc = Write(p, take)) return rc;
        p += take;
        n -= take;
        chunk_left_ -= static_cast<int64_t>(take);
        if (chunk_left_ == 0) state_ = DATA_END;
        continue;
      }
      // Line-oriented states: collect one line (bounded) before acting on it.
      char c = *p++;
      --n;
      if (c != '\n') {
        if (line_.size() >= 1024) return 400;
        line_.push_back(c);
        continue;
      }
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      std::string line;
      line.swap(line_);
      if (state_ == SIZE_LINE) {
        // As strict as the request reader: "5 " or "0x5" would be read
        // otherwise by another reader of the same bytes.
        size_t size = 0;
        if (!http_parse_chunk_size_line(line.data(), line.size(), &size) || size > (1ULL << 60)) return 400;
        chunk_left_ = static_cast<int64_t>(size);
        state_ = chunk_left_ == 0 ? TRAILER : DATA;
      } else if (state_ == DATA_END) {
        if (!line.empty()) return 400;
        state_ = SIZE_LINE;
      } else if (state_ == TRAILER) {
        if (line.empty()) state_ = FINISHED;
      }
    }
    return 0;
  }

  HttpParser* parser_;
  SocketInfo* info_;
  bool virtual_;
  UpnpWebFileHandle vh_ = nullptr;
  bool chunked_ = false;
  int64_t remaining_ = 0;
  int64_t chunk_left_ = 0;
  ChunkState state_ = SIZE_LINE;
  std::string line_;
  int fd_ = -1;
  uint64_t written_ = 0;
  uint64_t checked_ = 0;  // bytes that may be written before the free space is looked at again
};

}  // namespace

bool UpnpUploadRoomFor(int fd, uint64_t more) {
  struct statvfs st{};
  if (fstatvfs(fd, &st) != 0) return true;  // nothing to go by: the writes themselves fail when full
  uint64_t free_bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  uint64_t reserve = gUploadReserveBytes > 0 ? static_cast<uint64_t>(gUploadReserveBytes) : 0;
  return free_bytes >= reserve && free_bytes - reserve >= more;
}

int UpnpUploadsInProgress() { return gUploads.load(); }

int http_RecvPostMessage(HttpParser* parser, SocketInfo* info, const char* filename,
                         ResponseInstruction* instr) {
  return PostReceiver(parser, info, instr->IsVirtualFile != 0).Run(filename);
}

namespace {

// Counts one POST body being received; over the cap it is not taken.
class UploadSlot {
 public:
  UploadSlot() : taken_(gUploads.fetch_add(1) < gWebServerMaxUploads || gWebServerMaxUploads <= 0) {}
  ~UploadSlot() { gUploads.fetch_sub(1); }
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

int HandlePost(HttpParser* parser, SocketInfo* info, Request* r) {
  // A body is only ever written where the upload hook says; without a hook no
  // request may name a file to write.
  if (gfnStartUploadCallBack == nullptr) return 403;
  // Over the cap the entry is left as it is, so the client may come back.
  UploadSlot slot;
  if (!slot.taken()) return 503;
  char* target = nullptr;
  int object_id = 0, update_id = 0;
  if (gfnStartUploadCallBack(r->filename.c_str(), &target, &object_id, &update_id) != 0) {
    std::free(target);
    return 500;
  }
  if (target == nullptr) {
    if (gfnFinishUploadCallBack) gfnFinishUploadCallBack(object_id, update_id, 0);
    return 500;
  }
  r->instr.IsVirtualFile = 0;
  int status = http_RecvPostMessage(parser, info, target, &r->instr);
  std::free(target);
  if (gfnFinishUploadCallBack &&
      gfnFinishUploadCallBack(object_id, update_id, status == 200 ? 1 : 0) != 0)
    status = 500;
  return status;
}

}  // namespace

void web_server_callback(HttpParser* parser, HttpMessage* req, SocketInfo* info) {
  Request r;
  int status = ProcessRequest(req, info, &r);
  if (status != 0) {
    http_SendStatusResponse(info, status, 1, 1);
    // POST bodies that were not read must not be taken for a next request.
    if (req->method == HTTPMETHOD_POST) miniserver_close_after_request();
    UpnpLogTrace("webserver: request processed...");
    return;
  }
  switch (r.kind) {
    case RESP_WEBDOC:
      if (SendAll(info->socket, r.headers.buf, r.headers.length) == 0)
        SendAll(info->socket, r.instr.DescriptionText, std::strlen(r.instr.DescriptionText));
      break;
    case RESP_HEADERS:
      SendAll(info->socket, r.headers.buf, r.headers.length);
      break;
    case RESP_FILEDOC: {
      UpnpWebFileHandle fh = nullptr;
      if (int refused = OpenVirtualFile(r.filename, r.instr, &fh)) {
        http_SendStatusResponse(info, refused, 1, 1);
        break;
      }
      auto* body = new (std::nothrow) FileBody(fh, r.instr, r.headers);
      if (body == nullptr) {
        virtualDirCallback.close(fh);
        http_SendStatusResponse(info, 500, 1, 1);
        break;
      }
      // The connection ends with the body, as its headers said (which is
      // also what delimits a body without a length or chunks). The
      // miniserver writes it, so that a client that does not read it holds
      // no worker, and drops a client that takes no bytes for the stall
      // limit.
      miniserver_send_body(FileBody::Step, FileBody::Release, body, gWebServerSendStallSeconds);
      break;
    }
    case RESP_POST: {
      int post_status = HandlePost(parser, info, &r);
      membuffer answer;
      membuffer_init(&answer);
      int made = post_status == 503
                     ? http_MakeMessage(&answer, 1, 1, "RTDSXcsCc", post_status, "text/html", kUserAgentText,
                                        "RETRY-AFTER: 5\r\n")
                     : http_MakeMessage(&answer, 1, 1, "RTDSXcCc", post_status, "text/html", kUserAgentText);
      if (made == 0)
        SendAll(info->socket, answer.buf, answer.length);
      else
        UpnpLogError("HTTP Makemessage failed");
      membuffer_destroy(&answer);
      // The answer has no length: the client reads it until the connection ends.
      miniserver_close_after_request();
      break;
    }
  }
  UpnpLogTrace("webserver: request processed...");
}

// ---- Settings --------------------------------------------------------------

int UpnpEnableWebserver(int enable) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (enable == 1) {
    int rc = web_server_init();
    if (rc != 0) return rc;
    bWebServerState = 1;
    SetHTTPGetCallback(web_server_callback);
    return 0;
  }
  if (enable == 0) {
    web_server_destroy();
    bWebServerState = 0;
    SetHTTPGetCallback(nullptr);
    return 0;
  }
  return UPNP_E_INVALID_PARAM;
}

int UpnpSetWebServerRootDir(const char* root_dir) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (root_dir == nullptr || root_dir[0] == '\0') {
    UpnpLogError("rootDir is NULL");
    return UPNP_E_INVALID_PARAM;
  }
  return web_server_set_root_dir(root_dir);
}

int UpnpAddVirtualDir(const char* dir_name) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (dir_name == nullptr || dir_name[0] == '\0') return UPNP_E_INVALID_PARAM;
  std::string name = dir_name[0] == '/' ? dir_name : std::string("/") + dir_name;
  if (name.size() > 255) return UPNP_E_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(gVirtualDirMutex);
  for (const std::string& dir : pVirtualDirList)
    if (dir == name) return 0;
  pVirtualDirList.push_back(name);
  return 0;
}

int UpnpRemoveAllVirtualDirs() {
  if (UpnpSdkInit != 1) return 0;
  std::lock_guard<std::mutex> lock(gVirtualDirMutex);
  pVirtualDirList.clear();
  return 0;
}

#define SET_VD_CALLBACK(fn, field, type)            \
  int fn(type callback) {                           \
    if (callback == nullptr) return UPNP_E_INVALID_PARAM; \
    virtualDirCallback.field = callback;            \
    return 0;                                       \
  }
SET_VD_CALLBACK(UpnpVirtualDir_set_GetInfoCallback, get_info, VDCallback_GetInfo)
SET_VD_CALLBACK(UpnpVirtualDir_set_OpenCallback, open, VDCallback_Open)
SET_VD_CALLBACK(UpnpVirtualDir_set_ReadCallback, read, VDCallback_Read)
SET_VD_CALLBACK(UpnpVirtualDir_set_WriteCallback, write, VDCallback_Write)
SET_VD_CALLBACK(UpnpVirtualDir_set_SeekCallback, seek, VDCallback_Seek)
SET_VD_CALLBACK(UpnpVirtualDir_set_CloseCallback, close, VDCallback_Close)
#undef SET_VD_CALLBACK

int UpnpSetMaxContentLength(size_t content_length) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  g_maxContentLength = content_length;
  return 0;
}

void UpnpSetUploadDMSCallback(UpnpStartUploadCallback start, UpnpFinishUploadCallback finish) {
  gfnStartUploadCallBack = start;
  gfnFinishUploadCallBack = finish;
}
