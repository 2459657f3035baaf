// SSDP device half: announcements (alive, byebye) and search replies.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/api/upnp_common.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/http/statcodes.h"
#include "upnp/ssdp/ssdplib.h"

// Builds and sends the SSDP datagrams a device emits: ssdp:alive and ssdp:byebye announcements for
// each device and service in a handle's description, and unicast replies to M-SEARCH requests.
// AdvertiseAndReply walks a handle's device list under the global handle lock and calls the notify
// or reply senders. Those senders build texts with CreateServicePacket and send them through
// NewRequestHandler; device announcements also get a broadcast copy. An accepted search schedules
// one SearchReplyJob per visible device handle after a random delay, and each job either runs
// advertiseAndReplyThread or is released by FreeReplyJob. gPendingReplies counts live jobs,
// bounded by gSsdpMaxPendingReplies.
int gSsdpPauseBaseMs = 50;
int gSsdpPauseSpreadMs = 50;
// Bound on reply jobs waiting at once across all handles; a search that would go past it is
// counted as dropped instead of scheduled.
int gSsdpMaxPendingReplies = 100;

namespace {

// Raised only by a compare-and-swap below the bound in ssdp_handle_device_request, and lowered
// once per job by whichever of advertiseAndReplyThread or FreeReplyJob ends it.
std::atomic<int> gPendingReplies{0};
std::atomic<long> gDroppedReplies{0};
std::atomic<long> gIgnoredSearches{0};

// Drops under a search flood are logged as one summary per second.
std::mutex gDropLogMutex;
// Drops since the last summary line; guarded by gDropLogMutex together with gDropsLogged.
long gDropsUnlogged = 0;
std::chrono::steady_clock::time_point gDropsLogged;

// The total counter is atomic and always counts; the summary counter keeps accumulating until a
// second has passed since the last summary, and is then logged and reset.
void CountDroppedReply() {
  ++gDroppedReplies;
  std::lock_guard<std::mutex> lock(gDropLogMutex);
  ++gDropsUnlogged;
  auto now = std::chrono::steady_clock::now();
  if (now - gDropsLogged < std::chrono::seconds(1)) return;
  UpnpLogWarning("SSDP: %ld search replies dropped in the last second: %d already wait",
                 gDropsUnlogged, gSsdpMaxPendingReplies);
  gDropsUnlogged = 0;
  gDropsLogged = now;
}

// The local subnet, learnt for one engine address.
std::mutex gSubnetMutex;
// Engine address text the cached mask was learnt for; when gIF_IPV4 no longer matches it, the mask
// is learnt again.
char gSubnetFor[IPV4_TEXT_SIZE] = {};
in_addr gSubnetAddr{};
in_addr gSubnetMask{};
bool gSubnetKnown = false;

// The mask of the interface holding the address; else the one the broadcast
// address implies (its trailing host bits); else the address alone.
in_addr LearnMask(in_addr address) {
  in_addr mask{};
  // All ones is the fallback, so with no matching interface and no usable broadcast address only
  // the engine address itself counts as local.
  mask.s_addr = 0xffffffffu;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
        continue;
      if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != address.s_addr) continue;
      mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr;
      // The list is released on both exits, the early match and the end of the scan.
      freeifaddrs(list);
      return mask;
    }
    freeifaddrs(list);
  }
  in_addr broadcast{};
  if (inet_pton(AF_INET, gIF_IP_BROADCAST_V4, &broadcast) == 1) {
    // Trailing one bits are counted. For example, a host part ending in 0xff gives 8 bits and mask
    // 0xffffff00. With 0 or 32 bits the all-ones mask stays.
    uint32_t host = ntohl(broadcast.s_addr);
    uint32_t bits = 0;
    while (bits < 32 && (host & (1u << bits)) != 0) ++bits;
    if (bits > 0 && bits < 32) mask.s_addr = htonl(~((1u << bits) - 1));
  }
  return mask;
}

const char kOpt[] = "\"http://schemas.upnp.org/upnp/1/0/\"; ns=01";
const char kUserAgent[] = "dezuvivo";

