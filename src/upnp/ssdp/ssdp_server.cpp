// SSDP receiving path and the search-target parsers shared by both halves.

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/sock_array.h"
#include "upnp/ssdp/ssdplib.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

// Counts jobs the receive pool refused. It is atomic so it can be bumped and read from different
// threads without a lock.
std::atomic<long> gDroppedJobs{0};

// Copies n bytes into a line field; false when they do not fit.
bool CopyPart(char dest[LINE_SIZE], const char* src, size_t n) {
  // n equal to LINE_SIZE is refused as well, so that the terminating NUL always fits.
  if (n >= LINE_SIZE) return false;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
  return true;
}

// Writes prefix followed by n bytes of src. The combined length must leave room for the NUL, or
// nothing is written.
bool CopyPart(char dest[LINE_SIZE], const char* prefix, const char* src, size_t n) {
  size_t p = std::strlen(prefix);
  if (p + n >= LINE_SIZE) return false;
  std::memcpy(dest, prefix, p);
  std::memcpy(dest + p, src, n);
  dest[p + n] = '\0';
  return true;
}

// Accepts null. It destroys the parsed message before releasing the malloc'd datagram. It serves
// both as the receive job's final step and as the pool's free function for a job that never runs.
void free_ssdp_event_handler_data(void* the_data) {
  auto* data = static_cast<SsdpDatagram*>(the_data);
  if (data == nullptr) return;
  httpmsg_destroy(&data->parser.msg);
  std::free(data);
}

// The multicast or broadcast request socket of a control-point pair.
bool IsRequestSocket(int sock, bool* broadcast) {
  // *broadcast is written only when the socket matches one of the SSDP_REQ_PAIRS pairs. Otherwise
  // it keeps the caller's value.
  for (int i = 0; i < SSDP_REQ_PAIRS; ++i) {
    if (gstMiniServerSockArray.ssdpReqSock4[i] == sock) {
      *broadcast = false;
      return true;
    }
    if (gstMiniServerSockArray.ssdpReqBroadcastSock4[i] == sock) {
      *broadcast = true;
      return true;
    }
  }
  return false;
}

// Both letter cases are listed because the HOST check compares bytes exactly.
const char* const kSsdpHosts[] = {"239.255.255.250:", "[FF02::C]:", "[ff02::c]:", "[FF05::C]:",
                                  "[ff05::c]:"};

}  // namespace

long SsdpDroppedJobs() { return gDroppedJobs.load(); }
void SsdpCountDroppedJob() { ++gDroppedJobs; }

// ---- Targets ---------------------------------------------------------------

int unique_service_name(const char* cmd, SsdpTarget* Evt) {
  // Old form example: "uuid:schemas-upnp-org:device:Basic:abc" gives p1 ":device:Basic:abc", p2
  // ":Basic:abc" and p3 ":abc". UDN becomes "uuid:abc" and DeviceType becomes
  // "urn:schemas-upnp-org:device:Basic".
  if (cmd == nullptr || Evt == nullptr) return -1;
  if (std::strstr(cmd, "uuid:schemas") != nullptr) {
    // Old form: uuid:schemas...:device:<type>:<id>
    const char* p1 = std::strstr(cmd, ":device");
    if (p1 == nullptr) return -1;
    const char* p2 = std::strchr(p1 + 1, ':');
    if (p2 == nullptr) return -1;
    const char* p3 = std::strchr(p2 + 1, ':');
    if (p3 == nullptr) return -1;
    if (!CopyPart(Evt->UDN, "uuid:", p3 + 1, std::strlen(p3 + 1))) return -1;
    const char* first = std::strchr(cmd, ':');
    if (!CopyPart(Evt->DeviceType, "urn", first, static_cast<size_t>(p3 - first))) return -1;
    return 0;
  }
  // Several fields may be set from one target. applied records that at least one field was filled,
  // and too_long records that some part did not fit.
  bool applied = false;
  bool too_long = false;
  if (const char* u = std::strstr(cmd, "uuid"); u != nullptr) {
    const char* end = std::strstr(u, "::");
    size_t n = end != nullptr ? static_cast<size_t>(end - u) : std::strlen(u);
    // The UDN ends at "::". For example, "uuid:abc::upnp:rootdevice" gives "uuid:abc".
    if (CopyPart(Evt->UDN, u, n)) applied = true; else too_long = true;
  }
  const char* urn = std::strstr(cmd, "urn:") != nullptr ? std::strstr(cmd, "urn") : nullptr;
  if (urn != nullptr && std::strstr(cmd, ":service:") != nullptr) {
    if (CopyPart(Evt->ServiceType, urn, std::strlen(urn))) applied = true; else too_long = true;
  }
  if (urn != nullptr && std::strstr(cmd, ":device:") != nullptr) {
    if (CopyPart(Evt->DeviceType, urn, std::strlen(urn))) applied = true; else too_long = true;
  }
  // A target that starts with "::upnp:rootdevice" (r == cmd) would give an empty UDN, so it is
  // skipped.
  if (const char* r = std::strstr(cmd, "::upnp:rootdevice"); r != nullptr && r != cmd) {
    if (CopyPart(Evt->UDN, cmd, static_cast<size_t>(r - cmd))) applied = true; else too_long = true;
  }
  // Succeeds only when some field was filled and no part overflowed.
  return applied && !too_long ? 0 : -1;
}

