/*
 * Checks that a host is still reachable by repeatedly opening a TCP connection to it and closing
 * it at once. startHeartbeat queues performHeartBeat on the probe's own serial queue. Each round
 * connects, waits for the socket callback, disconnects, sleeps in pause and then queues the next
 * round, growing the wait after each failure. mHasStart is checked after every blocking step, and
 * stopHearBeat clears it and wakes the condition variable so any wait ends early. Once the failure
 * interval passes the limit, the probe stops itself and calls its delegate on the probe queue.
 */
#include "Connector/ZVHertbeat.h"

#include <chrono>

#include "Common/Util/RemoteCommandRequest.h"
#include "Common/Util/ZVLinkTimings.h"
#include "Common/Util/ZVLogUtil.h"

namespace {
const char* kHertbeatTag = "ZVHertbeat";
std::chrono::nanoseconds heartbeatWait(double seconds) {
  return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}
}  // namespace

std::shared_ptr<ZVHertbeat> ZVHertbeat::create() {
  std::shared_ptr<ZVHertbeat> probe(new ZVHertbeat());
  probe->mClient = castora::net::AsyncTcpSocket::create(probe, zvdispatch::globalExecutor());
  return probe;
}

ZVHertbeat::ZVHertbeat() : mBackTaskQueue(zvdispatch::SerialQueue::create("HearbeatBackTaskQueue")) {}

ZVHertbeat::~ZVHertbeat() {
  stopHearBeat();
  ZVLogUtil::printInfoLog(true, kHertbeatTag, "dealloc");
}

std::shared_ptr<ZVHeatBeatDelegate> ZVHertbeat::delegate() const {
  std::lock_guard lock(mSyncMutex);
  return mDelegate.lock();
}

void ZVHertbeat::setDelegate(std::weak_ptr<ZVHeatBeatDelegate> delegate) {
  std::lock_guard lock(mSyncMutex);
  mDelegate = std::move(delegate);
}

void ZVHertbeat::initHeartbeatWithIp(const std::optional<std::string>& ip, int port, int tag) {
  ZVLogUtil::printInfoLog(true, kHertbeatTag, "initHeartbeatWithIp",
                          zvFormat("initHeartbeatWithIp:%s,port:%d", ip ? ip->c_str() : "(null)", port));
  std::lock_guard lock(mSyncMutex);
  // While set up, later calls change nothing, so the address cannot be swapped under a running
  // probe.
  if (mIsInited) {
    ZVLogUtil::printWarnLog(true, kHertbeatTag, "initHeartbeatWithIp", "HeartBeat is running!");
    return;
  }
  mIpAddre = ip.value_or("");
  mPort = port;
  mTag = tag;
  // The probe counts as set up only with a non-empty address; otherwise startHeartbeat refuses to
  // run.
  mIsInited = ip.has_value() && !ip->empty();
}

void ZVHertbeat::startHeartbeat() {
  ZVLogUtil::printInfoLog(true, kHertbeatTag, "startHeartbeat", "startHeartbeat");
  {
    std::lock_guard lock(mSyncMutex);
    if (!mIsInited || mHasStart) {
      ZVLogUtil::printWarnLog(true, kHertbeatTag, "startHeartbeat", "Waring state!");
      return;
    }
    mConnectState = 0;
    // Each start resets the failure interval, so a restart begins again from the first backoff
    // step.
    backoffTimeInterval = zvproto::ZVLinkTimings::current().probeBackoffStart;
    mHasStart = true;
  }
  std::weak_ptr<ZVHertbeat> weakSelf = weak_from_this();
  // The queued work holds only a weak reference, so destroying the probe ends the chain of rounds.
  mBackTaskQueue->async([weakSelf] {
    if (auto self = weakSelf.lock()) self->performHeartBeat();
  });
}

void ZVHertbeat::stopHearBeat() {
  ZVLogUtil::printInfoLog(true, kHertbeatTag, "stopHearBeat", "stopHeartBeat");
  {
    std::lock_guard lock(mSyncMutex);
    mConnectState = 0;
    mHasStart = false;
    // Wakes both pause and the connect wait in performConnect, whose conditions check mHasStart.
    mSyncCondition.notify_all();
  }
  mClient->setDelegate({});
  if (mClient->isConnected()) mClient->disconnect();
}

void ZVHertbeat::pause(double seconds) {
  std::unique_lock lock(mSyncMutex);
  platform::TimePoint deadline = platform::now() + platform::seconds(seconds);
  mNextAttemptAt = deadline;
  while (mHasStart && platform::now() < deadline) platform::clock().waitUntil(mSyncCondition, lock, deadline);
  mNextAttemptAt.reset();
}

std::optional<platform::TimePoint> ZVHertbeat::nextAttemptAt() const {
  std::lock_guard lock(mSyncMutex);
  return mNextAttemptAt;
}

void ZVHertbeat::settle() {
  mBackTaskQueue->sync([] {});
}

