/*
 * Finds boxes by UDP broadcast. startSearch enables broadcast, then on the main loop fires one
 * burst at once and repeats one each searchInterval. A burst clears the per-burst list, sends
 * queriesPerCycle queries spaced by queryGap, resumes receiving, and after listCheckDelay compares
 * that list with the published map keyed by IP. Shared state changes on the serial work queue,
 * while the delays wait on the main loop under cancel keys made of this and a step name. A burst
 * counter lets steps left over from an older burst return unsent.
 */
#include "Browser/ZVDeviceBroadcastBrowser.h"

#include "Common/Util/ZVLinkTimings.h"
#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"
#include "Common/Util/ZVUtils.h"

namespace {
const char* kDeviceBroadcastBrowserTag = "ZVDeviceBroadcastBrowser";
const char* kListCheck = "checkDeviceListUpdate";
const char* kNextQuery = "sendQuery";
}  // namespace

std::shared_ptr<ZVDeviceBroadcastBrowser> ZVDeviceBroadcastBrowser::create() {
  // Built in two steps because the socket takes a shared owner as its delegate, which a
  // constructor cannot yet hand out.
  std::shared_ptr<ZVDeviceBroadcastBrowser> browser(new ZVDeviceBroadcastBrowser());
  browser->mUdpSocket = castora::net::AsyncUdpSocket::create(browser, browser->mWorkQueue->executor());
  return browser;
}

ZVDeviceBroadcastBrowser::ZVDeviceBroadcastBrowser()
    : mSearchData(zvproto::kDiscoveryQuery),
      mWorkQueue(zvdispatch::SerialQueue::create("DeviceSearchQueue")),
      mQueryHost(zvproto::kBroadcastAddress),
      mQueryPort(zvproto::kDiscoveryPort) {}

ZVDeviceBroadcastBrowser::~ZVDeviceBroadcastBrowser() {
  // The flag is cleared and the named main-loop steps are cancelled first, so that nothing queued
  // calls back into a dying object; the socket loses its delegate before it closes.
  mIsSearching = false;
  invalidateTimer();
  zvdispatch::cancelOnMain(this, kListCheck);
  zvdispatch::cancelOnMain(this, kNextQuery);
  if (mUdpSocket) {
    mUdpSocket->setDelegate({});
    mUdpSocket->close();
  }
}

void ZVDeviceBroadcastBrowser::setQueryTarget(const std::string& host, int port) {
  // Set on the work queue, so a burst reads host and port from the same call; the change applies
  // from the next query sent.
  mWorkQueue->sync([&] {
    mQueryHost = host;
    mQueryPort = port;
  });
}

void ZVDeviceBroadcastBrowser::invalidateTimer() {
  std::shared_ptr<zvdispatch::MainTimer> timer;
  {
    std::lock_guard lock(mTimerMutex);
    // The timer is swapped out under the lock and invalidated outside it, so the lock is not held
    // during the invalidation.
    timer.swap(mTimer);
  }
  if (timer) timer->invalidate();
}

bool ZVDeviceBroadcastBrowser::startSearch() {
  bool started = false;
  std::weak_ptr<ZVDeviceBroadcastBrowser> weakSelf = weak_from_this();
  mWorkQueue->sync([&] {
    // A second start returns false and sends no second start notice.
    if (mIsSearching) {
      ZVLogUtil::printWarnLog(true, kDeviceBroadcastBrowserTag, "startSearch", "Is browsing,no need search again!");
      return;
    }
    std::error_code ec;
    if (mUdpSocket) mUdpSocket->setDelegate(weakSelf);
    // A socket that cannot broadcast is closed and dropped, and the call returns false.
    if (!mUdpSocket || !mUdpSocket->enableBroadcast(true, &ec)) {
      ZVLogUtil::printErrorLog(true, kDeviceBroadcastBrowserTag, "startSearch", "Udpsocket enableBroadcast failed!");
      if (mUdpSocket) {
        mUdpSocket->setDelegate({});
        mUdpSocket->close();
        mUdpSocket.reset();
      }
      return;
    }
    mIsSearching = true;
    started = true;
  });
  if (!started) return false;
  zvdispatch::mainAsync([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->onDeviceSearchStart();
    // The first burst runs at once; the timer only covers the later ones.
    self->performBroadcastSearch();
    // Checked under the timer lock: a stop in between must not leave a timer behind.
    std::lock_guard lock(self->mTimerMutex);
    if (!self->mIsSearching) return;
    if (self->mTimer) self->mTimer->invalidate();
    self->mTimer = zvdispatch::MainTimer::schedule(zvproto::ZVLinkTimings::current().searchInterval, true, [weakSelf] {
      if (auto s = weakSelf.lock()) s->performBroadcastSearch();
    });
  });
  return true;
}

