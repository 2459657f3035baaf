#include "upnp/genlib/miniserver/miniserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/http/httpparser.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/sock.h"

int gBroadcastSupport = 1;
int gMiniServerKeepAliveSeconds = 30;
int gMiniServerMaxConnections = 256;
size_t gMiniServerMaxControlBody = 4 * 1024 * 1024;
size_t gMiniServerMaxHeldBodies = 16 * 1024 * 1024;
int gMiniServerMaxBodyJobs = 6;

namespace {

std::atomic<int> gMServState{MSERV_IDLE};
std::atomic<MiniServerCallback> gGetCallback{nullptr};
std::atomic<MiniServerCallback> gSoapCallback{nullptr};
std::atomic<MiniServerCallback> gGenaCallback{nullptr};
std::atomic<MiniServerSsdpReader> gSsdpReader{nullptr};

// Open HTTP connections, so a stop can end them at once.
std::mutex gSocketMutext;
std::set<int> gSocketList;

thread_local bool tCloseAfterRequest = false;
// What the request entry asked for after its answer (miniserver_linger_after_request).
thread_local int tLingerMs = 0;
thread_local MiniServerLingerDone tLingerDone = nullptr;
thread_local void* tLingerArg = nullptr;
// What the request entry left to be written (miniserver_send_body).
struct Body {
  MiniServerBodyWriter step = nullptr;
  MiniServerBodyRelease release = nullptr;
  void* arg = nullptr;
  int stall_seconds = 0;
};
thread_local bool tInRequestJob = false;
thread_local Body tBody;

void CloseFd(int* fd) {
  if (*fd >= 0) {
    shutdown(*fd, SHUT_RDWR);
    close(*fd);
  }
  *fd = -1;
}

void closeAllMiniServerSocket(MiniServerSockArray* a) {
  for (int i = 0; i < MINISERVER_SLOTS; ++i) CloseFd(&a->miniServerSock4[i]);
  CloseFd(&a->miniServerStopSock);
  CloseFd(&a->ssdpSock4);
  for (int i = 0; i < SSDP_REQ_PAIRS; ++i) {
    CloseFd(&a->ssdpReqSock4[i]);
    CloseFd(&a->ssdpReqBroadcastSock4[i]);
  }
  InitMiniServerSockArray(a);
}

// Listen socket of one slot, from the requested port (at least 49152) upward,
// skipping ports that are taken; at most 101 ports are tried.
int get_miniserver_sockets(MiniServerSockArray* out, int slot, uint16_t listen_port4) {
  out->miniServerPort4[slot] = listen_port4;
  out->miniServerSock4[slot] = -1;
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UpnpLogError("mserv start: Error in socket(): %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  unsigned first = listen_port4 < APPLICATION_LISTENING_PORT ? APPLICATION_LISTENING_PORT : listen_port4;
  unsigned port = first;
  bool bound = false;
  while (port <= first + MINISERVER_PORT_RANGE && port <= 65535) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ++port;
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bound = true;
      break;
    }
  }
  if (!bound) {
    UpnpLogError(
        "All port from %d to %d are alreadyoccupied. Only 100 ports are open due to "
        "securityreason.Can not continue with Stack.",
        APPLICATION_LISTENING_PORT, APPLICATION_LISTENING_PORT + MINISERVER_PORT_RANGE);
    close(sock);
    return UPNP_E_SOCKET_BIND;
  }
  if (listen(sock, 128) != 0) {
    UpnpLogError("mserv start: Error in IPv4 listen(): %s", std::strerror(errno));
    close(sock);
    return UPNP_E_LISTEN;
  }
  uint16_t actual = 0;
  if (get_port(sock, &actual) != 0) {
    close(sock);
    return UPNP_E_INTERNAL_ERROR;
  }
  out->miniServerSock4[slot] = sock;
  out->miniServerPort4[slot] = actual;
  UpnpLogInfo("The Actual Listen Port is %d", actual);
  return 0;
}

// The stop descriptor: an eventfd only this process can signal. A datagram
// socket on loopback would let any local process stop the engine.
int get_miniserver_stopsock(MiniServerSockArray* out) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    UpnpLogError("Error in creating the stop descriptor: %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  out->miniServerStopSock = fd;
  out->stopPort = 0;
  return 0;
}

int create_ssdp_sock_reqv4(int* out) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UpnpLogError("Error in socket(): %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  unsigned char ttl = 4;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  sock_make_no_blocking(sock);
  *out = sock;
  return 0;
}

int create_ssdp_broadcast_sock_reqv4(int* out) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UpnpLogError("Error in socket(): %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sock_make_no_blocking(sock);
  *out = sock;
  return 0;
}