// Sleeps base plus a random value in [0, spread): 50 and 50 give 50 to 99 ms. A spread of zero or
// less becomes 1 so the modulo cannot divide by zero. For example, ms 1250 splits into 1 second
// and 250000 microseconds.
void SsdpPause() {
  int spread = gSsdpPauseSpreadMs > 0 ? gSsdpPauseSpreadMs : 1;
  int ms = gSsdpPauseBaseMs + upnp_random() % spread;
  upnp_sleep(static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000) * 1000u);
}

sockaddr_in Destination(const char* ip) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(SSDP_PORT);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// "a::b" into a line; false when it does not fit.
bool Join(char out[LINE_SIZE], const char* a, const char* sep, const char* b) {
  // snprintf returns the length it wanted. A result of LINE_SIZE or more means the text was cut,
  // so Join returns false and callers report out of memory.
  int n = std::snprintf(out, LINE_SIZE, "%s%s%s", a, sep, b);
  return n >= 0 && n < LINE_SIZE;
}

void FreePackets(char** p, int n) {
  for (int i = 0; i < n; ++i) std::free(p[i]);
}

// The broadcast copy goes out only when the first send succeeded and gBroadcastSupport is exactly
// 1. The first failure code is returned.
int SendPackets(sockaddr* dest, char** packets, int n, bool with_broadcast) {
  int ret = NewRequestHandler(dest, n, packets);
  if (ret == 0 && with_broadcast && gBroadcastSupport == 1)
    ret = NewRequestHandlerForBoradcast(n, packets);
  return ret;
}

// The three (root) or two datagrams of a device: rootdevice, UDN, device type.
int DevicePackets(int msg_type, const char* DevType, int RootDev, const char* Udn,
                  const char* Location, int Duration, char* packets[3], int* count) {
  // Order is rootdevice (only for a root), then UDN, then device type. The count rises even when
  // CreateServicePacket leaves a null, so the null check below frees every slot already filled.
  char usn[LINE_SIZE];
  *count = 0;
  if (RootDev) {
    if (!Join(usn, Udn, "::", "upnp:rootdevice")) return UPNP_E_OUTOF_MEMORY;
    CreateServicePacket(msg_type, "upnp:rootdevice", usn, Location, Duration, &packets[(*count)++],
                        AF_INET);
  }
  CreateServicePacket(msg_type, Udn, Udn, Location, Duration, &packets[(*count)++], AF_INET);
  if (!Join(usn, Udn, "::", DevType)) {
    FreePackets(packets, *count);
    return UPNP_E_OUTOF_MEMORY;
  }
  CreateServicePacket(msg_type, DevType, usn, Location, Duration, &packets[(*count)++], AF_INET);
  // A null packet means building failed. All slots are freed, including the null ones, which
  // std::free accepts, and no datagram is sent.
  for (int i = 0; i < *count; ++i) {
    if (packets[i] == nullptr) {
      FreePackets(packets, *count);
      return UPNP_E_OUTOF_MEMORY;
    }
  }
  return 0;
}

// Device announcements go to the SSDP multicast group and, when enabled, to the interface
// broadcast address; the packets are freed after sending on both paths.
int DeviceNotify(int msg_type, const char* DevType, int RootDev, const char* Udn,
                 const char* Location, int Duration) {
  char* packets[3] = {};
  int n = 0;
  int ret = DevicePackets(msg_type, DevType, RootDev, Udn, Location, Duration, packets, &n);
  if (ret != 0) return ret;
  sockaddr_in dest = Destination(SSDP_IP);
  ret = SendPackets(reinterpret_cast<sockaddr*>(&dest), packets, n, true);
  FreePackets(packets, n);
  return ret;
}

// A service gets one datagram whose USN is the UDN, '::' and the service type. Unlike device
// announcements, no broadcast copy is sent.
int ServiceNotify(int msg_type, const char* Udn, const char* ServType, const char* Location,
                  int Duration) {
  char usn[LINE_SIZE];
  if (!Join(usn, Udn, "::", ServType)) return UPNP_E_OUTOF_MEMORY;
  char* packet = nullptr;
  CreateServicePacket(msg_type, ServType, usn, Location, Duration, &packet, AF_INET);
  if (packet == nullptr) return UPNP_E_OUTOF_MEMORY;
  sockaddr_in dest = Destination(SSDP_IP);
  int ret = SendPackets(reinterpret_cast<sockaddr*>(&dest), &packet, 1, false);
  std::free(packet);
  return ret;
}

