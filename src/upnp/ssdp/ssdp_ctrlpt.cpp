// SSDP control-point half: searches and discovery results.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/api/upnp_common.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/ssdp/ssdplib.h"

namespace {

// A search result on its way to the control point's callback.
struct SsdpSearchResult {
  // The discovery record is copied in whole, so the job does not depend on the datagram's buffers.
  SsdpDiscovery param;
  void* cookie;
  Upnp_FunPtr ctrlpt_callback;
};

// How long a search waits for its request sockets to take the datagrams.
constexpr int kSocketWaitMs = 1000;

// Waits the base time plus a random part below the spread; a spread of 0 or less counts as 1. With
// a base of 100 and a spread of 50 the wait is 100 to 149 ms. The milliseconds are split into
// seconds and the remainder times 1000, so 1250 ms gives 1 and 250000.
void SearchPause() {
  int spread = gSsdpPauseSpreadMs > 0 ? gSsdpPauseSpreadMs : 1;
  int ms = gSsdpPauseBaseMs + upnp_random() % spread;
  upnp_sleep(static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000) * 1000u);
}

// This is the release function the timer is given for the ticket and handle pair. It reports
// pair[0], the ticket, as dropped for pair[1], the handle, and then frees the pair.
void FreeExpiryPair(void* arg) {
  auto* pair = static_cast<int*>(arg);
  SsdpTimerJobDropped(pair[1], pair[0]);
  std::free(pair);
}

void FreeSearch(SsdpSearch* search) {
  if (search == nullptr) return;
  std::free(search->searchTarget);
  std::free(search);
}

// Runs on the receive pool. It frees the result itself after the callback.
void send_search_result(void* data) {
  auto* result = static_cast<SsdpSearchResult*>(data);
  result->ctrlpt_callback(UPNP_EV_SEARCH_RESULT, &result->param, result->cookie);
  std::free(result);
}

bool HeaderText(HttpMessage* hmsg, int id, std::string* out) {
  memptr value;
  if (httpmsg_find_hdr(hmsg, id, &value) == nullptr) return false;
  out->assign(value.buf, value.length);
  return true;
}

// When the header is missing, dest is left untouched, so zeroed records keep an empty field.
void CopyHeader(HttpMessage* hmsg, int id, char dest[LINE_SIZE]) {
  memptr value;
  if (httpmsg_find_hdr(hmsg, id, &value) != nullptr) linecopylen(dest, value.buf, value.length);
}

// SSDP_ALL accepts any reply, and SSDP_ROOTDEVICE only checks the type of the reply's ST. A UDN
// search compares st_len characters. A type or service search compares only the shorter length, so
// target "abc" matches ST "abcd".
bool SearchMatches(const SsdpSearch* search, const char* st, size_t st_len) {
  const char* target = search->searchTarget;
  switch (search->requestType) {
    case SSDP_ALL:
      return true;
    case SSDP_ROOTDEVICE:
      return ssdp_request_type1(st) == SSDP_ROOTDEVICE;
    case SSDP_DEVICEUDN:
      return std::strncmp(target, st, st_len) == 0;
    case SSDP_DEVICETYPE:
    case SSDP_SERVICE: {
      size_t n = std::min(st_len, std::strlen(target));
      return std::strncmp(target, st, n) == 0;
    }
    default:
      return false;
  }
}

}  // namespace

void SsdpFreeSearchList(LinkedList* list) {
  // The next node is taken before the current one is deleted, because deletion invalidates it.
  for (ListNode* node = ListHead(list); node != nullptr;) {
    ListNode* next = ListNext(list, node);
    FreeSearch(static_cast<SsdpSearch*>(ListDelNode(list, node, 0)));
    node = next;
  }
}

// ---- Searching -------------------------------------------------------------------

int CreateClientRequestPacket(char* RqstBuf, size_t size, int Mx, const char* SearchTarget,
                              int AddressFamily) {
  // Only IPv4 is built. Each header line must fit SSDP_REQUEST_LINE_SIZE, and the whole text plus
  // its terminator must fit size.
  if (AddressFamily != AF_INET || RqstBuf == nullptr || size == 0) return UPNP_E_INTERNAL_ERROR;
  char line[SSDP_REQUEST_LINE_SIZE];
  std::string text = "M-SEARCH * HTTP/1.1\r\n";
  int n = std::snprintf(line, sizeof line, "HOST: %s:%d\r\n", SSDP_IP, SSDP_PORT);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return UPNP_E_INTERNAL_ERROR;
  text += line;
  text += "MAN: \"ssdp:discover\"\r\n";
  // MX is left out when Mx is 0 or less, and ST is left out when SearchTarget is null.
  if (Mx > 0) {
    n = std::snprintf(line, sizeof line, "MX: %d\r\n", Mx);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return UPNP_E_INTERNAL_ERROR;
    text += line;
  }
  if (SearchTarget != nullptr) {
    n = std::snprintf(line, sizeof line, "ST: %s\r\n", SearchTarget);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return UPNP_E_INTERNAL_ERROR;
    text += line;
  }
  text += "\r\n";
  if (text.size() >= size) return UPNP_E_INTERNAL_ERROR;
  std::memcpy(RqstBuf, text.c_str(), text.size() + 1);
  return 0;
}

