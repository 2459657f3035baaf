/*
 * Owns the link to one box: a forward command channel and, once that connects, a reverse request
 * server and a liveness probe. Connect, teardown and the channel callbacks run on the serial
 * mWorkQeueu, while mMutex guards the shared pointers and the device, and mIsConnected gates
 * sending. Outcomes reach the delegate on the main thread through a weak pointer, so a destroyed
 * connector reports nothing. Callbacks from a channel that has been replaced are ignored by
 * comparing it with mForwardChannel.
 */
#include "Connector/ZVDeviceConnector.h"

#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"
#include "Connector/ZVGetInfoChannel.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* kDeviceConnectorTag = "ZVDeviceConnector";
// The port the reverse server listens on, a lasting setting of the process.
struct ReversePort {
  std::atomic<int> port{zvproto::kReversePort};
};
std::atomic<int>& reverseServerPort() {
  return platform::AppContext::lasting<ReversePort>([] { return new ReversePort; }).port;
}
}  // namespace

// The value is read each time a reverse server is made, so a new port applies from the next
// successful connect.
void ZVDeviceConnector::setReverseServerPort(int port) { reverseServerPort() = port; }

std::shared_ptr<ZVDeviceConnector> ZVDeviceConnector::create() {
  return std::shared_ptr<ZVDeviceConnector>(new ZVDeviceConnector());
}

ZVDeviceConnector::ZVDeviceConnector() : mWorkQeueu(zvdispatch::SerialQueue::create("DeviceConnectorQueue")) {}

ZVDeviceConnector::~ZVDeviceConnector() { disconnectCurrentDevice(); }

std::shared_ptr<ZVDeviceConnectorDelegate> ZVDeviceConnector::delegate() const {
  std::lock_guard lock(mMutex);
  return mDelegate.lock();
}

void ZVDeviceConnector::setDelegate(std::weak_ptr<ZVDeviceConnectorDelegate> delegate) {
  std::lock_guard lock(mMutex);
  mDelegate = std::move(delegate);
}

ZVDevicePtr ZVDeviceConnector::getConnectedDevice() const {
  std::lock_guard lock(mMutex);
  return mConnectedDevice;
}

std::optional<std::string> ZVDeviceConnector::localAddress() const {
  std::shared_ptr<ZVForwardChannel> channel;
  {
    std::lock_guard lock(mMutex);
    channel = mForwardChannel;
  }
  if (!channel || !channel->isConnected()) return std::nullopt;
  std::string address = channel->localAddress();
  if (address.empty()) return std::nullopt;
  return address;
}

bool ZVDeviceConnector::connectToDevice(const ZVDevicePtr& device) {
  if (!device) return false;
  bool started = false;
  // Runs on the work queue and waits, so connects and teardowns never interleave. The old link is
  // torn down first. The new channel and device are stored before connect(), so its callbacks pass
  // the identity check. When connect() does not start, the device is cleared but the channel stays
  // stored.
  mWorkQeueu->sync([&] {
    bool hasChannel;
    {
      std::lock_guard lock(mMutex);
      hasChannel = mForwardChannel != nullptr;
    }
    if (hasChannel) disconnectCurrentDevice();
    auto channel = ZVForwardChannel::create();
    channel->setDelegate(weak_from_this());
    {
      std::lock_guard lock(mMutex);
      mForwardChannel = channel;
      mConnectedDevice = device;
    }
    started = channel->connect(device->getDeviceIpAddr(), device->getDevicePort());
    ZVLogUtil::printInfoLog(true, kDeviceConnectorTag, "connectToDevice", device->getDeviceString());
    if (!started) {
      std::lock_guard lock(mMutex);
      mConnectedDevice.reset();
    }
  });
  return started;
}

void ZVDeviceConnector::closeDeviceConnector() {
  mWorkQeueu->sync([&] { disconnectCurrentDevice(); });
}

void ZVDeviceConnector::disconnectCurrentDevice() {
  // Cleared first so that sends stop at once. The parts are taken out under the lock and shut down
  // outside it, and each has its delegate cleared before it is shut down.
  mIsConnected = false;
  std::shared_ptr<ZVForwardChannel> channel;
  std::shared_ptr<ZVReverserChannel> server;
  std::shared_ptr<ZVHertbeat> probe;
  {
    std::lock_guard lock(mMutex);
    channel.swap(mForwardChannel);
    server.swap(mReverseChannel);
    probe.swap(mHeartBeat);
    mConnectedDevice.reset();
  }
  if (channel) {
    channel->setDelegate({});
    channel->disConnector();
  }
  if (server) {
    server->setDelegate({});
    server->closeServer();
  }
  if (probe) {
    probe->setDelegate({});
    probe->stopHearBeat();
  }
}

void ZVDeviceConnector::sendDataByTcp(const std::string& data) {
  // Data is dropped silently unless a connect has succeeded. The channel pointer is copied under
  // the lock and used outside it.
  if (!mIsConnected) return;
  std::shared_ptr<ZVForwardChannel> channel;
  {
    std::lock_guard lock(mMutex);
    channel = mForwardChannel;
  }
  if (channel) channel->sendDataByTcpWithData(data);
}

void ZVDeviceConnector::sendDataByUdp(const std::string& data, int port) {
  if (!mIsConnected) return;
  std::shared_ptr<ZVForwardChannel> channel;
  {
    std::lock_guard lock(mMutex);
    channel = mForwardChannel;
  }
  if (channel) channel->sendDataByUdpWithData(data, port);
}

