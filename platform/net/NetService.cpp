/*
 * Browses and resolves DNS-SD services through Avahi's threaded poll. A DnsSdSession holds one
 * daemon connection and its serving thread. A NetServiceBrowser opens the session on demand and
 * turns new and remove events into one NetService per name, type and domain; each NetService
 * resolves its host, IPv4 address, port and TXT record under a timeout. Avahi callbacks run on the
 * serving thread with the session lock held and pass their results to a SerialDelivery on the
 * owner's queue. Stops and restarts bump each object's generation, and a queued event whose
 * generation no longer matches is dropped.
 */
#include "platform/net/NetService.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "platform/runtime/DispatchQueue.h"

namespace castora::net {

// One connection to the daemon and the thread that serves it. Every Avahi
// call from another thread is made between lock() and unlock(); callbacks run
// on the serving thread with the lock held. Lock order: the session's lock
// before any object's own mutex.
struct DnsSdSession {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  bool failed = false;                           // under the lock
  std::function<void(int)> onFailure;            // under the lock; runs on the serving thread

  // Answers null with *error set on any failure. The half-built session is released through its
  // destructor, which copes with a missing client or poll.
  static std::shared_ptr<DnsSdSession> open(int* error) {
    auto s = std::make_shared<DnsSdSession>();
    s->poll = avahi_threaded_poll_new();
    if (!s->poll) {
      *error = AVAHI_ERR_NO_MEMORY;
      return nullptr;
    }
    s->client = avahi_client_new(avahi_threaded_poll_get(s->poll), static_cast<AvahiClientFlags>(0), &clientChanged,
                                 s.get(), error);
    if (!s->client) return nullptr;
    if (avahi_threaded_poll_start(s->poll) < 0) {
      *error = AVAHI_ERR_FAILURE;
      return nullptr;
    }
    return s;
  }

  // Only a failure is acted on. It is recorded so that searchForServicesOfType opens a new
  // session, and passed to onFailure, which the browser points at its Core.
  static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* self = static_cast<DnsSdSession*>(userdata);
    if (state != AVAHI_CLIENT_FAILURE) return;
    self->failed = true;
    if (self->onFailure) self->onFailure(avahi_client_errno(c));
  }

  void lock() { avahi_threaded_poll_lock(poll); }
  void unlock() { avahi_threaded_poll_unlock(poll); }

  DnsSdSession() = default;
  DnsSdSession(const DnsSdSession&) = delete;
  DnsSdSession& operator=(const DnsSdSession&) = delete;
  ~DnsSdSession() {
    // Never on the serving thread: its callbacks hold no owning reference.
    if (poll) avahi_threaded_poll_stop(poll);
    // The poll is stopped first, so the client is freed while no callback can run.
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
};

namespace {

// A scoped session lock that does nothing for a null session, which is the browser's state before
// its first search.
struct SessionLock {
  explicit SessionLock(DnsSdSession* s) : session(s) {
    if (session) session->lock();
  }
  ~SessionLock() {
    if (session) session->unlock();
  }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
  DnsSdSession* session;
};

// The client library hands a resolved TXT record over in the record's own
// order (its serializer would reverse it), so it is written out here.
std::vector<uint8_t> serializeTxt(AvahiStringList* txt) {
  // Each string is written as a length byte followed by its text, capped at 255 bytes because one
  // byte holds the length. For example, the strings a=1 and b become the byte 3, "a=1", the byte
  // 1, "b".
  std::vector<uint8_t> out;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    size_t size = std::min<size_t>(255, avahi_string_list_get_size(l));
    const uint8_t* text = avahi_string_list_get_text(l);
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), text, text + size);
  }
  return out;
}

}  // namespace

// ---- TXT records ----

std::map<std::string, std::vector<uint8_t>> NetService::dictionaryFromTXTRecord(const std::vector<uint8_t>& txt) {
  // Walks the same length-prefixed layout; a length running past the end stops the walk and keeps
  // what was read. For example, the byte 3 then "a=1" gives a -> 1, the byte 1 then "b" gives b
  // with an empty value, and a string starting with '=' is skipped.
  std::map<std::string, std::vector<uint8_t>> out;
  size_t pos = 0;
  while (pos < txt.size()) {
    size_t len = txt[pos++];
    if (len > txt.size() - pos) break;
    auto begin = txt.begin() + static_cast<std::ptrdiff_t>(pos);
    auto end = begin + static_cast<std::ptrdiff_t>(len);
    pos += len;
    auto eq = std::find(begin, end, uint8_t('='));
    if (eq == begin) continue;  // empty string or empty key
    std::string key(begin, eq);
    std::vector<uint8_t> value;
    if (eq != end) value.assign(eq + 1, end);
    out.emplace(std::move(key), std::move(value));  // the first of repeated keys stays
  }
  return out;
}

