#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// The engine's connection handle for all HTTP I/O.
struct SocketInfo {
  int socket;                         // -1 once destroyed
  sockaddr_storage foreign_sockaddr;  // the peer
  int listen_socket;                  // accepting listen socket; 0 for our own connections
  int spent_ms;                       // part of a second of the time-out already used
};

// Length of one readiness wait; I/O notices the engine's stop within one slice.
#define SOCK_SLICE_MS 50

int get_port(int sockfd, uint16_t* port);
int sock_init(SocketInfo* info, int sockfd);
int sock_init_with_ip(SocketInfo* info, int sockfd, const sockaddr* foreign_sockaddr);
// Bytes read (0: the peer closed) or an engine code. *timeoutSecs: 0 waits
// without limit; otherwise it is lowered by the time spent, measured on the
// monotonic clock (the part of a second is carried in the SocketInfo), and a
// budget used up becomes -1: every further call gives UPNP_E_TIMEDOUT.
int sock_read(SocketInfo* info, char* buffer, size_t bufsize, int* timeoutSecs);
// Bytes written, an engine code, or -1 when a send fails.
int sock_write(SocketInfo* info, const char* buffer, size_t bufsize, int* timeoutSecs);
int sock_destroy(SocketInfo* info, int ShutdownMethod);
int sock_make_blocking(int sock);
int sock_make_no_blocking(int sock);
// SO_LINGER on with 3 s.
int SetSocketDelayClose(int sock);
// Peers that vanish must not kill the process: SIGPIPE is ignored once per
// process, and every send also carries MSG_NOSIGNAL.
void sock_ignore_sigpipe();