std::optional<std::string> ZVDeviceConnector::getResponseByRequest(const std::string& data) {
  ZVDevicePtr device = getConnectedDevice();
  // Each query opens its own ZVGetInfoChannel to the device's address and port and blocks the
  // caller until it ends. No link, no reply, or a reply that is not valid UTF-8 all give none.
  if (!mIsConnected || !device) return std::nullopt;
  auto channel = ZVGetInfoChannel::create();
  auto reply = channel->getResponse(device->getDeviceIpAddr(), device->getDevicePort(), data);
  if (!reply || !zvtext::isValidUtf8(*reply)) return std::nullopt;
  return reply;
}

void ZVDeviceConnector::onForwardChannelConnectSuccess(ZVForwardChannel& channel) {
  ZVDevicePtr device;
  mWorkQeueu->sync([&] {
    {
      std::lock_guard lock(mMutex);
      // A channel the phone has already let go of reports nothing.
      if (mForwardChannel.get() != &channel) return;
    }
    handleDeviceConnectSuccess(channel);
    device = getConnectedDevice();
  });
  // No device here means the callback was stale or the device was already cleared, so nothing is
  // reported.
  if (!device) return;
  std::weak_ptr<ZVDeviceConnector> weakSelf = weak_from_this();
  zvdispatch::mainAsync([weakSelf, device] {
    if (auto self = weakSelf.lock())
      if (auto d = self->delegate()) d->onDeviceConnectSuccess(device);
  });
}

void ZVDeviceConnector::handleDeviceConnectSuccess(ZVForwardChannel&) {
  mIsConnected = true;
  ZVDevicePtr device = getConnectedDevice();
  auto server = ZVReverserChannel::create();
  server->setDelegate(weak_from_this());
  // The probe targets the box's command port. It is started only after both parts are stored, so a
  // teardown that follows finds and stops them.
  server->createServerOnPort(reverseServerPort());
  auto probe = ZVHertbeat::create();
  probe->setDelegate(weak_from_this());
  probe->initHeartbeatWithIp(device ? device->getDeviceIpAddr() : std::nullopt,
                             device ? device->getDevicePort() : 0, 0);
  {
    std::lock_guard lock(mMutex);
    mReverseChannel = server;
    mHeartBeat = probe;
  }
  probe->startHeartbeat();
}

void ZVDeviceConnector::onForwardChannelConnectFailed(ZVForwardChannel& channel) {
  ZVDevicePtr device;
  bool current = false;
  mWorkQeueu->sync([&] {
    std::lock_guard lock(mMutex);
    if (mForwardChannel.get() != &channel) return;
    current = true;
    // The device is taken and cleared so the delegate learns which box failed. It can be empty
    // when connectToDevice already cleared it after connect() did not start.
    device = mConnectedDevice;
    mConnectedDevice.reset();
  });
  if (!current) return;
  std::weak_ptr<ZVDeviceConnector> weakSelf = weak_from_this();
  zvdispatch::mainAsync([weakSelf, device] {
    if (auto self = weakSelf.lock())
      if (auto d = self->delegate()) d->onDeviceConnectFailed(device);
  });
}

void ZVDeviceConnector::onForwardChannelDisConnect(ZVForwardChannel& channel) {
  {
    std::lock_guard lock(mMutex);
    if (mForwardChannel.get() != &channel) return;
  }
  reportLost();
}

void ZVDeviceConnector::onDeviceUnNormalDisconnect(const std::string&, int, int) { reportLost(); }

void ZVDeviceConnector::handleDeviceDisconnect() { disconnectCurrentDevice(); }

void ZVDeviceConnector::reportLost() {
  ZVDevicePtr device;
  // Runs in order with connects and teardowns. A loss counts only while a device is set and
  // mIsConnected is true; the teardown clears both, so a later report of the same loss finds
  // nothing.
  mWorkQeueu->sync([&] {
    device = getConnectedDevice();
    // Both the channel and the probe may see the same loss; the first reports it.
    if (!device || !mIsConnected) {
      device.reset();
      return;
    }
    handleDeviceDisconnect();
  });
  if (!device) return;
  std::weak_ptr<ZVDeviceConnector> weakSelf = weak_from_this();
  zvdispatch::mainAsync([weakSelf, device] {
    if (auto self = weakSelf.lock())
      if (auto d = self->delegate()) d->onDeviceDisConnect(device);
  });
}

bool ZVDeviceConnector::onAcceptNewSocket(const std::string& host) {
  ZVDevicePtr device = getConnectedDevice();
  // Accepts only connections from the connected box's IP. With no device, or a device without an
  // IP, the answer is no.
  return device && device->getDeviceIpAddr() == host;
}

void ZVDeviceConnector::onReceiveRequestData(const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  std::string bytes(data.begin(), data.end());
  std::optional<std::string> text;
  // Bytes that are not valid UTF-8 still reach the delegate, with no text, so it learns that a
  // request came in.
  if (zvtext::isValidUtf8(bytes)) text = std::move(bytes);
  ZVDevicePtr device = getConnectedDevice();
  std::weak_ptr<ZVDeviceConnector> weakSelf = weak_from_this();
  zvdispatch::mainAsync([weakSelf, device, text] {
    if (auto self = weakSelf.lock())
      if (auto d = self->delegate()) d->onReceiveDeviceRequest(device, text);
  });
}
