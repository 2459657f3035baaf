#pragma once

// A connected loopback TCP pair for socket-level tests: `ours` goes through
// the engine's socket layer, `theirs` is the plain peer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "upnp/genlib/net/sock.h"

namespace upnptest {

struct TcpPair {
  SocketInfo ours{};
  int theirs = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    theirs = accept(listener, nullptr, nullptr);
    close(listener);
    sock_init(&ours, client);
  }
  ~TcpPair() {
    sock_destroy(&ours, SHUT_RDWR);
    if (theirs != -1) close(theirs);
  }
  // Everything the peer receives until `ours` is shut down for writing.
  std::string DrainTheirs() {
    shutdown(ours.socket, SHUT_WR);
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(theirs, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

}  // namespace upnptest