bool ZVDeviceBroadcastBrowser::isSearching() {
  bool searching = false;
  // Read on the work queue so the value is ordered with the writes made there.
  mWorkQueue->sync([&] { searching = mIsSearching; });
  return searching;
}

void ZVDeviceBroadcastBrowser::performBroadcastSearch() {
  // Cancels the previous burst's pending gap and list-check steps, so bursts never overlap on the
  // main loop.
  zvdispatch::cancelOnMain(this, kListCheck);
  zvdispatch::cancelOnMain(this, kNextQuery);
  std::weak_ptr<ZVDeviceBroadcastBrowser> weakSelf = weak_from_this();
  mWorkQueue->async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self || !self->mIsSearching) return;
    // A new number makes steps still in flight from older bursts fail their burst check and stop.
    uint64_t burst = ++self->mBurst;
    // Without a usable socket, the per-burst list is emptied and checked at once, so the published
    // list shrinks to the connected box, if any.
    if (!self->mUdpSocket || self->mUdpSocket->isClosed()) {
      self->mDeviceList.clear();
      self->checkDeviceListUpdate();
      return;
    }
    // Receiving is paused while the list is cleared and the queries go out, and resumes only after
    // the last query.
    self->mUdpSocket->pauseReceiving();
    self->mDeviceList.clear();
    self->sendQueries(burst, 0, zvproto::ZVLinkTimings::current());
  });
}

// The gaps of a burst wait on the main loop, never on the queue: list reads,
// stops and resets must not queue behind a sleeping burst.
void ZVDeviceBroadcastBrowser::sendQueries(uint64_t burst, int index, const zvproto::ZVLinkTimings& timings) {
  if (burst != mBurst || !mIsSearching) return;  // stopped, or a newer burst took over
  if (!mUdpSocket || mUdpSocket->isClosed()) return;
  std::weak_ptr<ZVDeviceBroadcastBrowser> weakSelf = weak_from_this();
  // The raw pointer serves only as the cancel key for the named main-loop steps and is never used
  // to reach the object.
  ZVDeviceBroadcastBrowser* key = this;
  // Index 0 sends at once; the first later index with a gap schedules itself and returns. With 3
  // queries and a 0.2 s gap, queries go out at 0, 0.2 and 0.4 s, and the list check comes
  // listCheckDelay after the last one. With no gap, all queries go out in this loop.
  for (; index < timings.queriesPerCycle; ++index) {
    if (index > 0 && timings.queryGap > 0) {
      zvdispatch::mainAsync([weakSelf, key, burst, index, timings] {
        zvdispatch::performAfterOnMain(timings.queryGap, key, kNextQuery, [weakSelf, burst, index, timings] {
          auto s = weakSelf.lock();
          if (!s) return;
          s->mWorkQueue->async([weakSelf, burst, index, timings] {
            if (auto inner = weakSelf.lock()) inner->sendQuery(burst, index, timings);
          });
        });
      });
      return;
    }
    mUdpSocket->sendData(mSearchData, mQueryHost, static_cast<uint16_t>(mQueryPort), 3000.0, 0);
  }
  mUdpSocket->beginReceiving();
  zvdispatch::mainAsync([weakSelf, key, delay = timings.listCheckDelay] {
    zvdispatch::performAfterOnMain(delay, key, kListCheck, [weakSelf] {
      auto s = weakSelf.lock();
      if (!s) return;
      s->mWorkQueue->async([weakSelf] {
        if (auto inner = weakSelf.lock()) inner->checkDeviceListUpdate();
      });
    });
  });
}

// One query after a gap, then the rest of the burst.
void ZVDeviceBroadcastBrowser::sendQuery(uint64_t burst, int index, const zvproto::ZVLinkTimings& timings) {
  // Checked again because the gap may span a stop or a newer burst.
  if (burst != mBurst || !mIsSearching) return;
  if (!mUdpSocket || mUdpSocket->isClosed()) return;
  mUdpSocket->sendData(mSearchData, mQueryHost, static_cast<uint16_t>(mQueryPort), 3000.0, 0);
  sendQueries(burst, index + 1, timings);
}

