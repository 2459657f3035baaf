#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnptools.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/gena/gena.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/service_table/service_table.h"
#include "upnp/soap/soap.h"
#include "upnp/api/upnp_common.h"
#include "common/xml/xml_escape.h"
#include "upnp/uuid/uuid.h"

namespace {

// The texts of one event, shared by all of its deliveries.
struct EventText {
  std::string headers;
  std::string propset;
  std::string udn;
  std::string service_id;
  int handle;
};

// One delivery to one subscriber; its SEQ is fixed when it is queued. Events
// that came while the subscriber's queue was full wait in `fold` until the
// sender merges them into `event` (a delivery is sent only without them).
struct Delivery {
  std::shared_ptr<const EventText> event;
  int seq;
  std::vector<std::shared_ptr<const EventText>> fold;
};

using DeliveryQueue = std::deque<Delivery>;

// Subscriber states of GenaSubscription::busy. A new subscriber is held until
// it has read its SUBSCRIBE answer: its deliveries queue but none is sent.
enum { kIdle = 0, kReady = 1, kSending = 2, kHeld = 3 };

// Subscribers with deliveries waiting for the sender (those that answered
// their last delivery, and the others) and the deliveries in flight to those
// whose last one got no answer. All guarded by GlobalHndRWLock.
std::deque<GenaSubscription*> gReady;
std::deque<GenaSubscription*> gReadyUntrusted;
// Subscribers whose newest delivery has events to fold in.
std::vector<GenaSubscription*> gFolding;
int gUntrustedSending = 0;
// Standing of a subscriber (GenaSubscription::trusted).
constexpr int kTrustNew = 0;       // no delivery tried yet
constexpr int kTrustAnswered = 1;  // its last delivery got an answer
constexpr int kTrustSilent = 2;    // its last delivery got none

void RemoveReady(std::deque<GenaSubscription*>* q, GenaSubscription* sub) {
  q->erase(std::remove(q->begin(), q->end(), sub), q->end());
}

void MakeReady(GenaSubscription* sub) {
  sub->busy = kReady;
  (sub->trusted == kTrustAnswered ? gReady : gReadyUntrusted).push_back(sub);
}

DeliveryQueue* QueueOf(GenaSubscription* sub) { return static_cast<DeliveryQueue*>(sub->pending); }

void FreeQueue(GenaSubscription* sub) {
  delete QueueOf(sub);
  sub->pending = nullptr;
  gFolding.erase(std::remove(gFolding.begin(), gFolding.end(), sub), gFolding.end());
  if (sub->busy == kReady) {
    RemoveReady(&gReady, sub);
    RemoveReady(&gReadyUntrusted, sub);
  }
  sub->busy = kIdle;
}

std::string DeviceHeaderValue(HttpMessage* msg, int id) {
  HttpHeader* h = httpmsg_find_hdr(msg, id, nullptr);
  if (h == nullptr || h->value.buf == nullptr) return std::string();
  return std::string(h->value.buf, std::strlen(h->value.buf));
}

bool HasHeader(HttpMessage* msg, int id) { return httpmsg_find_hdr(msg, id, nullptr) != nullptr; }

// The next SEQ after `key`: 1 after the largest value, never 0 again.
int NextKey(int key) { return key == 0x7fffffff ? 1 : key + 1; }

// "CONTENT-TYPE ... CONTENT-LENGTH: n NT NTS" for a property set of n bytes.
std::string AllocGenaHeaders(size_t propset_length) {
  char len[32];
  std::snprintf(len, sizeof len, "%zu", propset_length);
  return std::string(ContentTypeHeader) + "CONTENT-LENGTH: " + len +
         "\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n";
}

// The 200 answer to SUBSCRIBE and renewal. 0, or an engine code.
int respond_ok(SocketInfo* info, int time_out, const char* sid) {
  membuffer buf;
  membuffer_init(&buf);
  buf.size_inc = 30;
  char sid_line[96];
  std::snprintf(sid_line, sizeof sid_line, "SID: %s\r\n", sid);
  char timeout_line[64];
  std::snprintf(timeout_line, sizeof timeout_line, "TIMEOUT: Second-%d\r\n", time_out);
  int rc = http_MakeMessage(&buf, 1, 1, "RDSNXcsssc", 200, 0LL, "dezuvivo", sid_line,
                            timeout_line, "CONNECTION: close\r\n");
  if (rc != 0) {
    membuffer_destroy(&buf);
    http_SendStatusResponse(info, 500, 1, 1);
    return UPNP_E_OUTOF_MEMORY;
  }
  int timeout = gGenaExchangeTimeoutSecs;
  rc = http_SendMessage(info, &timeout, "b", buf.buf, buf.length);
  membuffer_destroy(&buf);
  // The answer says the connection ends.
  miniserver_close_after_request();
  return rc;
}

// The IPv4 address of a socket address, or 0.
uint32_t Ipv4Of(const sockaddr_storage& a) {
  if (a.ss_family != AF_INET) return 0;
  return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr;
}

// Every delivery URL must point back at the subscriber itself, so a
// subscription cannot aim our events at a third host.
bool CallbacksAreSubscriber(const UrlList& urls, const sockaddr_storage& from) {
  for (size_t i = 0; i < urls.size; ++i) {
    const sockaddr_storage& to = urls.parsedURLs[i].hostport.IPaddress;
    if (to.ss_family != from.ss_family) return false;
    if (to.ss_family == AF_INET) {
      if (Ipv4Of(to) != Ipv4Of(from)) return false;
    } else if (to.ss_family == AF_INET6) {
      if (std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&to)->sin6_addr,
                      &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr,
                      sizeof(in6_addr)) != 0)
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// Removes the first subscription whose CALLBACK text is exactly the new one's.
void gena_process_subscription_check_duplicate(ServiceInfo* service, const char* callback) {
  for (GenaSubscription* s = service->subscriptionList; s != nullptr; s = s->next) {
    if (s->DeliveryURLs.URLs != nullptr && std::strcmp(s->DeliveryURLs.URLs, callback) == 0) {
      char sid[SID_TEXT_SIZE];
      std::memcpy(sid, s->sid, sizeof sid);
      RemoveSubscriptionSID(sid, service);
      return;
    }
  }
}

// The outcome of one finished exchange as genaNotify gave it: 0 on 200, the
// remove-subscription result on 412, UPNP_E_NOTIFY_UNACCEPTED for another
// status, or the last failure.
int DeliveryResult(int rc) {
  if (rc == 200) return 0;
  if (rc == 412) return GENA_E_NOTIFY_UNACCEPTED_REMOVE_SUB;
  if (rc >= 100) return UPNP_E_NOTIFY_UNACCEPTED;
  return rc;
}

// The live subscription of a delivery, looked up again by its keys. The
// caller holds the lock.
GenaSubscription* FindSubscription(const EventText& ev, const char* sid) {
  HandleInfo* hinfo = nullptr;
  if (GetHandleInfo(ev.handle, &hinfo) != HND_DEVICE) return nullptr;
  ServiceInfo* service =
      FindServiceId(&hinfo->serviceTable, ev.service_id.c_str(), ev.udn.c_str());
  if (service == nullptr || !service->active) return nullptr;
  return GetSubscriptionSID(sid, service);
}

ServiceInfo* FindService(const EventText& ev) {
  HandleInfo* hinfo = nullptr;
  if (GetHandleInfo(ev.handle, &hinfo) != HND_DEVICE) return nullptr;
  return FindServiceId(&hinfo->serviceTable, ev.service_id.c_str(), ev.udn.c_str());
}

using Clock = std::chrono::steady_clock;

// One NOTIFY exchange in flight: connect, send the request, read the status.
// Every exchange runs on non-blocking sockets in the one sender loop with a
// deadline of its own, so a subscriber that never reads, or never answers,
// holds only its own exchange and never a thread that others need.
struct Exchange {
  GenaSubscription* sub = nullptr;  // compared with the live lookup, never read once sent
  Delivery delivery;
  GenaSubscription copy{};          // the subscription's SID and URLs, private to the sender
  int trust = 0;                    // the subscriber's standing when the exchange began
  size_t url = 0;                   // the delivery URL being tried
  int fd = -1;
  enum Phase { kConnecting, kSending, kReceiving, kDone } phase = kConnecting;
  std::string head;                 // request line, headers, SID and SEQ
  size_t sent = 0;                  // bytes of head, property set and the final CRLF
  std::string answer;
  Clock::time_point deadline;
  Clock::time_point began;          // when the delivery's first exchange started
  bool waiting_long = false;        // past kWaitingLongAfter: no longer counts as in flight
  int rc = UPNP_E_SOCKET_CONNECT;   // the HTTP status, or the last failure

  ~Exchange() { CloseSocket(); }
  void CloseSocket() {
    if (fd >= 0) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
    fd = -1;
  }
  size_t Total() const { return head.size() + delivery.event->propset.size() + 2; }
};

// Starts the exchange with the next delivery URL, from `ex->url` on. False
// when no URL is left (ex->rc holds the last failure).
bool StartUrl(Exchange* ex) {
  ex->CloseSocket();
  for (; ex->url < ex->copy.DeliveryURLs.size; ++ex->url) {
    ParsedUri url;
    http_FixUrl(&ex->copy.DeliveryURLs.parsedURLs[ex->url], &url);
    const sockaddr_storage& addr = url.hostport.IPaddress;
    char tail[128];
    std::snprintf(tail, sizeof tail, "SID: %s\r\nSEQ: %u\r\n\r\n", ex->copy.sid,
                  static_cast<unsigned>(ex->delivery.seq));
    std::string middle = ex->delivery.event->headers + tail;
    membuffer start;
    membuffer_init(&start);
    int made = http_MakeMessage(&start, 1, 1, "qsb", HTTPMETHOD_NOTIFY, &url, "CONNECTION: close\r\n",
                                middle.data(), middle.size());
    if (made != 0) {
      membuffer_destroy(&start);
      ex->rc = made;
      continue;
    }
    ex->head.assign(start.buf, start.length);
    membuffer_destroy(&start);
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ex->rc = UPNP_E_OUTOF_SOCKET;
      continue;
    }
    socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    if (r != 0 && errno != EINPROGRESS) {
      close(fd);
      ex->rc = UPNP_E_SOCKET_CONNECT;
      continue;
    }
    ex->fd = fd;
    ex->phase = r == 0 ? Exchange::kSending : Exchange::kConnecting;
    ex->sent = 0;
    ex->answer.clear();
    // Connecting and sending share one deadline; reading the answer has its own.
    ex->deadline = Clock::now() + std::chrono::seconds(gGenaExchangeTimeoutSecs);
    return true;
  }
  ex->phase = Exchange::kDone;
  return false;
}

// This URL failed with `rc`: the next one is tried, if any.
void FailUrl(Exchange* ex, int rc) {
  ex->rc = rc;
  ++ex->url;
  StartUrl(ex);
}

// The status of an answer whose head is complete (or whose connection
// ended): 0 while more is needed, -1 when it cannot be read.
int AnswerStatus(const std::string& answer, bool ended) {
  if (!ended && answer.find("\r\n\r\n") == std::string::npos) return 0;
  int major = 0, minor = 0, status = 0;
  if (std::sscanf(answer.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3 || status < 100 || status > 999)
    return -1;
  return status;
}

// Moves an exchange on after poll said its socket is ready (or the deadline
// passed).
void Progress(Exchange* ex, short revents) {
  if (ex->phase == Exchange::kDone || ex->fd < 0) return;
  if (ex->phase == Exchange::kConnecting) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(ex->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      FailUrl(ex, UPNP_E_SOCKET_CONNECT);
      return;
    }
    ex->phase = Exchange::kSending;
  }
  if (ex->phase == Exchange::kSending) {
    const std::string& propset = ex->delivery.event->propset;
    while (ex->sent < ex->Total()) {
      const char* p;
      size_t n;
      if (ex->sent < ex->head.size()) {
        p = ex->head.data() + ex->sent;
        n = ex->head.size() - ex->sent;
      } else if (ex->sent < ex->head.size() + propset.size()) {
        size_t at = ex->sent - ex->head.size();
        p = propset.data() + at;
        n = propset.size() - at;
      } else {
        size_t at = ex->sent - ex->head.size() - propset.size();
        p = &"\r\n"[at];
        n = 2 - at;
      }
      ssize_t w = send(ex->fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (w <= 0) {
        FailUrl(ex, UPNP_E_SOCKET_WRITE);
        return;
      }
      ex->sent += static_cast<size_t>(w);
    }
    ex->phase = Exchange::kReceiving;
    ex->deadline = Clock::now() + std::chrono::seconds(gGenaExchangeTimeoutSecs);
    return;
  }
  if ((revents & (POLLIN | POLLERR | POLLHUP)) == 0) return;
  char buf[2048];
  for (;;) {
    ssize_t n = recv(ex->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    bool ended = n <= 0;
    if (!ended) ex->answer.append(buf, static_cast<size_t>(n));
    // Only the status matters; an endless head is cut short.
    int status = AnswerStatus(ex->answer, ended || ex->answer.size() > 8192);
    if (status > 0) {
      ex->rc = status;
      ex->phase = Exchange::kDone;
      ex->CloseSocket();
      return;
    }
    if (status < 0 || ended) {
      FailUrl(ex, UPNP_E_SOCKET_READ);
      return;
    }
  }
}

// Exchanges in flight at most: descriptors, not threads, are what they cost.
constexpr size_t kMaxInFlight = 64;
// Of those, kept for subscribers that answer their deliveries.
constexpr size_t kAnsweredReserve = 16;
// A delivery still unanswered after this long stops counting as in flight:
// it keeps its socket and its deadlines, but no longer holds a place that
// another subscriber waits for. A subscriber that answers does so well
// within it, so silent ones delay the others by this much at most.
constexpr auto kWaitingLongAfter = std::chrono::milliseconds(1000);
// Deliveries waiting long at most; past it the oldest is given up (as if its
// deadline had passed), so silent subscribers cannot pile up descriptors.
constexpr size_t kMaxWaitingLong = 192;

// Sender state, guarded by GlobalHndRWLock: the loop runs as one job on the
// send pool while any delivery waits or is in flight.
bool gSenderRunning = false;
size_t gInFlight = 0;
size_t gWaitingLong = 0;
int gSenderWakeFd = -1;

void WakeSender() {
  if (gSenderWakeFd < 0) return;
  const uint64_t one = 1;
  if (write(gSenderWakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
    UpnpLogError("GENA: cannot wake the event sender: %s", std::strerror(errno));
}

// The next subscriber to serve: answering ones first, then new ones, then
// those whose last delivery got no answer, each class within its share.
GenaSubscription* PickReady(int* trust) {
  if (gInFlight >= kMaxInFlight) return nullptr;
  if (!gReady.empty()) {
    GenaSubscription* sub = gReady.front();
    gReady.pop_front();
    *trust = kTrustAnswered;
    return sub;
  }
  if (gInFlight + kAnsweredReserve >= kMaxInFlight) return nullptr;
  for (auto it = gReadyUntrusted.begin(); it != gReadyUntrusted.end(); ++it) {
    if ((*it)->trusted == kTrustNew) {
      GenaSubscription* sub = *it;
      gReadyUntrusted.erase(it);
      *trust = kTrustNew;
      return sub;
    }
  }
  int share = gGenaMaxUntrustedSends > 0 ? gGenaMaxUntrustedSends : 1;
  if (!gReadyUntrusted.empty() && gUntrustedSending < share) {
    GenaSubscription* sub = gReadyUntrusted.front();
    gReadyUntrusted.pop_front();
    *trust = kTrustSilent;
    return sub;
  }
  return nullptr;
}

// Takes the next waiting delivery of `sub` into an exchange. The caller holds
// the lock. Null when there is none.
std::unique_ptr<Exchange> TakeDelivery(GenaSubscription* sub, int trust) {
  DeliveryQueue* queue = QueueOf(sub);
  if (queue == nullptr || queue->empty()) {
    sub->busy = kIdle;
    return nullptr;
  }
  auto ex = std::make_unique<Exchange>();
  if (copy_subscription(sub, &ex->copy) != 1) {
    sub->busy = kIdle;
    return nullptr;
  }
  ex->delivery = std::move(queue->front());
  queue->pop_front();
  ex->sub = sub;
  ex->trust = trust;
  sub->busy = kSending;
  ex->began = Clock::now();
  ++gInFlight;
  if (trust == kTrustSilent) ++gUntrustedSending;
  return ex;
}

// A finished exchange: its subscriber's standing, SEQ removal on 412, and
// its next delivery. The caller holds the lock.
void Finish(Exchange* ex) {
  if (ex->waiting_long) {
    --gWaitingLong;
  } else {
    --gInFlight;
    if (ex->trust == kTrustSilent) --gUntrustedSending;
  }
  int rc = DeliveryResult(ex->rc);
  GenaSubscription* live = FindSubscription(*ex->delivery.event, ex->copy.sid);
  if (live == ex->sub) {
    // Any answer, even a refusal, shows the subscriber is there.
    bool answered = rc == 0 || rc == UPNP_E_NOTIFY_UNACCEPTED || rc == GENA_E_NOTIFY_UNACCEPTED_REMOVE_SUB;
    live->trusted = answered ? kTrustAnswered : kTrustSilent;
    if (rc == GENA_E_NOTIFY_UNACCEPTED_REMOVE_SUB) {
      RemoveSubscriptionSID(ex->copy.sid, FindService(*ex->delivery.event));
    } else if (QueueOf(live) != nullptr && !QueueOf(live)->empty()) {
      MakeReady(live);
    } else {
      live->busy = kIdle;
    }
  }
  freeSubscription(&ex->copy);
}

// Events to fold into a delivery: its event, then the waiting ones in order.
using FoldKey = std::vector<const EventText*>;
struct FoldGroup {
  std::shared_ptr<const EventText> base;
  std::vector<std::shared_ptr<const EventText>> fold;
  std::shared_ptr<const EventText> merged;
};
// Merges of this size or more give their memory back at once.
constexpr size_t kTrimAfterMergeBytes = 256 * 1024;

FoldKey KeyOf(const Delivery& d, size_t folded) {
  FoldKey key{d.event.get()};
  for (size_t i = 0; i < folded; ++i) key.push_back(d.fold[i].get());
  return key;
}

// Puts the merges into the deliveries they were made for. Events folded
// meanwhile stay for the next round.
void ApplyFolds(const std::map<FoldKey, FoldGroup>& groups) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  for (auto it = gFolding.begin(); it != gFolding.end();) {
    Delivery& last = QueueOf(*it)->back();
    for (size_t n = last.fold.size(); n > 0; --n) {
      auto g = groups.find(KeyOf(last, n));
      if (g == groups.end()) continue;
      last.event = g->second.merged;
      last.fold.erase(last.fold.begin(), last.fold.begin() + static_cast<std::ptrdiff_t>(n));
      break;
    }
    if (last.fold.empty()) {
      it = gFolding.erase(it);
    } else {
      ++it;
    }
  }
}

// Merges the events waiting to be folded into each subscriber's newest
// delivery. Subscribers whose newest delivery and waiting events are the same
// (those that fell behind together) share one merge and its memory. The
// merging runs without the lock, on the sender's one thread.
void FoldWaiting() {
  std::map<FoldKey, FoldGroup> groups;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    for (GenaSubscription* sub : gFolding) {
      const Delivery& last = QueueOf(sub)->back();
      FoldGroup& g = groups[KeyOf(last, last.fold.size())];
      if (!g.base) {
        g.base = last.event;
        g.fold = last.fold;
      }
    }
  }
  if (groups.empty()) return;
  size_t largest = 0;
  for (auto& [key, g] : groups) {
    auto merged = std::make_shared<EventText>();
    merged->udn = g.base->udn;
    merged->service_id = g.base->service_id;
    merged->handle = g.base->handle;
    std::string text = g.base->propset;
    for (const auto& f : g.fold) {
      std::string out;
      if (!GenaMergePropertySets(text, f->propset, &out)) {
        UpnpLogError("GENA: an event could not be merged; the newer one replaces it");
        out = f->propset;
      }
      text.swap(out);
    }
    merged->propset = std::move(text);
    merged->headers = AllocGenaHeaders(merged->propset.size());
    largest = std::max(largest, merged->propset.size());
    g.merged = std::move(merged);
  }
  ApplyFolds(groups);
  groups.clear();
#ifdef __GLIBC__
  // Merging large events (a LastChange with a long URI) builds documents many
  // times their size, and the allocator would keep that memory for good.
  if (largest >= kTrimAfterMergeBytes) malloc_trim(0);
#endif
}

// Deliveries unanswered for kWaitingLongAfter stop counting as in flight;
// beyond kMaxWaitingLong of them the oldest are given up. The caller holds
// the lock; `flying` is in the order the deliveries began.
void SetAsideLongWaits(const std::vector<std::unique_ptr<Exchange>>& flying) {
  Clock::time_point now = Clock::now();
  size_t waiting = 0;
  for (const auto& ex : flying) {
    if (ex->phase == Exchange::kDone) continue;
    if (!ex->waiting_long && now - ex->began >= kWaitingLongAfter) {
      ex->waiting_long = true;
      --gInFlight;
      if (ex->trust == kTrustSilent) --gUntrustedSending;
      ++gWaitingLong;
    }
    if (ex->waiting_long) ++waiting;
  }
  for (const auto& ex : flying) {
    if (waiting <= kMaxWaitingLong) break;
    if (ex->phase == Exchange::kDone || !ex->waiting_long) continue;
    ex->rc = UPNP_E_TIMEDOUT;
    ex->phase = Exchange::kDone;
    ex->CloseSocket();
    --waiting;
  }
}

// The sender loop (a send-pool job): starts exchanges for ready subscribers,
// moves every exchange on as its socket allows, and ends once nothing is
// waiting or in flight. Subscribers have one exchange at a time, so their
// events stay in order.
void* genaNotifyThread(void*) {
  std::vector<std::unique_ptr<Exchange>> flying;
  std::vector<pollfd> pfds;
  for (;;) {
    FoldWaiting();
    bool again = false;  // a delivery waits for its fold: no pause before the next round
    std::vector<std::unique_ptr<Exchange>> started;
    {
      std::lock_guard<HandleLock> lock(GlobalHndLock());
      SetAsideLongWaits(flying);
      for (auto it = flying.begin(); it != flying.end();) {
        if ((*it)->phase == Exchange::kDone) {
          Finish(it->get());
          it = flying.erase(it);
        } else {
          ++it;
        }
      }
      int trust = 0;
      // An engine that is stopping starts no more exchanges.
      while (GenaSubscription* sub = UpnpSdkPreFinish == 1 ? nullptr : PickReady(&trust)) {
        DeliveryQueue* queue = QueueOf(sub);
        if (queue != nullptr && !queue->empty() && !queue->front().fold.empty()) {
          // Its next delivery still has events to fold in: the next round.
          MakeReady(sub);
          again = true;
          break;
        }
        if (auto ex = TakeDelivery(sub, trust)) started.push_back(std::move(ex));
      }
      if (flying.empty() && started.empty() && gFolding.empty()) {
        gSenderRunning = false;
        return nullptr;
      }
    }
    for (auto& ex : started) {
      StartUrl(ex.get());
      flying.push_back(std::move(ex));
    }
    // An engine that is stopping ends every exchange at once.
    bool stopping = UpnpSdkPreFinish == 1;
    pfds.clear();
    pfds.push_back(pollfd{gSenderWakeFd, POLLIN, 0});
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::milliseconds(200);
    for (auto& ex : flying) {
      if (ex->phase == Exchange::kDone) continue;
      if (stopping) {
        ex->rc = UPNP_E_SOCKET_CONNECT;
        ex->phase = Exchange::kDone;
        ex->CloseSocket();
        continue;
      }
      if (now >= ex->deadline) {
        FailUrl(ex.get(), UPNP_E_TIMEDOUT);
        if (ex->phase == Exchange::kDone) continue;
      }
      next = std::min(next, ex->deadline);
      if (!ex->waiting_long) next = std::min(next, ex->began + kWaitingLongAfter);
      short events = ex->phase == Exchange::kReceiving ? POLLIN : POLLOUT;
      pfds.push_back(pollfd{ex->fd, events, 0});
    }
    int wait = again ? 0 : static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
    int ready = poll(pfds.data(), pfds.size(), wait);
    if (ready < 0 && errno != EINTR) UpnpLogError("GENA: poll of the event sender: %s", std::strerror(errno));
    if (ready <= 0) continue;
    if (pfds[0].revents & POLLIN) {
      uint64_t count = 0;
      while (read(gSenderWakeFd, &count, sizeof count) > 0) {
      }
    }
    for (size_t i = 1; i < pfds.size(); ++i) {
      if (pfds[i].revents == 0) continue;
      for (auto& ex : flying)
        if (ex->fd == pfds[i].fd) {
          Progress(ex.get(), pfds[i].revents);
          break;
        }
    }
  }
}

// Makes sure the sender loop takes the ready subscribers. The caller holds
// the lock. 0, or the pool's code.
int StartWorker() {
  if (gSenderRunning) {
    WakeSender();
    return 0;
  }
  if (gSenderWakeFd < 0) gSenderWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  TPJob job;
  TPJobInit(&job, genaNotifyThread, nullptr);
  TPJobSetPriority(&job, MED_PRIORITY);
  gSenderRunning = true;
  int rc = ThreadPoolAdd(&gSendThreadPool, &job, nullptr);
  if (rc != 0) {
    gSenderRunning = false;
    return rc == TP_E_OUTOF_MEMORY ? UPNP_E_OUTOF_MEMORY : rc;
  }
  return 0;
}

int QueueDelivery(GenaSubscription* sub, const std::shared_ptr<const EventText>& ev) {
  if (sub->pending == nullptr) {
    sub->pending = new (std::nothrow) DeliveryQueue();
    if (sub->pending == nullptr) return UPNP_E_OUTOF_MEMORY;
  }
  DeliveryQueue* queue = QueueOf(sub);
  // Bounded by count and by bytes: large events (a LastChange with a long
  // URI) merge sooner, so a subscriber that does not read holds little.
  size_t bytes = ev->propset.size();
  for (const Delivery& d : *queue) bytes += d.event->propset.size();
  bool full = gGenaMaxQueuedEvents > 0 && queue->size() >= static_cast<size_t>(gGenaMaxQueuedEvents);
  if (gGenaMaxQueuedBytes > 0 && !queue->empty() && bytes > static_cast<size_t>(gGenaMaxQueuedBytes)) full = true;
  // The sender merges into the newest delivery only: while that one still
  // waits for its merge, later events join it even if a delivery has gone out
  // meanwhile, or its merge would be lost behind a newer delivery and its
  // subscriber never served again.
  if (!queue->empty() && !queue->back().fold.empty()) full = true;
  if (full) {
    // Full: the newest waiting event takes the new values and keeps its SEQ,
    // so the subscriber sees no gap and the queue no growth. The sender
    // merges them, once for all subscribers that fell behind together and
    // away from the callers' threads and the handle lock.
    Delivery& last = queue->back();
    if (last.fold.empty()) gFolding.push_back(sub);
    last.fold.push_back(ev);
    return StartWorker();
  }
  queue->push_back(Delivery{ev, sub->ToSendEventKey, {}});
  sub->ToSendEventKey = NextKey(sub->ToSendEventKey);
  if (sub->busy == kHeld) return 0;
  if (sub->busy == kIdle) MakeReady(sub);
  return StartWorker();
}

// Lets a held subscriber's deliveries go. The caller holds the lock.
void Release(GenaSubscription* sub) {
  if (sub->busy != kHeld) return;
  sub->busy = kIdle;
  if (QueueOf(sub) == nullptr || QueueOf(sub)->empty()) return;
  MakeReady(sub);
  if (StartWorker() != 0) UpnpLogError("GENA: no sender for the events of %s", sub->sid);
}

// The property set as text: a copy, or the printed document. 0 or a code.
int PropertySetText(IXML_Document* doc, int is_text, std::string* out) {
  if (is_text) {
    *out = reinterpret_cast<const char*>(doc);
    return 0;
  }
  DOMString text = UpnpPrintElement(reinterpret_cast<IXML_Node*>(doc));
  if (text == nullptr) return UPNP_E_INVALID_PARAM;
  *out = text;
  ixmlFreeDOMString(text);
  return 0;
}

// Releases the held subscription `sid` once its answer is read.
void ReleaseHeld(int handle, const std::string& service_id, const std::string& udn,
                 const char* sid) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* hinfo = nullptr;
  if (GetHandleInfo(handle, &hinfo) != HND_DEVICE) return;
  ServiceInfo* service = FindServiceId(&hinfo->serviceTable, service_id.c_str(), udn.c_str());
  if (service == nullptr) return;
  GenaSubscription* sub = GetSubscriptionSID(sid, service);
  if (sub != nullptr) Release(sub);
}

// A new subscription whose events wait until the subscriber has read the
// SUBSCRIBE answer and closed its end of the connection (or the deadline
// passes). A control point that gets the initial event before it has read
// its SID drops the event, and some refuse it (which ends the subscription).
struct HeldSubscription {
  int handle;
  std::string service_id;
  std::string udn;
  char sid[SID_TEXT_SIZE];
};

void ReleaseHeldAfterClose(void* arg, bool run) {
  auto* held = static_cast<HeldSubscription*>(arg);
  if (run) ReleaseHeld(held->handle, held->service_id, held->udn, held->sid);
  delete held;
}

void RandomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  int fd = open(gUpnpRandomDevice, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < n) {
      ssize_t r = read(fd, out + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    close(fd);
  }
  if (got < n) {
    // No random device: a time-based UUID still keeps SIDs unique.
    UpnpUuid uid;
    uuid_create(&uid);
    std::memcpy(out, &uid, std::min(n, sizeof uid));
  }
}

}  // namespace

int gGenaExchangeTimeoutSecs = 30;
int gGenaAnswerReadMs = 2000;
int gGenaMaxQueuedEvents = 32;
int gGenaMaxUntrustedSends = 16;
int gGenaMaxQueuedBytes = 2 * 1024 * 1024;

namespace {
// One evented variable: its name and its text (unescaped).
using Var = std::pair<std::string, std::string>;

IXML_Node* FirstElement(IXML_Node* node) {
  for (IXML_Node* n = node ? ixmlNode_getFirstChild(node) : nullptr; n; n = ixmlNode_getNextSibling(n))
    if (ixmlNode_getNodeType(n) == eELEMENT_NODE) return n;
  return nullptr;
}

IXML_Node* NextElement(IXML_Node* node) {
  for (IXML_Node* n = ixmlNode_getNextSibling(node); n; n = ixmlNode_getNextSibling(n))
    if (ixmlNode_getNodeType(n) == eELEMENT_NODE) return n;
  return nullptr;
}

std::string TextOf(IXML_Node* node) {
  std::string text;
  for (IXML_Node* n = ixmlNode_getFirstChild(node); n; n = ixmlNode_getNextSibling(n)) {
    IXML_NODE_TYPE t = ixmlNode_getNodeType(n);
    if ((t == eTEXT_NODE || t == eCDATA_SECTION_NODE) && ixmlNode_getNodeValue(n)) text += ixmlNode_getNodeValue(n);
  }
  return text;
}

// Text without its namespace prefix.
std::string LocalName(const char* name) {
  const char* colon = name ? std::strchr(name, ':') : nullptr;
  return colon ? colon + 1 : (name ? name : "");
}

// Values are replaced in place, new names go last.
void Put(std::vector<Var>* vars, const std::string& name, std::string value) {
  for (Var& v : *vars)
    if (v.first == name) {
      v.second = std::move(value);
      return;
    }
  vars->emplace_back(name, std::move(value));
}

bool ReadPropertySet(const std::string& text, std::vector<Var>* vars) {
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(text.c_str(), &doc) != IXML_SUCCESS || doc == nullptr) return false;
  IXML_Node* root = FirstElement(reinterpret_cast<IXML_Node*>(doc));
  bool ok = root != nullptr && LocalName(ixmlNode_getNodeName(root)) == "propertyset";
  for (IXML_Node* prop = ok ? FirstElement(root) : nullptr; prop; prop = NextElement(prop))
    for (IXML_Node* var = FirstElement(prop); var; var = NextElement(var))
      Put(vars, ixmlNode_getNodeName(var), TextOf(var));
  ixmlDocument_free(doc);
  return ok;
}

std::string Escape(const std::string& text, bool quotes) {
  return xmltext::Escaped(text, quotes ? xmltext::Escape::kAttribute : xmltext::Escape::kText);
}

// One instance of a LastChange: its variables by name and channel, each kept
// as its printed element.
struct Instance {
  std::string id;
  std::vector<Var> vars;
};

bool ReadLastChange(const std::string& text, std::string* start_tag, std::vector<Instance>* instances) {
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(text.c_str(), &doc) != IXML_SUCCESS || doc == nullptr) return false;
  IXML_Node* event = FirstElement(reinterpret_cast<IXML_Node*>(doc));
  bool ok = event != nullptr && LocalName(ixmlNode_getNodeName(event)) == "Event";
  if (ok) {
    // The Event element's own start tag, namespaces and all, as the device wrote it.
    size_t at = text.find("<Event");
    if (at == std::string::npos) at = text.find(std::string("<") + ixmlNode_getNodeName(event));
    size_t end = at == std::string::npos ? at : text.find('>', at);
    ok = end != std::string::npos && text[end - 1] != '/';
    if (ok) *start_tag = text.substr(at, end - at + 1);
  }
  for (IXML_Node* inst = ok ? FirstElement(event) : nullptr; inst; inst = NextElement(inst)) {
    if (LocalName(ixmlNode_getNodeName(inst)) != "InstanceID") continue;
    auto* e = reinterpret_cast<IXML_Element*>(inst);
    std::string id = ixmlElement_getAttribute(e, "val") ? ixmlElement_getAttribute(e, "val") : "";
    Instance* target = nullptr;
    for (Instance& i : *instances)
      if (i.id == id) target = &i;
    if (target == nullptr) {
      instances->push_back(Instance{id, {}});
      target = &instances->back();
    }
    for (IXML_Node* var = FirstElement(inst); var; var = NextElement(var)) {
      const char* channel = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(var), "channel");
      DOMString printed = ixmlPrintNode(var);
      if (printed == nullptr) {
        ok = false;
        break;
      }
      std::string element = printed;
      ixmlFreeDOMString(printed);
      while (!element.empty() && (element.back() == '\n' || element.back() == '\r')) element.pop_back();
      Put(&target->vars, std::string(ixmlNode_getNodeName(var)) + "\x1f" + (channel ? channel : ""), element);
    }
  }
  ixmlDocument_free(doc);
  return ok;
}