// ---- services ----

struct NetService::Core {
  std::shared_ptr<DnsSdSession> session;
  std::shared_ptr<SerialDelivery> delivery;
  std::string name, type, domain;
  AvahiIfIndex interfaceIndex;
  AvahiProtocol protocol;
  AvahiServiceResolver* resolver = nullptr;  // under the session's lock

  std::mutex mutex;  // guards what follows
  std::weak_ptr<NetServiceDelegate> delegate;
  std::weak_ptr<NetService> owner;
  // Bumped by every resolve and stop. Queued events and timers carry the value they started under
  // and do nothing once it has moved on.
  uint64_t generation = 0;
  std::vector<std::string> addresses;
  std::string hostName;
  int port = 0;
  std::vector<uint8_t> txt;

  // Called with the session's lock held.
  void endResolution() {
    if (resolver) avahi_service_resolver_free(resolver);
    resolver = nullptr;
  }

  // Queues call on the owner's queue through SerialDelivery. The task holds only weak references
  // and checks the generation when it runs, not when it is posted, so a stop or a new resolve in
  // between cancels it. The delegate and service are locked under the mutex but called outside it,
  // so the callback may call back into this service.
  void deliver(uint64_t gen, std::function<void(NetServiceDelegate&, NetService&)> call) {
    std::weak_ptr<Core> weak = self;
    delivery->post([weak, gen, call = std::move(call)] {
      auto core = weak.lock();
      if (!core) return;
      std::shared_ptr<NetServiceDelegate> d;
      std::shared_ptr<NetService> service;
      {
        std::lock_guard lock(core->mutex);
        if (core->generation != gen) return;
        d = core->delegate.lock();
        service = core->owner.lock();
      }
      if (d && service) call(*d, *service);
    });
  }

  static void resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                       const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
                       AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* core = static_cast<Core*>(userdata);
    // Only the resolver this Core currently holds counts; every resolver it makes passes the same
    // Core as userdata.
    if (r != core->resolver) return;
    // The error is read before endResolution frees the resolver it is read through.
    int error = event == AVAHI_RESOLVER_FOUND ? 0 : avahi_client_errno(avahi_service_resolver_get_client(r));
    // A resolution is one-shot, found or failed: freeing the resolver here also leaves the timeout
    // task nothing to end.
    core->endResolution();
    uint64_t gen;
    {
      std::lock_guard lock(core->mutex);
      gen = core->generation;
      if (event == AVAHI_RESOLVER_FOUND) {
        core->addresses.clear();
        // Only an IPv4 address is kept, so addresses holds at most one entry; earlier results are
        // replaced only on success.
        if (address && address->proto == AVAHI_PROTO_INET) {
          char text[AVAHI_ADDRESS_STR_MAX];
          core->addresses.push_back(avahi_address_snprint(text, sizeof(text), address));
        }
        core->hostName = host ? host : "";
        core->port = port;
        core->txt = serializeTxt(txt);
      }
    }
    if (event == AVAHI_RESOLVER_FOUND) {
      core->deliver(gen, [](NetServiceDelegate& d, NetService& s) { d.netServiceDidResolveAddress(s); });
    } else {
      core->deliver(gen, [error](NetServiceDelegate& d, NetService& s) { d.netServiceDidNotResolve(s, error); });
    }
  }

  std::weak_ptr<Core> self;
};

// mName, mType and mDomain copy the parameters in the initializer list, before the body moves them
// into the Core.
NetService::NetService(std::shared_ptr<DnsSdSession> session, CallbackQueue queue, std::string name, std::string type,
                       std::string domain, int interfaceIndex, int protocol)
    : mName(name), mType(type), mDomain(domain), mCore(std::make_shared<Core>()) {
  // Lets deliver hand weak references to its queued tasks.
  mCore->self = mCore;
  mCore->session = std::move(session);
  mCore->delivery = std::make_shared<SerialDelivery>(std::move(queue));
  mCore->name = std::move(name);
  mCore->type = std::move(type);
  mCore->domain = std::move(domain);
  mCore->interfaceIndex = interfaceIndex;
  mCore->protocol = protocol;
}