int ssdp_request_type1(const char* cmd) {
  if (cmd == nullptr) return SSDP_SERROR;
  // The order of the checks decides the kind. "uuid:x::upnp:rootdevice" is a root device and not a
  // UDN, because ":rootdevice" is tested before "uuid:".
  if (std::strstr(cmd, ":all") != nullptr) return SSDP_ALL;
  if (std::strstr(cmd, ":rootdevice") != nullptr) return SSDP_ROOTDEVICE;
  if (std::strstr(cmd, "uuid:") != nullptr) return SSDP_DEVICEUDN;
  bool urn = std::strstr(cmd, "urn:") != nullptr;
  if (urn && std::strstr(cmd, ":device:") != nullptr) return SSDP_DEVICETYPE;
  if (urn && std::strstr(cmd, ":service:") != nullptr) return SSDP_SERVICE;
  return SSDP_SERROR;
}

int ssdp_request_type(const char* cmd, SsdpTarget* Evt) {
  // Clears every field first, so parts that unique_service_name does not set stay empty.
  std::memset(Evt, 0, sizeof *Evt);
  // The parse result is ignored here. The kind alone decides success.
  unique_service_name(cmd, Evt);
  Evt->ErrCode = 0;
  Evt->RequestType = ssdp_request_type1(cmd);
  if (Evt->RequestType == SSDP_SERROR) {
    Evt->ErrCode = -6;
    return -1;
  }
  return 0;
}

// ---- Receiving -------------------------------------------------------------

int valid_ssdp_msg(HttpMessage* hmsg) {
  if (hmsg->is_request) {
    if (hmsg->method != HTTPMETHOD_NOTIFY && hmsg->method != HTTPMETHOD_MSEARCH) return 0;
    // SSDP requests must use "*" as the request target.
    if (hmsg->urlbuf == nullptr || std::strcmp(hmsg->urlbuf, "*") != 0) return 0;
    memptr host;
    if (httpmsg_find_hdr(hmsg, HDR_HOST, &host) == nullptr) return 0;
    bool ok = false;
    for (const char* prefix : kSsdpHosts) {
      // 40 bytes holds the longest prefix plus the port digits.
      char expected[40];
      std::snprintf(expected, sizeof expected, "%s%u", prefix, static_cast<unsigned>(SSDP_PORT));
      // The whole HOST value must equal one prefix plus the port. A longer value with a matching
      // start is rejected.
      if (host.length == std::strlen(expected) && std::memcmp(host.buf, expected, host.length) == 0) {
        ok = true;
        break;
      }
    }
    if (!ok) {
      UpnpLogInfo("Invalid HOST header from SSDP message");
      return 0;
    }
    return 1;
  }
  // A search reply.
  return hmsg->request_method == HTTPMETHOD_MSEARCH ? 1 : 0;
}

