#include "upnp/genlib/miniserver/miniserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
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

// Keep the connection for another request: HTTP/1.1 and no "Connection: close".
bool KeepAlive(HttpMessage* msg) {
  if (msg->minor_version != 1) return false;
  HttpHeader* header = httpmsg_find_hdr_str(msg, "Connection");
  if (header == nullptr || header->value.buf == nullptr) return true;
  return std::strncmp(header->value.buf, "close", 6) != 0;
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

void handle_request(void* arg) {
  auto* request = static_cast<MiniServerRequest*>(arg);
  SocketInfo info;
  sock_init_with_ip(&info, request->connfd, reinterpret_cast<sockaddr*>(&request->foreign_sockaddr));
  info.listen_socket = request->listen_socket;

  HttpParser parser;
  std::memset(&parser, 0, sizeof parser);
  int http_error_code = 0;
  int major = 1, minor = 1;
  int continuation = 0;
  tCloseAfterRequest = false;
  while (UpnpSdkPreFinish != 1) {
    int timeout = gMiniServerKeepAliveSeconds;
    int status = 0;
    int rc = http_RecvMessage(&info, &parser, HTTPMETHOD_UNKNOWN, &timeout, &status, &continuation);
    if (rc != 0) {
      http_error_code = status;
      if (continuation == 1 && status == 400) {
        UpnpLogTrace("Keep-Alive connection timed-out. Closing the connection.");
        http_error_code = 0;
      } else if (status == 0) {
        UpnpLogTrace("Connection is closed by peer.");
      } else {
        UpnpLogError("Failed To receive the request HTTP Error Code-%d...", status);
      }
      httpmsg_destroy(&parser.msg);
      break;
    }
    major = parser.msg.major_version;
    minor = parser.msg.minor_version;
    // A version-less simple GET cannot carry headers, so it cannot name a host.
    if (parser.msg.method != HTTPMETHOD_SIMPLEGET && !HasHostHeader(&parser.msg)) {
      http_error_code = 400;
      httpmsg_destroy(&parser.msg);
      break;
    }
    int dispatched = dispatch_request(&info, &parser);
    if (dispatched != 0) {
      UpnpLogError("dispatch_request Failed with error code-%d ", dispatched);
      http_error_code = dispatched;
      httpmsg_destroy(&parser.msg);
      break;
    }
    bool keep = KeepAlive(&parser.msg) && !tCloseAfterRequest;
    httpmsg_destroy(&parser.msg);
    if (!keep) {
      http_error_code = 0;
      break;
    }
    continuation = 1;
  }
  if (http_error_code > 0) handle_error(&info, http_error_code, major, minor);
  DelFromSocketList(info.socket);
  sock_destroy(&info, SHUT_RDWR);
  tCloseAfterRequest = false;
  std::free(request);
}

void free_handle_request_arg(void* arg) {
  auto* request = static_cast<MiniServerRequest*>(arg);
  DelFromSocketList(request->connfd);
  close(request->connfd);
  std::free(request);
}

void schedule_request_job(int connfd, const sockaddr_storage& peer, int listen_socket) {
  auto* request = static_cast<MiniServerRequest*>(std::malloc(sizeof(MiniServerRequest)));
  if (request == nullptr) {
    UpnpLogError("mserv %d: out of memory", connfd);
    DelFromSocketList(connfd);
    close(connfd);
    return;
  }
  request->connfd = connfd;
  request->foreign_sockaddr = peer;
  request->listen_socket = listen_socket;
  TPJob job;
  TPJobInit(&job, handle_request, request);
  TPJobSetFreeFunction(&job, free_handle_request_arg);
  TPJobSetPriority(&job, MED_PRIORITY);
  // A pool that is stopping accepts the job without queuing it and leaves the
  // id unwritten: the connection is then ours to close.
  int job_id = -1;
  if (ThreadPoolAdd(&gMiniServerThreadPool, &job, &job_id) != 0 || job_id == -1) {
    UpnpLogError("mserv %d: cannot schedule request", connfd);
    free_handle_request_arg(request);
  }
}

void web_server_accept(int listen_socket) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  int connfd = accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (connfd < 0) {
    UpnpLogError("miniserver: Error in accept(): %s", std::strerror(errno));
    return;
  }
  AddToSocketList(connfd);
  schedule_request_job(connfd, peer, listen_socket);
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
  std::vector<pollfd> pfds;
  for (int fd : fds) pfds.push_back(pollfd{fd, POLLIN, 0});  // fd -1 is skipped by poll
  gMServState = MSERV_RUNNING;
  bool stop = false;
  while (!stop) {
    for (pollfd& p : pfds) p.revents = 0;
    int n = poll(pfds.data(), pfds.size(), -1);
    if (n < 0) {
      if (errno != EINTR) UpnpLogError("Error in select(): %s", std::strerror(errno));
      continue;
    }
    for (size_t i = 0; i < MINISERVER_SLOTS; ++i)
      if (pfds[i].revents & POLLIN) web_server_accept(pfds[i].fd);
    for (size_t i = MINISERVER_SLOTS; i < kStop; ++i)
      if (pfds[i].revents & POLLIN) ssdp_read(pfds[i].fd);
    if (pfds[kStop].revents) {
      uint64_t value = 0;
      if (read(pfds[kStop].fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value) ||
          value != 0)
        stop = true;
    }
  }
  closeAllMiniServerSocket(a);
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