// Freeing the resolver under the session lock means no resolved callback, which carries this
// Core's raw address, is running or can follow.
NetService::~NetService() {
  SessionLock lock(mCore->session.get());
  mCore->endResolution();
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) {
  std::lock_guard lock(mCore->mutex);
  mCore->delegate = std::move(delegate);
}

// Restarts resolution: any earlier resolver is freed and the generation bumped, so that resolver's
// queued events and its timer are dropped.
void NetService::resolveWithTimeout(double seconds) {
  auto core = mCore;
  uint64_t gen;
  int error = 0;
  {
    SessionLock sessionLock(core->session.get());
    core->endResolution();
    {
      std::lock_guard lock(core->mutex);
      // The owner is refreshed on each call through weak_from_this, so the service must be held by
      // a shared_ptr when it resolves.
      core->owner = weak_from_this();
      gen = ++core->generation;
    }
    // A session whose daemon connection failed is not used; the failure goes out as
    // kNetServiceNotRunning.
    if (core->session->failed) {
      error = kNetServiceNotRunning;
    } else {
      core->resolver = avahi_service_resolver_new(core->session->client, core->interfaceIndex, core->protocol,
                                                  core->name.c_str(), core->type.c_str(),
                                                  core->domain.empty() ? nullptr : core->domain.c_str(),
                                                  AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &Core::resolved,
                                                  core.get());
      if (!core->resolver) error = avahi_client_errno(core->session->client);
    }
  }
  // Delivered after the session lock is released, on the owner's queue like any other event.
  if (error) {
    core->deliver(gen, [error](NetServiceDelegate& d, NetService& s) { d.netServiceDidNotResolve(s, error); });
    return;
  }
  std::weak_ptr<Core> weak = core;
  // For example, after resolveWithTimeout(5), a result that arrives within 2 s leaves resolver
  // null, so the task returns at 5 s without an event.
  platform::DispatchQueue::global().asyncAfter(platform::seconds(seconds), [weak, gen] {
    auto c = weak.lock();
    if (!c) return;
    {
      SessionLock sessionLock(c->session.get());
      {
        std::lock_guard lock(c->mutex);
        // Skipped when a newer resolve or a stop moved the generation on, or when the resolver
        // already ended with a result.
        if (c->generation != gen || !c->resolver) return;
      }
      c->endResolution();
    }
    c->deliver(gen, [](NetServiceDelegate& d, NetService& s) { d.netServiceDidNotResolve(s, kNetServiceTimeout); });
  });
}

// Queued results and the timeout are dropped through the generation. The address, port and TXT
// record of an earlier success stay readable.
void NetService::stop() {
  SessionLock sessionLock(mCore->session.get());
  mCore->endResolution();
  std::lock_guard lock(mCore->mutex);
  ++mCore->generation;
}

// Each accessor returns a copy taken under the mutex, since resolved writes these fields on the
// serving thread.
std::vector<std::string> NetService::addresses() const {
  std::lock_guard lock(mCore->mutex);
  return mCore->addresses;
}

std::string NetService::hostName() const {
  std::lock_guard lock(mCore->mutex);
  return mCore->hostName;
}

int NetService::port() const {
  std::lock_guard lock(mCore->mutex);
  return mCore->port;
}

std::vector<uint8_t> NetService::txtRecordData() const {
  std::lock_guard lock(mCore->mutex);
  return mCore->txt;
}

// ---- browsing ----

struct NetServiceBrowser::Core {
  enum class Kind { WillSearch, DidStop, DidNotSearch, Found, Removed };
  // generation is the browser's value when the event was posted; drain drops the event if it has
  // changed since.
  struct Event {
    Kind kind;
    uint64_t generation;
    int error = 0;
    std::shared_ptr<NetService> service;
  };
  // One service per name, type and domain, with the interface and protocol pairs it was seen on.
  // For example, a service seen on one interface over IPv4 and IPv6 gets one Found; the first
  // REMOVE leaves one pair, and the second sends Removed.
  struct Entry {
    std::shared_ptr<NetService> service;
    std::set<std::pair<AvahiIfIndex, AvahiProtocol>> seenOn;
  };

  // Kept so that each NetService created for a find gets the owner's queue.
  CallbackQueue queue;
  std::shared_ptr<SerialDelivery> delivery;
  std::weak_ptr<Core> self;

