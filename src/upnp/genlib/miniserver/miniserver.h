#pragma once

// The engine's network front. One loop, a persistent job on the miniserver
// pool, polls the four HTTP listen sockets, the SSDP sockets and the stop
// descriptor, and reads every HTTP request (head and body) itself without
// blocking, against one deadline per request. Each complete request becomes a
// job on the same pool, which hands it to the entry of its method (web server,
// SOAP or GENA) and gives a kept-alive connection back to the loop. A file
// body is written a share at a time by jobs of low priority while the socket
// takes it; between shares the loop waits for the socket. Datagrams go to the
// SSDP reader hook. The loop never blocks on a connection (its closes do not
// wait for unsent bytes either), and a slow client, reading or writing, holds
// no worker.

#include <cstddef>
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

// 1: SSDP also goes to the subnet broadcast address. Never changed.
extern int gBroadcastSupport;
// Seconds a connection has to deliver a whole request (head and body),
// counted from when the server starts waiting for it.
extern int gMiniServerKeepAliveSeconds;
// Open HTTP connections; one more is answered 503 and closed.
extern int gMiniServerMaxConnections;
// Largest action or event body (SOAP, M-POST, NOTIFY), or body sent with a
// request that takes none (GET, HEAD, SUBSCRIBE...); over it 413. 0: no cap.
extern size_t gMiniServerMaxControlBody;
// Action and event bodies held in memory at once, over all connections,
// counted as soon as their length is announced; a request that would go over
// is answered 503 and its connection closed. 0: no budget. Bodies of
// requests that take none are dropped as they arrive and never count.
extern size_t gMiniServerMaxHeldBodies;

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
// Called by a request entry whose answer ends the connection: instead of
// closing at once, the connection is shut for writing and the loop (not a
// worker) waits until the peer closes it or `ms` pass, then closes it and
// runs done(arg, true) on a miniserver worker. While the engine stops, or
// when the request does not end up lingering, done(arg, false) only frees.
using MiniServerLingerDone = void (*)(void* arg, bool run);
void miniserver_linger_after_request(int ms, MiniServerLingerDone done, void* arg);
// 1 when the connection ends after the answer now being written (HTTP/1.0,
// "Connection: close", or a close asked for by the entry): the answer says so.
int miniserver_request_closes();
int GetMiniServerOpenConnections();
// Bytes the body budget gives out now (gMiniServerMaxHeldBodies).
size_t GetMiniServerHeldBodyBytes();

// An answer's body that the request entry leaves to the miniserver, so that a
// client that does not take it holds no worker. `step` runs on a miniserver
// worker, first right after the entry returns: it writes what the socket takes
// without blocking, at most a share of the body per call, adds the bytes it
// wrote to *written and says whether the body is done, wants another call
// once the socket takes bytes again, or failed (the connection then ends).
// Between calls the connection waits in the loop; one that takes no byte for
// `stall_seconds` is reset. `release` frees arg once, on a worker (or on the
// thread that stops the engine). Outside a connection job arg is released at
// once and false returned.
enum MiniServerBodyStep { MINISERVER_BODY_DONE = 0, MINISERVER_BODY_MORE = 1, MINISERVER_BODY_FAILED = 2 };
using MiniServerBodyWriter = MiniServerBodyStep (*)(void* arg, int sock, size_t* written);
using MiniServerBodyRelease = void (*)(void* arg);
bool miniserver_send_body(MiniServerBodyWriter step, MiniServerBodyRelease release, void* arg,
                          int stall_seconds);
// Bodies written by workers at once; the others wait in the loop, so that
// requests always find a worker (the pool has 11 besides the loop).
extern int gMiniServerMaxBodyJobs;

void DelFromSocketList(int sock);
// Shuts down every open connection so its job ends at once; each job closes its own socket.
void CloseSocketList();