void ZVHertbeat::performHeartBeat() {
  if (!mHasStart) return;
  ZVLogUtil::printInfoLog(true, kHertbeatTag, "performHeartBeat", "perform heart beat");
  auto timings = zvproto::ZVLinkTimings::current();
  bool success = performConnect();
  // The probe connection is closed right after each attempt, so no second link stays open between
  // rounds.
  disConnectSocket();
  double wait;
  if (success) {
    ZVLogUtil::printInfoLog(true, kHertbeatTag, "performHeartBeat",
                            "Test connect success,next heart beat will start after 5 millisecond!");
    backoffTimeInterval = timings.probeBackoffStart;
    wait = timings.probeSuccessWait;
  } else {
    ZVLogUtil::printInfoLog(
        true, kHertbeatTag, "performHeartBeat",
        zvFormat("Test connect failure,next heart beat will start after %d millisecod!", int(backoffTimeInterval)));
    wait = backoffTimeInterval;
    // Each failure waits the current interval and then grows it. For example, with a start of 1
    // and a step of 2, the waits are 1 then 3, and the third failure takes the interval to 7. A
    // success resets it.
    backoffTimeInterval += timings.probeBackoffStep;
  }
  if (!mHasStart) return;
  // The probe reports only once the grown interval exceeds the limit; after a success the interval
  // is back at its start, so start, step and limit together set how many failures in a row it
  // takes.
  if (backoffTimeInterval > timings.probeBackoffLimit) {
    notifyUnNormalDisconnect();
    return;
  }
  // probeScale multiplies every wait, including the connect timeout and the attempt wait in
  // performConnect.
  pause(wait * timings.probeScale);
  if (!mHasStart) return;
  std::weak_ptr<ZVHertbeat> weakSelf = weak_from_this();
  mBackTaskQueue->async([weakSelf] {
    if (auto self = weakSelf.lock()) self->performHeartBeat();
  });
}

void ZVHertbeat::disConnectSocket() {
  mClient->setDelegate({});
  mConnectState = 0;
  if (mClient->isConnected()) mClient->disconnect();
}

bool ZVHertbeat::performConnect() {
  auto timings = zvproto::ZVLinkTimings::current();
  mClient->setDelegate(weak_from_this());
  // Set before connecting because the connected callback may arrive before connectToHost returns;
  // the callback only moves the state from 1 to 2.
  mConnectState = 1;
  std::string ip;
  int port;
  {
    std::lock_guard lock(mSyncMutex);
    ip = mIpAddre;
    port = mPort;
  }
  if (port <= 0 || port > 65535 ||
      !mClient->connectToHost(ip, static_cast<uint16_t>(port), timings.probeConnectTimeout * timings.probeScale)) {
    return false;
  }
  if (mConnectState == 1) {
    std::unique_lock lock(mSyncMutex);
    // Ends when the callback moves the state, the socket disconnects or the probe stops; a timeout
    // leaves the state at 1, which counts as a failure.
    mSyncCondition.wait_for(lock, heartbeatWait(timings.probeAttemptWait * timings.probeScale),
                            [&] { return mConnectState != 1 || !mHasStart; });
  }
  return mConnectState == 2;
}

bool ZVHertbeat::performDataTest() {
  std::string message = RemoteCommandRequest::heartbeat(0);
  {
    std::lock_guard lock(mSyncMutex);
    mResponseStr.reset();
  }
  mClient->writeData(message, castora::net::AsyncTcpSocket::kNoTimeout, 0);
  mClient->readData(castora::net::AsyncTcpSocket::kNoTimeout, 0);
  bool replied;
  {
    std::unique_lock lock(mSyncMutex);
    mSyncCondition.wait_for(lock, heartbeatWait(2.0), [&] { return mResponseStr.has_value(); });
    replied = mResponseStr.has_value();
  }
  mClient->setDelegate({});
  mConnectState = 0;
  mClient->disconnect();
  return replied;
}

void ZVHertbeat::notifyUnNormalDisconnect() {
  std::string ip;
  int port, tag;
  {
    // The fields are copied under the lock so the delegate call runs without holding it.
    std::lock_guard lock(mSyncMutex);
    ip = mIpAddre;
    port = mPort;
    tag = mTag;
  }
  ZVLogUtil::printLog(true, zvFormat("HeartBeat found the %s has down line!", ip.c_str()));
  // Stops first, so the delegate already sees isRunning as false when it is called.
  stopHearBeat();
  if (auto d = delegate()) d->onDeviceUnNormalDisconnect(ip, port, tag);
}

void ZVHertbeat::socketDidConnectToHost(castora::net::AsyncTcpSocket&, const std::string&, uint16_t) {
  std::lock_guard lock(mSyncMutex);
  // Ignores a connect that lands after the attempt was abandoned or the state was reset.
  if (mConnectState != 1) return;
  mConnectState = 2;
  mSyncCondition.notify_all();
}

void ZVHertbeat::socketDidDisconnect(castora::net::AsyncTcpSocket&, const std::error_code&) {
  std::lock_guard lock(mSyncMutex);
  // Setting the state to 0 makes a pending connect wait end as a failure.
  mConnectState = 0;
  mSyncCondition.notify_all();
}

void ZVHertbeat::socketDidReadData(castora::net::AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long) {
  std::lock_guard lock(mSyncMutex);
  sock.readData(castora::net::AsyncTcpSocket::kNoTimeout, 0);
  mResponseStr = std::string(data.begin(), data.end());
  mSyncCondition.notify_all();
}