// Text of an element's first child text node, or NULL.
const char* ChildText(IXML_Node* node) {
  // Only the first child is looked at. An element that begins with a comment or a nested element
  // yields null even if text follows.
  IXML_Node* text = ixmlNode_getFirstChild(node);
  if (text == nullptr || ixmlNode_getNodeType(text) != eTEXT_NODE) return nullptr;
  return ixmlNode_getNodeValue(text);
}

// Falls back to the full node name when the node has no namespace-aware local name.
const char* DescLocalName(IXML_Node* node) {
  const char* name = ixmlNode_getLocalName(node);
  return name != nullptr ? name : ixmlNode_getNodeName(node);
}

// The first child element of that exact name.
IXML_Node* ChildElement(IXML_Node* node, const char* name) {
  // Skips non-element children and returns the first element whose local name matches exactly,
  // case included.
  for (IXML_Node* c = ixmlNode_getFirstChild(node); c != nullptr; c = ixmlNode_getNextSibling(c)) {
    if (ixmlNode_getNodeType(c) != eELEMENT_NODE) continue;
    const char* n = DescLocalName(c);
    if (n != nullptr && std::strcmp(n, name) == 0) return c;
  }
  return nullptr;
}

const char* ChildValue(IXML_Node* node, const char* name) {
  IXML_Node* c = ChildElement(node, name);
  return c != nullptr ? ChildText(c) : nullptr;
}

// Prefix and version rule of type searches: the texts agree without regard to
// case over min(searched length - 2, own length), and the own version (its
// last character) is at least the searched one (after its last ':').
bool TypeMatches(const char* searched, const char* own) {
  size_t slen = std::strlen(searched);
  size_t olen = std::strlen(own);
  // An empty own type never matches, which also keeps the version read below inside the string.
  if (olen == 0) return false;
  // Worked example: searched "urn:x:device:Foo:2" has length 18, so 16 characters
  // ("urn:x:device:Foo") are compared; wanted is 2. An own type ending ":3" matches, and one
  // ending ":1" does not.
  size_t n = std::min(slen >= 2 ? slen - 2 : 0, olen);
  if (strncasecmp(searched, own, n) != 0) return false;
  const char* colon = std::strrchr(searched, ':');
  int wanted = colon != nullptr ? std::atoi(colon + 1) : 0;
  // The own version is read from its last character alone.
  return std::atoi(own + olen - 1) >= wanted;
}

}  // namespace

// ---- Datagram texts ----------------------------------------------------------

void CreateServicePacket(int msg_type, const char* nt, const char* usn, const char* location,
                         int duration, char** packet, int AddressFamily) {
  *packet = nullptr;
  // The packet stays null for non-IPv4 families, for a missing nt, usn or location, and when the
  // message cannot be built; every caller treats that null as out of memory.
  if (AddressFamily != AF_INET || nt == nullptr || usn == nullptr || location == nullptr) return;
  membuffer buf;
  membuffer_init(&buf);
  // Growth step of the buffer while http_MakeMessage appends.
  buf.size_inc = 30;
  int ret;
  // A reply is a 200 response carrying ST; announcements are NOTIFY requests carrying NT and NTS.
  // Any type other than advertisement or reply is sent as byebye.
  if (msg_type == MSGTYPE_REPLY) {
    ret = http_MakeMessage(&buf, 1, 1, "RsdcDscsscsscsscSXcsscsscc", 200,
                           "CACHE-CONTROL: max-age=", static_cast<size_t>(duration), "EXT:",
                           "LOCATION: ", location, "OPT: ", kOpt, "01-NLS: ", gUpnpSdkNLSuuid,
                           kUserAgent, "ST: ", nt, "USN: ", usn);
    if (ret != 0) {
      UpnpLogError("Failed to create a ssdp reply messageError returned:%d", ret);
      return;
    }
  } else {
    const char* nts = msg_type == MSGTYPE_ADVERTISEMENT ? "ssdp:alive" : "ssdp:byebye";
    ret = http_MakeMessage(&buf, 1, 1, "QsssdcsdcsscsscsscsscsscSXcsscc",
                           static_cast<int>(HTTPMETHOD_NOTIFY), "*", static_cast<size_t>(1),
                           "HOST: ", SSDP_IP, ":", static_cast<size_t>(SSDP_PORT),
                           "CACHE-CONTROL: max-age=", static_cast<size_t>(duration),
                           "LOCATION: ", location, "OPT: ", kOpt, "01-NLS: ", gUpnpSdkNLSuuid,
                           "NT: ", nt, "NTS: ", nts, kUserAgent, "USN: ", usn);
    if (ret != 0) {
      UpnpLogError("Failed to create a ssdp request message of type-%s . Error returned:%d",
                   msg_type == MSGTYPE_ADVERTISEMENT ? "alive" : "byebye", ret);
      return;
    }
  }
  *packet = membuffer_detach(&buf);
}

