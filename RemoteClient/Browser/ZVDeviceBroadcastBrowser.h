// Finds boxes with a UDP broadcast query on port 8081 and keeps the list of
// those that answered. All list work runs on the serial queue "DeviceSearchQueue";
// the cycle timer, the gaps between a burst's queries, the list check and every
// listener call run on the main thread, so no task holds the queue for long.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Browser/ZVDeviceBrowser.h"
#include "Common/Util/ZVDispatch.h"
#include "Common/Util/ZVLinkTimings.h"
#include "platform/net/AsyncUdpSocket.h"

class ZVDeviceBroadcastBrowser : public ZVDeviceBrowser,
                                 public castora::net::AsyncUdpSocketDelegate,
                                 public std::enable_shared_from_this<ZVDeviceBroadcastBrowser> {
 public:
  static std::shared_ptr<ZVDeviceBroadcastBrowser> create();
  ~ZVDeviceBroadcastBrowser() override;

  bool startSearch() override;
  bool isSearching() override;
  void stopSearch() override;
  std::vector<ZVDevicePtr> getDeviceArray() override;
  void prepareDevice(const ZVDevicePtr& device) override;
  void reset() override;

  // Search cycle: on the main thread, at start and at each timer tick.
  void performBroadcastSearch();
  // Copies what discovery knows of one box into another record.
  static void deviceCopy(const ZVDevice& from, ZVDevice& to);

  // Where the query goes; tests may aim it elsewhere.
  void setQueryTarget(const std::string& host, int port);

  void udpSocketDidReceiveData(castora::net::AsyncUdpSocket& sock, const std::vector<uint8_t>& data,
                               const std::string& fromHost, uint16_t fromPort) override;
  void udpSocketDidClose(castora::net::AsyncUdpSocket& sock, const std::error_code& error) override;

 private:
  ZVDeviceBroadcastBrowser();
  void checkDeviceListUpdate();     // on mWorkQueue
  // The queries of one burst, from `index` on; on mWorkQueue.
  void sendQueries(uint64_t burst, int index, const zvproto::ZVLinkTimings& timings);
  void sendQuery(uint64_t burst, int index, const zvproto::ZVLinkTimings& timings);
  void addNewDevice(const ZVDevicePtr& device);
  void addNewTmpDevice(const ZVDevicePtr& device);
  void notifyListUpdate();
  void stopTimerAndSocket();        // on mWorkQueue
  void invalidateTimer();

  std::shared_ptr<castora::net::AsyncUdpSocket> mUdpSocket;
  std::atomic<bool> mIsSearching{false};  // written on mWorkQueue only
  uint64_t mBurst = 0;                     // the current burst; on mWorkQueue
  std::vector<ZVDevicePtr> mDeviceList;
  std::map<std::string, ZVDevicePtr> mBackDeviceMap;
  std::mutex mTimerMutex;
  std::shared_ptr<zvdispatch::MainTimer> mTimer;
  std::string mSearchData;
  std::shared_ptr<zvdispatch::SerialQueue> mWorkQueue;
  std::string mQueryHost;
  int mQueryPort;
};