bool MergeLastChange(const std::string& older, const std::string& newer, std::string* out) {
  std::string start_old, start_new;
  std::vector<Instance> instances;
  if (!ReadLastChange(older, &start_old, &instances) || !ReadLastChange(newer, &start_new, &instances))
    return false;
  *out = start_new;
  for (const Instance& i : instances) {
    *out += "<InstanceID val=\"" + Escape(i.id, true) + "\">";
    for (const Var& v : i.vars) *out += v.second;
    *out += "</InstanceID>";
  }
  *out += "</Event>";
  return true;
}
}  // namespace

bool GenaMergePropertySets(const std::string& older, const std::string& newer, std::string* merged) {
  std::vector<Var> vars, fresh;
  if (!ReadPropertySet(older, &vars) || !ReadPropertySet(newer, &fresh)) return false;
  for (Var& v : fresh) {
    std::string value = std::move(v.second);
    if (LocalName(v.first.c_str()) == "LastChange") {
      for (const Var& old : vars) {
        std::string joined;
        if (old.first == v.first && MergeLastChange(old.second, value, &joined)) value = std::move(joined);
      }
    }
    Put(&vars, v.first, std::move(value));
  }
  *merged = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
  for (const Var& v : vars)
    *merged += "<e:property><" + v.first + ">" + Escape(v.second, false) + "</" + v.first + "></e:property>";
  *merged += "</e:propertyset>";
  return true;
}

