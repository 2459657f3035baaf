// Fuzz entry for the SSDP receiving path: one datagram, as it would arrive on
// the shared SSDP socket and on a control point's request socket, is parsed,
// checked and handed on, with a device and a control point registered. Built
// into the test program (driven by a mutation loop) and, with clang, as a
// libFuzzer target (tests/upnp/fuzz/run_libfuzzer.sh).

#include <arpa/inet.h>
#include "upnp/ixml/ixml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/sock_array.h"
#include "upnp/ssdp/ssdplib.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

constexpr int kSharedSock = 901;   // stands for the SSDP socket
constexpr int kRequestSock = 902;  // stands for a control point's request socket

int Ignore(int, void*, void*) { return 0; }

void Setup() {
  // Pools and timer are not running: with the stopping flag up every job is
  // accepted and dropped, so the whole path runs on this thread.
  TPSetPreFinish(1);
  gulUpnpLogLevel = 0;  // drop messages would drown the run
  InitMiniServerSockArray(&gstMiniServerSockArray);
  gstMiniServerSockArray.ssdpReqSock4[0] = kRequestSock;
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  auto* cp = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
  cp->HType = HND_CLIENT;
  cp->Callback = Ignore;
  cp->DeviceSock = cp->SsdpReqBroadcastSock = -1;
  cp->SsdpSock = kSharedSock;
  cp->SsdpReqSock = kRequestSock;
  ListInit(&cp->SsdpSearchList, nullptr, nullptr);
  for (const char* target : {"ssdp:all", "upnp:rootdevice", "urn:schemas-upnp-org:device:MediaServer:1",
                             "uuid:abc"}) {
    auto* s = static_cast<SsdpSearch*>(std::calloc(1, sizeof(SsdpSearch)));
    s->searchTarget = strdup(target);
    s->requestType = ssdp_request_type1(target);
    ListAddTail(&cp->SsdpSearchList, s);
  }
  HandleTable[1] = cp;
  auto* dev = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
  dev->HType = HND_DEVICE;
  dev->Callback = Ignore;
  dev->MaxAge = 1800;
  dev->DeviceKind = DEVICE_KIND_OTHER;
  dev->DescDocument = ixmlParseBuffer(
      "<root><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
      "<UDN>uuid:abc</UDN><serviceList><service><serviceType>"
      "urn:schemas-upnp-org:service:ContentDirectory:1</serviceType></service></serviceList>"
      "</device></root>");
  dev->DeviceList = ixmlDocument_getElementsByTagName(dev->DescDocument, "device");
  ListInit(&dev->SsdpSearchList, nullptr, nullptr);
  HandleTable[2] = dev;
}

void Feed(const uint8_t* data, size_t size, bool response, int sock) {
  auto* d = static_cast<SsdpDatagram*>(std::malloc(sizeof(SsdpDatagram)));
  if (response)
    parser_response_init(&d->parser, HTTPMETHOD_MSEARCH);
  else
    parser_request_init(&d->parser);
  membuffer_set_size(&d->parser.msg.msg, SSDP_BUFSIZE);
  size_t n = size < SSDP_MAX_DATAGRAM ? size : SSDP_MAX_DATAGRAM;
  std::memcpy(d->parser.msg.msg.buf, data, n);
  d->parser.msg.msg.buf[n] = '\0';
  d->parser.msg.msg.length = n;
  std::memset(&d->dest_addr, 0, sizeof d->dest_addr);
  auto* from = reinterpret_cast<sockaddr_in*>(&d->dest_addr);
  from->sin_family = AF_INET;
  from->sin_port = htons(40000);
  from->sin_addr.s_addr = htonl(0x0A4D0009);
  d->socket = sock;
  ssdp_event_handler_thread(d);  // frees the datagram
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, Setup);
  Feed(data, size, false, kSharedSock);
  Feed(data, size, true, kRequestSock);
  std::string text(reinterpret_cast<const char*>(data), size);
  SsdpTarget target;
  ssdp_request_type(text.c_str(), &target);
  unique_service_name(text.c_str(), &target);
  return 0;
}
