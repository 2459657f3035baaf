/*
 * Discovers boxes as DNS-SD services and resolves a chosen service to an address and port. create
 * builds the service browser on the serial work queue. startSearch clears both maps there and
 * starts browsing, and the browser's find and remove events keep mDevicesDictionary (the service
 * for each name) and mDevicesList (the record for each name) in step under mDevicesMutex.
 * prepareDevice also runs on the work queue: a record that has an IP is reported ready at once,
 * and otherwise the service listed under its name is resolved. mPreparing gathers every record
 * waiting on the same resolution, so each of them gets exactly one success or failure through
 * reportPrepared.
 */
#include "Browser/ZVDeviceMulticastBrowser.h"

#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"

namespace {
const char* kDeviceMulticastBrowserTag = "ZVDeviceMulticastBrowser";

// Looks up one TXT key and returns its bytes as text only when they are valid UTF-8. A missing key
// or invalid bytes give nullopt, so applyTxtRecord leaves that field as it was.
std::optional<std::string> utf8Value(const std::map<std::string, std::vector<uint8_t>>& txt, const char* key) {
  auto it = txt.find(key);
  if (it == txt.end()) return std::nullopt;
  std::string text(it->second.begin(), it->second.end());
  if (!zvtext::isValidUtf8(text)) return std::nullopt;
  return text;
}
}  // namespace

std::shared_ptr<ZVDeviceMulticastBrowser> ZVDeviceMulticastBrowser::create() {
  // The constructor is private, so the object is built with new instead of make_shared.
  std::shared_ptr<ZVDeviceMulticastBrowser> browser(new ZVDeviceMulticastBrowser());
  std::weak_ptr<ZVDeviceMulticastBrowser> weakSelf = browser;
  // The service browser is created by a task on the serial work queue, so any task that
  // startSearch queues later finds it already set. The weak pointer lets the browser object be
  // destroyed before this task runs.
  browser->mWorkQueue->async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    // It is built with the main executor, so its events reach the delegate methods below on the
    // main thread.
    self->mNetServiceBrowser = castora::net::NetServiceBrowser::create(zvdispatch::mainExecutor());
    self->printCurQueue("init");
  });
  return browser;
}

ZVDeviceMulticastBrowser::ZVDeviceMulticastBrowser()
    : mWorkQueue(zvdispatch::SerialQueue::create("MulticastWorkQueue")) {}

ZVDeviceMulticastBrowser::~ZVDeviceMulticastBrowser() = default;

void ZVDeviceMulticastBrowser::printCurQueue(const std::string& function) const {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, function, "printCurQueue " + zvdispatch::currentQueueLabel());
}

bool ZVDeviceMulticastBrowser::startSearch() {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "startSearch");
  // This returns false while a search is running. A return of true only means the search was
  // queued, not that it has started.
  if (mIsSearching) {
    ZVLogUtil::printWarnLog(true, kDeviceMulticastBrowserTag, "startSearch", "Is searching,no need search again!");
    return false;
  }
  std::weak_ptr<ZVDeviceMulticastBrowser> weakSelf = weak_from_this();
  mWorkQueue->async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mDevicesMutex);
      // Every search starts from an empty list, so boxes found in an earlier search drop out until
      // they are found again.
      self->mDevicesDictionary.clear();
      self->mDevicesList.clear();
    }
    // Set before the start: a refusal delivered at once must find it set to clear it.
    self->mIsSearching = true;
    // The delegate is set before browsing begins, so the first WillSearch and DidFindService
    // events are not lost.
    self->mNetServiceBrowser->setDelegate(weakSelf);
    self->mNetServiceBrowser->searchForServicesOfType(zvproto::kMulticastServiceType, zvproto::kMulticastDomain);
  });
  return true;
}

void ZVDeviceMulticastBrowser::stopSearch() {
  std::weak_ptr<ZVDeviceMulticastBrowser> weakSelf = weak_from_this();
  mWorkQueue->async([weakSelf] {
    if (auto self = weakSelf.lock()) self->mNetServiceBrowser->stop();
  });
  // The flag is cleared at once on the caller's thread while the actual stop is queued, so
  // isSearching reads false before the browser has stopped. DidStopSearch clears it again later
  // and tells the listener.
  mIsSearching = false;
}

// Returns a copy, ordered by name as the map is, so callers can hold it without the lock.
std::vector<ZVDevicePtr> ZVDeviceMulticastBrowser::getDeviceArray() {
  std::lock_guard lock(mDevicesMutex);
  std::vector<ZVDevicePtr> out;
  for (auto& [name, device] : mDevicesList) out.push_back(device);
  return out;
}

