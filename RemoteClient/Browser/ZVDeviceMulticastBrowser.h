// Finds boxes as DNS-SD services of type "_zorvan_remotecontrol._tcp" instead of
// the broadcast query. The service browser is made, started and stopped on the
// serial queue "MulticastWorkQueue"; its events, and so every listener call,
// arrive on the main thread. The maps are guarded by one lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Browser/ZVDeviceBrowser.h"
#include "Common/Util/ZVDispatch.h"
#include "platform/net/NetService.h"

class ZVDeviceMulticastBrowser : public ZVDeviceBrowser,
                                 public castora::net::NetServiceBrowserDelegate,
                                 public castora::net::NetServiceDelegate,
                                 public std::enable_shared_from_this<ZVDeviceMulticastBrowser> {
 public:
  static std::shared_ptr<ZVDeviceMulticastBrowser> create();
  ~ZVDeviceMulticastBrowser() override;

  bool startSearch() override;
  bool isSearching() override { return mIsSearching; }
  void stopSearch() override;
  std::vector<ZVDevicePtr> getDeviceArray() override;
  void prepareDevice(const ZVDevicePtr& device) override;
  void reset() override {}

  // Fills a record from a resolved service's TXT record: "version",
  // "feature" and "deviceId", each taken when it is UTF-8 text.
  static void applyTxtRecord(const std::vector<uint8_t>& txt, ZVDevice& device);

  void netServiceBrowserWillSearch(castora::net::NetServiceBrowser& browser) override;
  void netServiceBrowserDidStopSearch(castora::net::NetServiceBrowser& browser) override;
  void netServiceBrowserDidNotSearch(castora::net::NetServiceBrowser& browser, int error) override;
  void netServiceBrowserDidFindService(castora::net::NetServiceBrowser& browser,
                                       const std::shared_ptr<castora::net::NetService>& service,
                                       bool moreComing) override;
  void netServiceBrowserDidRemoveService(castora::net::NetServiceBrowser& browser,
                                         const std::shared_ptr<castora::net::NetService>& service,
                                         bool moreComing) override;
  void netServiceDidResolveAddress(castora::net::NetService& service) override;
  void netServiceDidNotResolve(castora::net::NetService& service, int error) override;

 private:
  ZVDeviceMulticastBrowser();
  void printCurQueue(const std::string& function) const;
  void notifyListUpdate();
  void reportPrepared(const ZVDevicePtr& device, bool success);

  std::atomic<bool> mIsSearching{false};
  std::mutex mDevicesMutex;  // the lock of both maps
  std::map<std::string, std::shared_ptr<castora::net::NetService>> mDevicesDictionary;
  std::map<std::string, ZVDevicePtr> mDevicesList;
  // Resolutions under way, by service, with the records waiting for them. The
  // service is held here so that its removal from the network cannot end it
  // without an answer: each waiting record gets one success or failure.
  struct Preparing {
    std::shared_ptr<castora::net::NetService> service;
    std::vector<ZVDevicePtr> devices;
  };
  std::map<const castora::net::NetService*, Preparing> mPreparing;  // under mDevicesMutex
  // Takes the records waiting for `service` and the one listed under its name.
  std::vector<ZVDevicePtr> takeWaiting(castora::net::NetService& service, ZVDevicePtr& listed);
  std::shared_ptr<zvdispatch::SerialQueue> mWorkQueue;
  std::shared_ptr<castora::net::NetServiceBrowser> mNetServiceBrowser;  // on mWorkQueue only
};