void gena_make_sid(char out[SID_TEXT_SIZE]) {
  unsigned char b[16];
  RandomBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::snprintf(out, SID_TEXT_SIZE,
                "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
}

void gena_device_reset() {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  gReady.clear();
  gReadyUntrusted.clear();
  gFolding.clear();
  gUntrustedSending = 0;
  gSenderRunning = false;
  gInFlight = 0;
  gWaitingLong = 0;
  gGenaFreeSubscriptionQueue = FreeQueue;
}

int create_url_list(const char* value, size_t len, UrlList* out) {
  out->size = 0;
  out->URLs = nullptr;
  out->parsedURLs = nullptr;
  // Candidates: each '<' (not the last character) up to the first character
  // that cannot be part of a URI; of them, the http URLs count. Only the first GENA_MAX_DELIVERY_URLS are
  // kept, and the text ends after the last of them: a longer list would
  // only give a silent subscriber more deadlines to run through per event.
  size_t kept_len = len;
  auto candidates = [&](const char* text, auto&& on_url) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < len && count < GENA_MAX_DELIVERY_URLS; ++i) {
      if (text[i] != '<') continue;
      size_t start = i + 1, end = start;
      while (end < len && text[end] != '>' && text[end] != '<' &&
             static_cast<unsigned char>(text[end]) > ' ' && text[end] != '"')
        ++end;
      ParsedUri uri;
      // Events go out over plain HTTP only: any other scheme could never be
      // delivered to.
      if (parse_uri(text + start, end - start, &uri) == HTTP_SUCCESS &&
          uri.hostport.text.length > 0 && token_string_casecmp(&uri.scheme, "http") == 0) {
        on_url(count, uri);
        ++count;
        if (count == GENA_MAX_DELIVERY_URLS) kept_len = end < len && text[end] == '>' ? end + 1 : end;
      }
    }
    return count;
  };
  size_t n = candidates(value, [](size_t, const ParsedUri&) {});
  if (n == 0) return 0;
  len = kept_len;
  out->URLs = static_cast<char*>(std::malloc(len + 1));
  out->parsedURLs = static_cast<ParsedUri*>(std::malloc(sizeof(ParsedUri) * n));
  if (out->URLs == nullptr || out->parsedURLs == nullptr) {
    free_URL_list(out);
    return UPNP_E_OUTOF_MEMORY;
  }
  std::memcpy(out->URLs, value, len);
  out->URLs[len] = '\0';
  candidates(out->URLs, [&](size_t i, const ParsedUri& uri) { out->parsedURLs[i] = uri; });
  out->size = n;
  return static_cast<int>(n);
}