  // Touched by the owner's calls only (search, stop, the end).
  std::shared_ptr<DnsSdSession> session;
  // Under the session's lock.
  AvahiServiceBrowser* browser = nullptr;
  std::map<std::string, Entry> entries;

  std::mutex mutex;  // guards what follows
  std::weak_ptr<NetServiceBrowserDelegate> delegate;
  std::weak_ptr<NetServiceBrowser> owner;
  uint64_t generation = 0;
  bool searching = false;
  std::deque<Event> pending;
  bool drainScheduled = false;

  void post(Kind kind, int error = 0, std::shared_ptr<NetService> service = nullptr) {
    std::lock_guard lock(mutex);
    postLocked(kind, error, std::move(service));
  }
  // Needs the mutex held. Only the first event after a drain schedules a new drain, so events
  // posted close together go out as one batch.
  void postLocked(Kind kind, int error = 0, std::shared_ptr<NetService> service = nullptr) {
    pending.push_back({kind, generation, error, std::move(service)});
    if (drainScheduled) return;
    drainScheduled = true;
    std::weak_ptr<Core> weak = self;
    delivery->post([weak] {
      if (auto core = weak.lock()) core->drain();
    });
  }

  // On the delivery queue: everything waiting goes out in one batch, so a
  // find or removal knows whether more of them follow.
  void drain() {
    std::deque<Event> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(pending);
      drainScheduled = false;
    }
    // moreComing is true for every event before the last find or removal. For example, in Found,
    // Found, WillSearch, lastChange is 1, so the first Found carries true and the second false.
    // With no find or removal, lastChange stays 0 and every event carries false.
    size_t lastChange = 0;
    for (size_t i = 0; i < batch.size(); ++i)
      if (batch[i].kind == Kind::Found || batch[i].kind == Kind::Removed) lastChange = i;
    for (size_t i = 0; i < batch.size(); ++i) {
      bool moreComing = i < lastChange;
      std::shared_ptr<NetServiceBrowserDelegate> d;
      std::shared_ptr<NetServiceBrowser> browserObject;
      {
        std::lock_guard lock(mutex);
        // The generation is checked per event, so a stop made by an earlier callback in the same
        // batch drops the rest.
        if (batch[i].generation != generation) continue;
        d = delegate.lock();
        browserObject = owner.lock();
      }
      if (!d || !browserObject) continue;
      auto& e = batch[i];
      switch (e.kind) {
        case Kind::WillSearch: d->netServiceBrowserWillSearch(*browserObject); break;
        case Kind::DidStop: d->netServiceBrowserDidStopSearch(*browserObject); break;
        case Kind::DidNotSearch: d->netServiceBrowserDidNotSearch(*browserObject, e.error); break;
        case Kind::Found: d->netServiceBrowserDidFindService(*browserObject, e.service, moreComing); break;
        case Kind::Removed: d->netServiceBrowserDidRemoveService(*browserObject, e.service, moreComing); break;
      }
    }
  }

  // On the serving thread, with the session's lock held.
  static void browsed(AvahiServiceBrowser* b, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags, void* userdata) {
    auto* core = static_cast<Core*>(userdata);
    if (b != core->browser) return;
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        // The NUL separators keep keys distinct: name "ab" with type "c" never shares a key with
        // name "a" and type "bc".
        std::string key = std::string(name) + '\0' + type + '\0' + domain;
        auto& entry = core->entries[key];
        entry.seenOn.insert({interfaceIndex, protocol});
        // A further sighting on another interface or protocol only records the pair.
        if (entry.service) return;
        // The service shares this session and resolves on the interface and protocol of its first
        // sighting.
        entry.service = std::make_shared<NetService>(core->session, core->queue, name, type, domain,
                                                     interfaceIndex, protocol);
        core->post(Kind::Found, 0, entry.service);
        return;
      }
      case AVAHI_BROWSER_REMOVE: {
        std::string key = std::string(name) + '\0' + type + '\0' + domain;
        auto it = core->entries.find(key);
        if (it == core->entries.end()) return;
        it->second.seenOn.erase({interfaceIndex, protocol});
        if (!it->second.seenOn.empty()) return;
        // The event carries the last reference away from this thread.
        auto service = std::move(it->second.service);
        core->entries.erase(it);
        core->post(Kind::Removed, 0, std::move(service));
        return;
      }
      case AVAHI_BROWSER_FAILURE:
        // Ends the browser but leaves searching set, so a later stop still reports DidStop.
        core->failed(avahi_client_errno(avahi_service_browser_get_client(b)));
        return;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      // These progress markers from Avahi are not reported.
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        return;
    }
  }

  // On the serving thread, with the session's lock held. The search still
  // counts as running, so the owner's stop() reports that it ended.
  void failed(int error) {
    // Reached both from browsed and from the session's onFailure; the null check means a failure
    // seen by both paths posts a single DidNotSearch.
    if (!browser) return;
    avahi_service_browser_free(browser);
    browser = nullptr;
    std::lock_guard lock(mutex);
    postLocked(Kind::DidNotSearch, error);
  }

  // With the session's lock held when there is a session. Answers the
  // services it forgot, to be let go once the lock is released.
  std::map<std::string, Entry> stopLocked(bool report) {
    // Hands the entries back instead of clearing them in place, because each NetService's
    // destructor takes the session lock itself; callers release the map after unlocking. With
    // report false, as from the destructor, no DidStop is posted.
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    std::lock_guard lock(mutex);
    // Drops every event still queued from this search, except the DidStop posted next under the
    // new value.
    ++generation;
    if (searching && report) postLocked(Kind::DidStop);
    searching = false;
    return std::exchange(entries, {});
  }
};