// ---- Senders -------------------------------------------------------------------

int NewRequestHandler(sockaddr* DestAddr, int NumPacket, char** RqPacket) {
  // One fresh socket per call, closed before return. The multicast interface and TTL are set so
  // that multicast destinations leave through the engine address; unicast destinations use the
  // same path.
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UpnpLogError("SSDP_LIB: New Request Handler:Error in socket(): %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  in_addr iface{};
  inet_pton(AF_INET, gIF_IPV4, &iface);
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  int ttl = SSDP_TTL;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  int ret = 0;
  // Packets go out in order; the first failing send stops the rest and yields UPNP_E_SOCKET_WRITE.
  for (int i = 0; i < NumPacket; ++i) {
    ssize_t n = sendto(sock, RqPacket[i], std::strlen(RqPacket[i]), 0, DestAddr, sizeof(sockaddr_in));
    if (n < 0) {
      UpnpLogError("SSDP_LIB: New Request Handler:Error in socket(): %s", std::strerror(errno));
      ret = UPNP_E_SOCKET_WRITE;
      break;
    }
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ret;
}

int NewRequestHandlerForBoradcast(int NumPacket, char** RqPacket) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UpnpLogError("SSDP_LIB: New Request Handler:Error in socket(): %s", std::strerror(errno));
    return UPNP_E_OUTOF_SOCKET;
  }
  int on = 1;
  // SO_BROADCAST is needed before sendto to a broadcast address is allowed.
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in dest = Destination(gIF_IP_BROADCAST_V4);
  int ret = 0;
  for (int i = 0; i < NumPacket; ++i) {
    ssize_t n = sendto(sock, RqPacket[i], std::strlen(RqPacket[i]), 0,
                       reinterpret_cast<sockaddr*>(&dest), sizeof dest);
    if (n < 0) {
      UpnpLogError("SSDP_LIB: New Request Handler:Error in socket(): %s", std::strerror(errno));
      ret = UPNP_E_SOCKET_WRITE;
      break;
    }
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ret;
}

// The four wrappers ignore AddressFamily; packets are always built and sent as IPv4.
int DeviceAdvertisement(const char* DevType, int RootDev, const char* Udn, const char* Location,
                        int Duration, int AddressFamily) {
  (void)AddressFamily;
  return DeviceNotify(MSGTYPE_ADVERTISEMENT, DevType, RootDev, Udn, Location, Duration);
}

int DeviceShutdown(const char* DevType, int RootDev, const char* Udn, const char* Location,
                   int Duration, int AddressFamily) {
  (void)AddressFamily;
  return DeviceNotify(MSGTYPE_SHUTDOWN, DevType, RootDev, Udn, Location, Duration);
}

int ServiceAdvertisement(const char* Udn, const char* ServType, const char* Location, int Duration,
                         int AddressFamily) {
  (void)AddressFamily;
  return ServiceNotify(MSGTYPE_ADVERTISEMENT, Udn, ServType, Location, Duration);
}

int ServiceShutdown(const char* Udn, const char* ServType, const char* Location, int Duration,
                    int AddressFamily) {
  (void)AddressFamily;
  return ServiceNotify(MSGTYPE_SHUTDOWN, Udn, ServType, Location, Duration);
}

// Sends all two or three device datagrams to the searcher; it is used for ssdp:all searches.
int DeviceReply(sockaddr* DestAddr, const char* DevType, int RootDev, const char* Udn,
                const char* Location, int Duration) {
  char* packets[3] = {};
  int n = 0;
  int ret = DevicePackets(MSGTYPE_REPLY, DevType, RootDev, Udn, Location, Duration, packets, &n);
  if (ret != 0) return ret;
  ret = SendPackets(DestAddr, packets, n, false);
  FreePackets(packets, n);
  return ret;
}

// Root replies use "upnp:rootdevice" as ST. Type replies use the given type as ST, and
// AdvertiseAndReply passes the searched text there. Otherwise ST and USN are the UDN alone, and
// Join with empty parts only checks that it fits.
int SendReply(sockaddr* DestAddr, const char* DevType, int RootDev, const char* Udn,
              const char* Location, int Duration, int ByType) {
  char usn[LINE_SIZE];
  const char* st;
  bool fits;
  if (RootDev) {
    st = "upnp:rootdevice";
    fits = Join(usn, Udn, "::", "upnp:rootdevice");
  } else if (ByType) {
    st = DevType;
    fits = Join(usn, Udn, "::", DevType);
  } else {
    st = Udn;
    fits = Join(usn, Udn, "", "");
  }
  if (!fits) return UPNP_E_OUTOF_MEMORY;
  char* packet = nullptr;
  CreateServicePacket(MSGTYPE_REPLY, st, usn, Location, Duration, &packet, AF_INET);
  if (packet == nullptr) return UPNP_E_OUTOF_MEMORY;
  int ret = SendPackets(DestAddr, &packet, 1, false);
  std::free(packet);
  return ret;
}

int ServiceReply(sockaddr* DestAddr, const char* ServType, const char* Udn, const char* Location,
                 int Duration) {
  char usn[LINE_SIZE];
  if (!Join(usn, Udn, "::", ServType)) return UPNP_E_OUTOF_MEMORY;
  char* packet = nullptr;
  CreateServicePacket(MSGTYPE_REPLY, ServType, usn, Location, Duration, &packet, AF_INET);
  if (packet == nullptr) return UPNP_E_OUTOF_MEMORY;
  int ret = SendPackets(DestAddr, &packet, 1, false);
  std::free(packet);
  return ret;
}

// ---- Announcing and replying -------------------------------------------------------

int AdvertiseAndReply(int AdFlag, int Hnd, int SearchType, sockaddr* DestAddr,
                      const char* DeviceType, const char* DeviceUDN, const char* ServiceType,
                      int Exp, unsigned generation) {
  // Held for the whole walk, so the handle and its description tree cannot change while datagrams
  // are built.
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* h = nullptr;
  if (GetHandleInfo(Hnd, &h) != HND_DEVICE) return UPNP_E_INVALID_HANDLE;
  // A delayed reply carries the generation seen when it ran. If the handle was registered again
  // since, the reply is abandoned as an invalid handle.
  if (generation != SSDP_ANY_GENERATION && generation != SsdpHandleGeneration(Hnd))
    return UPNP_E_INVALID_HANDLE;
  // The hidden media server stays silent whoever asks.
  if (h->DeviceKind == DEVICE_KIND_DMS && g_IsDmsVisibleToDmc == 0) {
    UpnpLogTrace("Dms is not visible to dmc");
    return 0;
  }
  // Replies advertise the handle's own max-age; announcements use the caller's Exp.
  const int max_age = AdFlag == 0 ? h->MaxAge : Exp;
  // Announcements and byebyes are sent twice with a random pause between; search replies go once.
  const int passes = AdFlag == 0 ? 1 : 2;
  const char* searched_type = DeviceType != nullptr ? DeviceType : "";
  const char* searched_udn = DeviceUDN != nullptr ? DeviceUDN : "";
  const char* searched_service = ServiceType != nullptr ? ServiceType : "";
  const long devices = h->DeviceList != nullptr ? ixmlNodeList_length(h->DeviceList) : 0;

  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) SsdpPause();
    for (long i = 0; i < devices; ++i) {
      IXML_Node* dev = ixmlNodeList_item(h->DeviceList, static_cast<unsigned long>(i));
      if (dev == nullptr) continue;
      const char* dev_type = ChildValue(dev, "deviceType");
      const char* udn = ChildValue(dev, "UDN");
      // Devices with a missing type or a UDN longer than 99 characters are skipped, along with
      // their services.
      if (dev_type == nullptr || std::strlen(dev_type) > 99) continue;
      if (udn == nullptr || std::strlen(udn) > 99) {
        UpnpLogTrace("UDN not found!");
        continue;
      }
      // The first device in the list is treated as the root device.
      const int root = i == 0 ? 1 : 0;
      // AdFlag 1 announces, 0 replies to a search, and any other value sends byebye.
      if (AdFlag == 1) {
        DeviceAdvertisement(dev_type, root, udn, h->DescURL, max_age, h->DeviceAf);
      } else if (AdFlag == 0) {
        switch (SearchType) {
          case SSDP_ALL:
            DeviceReply(DestAddr, dev_type, root, udn, h->DescURL, max_age);
            break;
          case SSDP_ROOTDEVICE:
            if (root) SendReply(DestAddr, dev_type, 1, udn, h->DescURL, max_age, 0);
            break;
          case SSDP_DEVICEUDN:
            // An empty searched UDN never matches; the comparison ignores case.
            if (searched_udn[0] != '\0' && strcasecmp(searched_udn, udn) == 0)
              SendReply(DestAddr, dev_type, 0, udn, h->DescURL, max_age, 0);
            break;
          case SSDP_DEVICETYPE:
            if (TypeMatches(searched_type, dev_type))
              SendReply(DestAddr, searched_type, 0, udn, h->DescURL, max_age, 1);
            break;
          default:
            break;
        }
      } else {
        DeviceShutdown(dev_type, root, udn, h->DescURL, max_age, h->DeviceAf);
      }

      // Services are handled for every device that passed the checks above, whatever the
      // device-level outcome.
      IXML_Node* service_list = ChildElement(dev, "serviceList");
      if (service_list == nullptr) continue;
      bool any = false;
      for (IXML_Node* s = ixmlNode_getFirstChild(service_list); s != nullptr;
           s = ixmlNode_getNextSibling(s)) {
        if (ixmlNode_getNodeType(s) != eELEMENT_NODE || std::strcmp(DescLocalName(s), "service") != 0)
          continue;
        any = true;
        const char* serv_type = ChildValue(s, "serviceType");
        if (serv_type == nullptr) continue;
        if (AdFlag == 1) {
          ServiceAdvertisement(udn, serv_type, h->DescURL, max_age, h->DeviceAf);
        } else if (AdFlag == 0) {
          // For service searches the reply's ST is the searched text, so a searcher asking for
          // version 1 gets an answer naming version 1 even when the service is newer.
          if (SearchType == SSDP_ALL) {
            ServiceReply(DestAddr, serv_type, udn, h->DescURL, max_age);
          } else if (SearchType == SSDP_SERVICE && TypeMatches(searched_service, serv_type)) {
            SendReply(DestAddr, searched_service, 0, udn, h->DescURL, max_age, 1);
          }
        } else {
          ServiceShutdown(udn, serv_type, h->DescURL, max_age, h->DeviceAf);
        }
      }
      if (!any) UpnpLogTrace("Service not found ");
    }
  }
  return 0;
}

