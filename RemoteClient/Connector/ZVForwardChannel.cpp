/*
 * Keeps one outgoing TCP connection and a UDP sender aimed at the same host. mConnectSate holds 0
 * for idle, 1 for connecting and 2 for connected. connect moves it to 1, and the socket's
 * connected callback moves it to 2. A disconnect callback is reported as a lost link or a failed
 * attempt depending on the state it finds. Sends are dropped unless the state is 2, and deliberate
 * closes clear the socket's delegate so no callback follows.
 */
#include "Connector/ZVForwardChannel.h"

#include "Common/Util/ZVDispatch.h"
#include "Common/Util/ZVLinkTimings.h"
#include "Common/Util/ZVLogUtil.h"

namespace {
const char* kForwardChannelTag = "ZVForwardChannel";
}

std::shared_ptr<ZVForwardChannel> ZVForwardChannel::create() {
  std::shared_ptr<ZVForwardChannel> channel(new ZVForwardChannel());
  // The TCP socket reports to this channel on the global executor; the UDP sender gets no delegate
  // and only sends.
  channel->mClient = castora::net::AsyncTcpSocket::create(channel, zvdispatch::globalExecutor());
  channel->mUdpClient = castora::net::AsyncUdpSocket::create({}, zvdispatch::globalExecutor());
  return channel;
}

ZVForwardChannel::~ZVForwardChannel() {
  // The delegate is cleared before disconnecting so the socket does not call back into an object
  // being destroyed.
  mClient->setDelegate({});
  mClient->disconnect();
  mUdpClient->close();
}

std::shared_ptr<ZVForwardChannelDelegate> ZVForwardChannel::delegate() const {
  std::lock_guard lock(mMutex);
  return mDelegate.lock();
}

void ZVForwardChannel::setDelegate(std::weak_ptr<ZVForwardChannelDelegate> delegate) {
  std::lock_guard lock(mMutex);
  mDelegate = std::move(delegate);
}

bool ZVForwardChannel::connect(const std::optional<std::string>& ip, int port) {
  // Only an idle channel may connect; a call while connecting or connected returns false without
  // touching the socket.
  if (mConnectSate != 0) {
    ZVLogUtil::printWarnLog(true, kForwardChannelTag, "connect", "The device has connected!");
    return false;
  }
  if (!ip || ip->empty() || port <= 0 || port > 65535) {
    ZVLogUtil::printWarnLog(true, kForwardChannelTag, "connect",
                            zvFormat("ForwardChannel invalid params! ip:%s  port: %d", ip ? ip->c_str() : "(null)", port));
    return false;
  }
  {
    std::lock_guard lock(mMutex);
    // Kept so UDP sends go to the same host as the TCP link.
    mIpAddr = *ip;
  }
  mClient->setDelegate(weak_from_this());
  std::error_code ec;
  // Set before the attempt starts: the connected callback may come at once.
  mConnectSate = 1;
  if (!mClient->connectToHost(*ip, static_cast<uint16_t>(port), zvproto::ZVLinkTimings::current().connectTimeout,
                              &ec)) {
    // A synchronous refusal means no callback will come, so the state is rolled back to idle here.
    mConnectSate = 0;
    ZVLogUtil::printWarnLog(true, kForwardChannelTag, "connect",
                            zvFormat("ForwardChannel init connector failed! reason:%s", ec.message().c_str()));
    return false;
  }
  return true;
}

void ZVForwardChannel::disConnector() {
  // Clearing the delegate means a deliberate close produces no disconnect callback, so the owner
  // hears onForwardChannelDisConnect only for links that drop on their own.
  mConnectSate = 0;
  mClient->setDelegate({});
  if (mClient->isConnected()) mClient->disconnect();
}

void ZVForwardChannel::sendDataByTcpWithData(const std::string& data) {
  // Writes made while idle or still connecting are dropped silently.
  if (mConnectSate != 2) return;
  mClient->writeData(data, zvproto::ZVLinkTimings::current().writeTimeout, 0);
}

void ZVForwardChannel::sendDataByUdpWithData(const std::string& data, int port) {
  if (mConnectSate != 2 || port <= 0 || port > 65535) return;
  std::string ip;
  {
    std::lock_guard lock(mMutex);
    ip = mIpAddr;
  }
  mUdpClient->sendData(data, ip, static_cast<uint16_t>(port), 500.0, 0);
}

std::string ZVForwardChannel::localAddress() const { return mClient->localHost(); }

void ZVForwardChannel::socketDidConnectToHost(castora::net::AsyncTcpSocket&, const std::string&, uint16_t) {
  handleConnected();
}

void ZVForwardChannel::socketDidDisconnect(castora::net::AsyncTcpSocket&, const std::error_code&) {
  // State 0 means the channel was closed on purpose or the event was already handled, so nothing
  // is reported.
  int state = mConnectSate;
  if (state == 2) {
    handledDisConnected();
  } else if (state == 1) {
    handleConnectedFailed();
  }
}

void ZVForwardChannel::handleConnected() {
  mConnectSate = 2;
  if (auto d = delegate()) d->onForwardChannelConnectSuccess(*this);
}

void ZVForwardChannel::handledDisConnected() {
  mClient->setDelegate({});
  // The state returns to 0 before the delegate runs, so the delegate may call connect again from
  // inside the callback.
  mConnectSate = 0;
  if (auto d = delegate()) d->onForwardChannelDisConnect(*this);
}

void ZVForwardChannel::handleConnectedFailed() {
  mClient->setDelegate({});
  mConnectSate = 0;
  if (auto d = delegate()) d->onForwardChannelConnectFailed(*this);
}