int SearchByTarget(int Mx, const char* St, void* Cookie, int Hnd) {
  int type = ssdp_request_type1(St);
  if (type == SSDP_SERROR) {
    UpnpLogError("Invalid ssdp request type. Valid");
    return UPNP_E_INVALID_PARAM;
  }
  // Mx is clamped to the range from SSDP_MIN_MX to SSDP_MAX_MX before it is used for both the MX
  // header and the timeout.
  if (Mx < SSDP_MIN_MX) Mx = SSDP_MIN_MX;
  if (Mx > SSDP_MAX_MX) Mx = SSDP_MAX_MX;
  char request[SSDP_REQUEST_LINE_SIZE * 5];
  // A target too long for its line is refused before anything is recorded.
  int ret = CreateClientRequestPacket(request, sizeof request, Mx, St, AF_INET);
  if (ret != 0) {
    UpnpLogError("Search target does not fit the M-SEARCH text");
    return ret;
  }
  sockaddr_in mcast{};
  mcast.sin_family = AF_INET;
  mcast.sin_port = htons(SSDP_PORT);
  inet_pton(AF_INET, SSDP_IP, &mcast.sin_addr);
  sockaddr_in bcast{};
  bcast.sin_family = AF_INET;
  bcast.sin_port = htons(SSDP_PORT);
  inet_pton(AF_INET, gIF_IP_BROADCAST_V4, &bcast.sin_addr);

  // The lock is held for the rest of the call, through the socket wait and all sends.
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* h = nullptr;
  if (GetHandleInfo(Hnd, &h) != HND_CLIENT) {
    UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
    return UPNP_E_INTERNAL_ERROR;
  }
  const int mc_sock = h->SsdpReqSock;
  // The broadcast socket is used only when gBroadcastSupport is exactly 1.
  const int bc_sock = gBroadcastSupport == 1 ? h->SsdpReqBroadcastSock : -1;
  // Without a request socket there is nothing to wait for: fail now rather
  // than hold the handle lock.
  if (mc_sock < 0 && bc_sock < 0) {
    UpnpLogError("No request socket for the search of UpnpDevice_Handle-%d", Hnd);
    return UPNP_E_INTERNAL_ERROR;
  }
  auto* search = static_cast<SsdpSearch*>(std::calloc(1, sizeof(SsdpSearch)));
  if (search == nullptr) {
    UpnpLogError("Memory Allocation Failure");
    return UPNP_E_OUTOF_MEMORY;
  }
  search->searchTarget = strdup(St);
  if (search->searchTarget == nullptr) {
    UpnpLogError("Memory allocation failure inside strdup");
    FreeSearch(search);
    return UPNP_E_OUTOF_MEMORY;
  }
  search->cookie = Cookie;
  search->requestType = type;
  auto* pair = static_cast<int*>(std::malloc(2 * sizeof(int)));
  if (pair == nullptr) {
    UpnpLogError("Memory allocation failure ");
    FreeSearch(search);
    return UPNP_E_OUTOF_MEMORY;
  }
  // The ticket ties the timer to this search. searchExpired finds the search by timeoutEventId and
  // the handle by pair[1].
  pair[0] = SsdpNewTicket();
  pair[1] = Hnd;
  search->timeoutEventId = pair[0];
  int event_id;
  // The search expires Mx seconds after it starts.
  SsdpScheduleTracked(Hnd, pair[0], Mx * 1000, searchExpired, pair, FreeExpiryPair, &event_id);
  if (event_id < 0) {
    // Not scheduled (the engine stops, or the timer refused it): nothing would end it.
    FreeSearch(search);
    return UPNP_E_INTERNAL_ERROR;
  }
  // The search joins the handle's list only after its timer is scheduled, so every listed search
  // has an expiry.
  ListAddTail(&h->SsdpSearchList, search);

  pollfd fds[2];
  int nfds = 0;
  if (mc_sock >= 0) {
    in_addr iface{};
    inet_pton(AF_INET, gIF_IPV4, &iface);
    setsockopt(mc_sock, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    fds[nfds++] = pollfd{mc_sock, POLLOUT, 0};
  }
  if (bc_sock >= 0) {
    int on = 1;
    setsockopt(bc_sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    fds[nfds++] = pollfd{bc_sock, POLLOUT, 0};
  }
  // Waits up to kSocketWaitMs for any socket to become writable. A socket that is not ready is
  // skipped.
  int ready = poll(fds, static_cast<nfds_t>(nfds), kSocketWaitMs);
  if (ready < 0) {
    UpnpLogError("SSDP_LIB: Error in select(): %s", std::strerror(errno));
    return UPNP_E_INTERNAL_ERROR;
  }
  const size_t len = std::strlen(request);
  for (int i = 0; i < nfds; ++i) {
    if ((fds[i].revents & POLLOUT) == 0) continue;
    sockaddr_in* dest = fds[i].fd == mc_sock ? &mcast : &bcast;
    // Each ready socket sends the request twice, with a random pause after each send.
    for (int k = 0; k < 2; ++k) {
      sendto(fds[i].fd, request, len, 0, reinterpret_cast<sockaddr*>(dest), sizeof *dest);
      SearchPause();
    }
  }
  // A successful search returns 1, not 0.
  return 1;
}

void searchExpired(void* arg) {
  auto* pair = static_cast<int*>(arg);
  const int ticket = pair[0];
  const int hnd = pair[1];
  std::free(pair);
  Upnp_FunPtr callback = nullptr;
  void* cookie = nullptr;
  bool found = false;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(hnd, &h) != HND_CLIENT) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", hnd);
      return;
    }
    // SsdpUntrackTimer is checked after the handle lookup, so a handle that is gone returns before
    // its tracking is touched.
    if (SsdpUntrackTimer(hnd, ticket) == 0) return;  // its control point went away
    for (ListNode* node = ListHead(&h->SsdpSearchList); node != nullptr;
         node = ListNext(&h->SsdpSearchList, node)) {
      auto* search = static_cast<SsdpSearch*>(node->item);
      if (search->timeoutEventId != ticket) continue;
      cookie = search->cookie;
      callback = h->Callback;
      ListDelNode(&h->SsdpSearchList, node, 0);
      FreeSearch(search);
      found = true;
      break;
    }
  }
  // The callback runs after the lock is released, and only when a matching search was removed.
  if (found && callback != nullptr) callback(UPNP_EV_SEARCH_TIMEOUT, nullptr, cookie);
}