// ---- Searches ------------------------------------------------------------------------

namespace {

// Called instead of advertiseAndReplyThread when a job is discarded unrun. Like the thread, it
// releases its pending slot exactly once.
void FreeReplyJob(void* data) {
  auto* job = static_cast<SearchReplyJob*>(data);
  // Freed without running: the send pool was full, or the engine stops.
  if (UpnpSdkPreFinish == 0) SsdpCountDroppedJob();
  SsdpTimerJobDropped(job->handle, job->eventId);
  std::free(job);
  --gPendingReplies;
}

// A header value as a NUL-terminated text.
bool DeviceHeaderText(HttpMessage* hmsg, int id, std::string* out) {
  memptr value;
  if (httpmsg_find_hdr(hmsg, id, &value) == nullptr) return false;
  out->assign(value.buf, value.length);
  return true;
}

}  // namespace

// Runs a scheduled search reply, then frees the job and releases its pending slot.
void advertiseAndReplyThread(void* data) {
  auto* job = static_cast<SearchReplyJob*>(data);
  unsigned generation;
  bool wanted;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    // Only a timer still tracked (result 1) is answered, and the generation is read under the same
    // lock. AdvertiseAndReply takes the lock again and rejects the reply if the handle changed in
    // between.
    wanted = SsdpUntrackTimer(job->handle, job->eventId) == 1;
    generation = SsdpHandleGeneration(job->handle);
  }
  if (wanted)
    AdvertiseAndReply(0, job->handle, job->event.RequestType,
                      reinterpret_cast<sockaddr*>(&job->dest_addr), job->event.DeviceType,
                      job->event.UDN, job->event.ServiceType, job->MaxAge, generation);
  std::free(job);
  --gPendingReplies;
}