void gena_process_subscription_request(SocketInfo* info, HttpMessage* request) {
  if (!HasHeader(request, HDR_NT)) {
    error_respond(info, 400, request);
    return;
  }
  if (strcasecmp(DeviceHeaderValue(request, HDR_NT).c_str(), "upnp:event") != 0) {
    error_respond(info, 412, request);
    return;
  }
  if (HasHeader(request, HDR_SID)) {
    error_respond(info, 400, request);
    return;
  }
  std::string path(request->uri.pathquery.buf, request->uri.pathquery.length);
  GenaSubscriptionRequest event{};
  std::string serviceId;
  std::string udn;
  Upnp_FunPtr callback = nullptr;
  void* cookie = nullptr;
  int device = -1;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    int handle = -1;
    HandleInfo* hinfo = nullptr;
    if (GetDeviceHandleInfoExt(info, &handle, &hinfo) != 1 || hinfo == nullptr) {
      error_respond(info, 500, request);
      return;
    }
    ServiceInfo* service = FindServiceEventURLPath(&hinfo->serviceTable, path.c_str());
    if (service == nullptr || !service->active) {
      error_respond(info, 404, request);
      return;
    }
    if (hinfo->MaxSubscriptions != -1 && service->TotalSubscriptions >= hinfo->MaxSubscriptions) {
      error_respond(info, 500, request);
      return;
    }
    auto* sub = static_cast<GenaSubscription*>(std::calloc(1, sizeof(GenaSubscription)));
    if (sub == nullptr) {
      error_respond(info, 500, request);
      return;
    }
    HttpHeader* cb = httpmsg_find_hdr(request, HDR_CALLBACK, nullptr);
    int n = 0;
    if (cb != nullptr && cb->value.buf != nullptr) {
      const char* v = cb->value.buf;
      n = create_url_list(v, std::strlen(v), &sub->DeliveryURLs);
    }
    if (n <= 0 || !CallbacksAreSubscriber(sub->DeliveryURLs, info->foreign_sockaddr)) {
      error_respond(info, n == UPNP_E_OUTOF_MEMORY ? 500 : 412, request);
      freeSubscription(sub);
      std::free(sub);
      return;
    }
    sub->expireTime = time(nullptr) + GENA_DEFAULT_TIMEOUT;
    gena_process_subscription_check_duplicate(service, sub->DeliveryURLs.URLs);
    gena_make_sid(sub->sid);
    if (respond_ok(info, GENA_DEFAULT_TIMEOUT, sub->sid) != 0) {
      freeSubscription(sub);
      std::free(sub);
      return;
    }
    sub->busy = kHeld;
    sub->next = service->subscriptionList;
    service->subscriptionList = sub;
    service->TotalSubscriptions++;
    // Copies: the device may be unregistered (a rename re-registers it) while
    // the callback runs without the handle lock, which frees the table's texts.
    serviceId = service->serviceId != nullptr ? service->serviceId : "";
    udn = service->UDN != nullptr ? service->UDN : "";
    std::memcpy(event.Sid, sub->sid, sizeof event.Sid);
    callback = hinfo->Callback;
    cookie = hinfo->Cookie;
    device = handle;
  }
  event.ServiceId = serviceId.c_str();
  event.UDN = udn.c_str();
  callback(UPNP_EV_SUBSCRIPTION_REQUEST, &event, cookie);
  // The connection ends once the device has seen the subscription, as it
  // always did; the held events go once the subscriber has read the answer
  // and closed, which the miniserver waits for without this worker.
  auto* held = new (std::nothrow) HeldSubscription{device, serviceId, udn, {}};
  if (held == nullptr) {
    ReleaseHeld(device, serviceId, udn, event.Sid);
    return;
  }
  std::memcpy(held->sid, event.Sid, sizeof held->sid);
  miniserver_linger_after_request(gGenaAnswerReadMs, ReleaseHeldAfterClose, held);
}

