/*
 * Runs a listening TCP server and keeps at most one accepted peer. The server socket reports on
 * the channel's own serial queue. A new peer is first offered to the delegate; if accepted, it
 * replaces the current one. Each chunk read from the current peer is passed to the delegate as one
 * request. closeServer drops the peer and the listener and allows createServerOnPort to succeed
 * again.
 */
#include "Connector/ZVReverserChannel.h"

#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"

namespace {
const char* kReverserChannelTag = "ZVReverserChannel";
}

std::shared_ptr<ZVReverserChannel> ZVReverserChannel::create() {
  std::shared_ptr<ZVReverserChannel> channel(new ZVReverserChannel());
  // Callbacks for the server socket run on "ReverserQueue", so its accept and read handling never
  // overlap.
  channel->mServer = castora::net::AsyncTcpSocket::create(channel, channel->mQueue->executor());
  return channel;
}

ZVReverserChannel::ZVReverserChannel() : mQueue(zvdispatch::SerialQueue::create("ReverserQueue")) {}

ZVReverserChannel::~ZVReverserChannel() { closeServer(); }

std::shared_ptr<ZVReverserChannelDelegate> ZVReverserChannel::delegate() const {
  std::lock_guard lock(mMutex);
  return mDelegate.lock();
}

void ZVReverserChannel::setDelegate(std::weak_ptr<ZVReverserChannelDelegate> delegate) {
  std::lock_guard lock(mMutex);
  mDelegate = std::move(delegate);
}

bool ZVReverserChannel::createServerOnPort(int port) {
  std::lock_guard lock(mMutex);
  // The server listens only once until closeServer clears the flag; a second call returns false.
  if (mIsCreated) {
    ZVLogUtil::printInfoLog(true, kReverserChannelTag, "createServerOnPort", "Reverse Server has created,no need to create it again!");
    return false;
  }
  if (port < 1 || port > 65535) {
    ZVLogUtil::printWarnLog(true, kReverserChannelTag, "createServerOnPort", "Reverse Server invalid params! port");
    return false;
  }
  // The delegate is set before listening so a peer arriving at once is seen.
  mServer->setDelegate(weak_from_this());
  std::error_code ec;
  if (!mServer->acceptOnPort(static_cast<uint16_t>(port), &ec)) {
    ZVLogUtil::printWarnLog(true, kReverserChannelTag, "createServerOnPort",
                            zvFormat("Reverse server create failed,%s", ec.message().c_str()));
    return false;
  }
  mIsCreated = true;
  return true;
}

bool ZVReverserChannel::isCreated() const {
  std::lock_guard lock(mMutex);
  return mIsCreated;
}

int ZVReverserChannel::listeningPort() const { return mServer->localPort(); }

void ZVReverserChannel::closeServer() {
  ZVLogUtil::printInfoLog(true, kReverserChannelTag, "closeServer", "closeServer");
  std::shared_ptr<castora::net::AsyncTcpSocket> client;
  {
    std::lock_guard lock(mMutex);
    // The peer is taken out under the lock and closed outside it, so its disconnect does not run
    // while the lock is held.
    client.swap(mClient);
    mIsCreated = false;
  }
  if (client) {
    client->setDelegate({});
    client->disconnect();
  }
  mServer->setDelegate({});
  mServer->disconnect();
}

void ZVReverserChannel::readNext(castora::net::AsyncTcpSocket& sock) {
  // One request is one chunk; the cap bounds what a single request can hold.
  sock.readData(castora::net::AsyncTcpSocket::kNoTimeout, 0, zvproto::kMaxBoxRequestBytes);
}

void ZVReverserChannel::socketDidAcceptNewSocket(castora::net::AsyncTcpSocket& sock,
                                                 const std::shared_ptr<castora::net::AsyncTcpSocket>& newSocket) {
  auto d = delegate();
  // Accepts with no delegate, or reported by any socket but the listener, are ignored.
  if (!d || &sock != mServer.get()) return;
  // Ask first: a stranger must not cost the box its connection.
  if (!d->onAcceptNewSocket(newSocket->connectedHost())) {
    newSocket->setDelegate({});
    newSocket->disconnect();
    return;
  }
  std::shared_ptr<castora::net::AsyncTcpSocket> previous;
  {
    std::lock_guard lock(mMutex);
    previous = mClient;
    // The swap happens under the same lock that socketDidReadData checks, so once it is done,
    // reads from the old peer are discarded.
    mClient = newSocket;
  }
  if (previous) {
    previous->setDelegate({});
    previous->disconnect();
  }
  readNext(*newSocket);
}

void ZVReverserChannel::socketDidConnectToHost(castora::net::AsyncTcpSocket& sock, const std::string&, uint16_t) {
  // A socket that reports a finished connect starts reading straight away.
  readNext(sock);
}

void ZVReverserChannel::socketDidReadData(castora::net::AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long) {
  {
    std::lock_guard lock(mMutex);
    // Reads from a replaced or closed peer are dropped here.
    if (&sock != mClient.get()) return;
  }
  // The next read is armed before the delegate runs, so handling one request does not hold up
  // reception of the next chunk.
  readNext(sock);
  if (auto d = delegate()) d->onReceiveRequestData(data);
}