// Caps MX, then shortens it by a tenth (at least 1) so replies land inside the searcher's window.
// For example, 5 gives 4, 1 stays 1, and 0 or negative gives 1, so the modulo by d that follows
// never divides by zero.
int SsdpReplyDelaySpread(int mx) {
  int d = std::min(mx, SSDP_MAX_HONOURED_MX);
  if (d >= 2) d -= std::max(d / 10, 1);
  return std::max(d, 1);
}

int SsdpPendingReplies() { return gPendingReplies; }
long SsdpDroppedReplies() { return gDroppedReplies; }
long SsdpIgnoredSearches() { return gIgnoredSearches; }

// Both addresses and the mask are in network byte order; masking them the same way needs no
// conversion.
bool SsdpSameSubnet(in_addr a, in_addr b, in_addr mask) {
  return (a.s_addr & mask.s_addr) == (b.s_addr & mask.s_addr);
}

// Only IPv4 senders can be local. The mask is learnt lazily and cached per engine address, under
// gSubnetMutex.
bool SsdpSenderInLocalSubnet(const sockaddr_storage* sender) {
  if (sender->ss_family != AF_INET) return false;
  in_addr from = reinterpret_cast<const sockaddr_in*>(sender)->sin_addr;
  std::lock_guard<std::mutex> lock(gSubnetMutex);
  if (!gSubnetKnown || std::strcmp(gSubnetFor, gIF_IPV4) != 0) {
    // An engine address that does not parse rejects the sender and leaves the cache unchanged, so
    // the next call tries again.
    if (inet_pton(AF_INET, gIF_IPV4, &gSubnetAddr) != 1) return false;
    gSubnetMask = LearnMask(gSubnetAddr);
    std::memcpy(gSubnetFor, gIF_IPV4, sizeof gSubnetFor);
    gSubnetKnown = true;
  }
  return SsdpSameSubnet(from, gSubnetAddr, gSubnetMask);
}