namespace {
// What a renewal and an unsubscription share: no CALLBACK or NT, a SID that
// fits, and a service of the device on this port that holds that SID. Answers
// the refusal itself and returns null; otherwise `lock` holds the handle lock.
GenaSubscription* FindRequestedSubscription(SocketInfo* info, HttpMessage* request,
                                            std::unique_lock<HandleLock>& lock,
                                            HandleInfo** hinfo, ServiceInfo** service) {
  if (HasHeader(request, HDR_CALLBACK) || HasHeader(request, HDR_NT)) {
    error_respond(info, 400, request);
    return nullptr;
  }
  std::string sid = DeviceHeaderValue(request, HDR_SID);
  if (!HasHeader(request, HDR_SID) || sid.size() >= 42) {
    error_respond(info, 412, request);
    return nullptr;
  }
  std::string path(request->uri.pathquery.buf, request->uri.pathquery.length);
  lock.lock();
  int handle = -1;
  *hinfo = nullptr;
  if (GetDeviceHandleInfoExt(info, &handle, hinfo) != 1 || *hinfo == nullptr) {
    error_respond(info, 412, request);
    return nullptr;
  }
  *service = FindServiceEventURLPath(&(*hinfo)->serviceTable, path.c_str());
  GenaSubscription* sub = *service != nullptr && (*service)->active
                              ? GetSubscriptionSID(sid.c_str(), *service)
                              : nullptr;
  if (sub == nullptr) error_respond(info, 412, request);
  return sub;
}
}  // namespace