void ZVDeviceBroadcastBrowser::udpSocketDidReceiveData(castora::net::AsyncUdpSocket&, const std::vector<uint8_t>& data,
                                                       const std::string& fromHost, uint16_t) {
  std::string text(data.begin(), data.end());
  // A reply must be valid UTF-8 and start with the answer prefix; anything else is dropped without
  // a notice.
  if (!zvtext::isValidUtf8(text) || !zvtext::startsWith(text, zvproto::kAnswerPrefix)) return;
  ZVDevicePtr device = ZVUtils::parseDeviceInfo(text);
  if (!device) return;
  // A box speaks for itself only: the address it names must be the sender's.
  if (device->getDeviceIpAddr() != fromHost) return;
  // Fed into both lists: the published map shows new boxes at once, and the per-burst list drives
  // removals at the list check.
  addNewDevice(device);
  addNewTmpDevice(device);
}

void ZVDeviceBroadcastBrowser::addNewDevice(const ZVDevicePtr& device) {
  std::string ip = device->getDeviceIpAddr().value_or("");
  // The shown name is built from the reported name and the IP, so one box renamed on the box
  // itself changes only this text.
  std::string name = zvFormat(zvproto::kDeviceNameFormat, device->getDeviceName().value_or("").c_str(), ip.c_str());
  device->setDeviceName(name);
  // An IP already published keeps its object; only a changed name is copied and announced.
  auto it = mBackDeviceMap.find(ip);
  if (it == mBackDeviceMap.end()) {
    mBackDeviceMap[ip] = device;
    notifyListUpdate();
  } else if (it->second->getDeviceName() != name) {
    it->second->setDeviceName(name);
    notifyListUpdate();
  }
}

void ZVDeviceBroadcastBrowser::addNewTmpDevice(const ZVDevicePtr& device) {
  auto ip = device->getDeviceIpAddr();
  for (auto& element : mDeviceList) {
    if (element->getDeviceIpAddr() == ip) {
      // Replaced in place, so a box answering several queries of one burst appears once, with its
      // latest reply.
      element = device;
      return;
    }
  }
  mDeviceList.push_back(device);
}

void ZVDeviceBroadcastBrowser::notifyListUpdate() {
  std::weak_ptr<ZVDeviceBroadcastBrowser> weakSelf = weak_from_this();
  zvdispatch::mainAsync([weakSelf] {
    if (auto self = weakSelf.lock())
      if (auto d = self->delegate()) d->onDeviceListUpdate();
  });
}

void ZVDeviceBroadcastBrowser::checkDeviceListUpdate() {
  if (!mIsSearching) return;
  // The connected box stays listed even when it is silent during a burst, matched by pointer or by
  // IP.
  if (ZVDevicePtr connected = connectedDevice()) {
    auto ip = connected->getDeviceIpAddr();
    bool present = false;
    for (auto& element : mDeviceList)
      if (element == connected || element->getDeviceIpAddr() == ip) present = true;
    if (!present) mDeviceList.push_back(connected);
  }
  // The lists match when the counts are equal and every per-burst entry has a published entry with
  // the same IP and name; order does not matter.
  bool same = mDeviceList.size() == mBackDeviceMap.size();
  for (size_t i = 0; same && i < mDeviceList.size(); ++i) {
    auto it = mBackDeviceMap.find(mDeviceList[i]->getDeviceIpAddr().value_or(""));
    same = it != mBackDeviceMap.end() && it->second->getDeviceName() == mDeviceList[i]->getDeviceName();
  }
  if (same) return;
  // Otherwise the published map is rebuilt from this burst, which drops boxes that no longer
  // answered, and listeners are told once.
  mBackDeviceMap.clear();
  for (auto& element : mDeviceList) mBackDeviceMap[element->getDeviceIpAddr().value_or("")] = element;
  notifyListUpdate();
}

std::vector<ZVDevicePtr> ZVDeviceBroadcastBrowser::getDeviceArray() {
  std::vector<ZVDevicePtr> out;
  mWorkQueue->sync([&] {
    for (auto& [ip, device] : mBackDeviceMap) out.push_back(device);
  });
  return out;
}

