/*
 * Runs a single blocking request over a new TCP connection. getResponse resets the shared flags
 * and starts the connect, then waits on the condition variable for the connect callback. It then
 * writes the request and waits again, either for the first read or for a disconnect. The socket
 * callbacks set the flags and wake it, each wait is bounded by the current link timings, and the
 * result is whatever reply arrived, or none.
 */
#include "Connector/ZVGetInfoChannel.h"

#include <chrono>

#include "Common/Util/ZVDispatch.h"
#include "Common/Util/ZVLinkTimings.h"
#include "Common/Util/ZVText.h"

namespace {
std::chrono::nanoseconds toWait(double seconds) {
  // For example, 0.5 s becomes 500,000,000 ns.
  return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}
}  // namespace

std::shared_ptr<ZVGetInfoChannel> ZVGetInfoChannel::create() {
  std::shared_ptr<ZVGetInfoChannel> channel(new ZVGetInfoChannel());
  channel->mClient = castora::net::AsyncTcpSocket::create(channel, zvdispatch::globalExecutor());
  return channel;
}

ZVGetInfoChannel::~ZVGetInfoChannel() {
  mClient->setDelegate({});
  stop();
}

void ZVGetInfoChannel::stop() {
  if (mClient->isConnected()) mClient->disconnect();
}

std::optional<std::string> ZVGetInfoChannel::getResponse(const std::optional<std::string>& host, int port,
                                                         const std::string& request) {
  if (!host || host->empty() || port <= 0 || port > 65535 || request.empty()) return std::nullopt;
  auto timings = zvproto::ZVLinkTimings::current();
  {
    std::lock_guard lock(mSyncMutex);
    // Cleared before connecting because the callbacks may fire before the wait below starts.
    mResponseData.reset();
    mSignalled = false;
    mDisconnected = false;
  }
  if (!mClient->connectToHost(*host, static_cast<uint16_t>(port), castora::net::AsyncTcpSocket::kNoTimeout)) {
    return std::nullopt;
  }
  if (!mClient->isConnected()) {
    std::unique_lock lock(mSyncMutex);
    // The predicate also checks isConnected, so a connect that finished before the wait began is
    // not missed.
    mSyncCondition.wait_for(lock, toWait(timings.queryConnectWait),
                            [&] { return mSignalled || mClient->isConnected(); });
  }
  if (mClient->isConnected()) {
    mClient->writeData(request, castora::net::AsyncTcpSocket::kNoTimeout, 0);
    mClient->readData(castora::net::AsyncTcpSocket::kNoTimeout, 0);
    std::unique_lock lock(mSyncMutex);
    mSyncCondition.wait_for(lock, toWait(timings.queryReplyWait), [&] { return mResponseData.has_value() || mDisconnected; });
    // The delegate is dropped before disconnecting, so the disconnect and any late read no longer
    // change the state read below.
    mClient->setDelegate({});
    mClient->disconnect();
  }
  std::lock_guard lock(mSyncMutex);
  return mResponseData;
}

std::optional<std::string> ZVGetInfoChannel::parseResponseBody(const std::string& bytes) {
  // Returns the bytes unchanged only when they are valid UTF-8; otherwise returns none.
  if (!zvtext::isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

void ZVGetInfoChannel::socketDidConnectToHost(castora::net::AsyncTcpSocket&, const std::string&, uint16_t) {
  std::lock_guard lock(mSyncMutex);
  mSignalled = true;
  mSyncCondition.notify_all();
}

void ZVGetInfoChannel::socketDidDisconnect(castora::net::AsyncTcpSocket&, const std::error_code&) {
  std::lock_guard lock(mSyncMutex);
  // Sets both flags so either wait in getResponse ends at once.
  mSignalled = true;
  mDisconnected = true;
  mSyncCondition.notify_all();
}

void ZVGetInfoChannel::socketDidReadData(castora::net::AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long) {
  std::lock_guard lock(mSyncMutex);
  // Re-arms the read so further chunks keep arriving while the caller is still waiting.
  sock.readData(castora::net::AsyncTcpSocket::kNoTimeout, 0);
  // Only the first chunk counts; a later one would replace it after the wait.
  mResponseData = std::string(data.begin(), data.end());
  mSyncCondition.notify_all();
}
