// The liveness probe: while connected, opens and at once closes a second TCP
// connection to the box's command port. Three failures in a row (waits of 1 s
// and 3 s between them, 5 s after a success) report the box as lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/Util/ZVDispatch.h"
#include "platform/net/AsyncTcpSocket.h"
#include "platform/runtime/Clock.h"

// Called on the probe's queue.
class ZVHeatBeatDelegate {
 public:
  virtual ~ZVHeatBeatDelegate() = default;
  virtual void onDeviceUnNormalDisconnect(const std::string& ip, int port, int tag) = 0;
};

class ZVHertbeat : public castora::net::AsyncTcpSocketDelegate, public std::enable_shared_from_this<ZVHertbeat> {
 public:
  static std::shared_ptr<ZVHertbeat> create();
  ~ZVHertbeat() override;

  void initHeartbeatWithIp(const std::optional<std::string>& ip, int port, int tag);
  void startHeartbeat();
  void stopHearBeat();
  void performHeartBeat();
  void disConnectSocket();
  bool performConnect();
  // Sends the heartbeat message and waits for any reply; nothing calls it.
  bool performDataTest();
  void notifyUnNormalDisconnect();

  std::shared_ptr<ZVHeatBeatDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZVHeatBeatDelegate> delegate);
  bool isRunning() const { return mHasStart; }
  // When the probe tries next while it waits between attempts; the waits run
  // on the process clock, so a test can move a virtual one past them.
  std::optional<platform::TimePoint> nextAttemptAt() const;
  // Returns once the probe's queue has run what it holds; after a stop, the
  // probe has then ended.
  void settle();

  void socketDidConnectToHost(castora::net::AsyncTcpSocket& sock, const std::string& host, uint16_t port) override;
  void socketDidDisconnect(castora::net::AsyncTcpSocket& sock, const std::error_code& error) override;
  void socketDidReadData(castora::net::AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long tag) override;

 private:
  ZVHertbeat();
  // Sleeps on the probe queue; a stop ends the sleep early.
  void pause(double seconds);

  std::shared_ptr<castora::net::AsyncTcpSocket> mClient;
  mutable std::mutex mSyncMutex;
  std::condition_variable mSyncCondition;
  std::optional<std::string> mResponseStr;
  std::string mIpAddre;
  int mPort = 0;
  std::atomic<int> mConnectState{0};
  bool mIsInited = false;
  std::atomic<bool> mHasStart{false};
  int mTag = 0;
  std::shared_ptr<zvdispatch::SerialQueue> mBackTaskQueue;
  double backoffTimeInterval = 1.0;
  std::optional<platform::TimePoint> mNextAttemptAt;
  std::weak_ptr<ZVHeatBeatDelegate> mDelegate;
};