int create_ssdp_sock_v4(int* out) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UpnpLogError("Error in socket(): %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  auto fail = [&](int code) {
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return code;
  };
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    UpnpLogError("Error in setsockopt() SO_REUSEADDR: %s", std::strerror(errno));
    return fail(UPNP_E_SOCKET_ERROR);
  }
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    UpnpLogError("Error in setsockopt() SO_REUSEPORT: %s", std::strerror(errno));
    return fail(UPNP_E_SOCKET_ERROR);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(SSDP_PORT);
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    UpnpLogError("Error in bind(), addr=0x%08X, port=%d: %s", INADDR_ANY, SSDP_PORT,
                 std::strerror(errno));
    return fail(UPNP_E_SOCKET_BIND);
  }
  ip_mreq mreq{};
  inet_pton(AF_INET, SSDP_IP, &mreq.imr_multiaddr);
  inet_pton(AF_INET, gIF_IPV4, &mreq.imr_interface);
  if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
    UpnpLogError("Error in setsockopt() IP_ADD_MEMBERSHIP (join multicast group): %s",
                 std::strerror(errno));
    return fail(UPNP_E_SOCKET_ERROR);
  }
  in_addr iface{};
  inet_pton(AF_INET, gIF_IPV4, &iface);
  if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0)
    UpnpLogError("Error in setsockopt() IP_MULTICAST_IF (set multicast interface): %s",
                 std::strerror(errno));
  unsigned char ttl = 4;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    UpnpLogError("Error in setsockopt() SO_BROADCAST (set broadcast): %s", std::strerror(errno));
    return fail(UPNP_E_NETWORK_ERROR);
  }
  *out = sock;
  return 0;
}

// Without a local address the engine runs without SSDP.
int get_ssdp_sockets(MiniServerSockArray* out) {
  if (gIF_IPV4[0] == '\0') return 0;
  for (int pair = 0; pair < SSDP_REQ_PAIRS; ++pair) {
    int rc = create_ssdp_sock_reqv4(&out->ssdpReqSock4[pair]);
    if (rc == 0 && gBroadcastSupport == 1) rc = create_ssdp_broadcast_sock_reqv4(&out->ssdpReqBroadcastSock4[pair]);
    if (rc != 0) return rc;  // the caller closes what was made
  }
  return create_ssdp_sock_v4(&out->ssdpSock4);
}

// ---- Connections -------------------------------------------------------------
//
// Request heads and bodies are read by the loop itself, without blocking, each
// request against one deadline on the monotonic clock. Only a complete request
// becomes a job on the pool, so stalled or trickling clients hold a descriptor
// but never a worker. After its answer a kept-alive connection goes back to
// the loop to wait for its next request.

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  sockaddr_storage peer{};
  int listen_socket = -1;
  HttpParser parser;
  Clock::time_point deadline;
  bool first = true;           // the connection's first request
  bool idle = true;            // no byte of the current request has arrived
  bool complete_on_close = false;
  bool continued = false;      // "100 Continue" sent for the current request
  // Bytes that came after the current request (the client pipelines): the
  // next request's, parsed once this one is answered.
  std::string pending;
  bool close_after = false;    // what came after the request cannot be kept
  // Answered and shut for writing: waiting for the peer's close.
  bool lingering = false;
  MiniServerLingerDone linger_done = nullptr;
  void* linger_arg = nullptr;
  int linger_ms = 0;
  // An answer's body still being written: between its steps the loop waits
  // (`sending`) until the socket takes bytes, then (`writable`) for a job.
  Body body;
  bool sending = false;
  bool writable = false;
  bool keep_after_body = false;
  bool linger_after_body = false;
  // Dropped for taking no bytes: reset rather than closed.
  bool abort = false;
  // Bytes of the shared body budget this request holds (gMiniServerMaxHeldBodies).
  size_t held = 0;
  // Refused while its request arrived: lingering only until the client has
  // taken the answer and sends nothing more.
  bool refused = false;
};

std::atomic<int> gOpenConnections{0};
// Action and event bodies held in memory, read or announced, over all connections.
std::atomic<size_t> gHeldBodyBytes{0};
// Body steps queued or running.
std::atomic<int> gBodyJobs{0};

// Connections handed back by jobs, picked up by the loop on its wake descriptor.
std::mutex gReturnMutex;
std::vector<Connection*> gReturned;
bool gLoopTakesReturns = false;
int gWakeFd = -1;

// Refusals are counted and logged as one summary per second.
long gRefusedCount = 0;
Clock::time_point gRefusedLogged;

void AddToSocketList(int sock) {
  std::lock_guard<std::mutex> lock(gSocketMutext);
  gSocketList.insert(sock);
}

void handle_error(SocketInfo* info, int http_error_code, int major, int minor) {
  (void)major;
  (void)minor;
  http_SendStatusResponse(info, http_error_code, 1, 1);
}

bool HasHostHeader(HttpMessage* msg) {
  return httpmsg_find_hdr(msg, HDR_HOST, nullptr) != nullptr;
}