void ssdp_handle_device_request(HttpMessage* hmsg, sockaddr_storage* dest_addr) {
  if (dest_addr->ss_family != AF_INET) return;
  // Answering any source would make the device a reflector towards whoever
  // the sender's address names.
  if (!SsdpSenderInLocalSubnet(dest_addr)) {
    char from[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(dest_addr)->sin_addr, from, sizeof from);
    UpnpLogTrace("SSDP: M-SEARCH from %s outside the local subnet ignored (%ld so far)", from,
                 ++gIgnoredSearches);
    return;
  }
  // Replies are never sent to privileged ports or to the SSDP port itself.
  unsigned port = ntohs(reinterpret_cast<sockaddr_in*>(dest_addr)->sin_port);
  if (port <= 1024 || port == SSDP_PORT) {
    UpnpLogWarning(
        "The M-SEARCH request is received From a source port which is %u (<=1024) or (==1900) "
        "so we will ignore this M-SEARCH request",
        port);
    return;
  }
  std::string man;
  // MAN must equal the quoted discover token exactly, quotes and case included.
  if (!DeviceHeaderText(hmsg, HDR_MAN, &man) || man != "\"ssdp:discover\"") {
    UpnpLogTrace("MAN header is either missing in the search request or it has a value other than ssdp:discover");
    return;
  }
  memptr mx_value;
  if (httpmsg_find_hdr(hmsg, HDR_MX, &mx_value) == nullptr) {
    UpnpLogTrace("MX header is missing in the search request");
    return;
  }
  // A negative result is rejected. Zero is kept and becomes a spread of 1 below.
  int mx = raw_to_int(&mx_value, 10);
  if (mx < 0) {
    UpnpLogTrace("MX header in the search request has a invalid value -%d", mx);
    return;
  }
  std::string st;
  if (!DeviceHeaderText(hmsg, HDR_ST, &st)) {
    UpnpLogTrace("ST header is  missing in the search request");
    return;
  }
  SsdpTarget target;
  // Parses ST into the target stored in each job; its RequestType selects the search kind in
  // AdvertiseAndReply.
  if (ssdp_request_type(st.c_str(), &target) == -1) {
    UpnpLogTrace("Received bad ST header value in the search request ");
    return;
  }
  memptr host;
  if (httpmsg_find_hdr(hmsg, HDR_HOST, &host) == nullptr) {
    UpnpLogTrace("HOST header is  missing in the search request ");
    return;
  }
  static const char kHost[] = "239.255.255.250:1900";
  // HOST may not be longer than the multicast host:port text and must agree with its start over
  // its own length.
  if (host.length > std::strlen(kHost) || std::strncmp(host.buf, kHost, host.length) != 0) {
    UpnpLogTrace("m-search for unicast is not supported");
    return;
  }

  const int d = SsdpReplyDelaySpread(mx);
  // The lock is taken per handle, so other threads can use handles between iterations.
  for (int hnd = 1; hnd < NUM_HANDLE; ++hnd) {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(hnd, &h) != HND_DEVICE) continue;
    if (h->DeviceKind == DEVICE_KIND_DMS && g_IsDmsVisibleToDmc == 0) {
      UpnpLogTrace("Dms is not visible to dmc");
      continue;
    }
    // Taken only below the bound, so the count never reads above it.
    int pending = gPendingReplies.load();
    do {
      if (pending >= gSsdpMaxPendingReplies) break;
    } while (!gPendingReplies.compare_exchange_weak(pending, pending + 1));
    // A pending value still at or above the bound means no slot was reserved, so nothing is
    // released here.
    if (pending >= gSsdpMaxPendingReplies) {
      CountDroppedReply();
      continue;
    }
    // The slot was reserved above; every exit from here on frees the job or gives the slot back.
    auto* job = static_cast<SearchReplyJob*>(std::malloc(sizeof(SearchReplyJob)));
    if (job == nullptr) {
      --gPendingReplies;
      UpnpLogError("Memory Allocation failed for  creating threadArg");
      // An allocation failure also stops jobs for the remaining handles.
      break;
    }
    job->MaxAge = h->MaxAge;
    job->handle = hnd;
    job->dest_addr = *dest_addr;
    job->event = target;
    // The reply address travels in job->dest_addr and is passed to AdvertiseAndReply separately,
    // so the target's own pointer is cleared.
    job->event.DestAddr = nullptr;
    job->eventId = SsdpNewTicket();
    int event_id;
    // Delay is a random value in [0, d). The job is owned by the scheduler from here: it later
    // runs advertiseAndReplyThread or FreeReplyJob, and each of them frees it.
    SsdpScheduleTracked(hnd, job->eventId, upnp_random() % d, advertiseAndReplyThread, job,
                        FreeReplyJob, &event_id);
  }
}