std::shared_ptr<NetServiceBrowser> NetServiceBrowser::create(CallbackQueue queue) {
  std::shared_ptr<NetServiceBrowser> b(new NetServiceBrowser());
  b->mCore = std::make_shared<Core>();
  b->mCore->self = b->mCore;
  // Copied before the move below, so NetServices made later get the same queue.
  b->mCore->queue = queue;
  b->mCore->delivery = std::make_shared<SerialDelivery>(std::move(queue));
  // owner is weak, so queued events never keep the browser alive.
  b->mCore->owner = b;
  return b;
}

NetServiceBrowser::~NetServiceBrowser() {
  std::map<std::string, Core::Entry> forgotten;
  {
    SessionLock lock(mCore->session.get());
    // forgotten outlives the block, so its services are destroyed after the lock is released.
    // onFailure holds this Core's raw address and the session may outlive the browser through
    // services held elsewhere, so it is cleared.
    forgotten = mCore->stopLocked(false);
    if (mCore->session) mCore->session->onFailure = nullptr;
  }
}

void NetServiceBrowser::setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
  std::lock_guard lock(mCore->mutex);
  mCore->delegate = std::move(delegate);
}

void NetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
  auto core = mCore;
  std::map<std::string, Core::Entry> forgotten;
  bool sessionFailed = false;
  {
    SessionLock lock(core->session.get());
    // Any running search is stopped first with a DidStop, and its services are released once the
    // lock is dropped.
    forgotten = core->stopLocked(true);
    sessionFailed = core->session && core->session->failed;
  }
  forgotten.clear();
  if (!core->session || sessionFailed) {
    if (core->session) {
      SessionLock lock(core->session.get());
      // Cleared before the session is dropped, since services handed out earlier may keep the old
      // session alive.
      core->session->onFailure = nullptr;
    }
    core->session.reset();  // a dead connection is not reused: open a new one
    int error = 0;
    core->session = DnsSdSession::open(&error);
    if (!core->session) {
      core->post(Core::Kind::DidNotSearch, error ? error : kNetServiceNotRunning);
      return;
    }
    Core* raw = core.get();
    SessionLock lock(core->session.get());
    // A raw pointer is enough because the browser's destructor clears onFailure under this lock
    // before the Core goes.
    core->session->onFailure = [raw](int error) { raw->failed(error); };
  }
  SessionLock lock(core->session.get());
  core->browser = avahi_service_browser_new(core->session->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                            domain.empty() ? nullptr : domain.c_str(),
                                            static_cast<AvahiLookupFlags>(0), &Core::browsed, core.get());
  // Lock order: the session lock is taken before the Core's mutex.
  std::lock_guard guard(core->mutex);
  if (!core->browser) {
    core->postLocked(Core::Kind::DidNotSearch, avahi_client_errno(core->session->client));
    return;
  }
  // Set only when a browser was created, so stop reports DidStop only after a WillSearch.
  core->searching = true;
  core->postLocked(Core::Kind::WillSearch);
}

void NetServiceBrowser::stop() {
  // Declared before the lock, so the forgotten services are destroyed after the lock is released.
  std::map<std::string, Core::Entry> forgotten;
  SessionLock lock(mCore->session.get());
  forgotten = mCore->stopLocked(true);
}

}  // namespace castora::net