void gena_process_subscription_renewal_request(SocketInfo* info, HttpMessage* request) {
  std::unique_lock<HandleLock> lock(GlobalHndLock(), std::defer_lock);
  HandleInfo* hinfo = nullptr;
  ServiceInfo* service = nullptr;
  GenaSubscription* sub = FindRequestedSubscription(info, request, lock, &hinfo, &service);
  if (sub == nullptr) return;
  std::string sid = sub->sid;
  if (hinfo->MaxSubscriptions != -1 && service->TotalSubscriptions > hinfo->MaxSubscriptions) {
    error_respond(info, 500, request);
    RemoveSubscriptionSID(sid.c_str(), service);
    return;
  }
  sub->expireTime = time(nullptr) + GENA_DEFAULT_TIMEOUT;
  if (respond_ok(info, GENA_DEFAULT_TIMEOUT, sub->sid) != 0)
    RemoveSubscriptionSID(sid.c_str(), service);
}

void gena_process_unsubscribe_request(SocketInfo* info, HttpMessage* request) {
  std::unique_lock<HandleLock> lock(GlobalHndLock(), std::defer_lock);
  HandleInfo* hinfo = nullptr;
  ServiceInfo* service = nullptr;
  GenaSubscription* sub = FindRequestedSubscription(info, request, lock, &hinfo, &service);
  if (sub == nullptr) return;
  std::string sid = sub->sid;
  RemoveSubscriptionSID(sid.c_str(), service);
  error_respond(info, 200, request);
}

