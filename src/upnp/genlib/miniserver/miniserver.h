#pragma once

// The engine's network front. One loop, a persistent job on the miniserver
// pool, polls the four HTTP listen sockets, the SSDP sockets and the stop
// descriptor. Each accepted HTTP connection becomes one job on the same pool
// for its whole keep-alive life; the job reads requests and hands each to the
// entry of its method (web server, SOAP or GENA). Datagrams go to the SSDP
// reader hook. The loop never blocks on a connection.

#include <cstdint>

#include "upnp/genlib/net/sock_array.h"
#include <sys/socket.h>

struct HttpParser;
struct HttpMessage;
struct SocketInfo;

// A request entry: called with the connection still open; it writes its answer.
using MiniServerCallback = void (*)(HttpParser* parser, HttpMessage* request, SocketInfo* info);
// Reads one datagram from a ready SSDP socket (the SSDP layer hands it on to
// the receive pool). Without one the datagram is read and dropped.
using MiniServerSsdpReader = void (*)(int sock);

enum MiniServerState { MSERV_IDLE = 0, MSERV_RUNNING = 1, MSERV_STOPPING = 2 };

#define SSDP_PORT 1900
#define SSDP_IP "239.255.255.250"
#define APPLICATION_LISTENING_PORT 49152
// Ports tried per listen slot beyond the first one.
#define MINISERVER_PORT_RANGE 100

// Record passed from the accepting loop to a connection job.
struct MiniServerRequest {
  int connfd;
  sockaddr_storage foreign_sockaddr;
  int listen_socket;
};

// 1: SSDP also goes to the subnet broadcast address. Never changed.
extern int gBroadcastSupport;
// Seconds an idle kept-alive connection waits for its next request.
extern int gMiniServerKeepAliveSeconds;

int StartMiniServer(uint16_t* listen_port4, uint16_t* listen_port6);
int StopMiniServer();
// 0 idle, 1 running, 2 stopping.
int GetMiniServerState();

void SetHTTPGetCallback(MiniServerCallback callback);
void SetSoapCallback(MiniServerCallback callback);
void SetGenaCallback(MiniServerCallback callback);
void SetSsdpReadCallback(MiniServerSsdpReader reader);

// Called by a request entry on the connection job's thread: the connection ends
// after this request, because its answer is delimited by the close or because
// request bytes were left unread.
void miniserver_close_after_request();

void DelFromSocketList(int sock);
// Shuts down every open connection so its job ends at once; each job closes its own socket.
void CloseSocketList();