void ZVDeviceMulticastBrowser::notifyListUpdate() {
  if (auto d = delegate()) d->onDeviceListUpdate();
}

void ZVDeviceMulticastBrowser::netServiceBrowserWillSearch(castora::net::NetServiceBrowser&) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "netServiceBrowserWillSearch");
  mIsSearching = true;
  printCurQueue("netServiceBrowserWillSearch");
  if (auto d = delegate()) d->onDeviceSearchStart();
}

void ZVDeviceMulticastBrowser::netServiceBrowserDidStopSearch(castora::net::NetServiceBrowser&) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "netServiceBrowserDidStopSearch");
  mIsSearching = false;
  printCurQueue("netServiceBrowserDidStopSearch");
  if (auto d = delegate()) d->onDeviceSearchStoped();
}

void ZVDeviceMulticastBrowser::netServiceBrowserDidNotSearch(castora::net::NetServiceBrowser&, int error) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "netServiceBrowser:didNotSearch", zvFormat("%d", error));
  // A refusal is handled through stopSearch, which clears mIsSearching; this is why startSearch
  // sets the flag before it starts browsing.
  stopSearch();
}

void ZVDeviceMulticastBrowser::netServiceBrowserDidFindService(
    castora::net::NetServiceBrowser&, const std::shared_ptr<castora::net::NetService>& service, bool moreComing) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "didFindService");
  {
    std::lock_guard lock(mDevicesMutex);
    const std::string& name = service->name();
    // The first service found under a name is kept. A later find under a name already listed
    // changes nothing and does not replace that record.
    if (!mDevicesDictionary.count(name)) {
      mDevicesDictionary[name] = service;
      auto device = std::make_shared<ZVDevice>();
      device->setDeviceName(name);
      mDevicesList[name] = device;
    }
  }
  // moreComing groups events into a batch, so the listener hears once, at the last event of the
  // batch.
  if (!moreComing) notifyListUpdate();
}

void ZVDeviceMulticastBrowser::netServiceBrowserDidRemoveService(
    castora::net::NetServiceBrowser&, const std::shared_ptr<castora::net::NetService>& service, bool moreComing) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "netServiceBrowser:didRemoveService");
  {
    std::lock_guard lock(mDevicesMutex);
    // The record is erased only when its service was known, which keeps the two maps holding the
    // same names.
    if (mDevicesDictionary.erase(service->name())) mDevicesList.erase(service->name());
  }
  if (!moreComing) notifyListUpdate();
}

// With no listener the report is dropped without notice.
void ZVDeviceMulticastBrowser::reportPrepared(const ZVDevicePtr& device, bool success) {
  auto d = delegate();
  if (!d) return;
  if (success) {
    d->onDevicePrepareSuccess(device);
  } else {
    d->onDevicePrepareFailed(device);
  }
}

void ZVDeviceMulticastBrowser::prepareDevice(const ZVDevicePtr& device) {
  std::weak_ptr<ZVDeviceMulticastBrowser> weakSelf = weak_from_this();
  mWorkQueue->async([weakSelf, device] {
    auto self = weakSelf.lock();
    if (!self || !device) return;
    // A port of 0 counts as unset and is filled with the command port.
    if (device->getDevicePort() == 0) device->setDevicePort(zvproto::kCommandPort);
    auto ip = device->getDeviceIpAddr();
    auto name = device->getDeviceName();
    // A record that already has an IP needs no resolution and is reported ready straight away.
    if (ip) {
      if (!name) {
        // A record made from an IP alone is named by that IP, and then takes its remaining fields
        // from another listed record with the same IP, if one exists.
        device->setDeviceName(*ip);
        ZVDevicePtr known;
        {
          std::lock_guard lock(self->mDevicesMutex);
          for (auto& [key, listed] : self->mDevicesList)
            if (listed != device && listed->getDeviceIpAddr() == ip) known = listed;
        }
        if (known) {
          // All six fields are copied over, including any that are unset in the known record.
          device->setDeviceIpAddr(known->getDeviceIpAddr());
          device->setDevicePort(known->getDevicePort());
          device->setDeviceType(known->getDeviceType());
          device->setDeviceVersion(known->getDeviceVersion());
          device->setDeviceFeature(known->getDeviceFeature());
          device->setDeviceID(known->getDeviceID());
        }
      }
      // The result is posted to the main thread. The weak pointer means a browser destroyed in the
      // meantime reports nothing.
      zvdispatch::mainAsync([weakSelf, device] {
        if (auto s = weakSelf.lock()) s->reportPrepared(device, true);
      });
      return;
    }
    std::shared_ptr<castora::net::NetService> service;
    // The service is found by the record's name among those seen in the current search. A record
    // with neither an IP nor a listed name is reported failed.
    if (name) {
      std::lock_guard lock(self->mDevicesMutex);
      auto it = self->mDevicesDictionary.find(*name);
      if (it != self->mDevicesDictionary.end()) service = it->second;
    }
    if (!service) {
      zvdispatch::mainAsync([weakSelf, device] {
        if (auto s = weakSelf.lock()) s->reportPrepared(device, false);
      });
      return;
    }
    bool running;
    {
      std::lock_guard lock(self->mDevicesMutex);
      // operator[] creates the entry, keyed by the raw pointer. The shared_ptr stored in the entry
      // keeps that pointer valid for as long as the entry exists.
      auto& preparing = self->mPreparing[service.get()];
      // A resolution of this service under way answers this record too: a new
      // one would replace it, and its records would never hear.
      running = !preparing.devices.empty();
      preparing.service = service;
      preparing.devices.push_back(device);
    }
    // Only the first record starts the resolution. For example, when two records prepare the same
    // service, the first finds the list empty, so running is false and it resolves. The second
    // finds one record already waiting, so running is true and it returns after joining the list.
    if (running) return;
    service->setDelegate(weakSelf);
    service->resolveWithTimeout(zvproto::kMulticastResolveTimeout);
  });
}