void ZVDeviceBroadcastBrowser::deviceCopy(const ZVDevice& from, ZVDevice& to) {
  to.setDeviceName(from.getDeviceName());
  to.setDeviceIpAddr(from.getDeviceIpAddr());
  to.setDevicePort(from.getDevicePort());
  to.setDeviceType(from.getDeviceType());
  to.setDeviceVersion(from.getDeviceVersion());
  to.setDeviceFeature(from.getDeviceFeature());
  to.setDeviceID(from.getDeviceID());
  to.setDeviceAirplayPort(from.getDeviceAirplayPort());
  to.setDeviceScreenHeight(from.getDeviceScreenHeight());
  to.setDeviceScreenWidth(from.getDeviceScreenWidth());
}

void ZVDeviceBroadcastBrowser::prepareDevice(const ZVDevicePtr& device) {
  std::weak_ptr<ZVDeviceBroadcastBrowser> weakSelf = weak_from_this();
  mWorkQueue->async([weakSelf, device] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (!self->delegate() || !device) {
      ZVLogUtil::printWarnLog(true, kDeviceBroadcastBrowserTag, "prepareDevice", "The delegate may be nil or device list be empty!");
      return;
    }
    // Port 0 is read as unset and replaced by the command port.
    if (device->getDevicePort() == 0) device->setDevicePort(zvproto::kCommandPort);
    bool success = false;
    auto ip = device->getDeviceIpAddr();
    auto name = device->getDeviceName();
    // An addressed device is always accepted: a nameless one takes all published fields of the
    // same IP, or, when none are published, uses the IP as its name.
    if (ip) {
      if (!name) {
        auto it = self->mBackDeviceMap.find(*ip);
        if (it != self->mBackDeviceMap.end() && it->second != device) {
          deviceCopy(*it->second, *device);
        } else {
          device->setDeviceName(*ip);
        }
      }
      success = true;
    } else if (name) {
      for (auto& [key, published] : self->mBackDeviceMap) {
        if (published != device && published->getDeviceName() == name) {
          deviceCopy(*published, *device);
          success = true;
          break;
        }
      }
    }
    zvdispatch::mainAsync([weakSelf, device, success] {
      auto s = weakSelf.lock();
      if (!s) return;
      auto d = s->delegate();
      if (!d) return;
      if (success) {
        d->onDevicePrepareSuccess(device);
      } else {
        d->onDevicePrepareFailed(device);
      }
    });
  });
}

void ZVDeviceBroadcastBrowser::stopTimerAndSocket() {
  invalidateTimer();
  if (mUdpSocket) {
    mUdpSocket->pauseReceiving();
    mUdpSocket->close();
    mUdpSocket->setDelegate({});
  }
}

void ZVDeviceBroadcastBrowser::stopSearch() {
  bool stopped = false;
  mWorkQueue->sync([&] {
    if (!mIsSearching) return;
    // Cleared before the socket closes, so steps still in flight from a burst, and the close
    // callback, see a stopped search.
    mIsSearching = false;
    stopTimerAndSocket();
    stopped = true;
  });
  if (!stopped) return;
  std::weak_ptr<ZVDeviceBroadcastBrowser> weakSelf = weak_from_this();
  zvdispatch::cancelOnMain(this, kListCheck);
  zvdispatch::cancelOnMain(this, kNextQuery);
  // The stop notice is queued only when a delegate exists now, and the delegate is checked again
  // on the main queue.
  if (delegate()) {
    zvdispatch::mainAsync([weakSelf] {
      if (auto self = weakSelf.lock())
        if (auto d = self->delegate()) d->onDeviceSearchStoped();
    });
  }
}

void ZVDeviceBroadcastBrowser::reset() {
  mWorkQueue->sync([&] {
    mIsSearching = false;
    // Also forgets the connected box and both lists, and sends no stop notice.
    setConnectedDevice(nullptr);
    stopTimerAndSocket();
    mDeviceList.clear();
    mBackDeviceMap.clear();
  });
  zvdispatch::cancelOnMain(this, kListCheck);
  zvdispatch::cancelOnMain(this, kNextQuery);
}

void ZVDeviceBroadcastBrowser::udpSocketDidClose(castora::net::AsyncUdpSocket& sock, const std::error_code& error) {
  // Reopens broadcast only for a close with an error during a search; stop and reset clear the
  // flag before closing, so their own close does not reopen.
  if (error && mIsSearching) sock.enableBroadcast(true);
}