// ---- Discovery messages ------------------------------------------------------------

void ssdp_handle_ctrlpt_msg(HttpMessage* hmsg, SsdpDatagram* data, int timeout, void* cookie) {
  (void)timeout;
  (void)cookie;
  std::vector<int> owners;
  // The lock is taken once per handle. A handle owns the datagram when any of its four sockets is
  // the one it arrived on.
  for (int hnd = 1; hnd < NUM_HANDLE; ++hnd) {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(hnd, &h) != HND_CLIENT) continue;
    int s = data->socket;
    if (s >= 0 && (h->DeviceSock == s || h->SsdpReqSock == s || h->SsdpReqBroadcastSock == s ||
                   h->SsdpSock == s))
      owners.push_back(hnd);
  }
  if (owners.empty()) {
    UpnpLogInfo("Failed To get The Client Handle Info");
    return;
  }

  SsdpDiscovery rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ErrCode = 0;
  // -1 marks a missing max-age. A CACHE-CONTROL header that does not parse drops the whole
  // message.
  rec.Expires = -1;
  memptr cache;
  if (httpmsg_find_hdr(hmsg, HDR_CACHE_CONTROL, &cache) != nullptr) {
    if (matchstr(cache.buf, cache.length, "%imax-age = %d%0", &rec.Expires) != PARSE_STEP_OK) {
      UpnpLogTrace("Failed to get the max-age header");
      return;
    }
  }
  CopyHeader(hmsg, HDR_DATE, rec.Date);
  CopyHeader(hmsg, HDR_EXT, rec.Ext);
  CopyHeader(hmsg, HDR_LOCATION, rec.Location);
  // SERVER is preferred, and USER-AGENT fills Os only when SERVER is absent.
  if (httpmsg_find_hdr(hmsg, HDR_SERVER, nullptr) != nullptr)
    CopyHeader(hmsg, HDR_SERVER, rec.Os);
  else
    CopyHeader(hmsg, HDR_USER_AGENT, rec.Os);
  if (HttpHeader* nls = httpmsg_find_hdr_str(hmsg, "01-NLS"); nls != nullptr && nls->value.buf)
    linecopylen(rec.NLSId, nls->value.buf, nls->value.length);
  // The destination address is copied only for IPv4.
  if (data->dest_addr.ss_family == AF_INET)
    std::memcpy(&rec.DestAddr, &data->dest_addr, sizeof rec.DestAddr);

  SsdpTarget nt_evt, usn_evt;
  std::memset(&nt_evt, 0, sizeof nt_evt);
  std::memset(&usn_evt, 0, sizeof usn_evt);
  std::string text;
  // text is reused, so after this line it holds the USN value if that header was present.
  bool nt_found = HeaderText(hmsg, HDR_NT, &text) && ssdp_request_type(text.c_str(), &nt_evt) == 0;
  bool usn_found = HeaderText(hmsg, HDR_USN, &text) && unique_service_name(text.c_str(), &usn_evt) == 0;
  CopyHeader(hmsg, HDR_ZORVAN, rec.MakerTag);
  if (nt_found || usn_found) {
    if (nt_found) {
      linecopy(rec.DeviceId, nt_evt.UDN);
      linecopy(rec.DeviceType, nt_evt.DeviceType);
      linecopy(rec.ServiceType, nt_evt.ServiceType);
    }
    // USN fields replace NT fields only where they are non-empty.
    if (usn_found) {
      if (usn_evt.UDN[0] != '\0') linecopy(rec.DeviceId, usn_evt.UDN);
      if (usn_evt.DeviceType[0] != '\0') linecopy(rec.DeviceType, usn_evt.DeviceType);
      if (usn_evt.ServiceType[0] != '\0') linecopy(rec.ServiceType, usn_evt.ServiceType);
    }
  }

  // Requests are announcements. A byebye needs both NT and USN, and an alive also needs a LOCATION
  // and a positive max-age.
  if (hmsg->is_request) {
    std::string nts;
    if (!HeaderText(hmsg, HDR_NTS, &nts)) {
      UpnpLogTrace("NTS header not found in the  ssdp request");
      return;
    }
    int event;
    if (nts == "ssdp:byebye") {
      if (!nt_found || !usn_found) {
        UpnpLogTrace("Received ssdp byebye request don't have either nt header or usn header");
        return;
      }
      event = UPNP_EV_BYEBYE;
    } else if (nts == "ssdp:alive") {
      if (!nt_found || !usn_found || rec.Location[0] == '\0' || rec.Expires <= 0) {
        UpnpLogTrace(
            "Received ssdp alive request don't have either nt header or usn header or haveValid "
            "location or max-age");
        return;
      }
      event = UPNP_EV_ALIVE;
    } else {
      UpnpLogTrace("NTS header Value Must be either ssdp:alive or ssdp:byebye for ssdp request");
      return;
    }
    // Each owner is looked up again, since it may have gone. Its callback is called with the lock
    // released.
    for (int hnd : owners) {
      Upnp_FunPtr callback = nullptr;
      void* reg_cookie = nullptr;
      {
        std::lock_guard<HandleLock> lock(GlobalHndLock());
        HandleInfo* h = nullptr;
        if (GetHandleInfo(hnd, &h) != HND_CLIENT) continue;
        callback = h->Callback;
        reg_cookie = h->Cookie;
      }
      if (callback != nullptr) callback(event, &rec, reg_cookie);
    }
    return;
  }

  // A reply to one of our searches.
  std::string st;
  SsdpTarget st_evt;
  bool st_found = HeaderText(hmsg, HDR_ST, &st) && ssdp_request_type(st.c_str(), &st_evt) == 0;
  // A search reply must have status 200, a positive max-age, a LOCATION, a USN and an ST that
  // parses.
  if (hmsg->status_code != 200 || rec.Expires <= 0 || rec.Location[0] == '\0' || !usn_found ||
      !st_found) {
    UpnpLogTrace(
        "Received ssdp response don't have either nt header or usn header or haveValid location "
        "or max-age");
    return;
  }
  bool any_owner = false;
  // Every matching search of every owner gets its own queued result, so one reply can reach the
  // callback several times.
  for (int hnd : owners) {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(hnd, &h) != HND_CLIENT) continue;
    any_owner = true;
    for (ListNode* node = ListHead(&h->SsdpSearchList); node != nullptr;
         node = ListNext(&h->SsdpSearchList, node)) {
      auto* search = static_cast<SsdpSearch*>(node->item);
      if (!SearchMatches(search, st.c_str(), st.size())) continue;
      auto* result = static_cast<SsdpSearchResult*>(std::malloc(sizeof(SsdpSearchResult)));
      if (result == nullptr) continue;
      result->param = rec;
      result->cookie = search->cookie;
      result->ctrlpt_callback = h->Callback;
      TPJob job;
      TPJobInit(&job, send_search_result,
                result);
      TPJobSetFreeFunction(&job, std::free);
      TPJobSetPriority(&job, MED_PRIORITY);
      int job_id = -1;
      // When the job cannot be queued, the result is freed here and never delivered.
      if (ThreadPoolAdd(&gRecvThreadPool, &job, &job_id) != 0 || job_id == -1) {
        UpnpLogTrace("add job fail");
        std::free(result);
      }
    }
  }
  if (!any_owner) UpnpLogError("Failed To get The Client Handle Info");
}