// Whether a comma-separated field value holds `token` (any case).
bool HasToken(const char* value, size_t length, const char* token) {
  const size_t n = std::strlen(token);
  size_t i = 0;
  while (i < length) {
    while (i < length && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
    size_t start = i;
    while (i < length && value[i] != ',') ++i;
    size_t end = i;
    while (end > start && (value[end - 1] == ' ' || value[end - 1] == '\t')) --end;
    if (end - start == n && strncasecmp(value + start, token, n) == 0) return true;
  }
  return false;
}

// Keep the connection for another request: HTTP/1.1 and no "close" among
// the connection options ("Connection: Close" and "keep-alive, close" too).
bool KeepAlive(HttpMessage* msg) {
  if (msg->minor_version != 1) return false;
  HttpHeader* header = httpmsg_find_hdr_str(msg, "Connection");
  if (header == nullptr || header->value.buf == nullptr) return true;
  return !HasToken(header->value.buf, strnlen(header->value.buf, header->value.length), "close");
}

thread_local bool tRequestCloses = false;

// Action and event bodies are parsed in memory, and so is a body sent with a
// request that takes none (read only so it is not taken for the next request):
// anything larger is refused.
bool BodyHeldInMemory(const HttpMessage* msg) {
  if (!msg->is_request) return false;
  switch (msg->method) {
    case HTTPMETHOD_SOAP_POST:
    case HTTPMETHOD_MPOST:
    case HTTPMETHOD_NOTIFY:
    case HTTPMETHOD_GET:
    case HTTPMETHOD_HEAD:
    case HTTPMETHOD_SUBSCRIBE:
    case HTTPMETHOD_UNSUBSCRIBE:
    case HTTPMETHOD_MSEARCH:
      return true;
    default:
      return false;
  }
}

int dispatch_request(SocketInfo* info, HttpParser* parser) {
  MiniServerCallback callback = nullptr;
  switch (parser->msg.method) {
    case HTTPMETHOD_POST:
    case HTTPMETHOD_GET:
    case HTTPMETHOD_HEAD:
    case HTTPMETHOD_SIMPLEGET:
      callback = gGetCallback.load();
      break;
    case HTTPMETHOD_SUBSCRIBE:
    case HTTPMETHOD_UNSUBSCRIBE:
    case HTTPMETHOD_NOTIFY:
      callback = gGenaCallback.load();
      break;
    case HTTPMETHOD_MPOST:
    case HTTPMETHOD_SOAP_POST:
      callback = gSoapCallback.load();
      break;
    default:
      break;
  }
  if (callback == nullptr) return 500;
  callback(parser, &parser->msg, info);
  return 0;
}

Clock::time_point RequestDeadline() {
  return Clock::now() + std::chrono::seconds(gMiniServerKeepAliveSeconds);
}

// The connection waits for a new request, with a whole deadline of its own.
void StartRequest(Connection* c) {
  parser_request_init(&c->parser);
  c->parser.frame_every_body = 1;
  c->parser.max_entity_length =
      g_maxContentLength > 0 ? g_maxContentLength : HTTP_MAX_ENTITY_IN_MEMORY;
  c->idle = true;
  c->complete_on_close = false;
  c->continued = false;
  c->deadline = RequestDeadline();
}

// The entry's lingering work, handed to a worker; with `run` false only freed.
struct LingerJob {
  MiniServerLingerDone done;
  void* arg;
};

void RunLingerJob(void* arg) {
  auto* job = static_cast<LingerJob*>(arg);
  job->done(job->arg, true);
  delete job;
}

void FreeLingerJob(void* arg) {
  auto* job = static_cast<LingerJob*>(arg);
  job->done(job->arg, false);
  delete job;
}

void EndLinger(Connection* c, bool run) {
  MiniServerLingerDone done = c->linger_done;
  void* arg = c->linger_arg;
  c->linger_done = nullptr;
  c->linger_arg = nullptr;
  if (done == nullptr) return;
  if (!run || UpnpSdkPreFinish == 1) {
    done(arg, false);
    return;
  }
  auto* job = new (std::nothrow) LingerJob{done, arg};
  TPJob tp;
  int job_id = -1;
  int rc = TP_E_REFUSED;
  if (job != nullptr) {
    TPJobInit(&tp, RunLingerJob, job);
    TPJobSetFreeFunction(&tp, FreeLingerJob);
    TPJobSetPriority(&tp, MED_PRIORITY);
    rc = ThreadPoolAdd(&gMiniServerThreadPool, &tp, &job_id);
  }
  if (rc == 0 && job_id != -1) return;
  delete job;
  // A full pool must not lose the work: it is short, so it runs here.
  done(arg, rc != 0);
}

void ReleaseBody(Connection* c) {
  MiniServerBodyRelease release = c->body.release;
  void* arg = c->body.arg;
  c->body = Body{};
  c->sending = c->writable = false;
  if (release != nullptr) release(arg);
}

// Bytes of ours the peer has not taken yet.
int Unsent(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

void ReleaseHeld(Connection* c) {
  gHeldBodyBytes -= c->held;
  c->held = 0;
}

void CloseConnection(Connection* c) {
  ReleaseHeld(c);
  EndLinger(c, false);
  ReleaseBody(c);
  DelFromSocketList(c->fd);
  // A close that lingers would wait up to 3 s for a peer that takes nothing,
  // in the loop or on a worker; the system delivers what is left without us.
  // A peer dropped for taking nothing is reset, which frees its buffers.
  linger lg{};
  lg.l_onoff = c->abort ? 1 : 0;
  lg.l_linger = 0;
  setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  if (!c->abort) shutdown(c->fd, SHUT_RDWR);
  close(c->fd);
  httpmsg_destroy(&c->parser.msg);
  delete c;
  --gOpenConnections;
}

// A short answer written from the loop without waiting.
void SendShortAnswer(int fd, int status, bool retry_later) {
  membuffer buf;
  membuffer_init(&buf);
  int rc = retry_later
               ? http_MakeMessage(&buf, 1, 1, "RSCsB", status, "RETRY-AFTER: 1\r\n", status)
               : http_MakeMessage(&buf, 1, 1, "RSCB", status, status);
  if (rc == 0) send(fd, buf.buf, buf.length, MSG_DONTWAIT | MSG_NOSIGNAL);
  membuffer_destroy(&buf);
}

// A short answer written from the loop without waiting; the connection then
// ends. What the client already sent is drained first, so the close does not
// turn into a reset that would discard the answer.
void AnswerAndClose(int fd, int status, bool retry_later) {
  SendShortAnswer(fd, status, retry_later);
  shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
}

void Refuse(int fd) {
  AnswerAndClose(fd, 503, true);
  ++gRefusedCount;
}

void LogRefusals(bool force) {
  if (gRefusedCount == 0) return;
  Clock::time_point now = Clock::now();
  if (!force && now - gRefusedLogged < std::chrono::seconds(1)) return;
  UpnpLogError("miniserver: busy, %ld connections answered 503 in the last second", gRefusedCount);
  gRefusedCount = 0;
  gRefusedLogged = now;
}

// Hands a connection back to the loop; false once the loop has ended.
bool ReturnToLoop(Connection* c) {
  std::lock_guard<std::mutex> lock(gReturnMutex);
  if (!gLoopTakesReturns) return false;
  gReturned.push_back(c);
  const uint64_t one = 1;
  if (write(gWakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
    UpnpLogError("miniserver: cannot wake the loop: %s", std::strerror(errno));
  return true;
}

// The answer is out: the connection lingers, waits for its next request or ends.
void AfterAnswer(Connection* c, bool keep, bool linger) {
  // An ending connection whose answer the client has not taken yet waits for
  // it (or its close) in the loop as long as a kept one would wait for its
  // next request; a client that takes nothing in that time is then reset.
  bool drain = !keep && !linger && UpnpSdkPreFinish != 1 && Unsent(c->fd) > 0;
  if (linger || drain) {
    // The peer's close is waited for by the loop, not by this worker.
    shutdown(c->fd, SHUT_WR);
    c->pending.clear();
    c->lingering = true;
    c->deadline = Clock::now() + (linger ? std::chrono::milliseconds(std::max(c->linger_ms, 0))
                                         : std::chrono::milliseconds(gMiniServerKeepAliveSeconds * 1000LL));
  } else {
    // Not lingering after all: the entry's work runs now.
    EndLinger(c, true);
    if (keep) {
      StartRequest(c);
      c->first = false;
    }
  }
  if ((keep || linger || drain) && ReturnToLoop(c)) return;
  CloseConnection(c);
}

// One share of the body, on a worker.
MiniServerBodyStep StepBody(Connection* c) {
  if (UpnpSdkPreFinish == 1) return MINISERVER_BODY_FAILED;
  size_t written = 0;
  MiniServerBodyStep st = c->body.step(c->body.arg, c->fd, &written);
  if (written > 0) c->deadline = Clock::now() + std::chrono::seconds(c->body.stall_seconds);
  return st;
}

// After a share: back to the loop to wait for the socket, or the answer is
// done (or failed, which ends the connection).
void AfterStep(Connection* c, MiniServerBodyStep st) {
  if (st == MINISERVER_BODY_MORE) {
    c->sending = true;
    c->writable = false;
    if (ReturnToLoop(c)) return;
    st = MINISERVER_BODY_FAILED;
  }
  ReleaseBody(c);
  if (st == MINISERVER_BODY_DONE)
    AfterAnswer(c, c->keep_after_body, c->linger_after_body);
  else
    CloseConnection(c);
}

void SendBody(void* arg) {
  auto* c = static_cast<Connection*>(arg);
  MiniServerBodyStep st = StepBody(c);
  --gBodyJobs;
  AfterStep(c, st);
}

void FreeSendBody(void* arg) {
  --gBodyJobs;
  CloseConnection(static_cast<Connection*>(arg));
}

void handle_request(void* arg) {
  auto* c = static_cast<Connection*>(arg);
  SocketInfo info;
  sock_init_with_ip(&info, c->fd, reinterpret_cast<sockaddr*>(&c->peer));
  info.listen_socket = c->listen_socket;
  HttpParser* parser = &c->parser;

  int http_error_code = 0;
  tCloseAfterRequest = false;
  tLingerDone = nullptr;
  tRequestCloses = !KeepAlive(&parser->msg) || c->close_after;
  tInRequestJob = true;
  // A version-less simple GET cannot carry headers, so it cannot name a host.
  if (parser->msg.method != HTTPMETHOD_SIMPLEGET && !HasHostHeader(&parser->msg)) {
    http_error_code = 400;
  } else {
    int dispatched = dispatch_request(&info, parser);
    if (dispatched != 0) {
      UpnpLogError("dispatch_request Failed with error code-%d ", dispatched);
      http_error_code = dispatched;
    }
  }
  bool keep = http_error_code == 0 && !tRequestCloses && !tCloseAfterRequest &&
              UpnpSdkPreFinish != 1;
  c->linger_done = tLingerDone;
  c->linger_arg = tLingerArg;
  c->linger_ms = tLingerMs;
  bool linger = !keep && c->linger_done != nullptr && http_error_code == 0 && UpnpSdkPreFinish != 1;
  if (http_error_code > 0)
    handle_error(&info, http_error_code, parser->msg.major_version, parser->msg.minor_version);
  c->body = tBody;
  tBody = Body{};
  tInRequestJob = false;
  tCloseAfterRequest = false;
  tRequestCloses = false;
  tLingerDone = nullptr;
  tLingerArg = nullptr;
  httpmsg_destroy(&parser->msg);
  ReleaseHeld(c);
  if (c->body.step != nullptr && http_error_code == 0) {
    // The body goes out a share at a time; what follows it waits until then.
    c->keep_after_body = keep;
    c->linger_after_body = linger;
    c->deadline = Clock::now() + std::chrono::seconds(c->body.stall_seconds);
    AfterStep(c, StepBody(c));
    return;
  }
  ReleaseBody(c);
  AfterAnswer(c, keep, linger);
}

void free_handle_request_arg(void* arg) { CloseConnection(static_cast<Connection*>(arg)); }

// Hands a complete request to a worker; at the job cap the client is told to
// come back later.
void schedule_request_job(Connection* c) {
  TPJob job;
  TPJobInit(&job, handle_request, c);
  TPJobSetFreeFunction(&job, free_handle_request_arg);
  TPJobSetPriority(&job, MED_PRIORITY);
  // A pool that is stopping accepts the job without queuing it and leaves the
  // id unwritten: the connection is then ours to close.
  int job_id = -1;
  int rc = ThreadPoolAdd(&gMiniServerThreadPool, &job, &job_id);
  if (rc != 0 || job_id == -1) {
    UpnpLogTrace("mserv %d: cannot schedule request", c->fd);
    if (rc != 0) Refuse(c->fd);
    CloseConnection(c);
  }
}

enum class BodyScheduled { kYes, kLater, kClosed };

// The socket takes bytes again: the body's next share goes to a worker, at a
// priority below requests', so that answers never queue behind bodies.
BodyScheduled schedule_body_job(Connection* c) {
  if (gBodyJobs >= std::max(gMiniServerMaxBodyJobs, 1)) return BodyScheduled::kLater;
  TPJob job;
  TPJobInit(&job, SendBody, c);
  TPJobSetFreeFunction(&job, FreeSendBody);
  TPJobSetPriority(&job, LOW_PRIORITY);
  int job_id = -1;
  ++gBodyJobs;
  int rc = ThreadPoolAdd(&gMiniServerThreadPool, &job, &job_id);
  if (rc == 0 && job_id != -1) return BodyScheduled::kYes;
  --gBodyJobs;
  if (rc != 0) return BodyScheduled::kLater;  // the queue is full: the next pass tries again
  CloseConnection(c);  // the engine is stopping
  return BodyScheduled::kClosed;
}

// A client that took no byte of its answer for the body's limit: dropped,
// on a worker (freeing the body may call into the host), or here.
void DropStalled(Connection* c) {
  UpnpLogWarning("miniserver: client took no bytes for %d s, dropping the connection",
                 c->body.stall_seconds);
  c->abort = true;
  TPJob job;
  TPJobInit(&job, free_handle_request_arg, c);
  TPJobSetFreeFunction(&job, free_handle_request_arg);
  TPJobSetPriority(&job, LOW_PRIORITY);
  int job_id = -1;
  if (ThreadPoolAdd(&gMiniServerThreadPool, &job, &job_id) == 0 && job_id != -1) return;
  CloseConnection(c);
}

enum class ReadResult { kWaiting, kDone };

// Seconds a refused client's further bytes are read and dropped, so that it
// can read the refusal before the connection ends.
constexpr int kRefusalDrainSeconds = 2;

// Answers a request that is refused while it arrives and ends its connection:
// the rest of what the client sends (a body still on its way) is read and
// dropped in the loop for a while, so the close does not turn into a reset
// that would discard the answer. Nothing of it is kept.
ReadResult RefuseAndDrain(Connection* c, int status, bool retry_later) {
  SendShortAnswer(c->fd, status, retry_later);
  shutdown(c->fd, SHUT_WR);
  ReleaseHeld(c);
  httpmsg_destroy(&c->parser.msg);
  c->pending.clear();
  c->lingering = true;
  c->refused = true;
  c->deadline = Clock::now() + std::chrono::seconds(kRefusalDrainSeconds);
  return ReadResult::kWaiting;
}

// Answers a request that cannot be served and ends its connection.
ReadResult Fail(Connection* c, int status) {
  if (status > 0) AnswerAndClose(c->fd, status, false);
  CloseConnection(c);
  return ReadResult::kDone;
}

// Over the body cap of its kind, checked as soon as the length is known.
bool BodyTooLarge(HttpParser* p) {
  if (!BodyHeldInMemory(&p->msg) || gMiniServerMaxControlBody == 0) return false;
  if (p->position == POS_DONE) return p->msg.entity.length > gMiniServerMaxControlBody;
  if (p->position != POS_ENTITY) return false;
  if (p->ent_position == ENTREAD_USING_CLEN) return p->content_length > gMiniServerMaxControlBody;
  // Chunked: the parser checks the sum of the chunks as they arrive.
  if (p->max_entity_length == 0 || p->max_entity_length > gMiniServerMaxControlBody)
    p->max_entity_length = gMiniServerMaxControlBody;
  return false;
}

// What the request's body holds in memory once read: nothing for a body that
// is dropped or read by its entry, else the length declared, or the chunks
// so far and the one announced.
size_t BodyHeld(const HttpParser* p) {
  if (!BodyHeldInMemory(&p->msg) || p->discard_entity) return 0;
  if (p->position == POS_DONE) return p->msg.entity.length;
  if (p->position != POS_ENTITY) return 0;
  switch (p->ent_position) {
    case ENTREAD_USING_CLEN: return p->content_length;
    case ENTREAD_CHUNK_DATA: return p->msg.entity.length + p->chunk_size;
    default: return p->msg.entity.length;
  }
}

constexpr size_t kSmallBody = 64 * 1024;

// Takes what the request's body needs from the budget all connections share,
// so that many clients each sending most of a large body cannot make the
// server hold them all. False when the budget cannot give it.
bool HoldBody(Connection* c) {
  size_t want = BodyHeld(&c->parser);
  if (want <= c->held) return true;
  size_t more = want - c->held;
  // A quarter of the budget is kept for small bodies (actions and events as
  // control points send them), so that a few large ones cannot stop them.
  size_t limit = gMiniServerMaxHeldBodies;
  if (want > kSmallBody) limit -= limit / 4;
  size_t before = gHeldBodyBytes.fetch_add(more);
  if (gMiniServerMaxHeldBodies > 0 && before + more > limit) {
    gHeldBodyBytes -= more;
    return false;
  }
  c->held = want;
  return true;
}

// A client that waits for our word before it sends a body (curl does, for a
// second) is told to go on once the head is read and the body is not refused.
void ContinueIfExpected(Connection* c) {
  HttpParser* p = &c->parser;
  if (c->continued || p->position != POS_ENTITY || p->msg.msg.length > p->entity_start_position) return;
  if (p->msg.major_version != 1 || p->msg.minor_version < 1) return;
  HttpHeader* h = httpmsg_find_hdr_str(&p->msg, "EXPECT");
  static const char kExpect[] = "100-continue";
  if (h == nullptr || h->value.buf == nullptr ||
      strnlen(h->value.buf, h->value.length) != sizeof kExpect - 1 ||
      strncasecmp(h->value.buf, kExpect, sizeof kExpect - 1) != 0)
    return;
  c->continued = true;
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  send(c->fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// `last` holds the bytes of the append that completed the request. What
// follows the request (its body included, whatever the method) in them is the
// client's next request (pipelined): it is kept for when this one is
// answered, and cut from the request's text.
ReadResult Complete(Connection* c, const char* last, size_t last_length) {
  HttpParser* p = &c->parser;
  if ((g_maxContentLength > 0 && p->content_length > g_maxContentLength) || BodyTooLarge(p))
    return RefuseAndDrain(c, 413, false);
  c->pending.clear();
  c->close_after = false;
  membuffer* text = &p->msg.msg;
  size_t end = parser_message_end(p);
  // A plain POST's body follows its head; the web server reads it.
  if (p->msg.method != HTTPMETHOD_POST && end < text->length) {
    size_t rest = text->length - end;
    // The bytes after a request all came with the append that completed it.
    if (rest <= last_length) {
      c->pending.assign(last + (last_length - rest), rest);
      text->length = end;
      text->buf[end] = '\0';
    } else {
      c->close_after = true;
    }
  }
  schedule_request_job(c);
  return ReadResult::kDone;
}

// Parses bytes that have arrived for the connection's current request.
ReadResult Feed(Connection* c, const char* buf, size_t n) {
  c->idle = false;
  parse_status_t st = parser_append(&c->parser, buf, n);
  if (st == PARSE_COMPLETE || st == PARSE_NEED_MORE || st == PARSE_NEED_CLOSE) {
    if (BodyTooLarge(&c->parser)) return RefuseAndDrain(c, 413, false);
    if (!HoldBody(c)) {
      // Others' bodies fill the budget: this client may come back.
      ++gRefusedCount;
      return RefuseAndDrain(c, 503, true);
    }
  }
  switch (st) {
    case PARSE_COMPLETE:
      return Complete(c, buf, n);
    case PARSE_NEED_MORE:
      break;
    case PARSE_NEED_CLOSE:
      c->complete_on_close = true;
      break;
    default:
      if (c->parser.http_error_code != 413)
        UpnpLogError("Failed To receive the request HTTP Error Code-%d...",
                     c->parser.http_error_code);
      return RefuseAndDrain(c, c->parser.http_error_code > 0 ? c->parser.http_error_code : 400, false);
  }
  ContinueIfExpected(c);
  return ReadResult::kWaiting;
}

// A lingering connection is done: closed, and the entry's work handed on.
// A peer that has not even taken the answer by then is reset.
ReadResult EndLingering(Connection* c) {
  c->abort = Unsent(c->fd) > 0;
  EndLinger(c, true);
  CloseConnection(c);
  return ReadResult::kDone;
}

// Reads what has arrived on a connection, a bounded amount per pass.
ReadResult ReadConnection(Connection* c) {
  char buf[8192];
  for (int pass = 0; pass < 8; ++pass) {
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kWaiting;
      return c->lingering ? EndLingering(c) : Fail(c, 0);
    }
    if (n == 0) {
      if (c->lingering) return EndLingering(c);
      if (c->complete_on_close) {
        c->parser.position = POS_DONE;
        return Complete(c, buf, 0);
      }
      UpnpLogTrace("Connection is closed by peer.");
      return Fail(c, 0);
    }
    // After the answer, anything more the peer sends is dropped.
    if (c->lingering) continue;
    if (Feed(c, buf, static_cast<size_t>(n)) == ReadResult::kDone) return ReadResult::kDone;
  }
  return ReadResult::kWaiting;
}

// A connection handed back by a job: a lingering one waits for the peer's
// close; a kept-alive one first parses what the client pipelined.
ReadResult Resume(Connection* c) {
  if (c->lingering || c->pending.empty()) return ReadResult::kWaiting;
  std::string bytes;
  bytes.swap(c->pending);
  return Feed(c, bytes.data(), bytes.size());
}

// The request's time is up: a kept-alive connection without a new request
// ends quietly; a request that did not arrive in time is answered 400.
void Expire(Connection* c) {
  if (c->lingering) {
    EndLingering(c);
    return;
  }
  if (c->idle && !c->first) {
    UpnpLogTrace("Keep-Alive connection timed-out. Closing the connection.");
    // The peer has not even taken the last answer in all that time.
    c->abort = Unsent(c->fd) > 0;
    Fail(c, 0);
    return;
  }
  UpnpLogError("Failed To receive the request HTTP Error Code-%d...", 400);
  Fail(c, 400);
}

void web_server_accept(int listen_socket, std::vector<Connection*>* reading) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  int connfd = accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (connfd < 0) {
    UpnpLogError("miniserver: Error in accept(): %s", std::strerror(errno));
    return;
  }
  if (gOpenConnections >= gMiniServerMaxConnections) {
    Refuse(connfd);
    close(connfd);
    return;
  }
  auto* c = new (std::nothrow) Connection;
  if (c == nullptr) {
    UpnpLogError("mserv %d: out of memory", connfd);
    close(connfd);
    return;
  }
  ++gOpenConnections;
  c->fd = connfd;
  c->peer = peer;
  c->listen_socket = listen_socket;
  StartRequest(c);
  SetSocketDelayClose(connfd);
  AddToSocketList(connfd);
  reading->push_back(c);
}

void ssdp_read(int sock) {
  MiniServerSsdpReader reader = gSsdpReader.load();
  if (reader != nullptr) {
    reader(sock);
    return;
  }
  char buf[2500];
  while (recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// The loop: one persistent job for the engine's life.
void RunMiniServer(void* arg) {
  auto* a = static_cast<MiniServerSockArray*>(arg);
  std::vector<int> fds;
  for (int i = 0; i < MINISERVER_SLOTS; ++i) fds.push_back(a->miniServerSock4[i]);
  for (int i = 0; i < SSDP_REQ_PAIRS; ++i) {
    fds.push_back(a->ssdpReqSock4[i]);
    fds.push_back(a->ssdpReqBroadcastSock4[i]);
  }
  fds.push_back(a->ssdpSock4);
  const size_t kStop = fds.size();
  fds.push_back(a->miniServerStopSock);
  const size_t kWake = fds.size();
  fds.push_back(gWakeFd);
  const size_t kFixed = fds.size();
  std::vector<pollfd> pfds;
  std::vector<Connection*> reading;
  {
    std::lock_guard<std::mutex> lock(gReturnMutex);
    gLoopTakesReturns = true;
  }
  gMServState = MSERV_RUNNING;
  bool stop = false;
  while (!stop) {
    pfds.clear();
    for (int fd : fds) pfds.push_back(pollfd{fd, POLLIN, 0});  // fd -1 is skipped by poll
    Clock::time_point now = Clock::now();
    Clock::time_point wake = now + std::chrono::hours(1);
    for (Connection* c : reading) {
      if (c->sending && c->writable) {
        // Known to take bytes; it waits for a job slot, which a finishing
        // step wakes the loop for (or, with the queue full, the next look).
        pfds.push_back(pollfd{-1, 0, 0});
        wake = std::min(wake, now + std::chrono::milliseconds(50));
        continue;
      }
      pfds.push_back(pollfd{c->fd, static_cast<short>(c->sending ? POLLOUT : POLLIN), 0});
      wake = std::min(wake, c->deadline);
      // A refused client is let go as soon as it has taken the answer.
      if (c->refused) wake = std::min(wake, now + std::chrono::milliseconds(20));
    }
    if (gRefusedCount > 0) wake = std::min(wake, gRefusedLogged + std::chrono::seconds(1));
    // Rounded up, so a deadline is never polled for as zero and then missed.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    int n = poll(pfds.data(), pfds.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (n < 0) {
      if (errno != EINTR) UpnpLogError("Error in select(): %s", std::strerror(errno));
      continue;
    }
    for (size_t i = 0; i < MINISERVER_SLOTS; ++i)
      if (pfds[i].revents & POLLIN) web_server_accept(pfds[i].fd, &reading);
    for (size_t i = MINISERVER_SLOTS; i < kStop; ++i)
      if (pfds[i].revents & POLLIN) ssdp_read(pfds[i].fd);
    if (pfds[kStop].revents) {
      uint64_t value = 0;
      if (read(pfds[kStop].fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value) ||
          value != 0)
        stop = true;
    }
    // Connections polled in this pass, then those the jobs handed back.
    std::vector<Connection*> still;
    still.reserve(reading.size());
    now = Clock::now();
    for (size_t i = 0; i < reading.size(); ++i) {
      Connection* c = reading[i];
      const pollfd& p = i + kFixed < pfds.size() && pfds[i + kFixed].fd == c->fd
                            ? pfds[i + kFixed]
                            : pollfd{c->fd, 0, 0};
      if (c->sending) {
        if (p.revents != 0) c->writable = true;
        if (c->writable) {
          if (schedule_body_job(c) != BodyScheduled::kLater) continue;
        } else if (c->deadline <= now) {
          DropStalled(c);
          continue;
        }
        still.push_back(c);
        continue;
      }
      if (p.revents != 0 && ReadConnection(c) == ReadResult::kDone) continue;
      if (c->refused && p.revents == 0 && Unsent(c->fd) == 0) {
        EndLingering(c);
        continue;
      }
      if (c->deadline <= now) {
        Expire(c);
        continue;
      }
      still.push_back(c);
    }
    reading.swap(still);
    if (pfds[kWake].revents) {
      uint64_t value = 0;
      if (read(gWakeFd, &value, sizeof value) < 0 && errno != EAGAIN)
        UpnpLogError("miniserver: wake descriptor: %s", std::strerror(errno));
      std::vector<Connection*> returned;
      {
        std::lock_guard<std::mutex> lock(gReturnMutex);
        returned.swap(gReturned);
      }
      // A body that wants the socket is not read from meanwhile.
      for (Connection* c : returned)
        if (c->sending || Resume(c) == ReadResult::kWaiting) reading.push_back(c);
    }
    LogRefusals(false);
  }
  {
    std::lock_guard<std::mutex> lock(gReturnMutex);
    gLoopTakesReturns = false;
    reading.insert(reading.end(), gReturned.begin(), gReturned.end());
    gReturned.clear();
  }
  for (Connection* c : reading) CloseConnection(c);
  LogRefusals(true);
  closeAllMiniServerSocket(a);
  close(gWakeFd);
  gWakeFd = -1;
  gMServState = MSERV_IDLE;
}

}  // namespace

// ---- Interface ---------------------------------------------------------------

int StartMiniServer(uint16_t* listen_port4, uint16_t* listen_port6) {
  if (gMServState != MSERV_IDLE) return UPNP_E_INTERNAL_ERROR;
  MiniServerSockArray* a = &gstMiniServerSockArray;
  InitMiniServerSockArray(a);
  {
    std::lock_guard<std::mutex> lock(gSocketMutext);
    gSocketList.clear();
  }
  int rc = 0;
  for (int slot = 0; slot < MINISERVER_SLOTS && rc == 0; ++slot) {
    rc = get_miniserver_sockets(a, slot, listen_port4[slot]);
    listen_port4[slot] = a->miniServerPort4[slot];
    listen_port6[slot] = 0;
  }
  if (rc == 0) rc = get_miniserver_stopsock(a);
  if (rc == 0) rc = get_ssdp_sockets(a);
  if (rc == 0) {
    gWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gWakeFd < 0) rc = UPNP_E_OUTOF_SOCKET;
  }
  if (rc == 0) {
    TPJob job;
    TPJobInit(&job, RunMiniServer, a);
    TPJobSetPriority(&job, MED_PRIORITY);
    if (ThreadPoolAddPersistent(&gMiniServerThreadPool, &job, nullptr) != 0) rc = UPNP_E_OUTOF_MEMORY;
  }
  if (rc == 0) {
    int checks = 0;
    while (gMServState != MSERV_RUNNING && checks++ < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (gMServState != MSERV_RUNNING) rc = UPNP_E_INTERNAL_ERROR;
  }
  if (rc != 0) {
    closeAllMiniServerSocket(a);
    if (gWakeFd >= 0) close(gWakeFd);
    gWakeFd = -1;
    for (int slot = 0; slot < MINISERVER_SLOTS; ++slot) listen_port4[slot] = 0;
  }
  return rc;
}

int StopMiniServer() {
  if (gMServState != MSERV_RUNNING) return 0;
  gMServState = MSERV_STOPPING;
  CloseSocketList();
  const uint64_t one = 1;
  while (gMServState != MSERV_IDLE) {
    if (write(gstMiniServerSockArray.miniServerStopSock, &one, sizeof one) < 0 && errno != EAGAIN)
      UpnpLogError("miniserver: cannot signal the stop descriptor: %s", std::strerror(errno));
    for (int i = 0; i < 1000 && gMServState != MSERV_IDLE; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int GetMiniServerState() { return gMServState; }

void SetHTTPGetCallback(MiniServerCallback callback) { gGetCallback = callback; }
void SetSoapCallback(MiniServerCallback callback) { gSoapCallback = callback; }
void SetGenaCallback(MiniServerCallback callback) { gGenaCallback = callback; }
void SetSsdpReadCallback(MiniServerSsdpReader reader) { gSsdpReader = reader; }

void miniserver_close_after_request() { tCloseAfterRequest = true; }
void miniserver_linger_after_request(int ms, MiniServerLingerDone done, void* arg) {
  if (tLingerDone != nullptr) tLingerDone(tLingerArg, false);
  tLingerMs = ms;
  tLingerDone = done;
  tLingerArg = arg;
}
int miniserver_request_closes() { return tRequestCloses || tCloseAfterRequest ? 1 : 0; }

bool miniserver_send_body(MiniServerBodyWriter step, MiniServerBodyRelease release, void* arg,
                          int stall_seconds) {
  if (!tInRequestJob || step == nullptr) {
    if (release != nullptr) release(arg);
    return false;
  }
  if (tBody.release != nullptr) tBody.release(tBody.arg);
  tBody = Body{step, release, arg, std::max(stall_seconds, 1)};
  return true;
}
int GetMiniServerOpenConnections() { return gOpenConnections; }
size_t GetMiniServerHeldBodyBytes() { return gHeldBodyBytes; }

void DelFromSocketList(int sock) {
  std::lock_guard<std::mutex> lock(gSocketMutext);
  gSocketList.erase(sock);
}

void CloseSocketList() {
  std::lock_guard<std::mutex> lock(gSocketMutext);
  for (int sock : gSocketList)
    if (sock > 0) shutdown(sock, SHUT_RDWR);
  gSocketList.clear();
}