// Moves the waiting records and the held service out under the lock and erases the entry, so a
// later event for the same service finds no one waiting. Because held is declared before the lock,
// the lock is released first and the service's last reference is let go after that.
std::vector<ZVDevicePtr> ZVDeviceMulticastBrowser::takeWaiting(castora::net::NetService& service, ZVDevicePtr& listed) {
  std::vector<ZVDevicePtr> waiting;
  std::shared_ptr<castora::net::NetService> held;  // let go after the lock
  std::lock_guard lock(mDevicesMutex);
  auto it = mPreparing.find(&service);
  if (it != mPreparing.end()) {
    waiting = std::move(it->second.devices);
    held = std::move(it->second.service);
    mPreparing.erase(it);
  }
  // listed is left untouched when the name is not in the list, so callers pass it in as null.
  auto found = mDevicesList.find(service.name());
  if (found != mDevicesList.end()) listed = found->second;
  return waiting;
}

void ZVDeviceMulticastBrowser::applyTxtRecord(const std::vector<uint8_t>& txt, ZVDevice& device) {
  // Parses the TXT bytes into a key-to-bytes map. Keys that are absent or not UTF-8 keep the
  // record's current values.
  auto values = castora::net::NetService::dictionaryFromTXTRecord(txt);
  if (auto v = utf8Value(values, zvproto::kTxtVersion)) device.setDeviceVersion(v);
  if (auto v = utf8Value(values, zvproto::kTxtFeature)) device.setDeviceFeature(v);
  if (auto v = utf8Value(values, zvproto::kTxtDeviceId)) device.setDeviceID(v);
}

void ZVDeviceMulticastBrowser::netServiceDidResolveAddress(castora::net::NetService& service) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "netServiceDidResolveAddress");
  ZVDevicePtr device;
  auto waiting = takeWaiting(service, device);
  // The records asked for; the listed one stands in when none is known, and a
  // service gone from the list still answers the records that asked.
  if (waiting.empty()) waiting.push_back(device);
  auto addresses = service.addresses();
  for (auto& record : waiting) {
    // Without an IPv4 address there is nothing to connect to.
    if (!record || addresses.empty()) {
      reportPrepared(record, false);
      continue;
    }
    // Only the first address is taken.
    record->setDeviceIpAddr(addresses.front());
    // The service's own port replaces the command-port default set in prepareDevice.
    record->setDevicePort(service.port());
    applyTxtRecord(service.txtRecordData(), *record);
    reportPrepared(record, true);
  }
}

void ZVDeviceMulticastBrowser::netServiceDidNotResolve(castora::net::NetService& service, int error) {
  ZVLogUtil::printInfoLog(true, kDeviceMulticastBrowserTag, "netService-didNotResolve", zvFormat("%d", error));
  ZVDevicePtr device;
  auto waiting = takeWaiting(service, device);
  // Uses the same fallback as a successful resolution: every waiting record, or else the listed
  // one, hears a failure.
  if (waiting.empty()) waiting.push_back(device);
  for (auto& record : waiting) reportPrepared(record, false);
}