int start_event_handler(SsdpDatagram* data, size_t length) {
  HttpParser* parser = &data->parser;
  // The buffer has SSDP_BUFSIZE bytes and length is at most SSDP_MAX_DATAGRAM, which is one less.
  // The NUL written next therefore stays inside the buffer.
  parser->msg.msg.length = length;
  parser->msg.msg.buf[length] = '\0';
  // The datagram is all there is: tokens touching its end are complete.
  parser->scanner.entire_msg_loaded = 1;
  parse_status_t status = parser_parse(parser);
  // A NOTIFY that fails to parse is still accepted when the parser has set valid_ssdp_notify_hack.
  if (status == PARSE_FAILED && parser->valid_ssdp_notify_hack == 1 &&
      parser->msg.method == HTTPMETHOD_NOTIFY)
    status = PARSE_COMPLETE;
  if (status != PARSE_COMPLETE) {
    UpnpLogTrace("SSDP recvd bad msg code = %d", static_cast<int>(status));
    return -1;
  }
  return 0;
}

void ssdp_event_handler_thread(void* the_data) {
  auto* data = static_cast<SsdpDatagram*>(the_data);
  HttpMessage* hmsg = &data->parser.msg;
  // Only an M-SEARCH request goes to the device half. NOTIFY requests and search replies go to the
  // control-point half.
  if (start_event_handler(data, hmsg->msg.length) == 0 && valid_ssdp_msg(hmsg)) {
    if (hmsg->is_request && hmsg->method == HTTPMETHOD_MSEARCH)
      ssdp_handle_device_request(hmsg, &data->dest_addr);
    else
      ssdp_handle_ctrlpt_msg(hmsg, data, 0, nullptr);
  }
  // The job owns its datagram, so it frees it on every path, including a dropped message.
  free_ssdp_event_handler_data(data);
}

void readFromSSDPSocket(int socket) {
  bool broadcast = false;
  // Control-point request sockets receive search replies, so they get a response parser bound to
  // M-SEARCH. Every other socket gets a request parser.
  bool client = IsRequestSocket(socket, &broadcast);
  auto* data = static_cast<SsdpDatagram*>(std::malloc(sizeof(SsdpDatagram)));
  if (data != nullptr) {
    if (client)
      parser_response_init(&data->parser, HTTPMETHOD_MSEARCH);
    else
      parser_request_init(&data->parser);
    // If the buffer cannot be sized, the datagram is still read below, into scratch. That takes it
    // off the socket, and it is then dropped.
    if (membuffer_set_size(&data->parser.msg.msg, SSDP_BUFSIZE) != 0) {
      free_ssdp_event_handler_data(data);
      data = nullptr;
    }
  }
  char scratch[SSDP_BUFSIZE];
  char* buf = data != nullptr ? data->parser.msg.msg.buf : scratch;
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  // MSG_TRUNC reports the real size, so a datagram too large for the buffer is
  // recognised and dropped instead of being parsed from its first part.
  ssize_t n = recvfrom(socket, buf, SSDP_MAX_DATAGRAM, MSG_DONTWAIT | MSG_TRUNC,
                       reinterpret_cast<sockaddr*>(&from), &from_len);
  if (data == nullptr) return;
  // n <= 0 covers errors, including an empty read under MSG_DONTWAIT. With MSG_TRUNC, n above
  // SSDP_MAX_DATAGRAM means the datagram was cut short.
  if (n <= 0 || n > SSDP_MAX_DATAGRAM) {
    if (n > SSDP_MAX_DATAGRAM) UpnpLogTrace("SSDP datagram of %zd bytes dropped", n);
    free_ssdp_event_handler_data(data);
    return;
  }
  if (client && broadcast) UpnpLogWarning("received fro Broadcast:%d type", data->parser.msg.is_request);
  // n is at most SSDP_BUFSIZE - 1, so this NUL fits in the buffer.
  buf[n] = '\0';
  data->parser.msg.msg.length = static_cast<size_t>(n);
  data->dest_addr = from;
  data->socket = socket;

  TPJob job;
  TPJobInit(&job, ssdp_event_handler_thread,
            data);
  TPJobSetFreeFunction(&job, free_ssdp_event_handler_data);
  TPJobSetPriority(&job, MED_PRIORITY);
  // A stopping pool accepts without queuing and leaves the id unwritten.
  int job_id = -1;
  // The pool copies the job struct, so the local job may go out of scope.
  int rc = ThreadPoolAdd(&gRecvThreadPool, &job, &job_id);
  if (rc != 0) SsdpCountDroppedJob();
  // A refused job was never queued, and a stopping pool returns 0 without writing the id. In both
  // cases the datagram is still owned here and is freed.
  if (rc != 0 || job_id == -1) free_ssdp_event_handler_data(data);
}