int genaInitNotifyExt(int device_handle, const char* UDN, const char* servId,
                      IXML_Document* PropSet, const char* sid, int isText) {
  auto ev = std::make_shared<EventText>();
  ev->udn = UDN;
  ev->service_id = servId;
  ev->handle = device_handle;
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* hinfo = nullptr;
  if (GetHandleInfo(device_handle, &hinfo) != HND_DEVICE) return UPNP_E_INVALID_HANDLE;
  ServiceInfo* service = FindServiceId(&hinfo->serviceTable, servId, UDN);
  if (service == nullptr) return UPNP_E_INVALID_SERVICE;
  GenaSubscription* sub = GetSubscriptionSID(sid, service);
  if (sub == nullptr || sub->active) return UPNP_E_INVALID_SID;
  sub->active = 1;
  if (PropSet == nullptr) return 0;
  int rc = PropertySetText(PropSet, isText, &ev->propset);
  if (rc != 0) return rc;
  ev->headers = AllocGenaHeaders(ev->propset.size());
  return QueueDelivery(sub, ev);
}

int genaNotifyAllExt(int device_handle, const char* UDN, const char* servId,
                     IXML_Document* PropSet, int isText) {
  auto ev = std::make_shared<EventText>();
  ev->udn = UDN;
  ev->service_id = servId;
  ev->handle = device_handle;
  if (isText && PropSet == nullptr) return UPNP_E_INVALID_PARAM;
  int rc = PropertySetText(PropSet, isText, &ev->propset);
  if (rc != 0) return rc;
  ev->headers = AllocGenaHeaders(ev->propset.size());
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* hinfo = nullptr;
  if (GetHandleInfo(device_handle, &hinfo) != HND_DEVICE) return UPNP_E_INVALID_HANDLE;
  ServiceInfo* service = FindServiceId(&hinfo->serviceTable, servId, UDN);
  if (service == nullptr) return UPNP_E_INVALID_SERVICE;
  int queued = 0;
  for (GenaSubscription* sub = GetFirstSubscription(service); sub != nullptr;
       sub = GetNextSubscription(service, sub)) {
    rc = QueueDelivery(sub, ev);
    if (rc != 0) return rc;
    ++queued;
  }
  return queued > 0 ? 0 : -1;
}

int genaUnregisterDevice(int device_handle) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* hinfo = nullptr;
  if (GetHandleInfo(device_handle, &hinfo) != HND_DEVICE) {
    UpnpLogInfo("genaUnregisterDevice: BAD Handle: %d", device_handle);
    return UPNP_E_INVALID_HANDLE;
  }
  freeServiceTable(&hinfo->serviceTable);
  return 0;
}
