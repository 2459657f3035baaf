// DNS-SD service browsing and resolution through the system's mDNS daemon
// (Avahi, reached over the D-Bus system bus; DBUS_SYSTEM_BUS_ADDRESS picks
// another bus).
//
// - Each browser keeps its own connection to the daemon and one thread that
//   serves it; listener calls are made through the queue the browser was made
//   with, in order, never on that thread.
// - A service is reported found once by name, however many interfaces carry
//   it, and removed when the last of them loses it. Events already waiting
//   when one is delivered set moreComing.
// - Resolution asks for an IPv4 address and ends at the first answer, at a
//   failure or at its time-out on the process clock, whichever comes first.
// - Listeners are held weakly; after stop() or the object's end no call of it
//   is made that had not begun.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/NetCallbackQueue.h"

namespace castora::net {

class NetService;
class NetServiceBrowser;

class NetServiceBrowserDelegate {
 public:
  virtual ~NetServiceBrowserDelegate() = default;
  virtual void netServiceBrowserWillSearch(NetServiceBrowser& browser) { (void)browser; }
  virtual void netServiceBrowserDidStopSearch(NetServiceBrowser& browser) { (void)browser; }
  // The search could not start, or the daemon went away during it (a stop()
  // then reports its end).
  virtual void netServiceBrowserDidNotSearch(NetServiceBrowser& browser, int error) { (void)browser, (void)error; }
  virtual void netServiceBrowserDidFindService(NetServiceBrowser& browser, const std::shared_ptr<NetService>& service,
                                               bool moreComing) {
    (void)browser, (void)service, (void)moreComing;
  }
  virtual void netServiceBrowserDidRemoveService(NetServiceBrowser& browser, const std::shared_ptr<NetService>& service,
                                                 bool moreComing) {
    (void)browser, (void)service, (void)moreComing;
  }
};

class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  virtual void netServiceDidResolveAddress(NetService& service) { (void)service; }
  virtual void netServiceDidNotResolve(NetService& service, int error) { (void)service, (void)error; }
};

// Error codes of the two failure calls beside the daemon's own (negative).
inline constexpr int kNetServiceTimeout = 1;
inline constexpr int kNetServiceNotRunning = 2;

struct DnsSdSession;

class NetService : public std::enable_shared_from_this<NetService> {
 public:
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  const std::string& name() const { return mName; }
  const std::string& type() const { return mType; }
  const std::string& domain() const { return mDomain; }

  void setDelegate(std::weak_ptr<NetServiceDelegate> delegate);
  // Starts a resolution; one already running is replaced.
  void resolveWithTimeout(double seconds);
  void stop();

  // What the last resolution found (empty before one succeeded).
  std::vector<std::string> addresses() const;  // dotted IPv4 texts
  std::string hostName() const;
  int port() const;
  // The TXT record as on the wire: each string preceded by its length byte.
  std::vector<uint8_t> txtRecordData() const;

  // Keys to values of a TXT record in wire form. Strings without '=' are keys
  // with an empty value, empty strings and empty keys are skipped, the first
  // of repeated keys counts, and a length byte that runs past the end ends the
  // record.
  static std::map<std::string, std::vector<uint8_t>> dictionaryFromTXTRecord(const std::vector<uint8_t>& txt);

  // Made by a browser for what it found.
  NetService(std::shared_ptr<DnsSdSession> session, CallbackQueue queue, std::string name, std::string type,
             std::string domain, int interfaceIndex, int protocol);

  struct Core;

 private:

  std::string mName;
  std::string mType;
  std::string mDomain;
  std::shared_ptr<Core> mCore;
};

class NetServiceBrowser : public std::enable_shared_from_this<NetServiceBrowser> {
 public:
  // Listener calls and found services' calls go through `queue`.
  static std::shared_ptr<NetServiceBrowser> create(CallbackQueue queue);
  ~NetServiceBrowser();
  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate);
  // An empty domain is the daemon's default one. A search already running is
  // stopped first.
  void searchForServicesOfType(const std::string& type, const std::string& domain);
  void stop();

  struct Core;

 private:
  NetServiceBrowser() = default;
  std::shared_ptr<Core> mCore;
};

}  // namespace castora::net
