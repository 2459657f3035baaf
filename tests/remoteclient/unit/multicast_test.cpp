// The DNS-SD box browser without a daemon: TXT records into box records, and
// what it answers when the daemon cannot be reached. The daemon itself is in
// mdns_test.py.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Browser/ZVDeviceMulticastBrowser.h"
#include "TestSupport.h"

namespace {

// Builds TXT record wire bytes: each string is preceded by one length byte. For example,
// {"version=1"} gives the byte 9 and then its nine characters. A string longer than 255 would wrap
// the length byte.
std::vector<uint8_t> wire(const std::vector<std::string>& strings) {
  std::vector<uint8_t> out;
  for (auto& s : strings) {
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

using Text = std::optional<std::string>;

// Expected fields after parsing; an empty optional means the field must stay unset.
struct TxtCase {
  const char* what;
  std::vector<uint8_t> txt;
  Text version, feature, deviceId;
};

class MulticastRecorder : public ZVDeviceBrowserDelegate {
 public:
  void onDeviceSearchStart() override { ++starts; }
  void onDeviceSearchStoped() override { ++stops; }
  void onDevicePrepareFailed(const ZVDevicePtr& d) override { failed.push_back(d); }
  void onDevicePrepareSuccess(const ZVDevicePtr& d) override { prepared.push_back(d); }
  int starts = 0, stops = 0;
  std::vector<ZVDevicePtr> failed, prepared;
};

}  // namespace

TEST(MulticastTxt, RecordsOfAnyShapeFillOnlyWhatTheyHold) {
  // "deviceId=" is 9 bytes, so with 246 more the string is 255 bytes, the most one length byte can
  // describe.
  const std::string longId(246, 'x');  // "deviceId=" + 246 bytes: a full 255-byte string
  std::vector<uint8_t> truncated = wire({"version=1"});
  // After a valid "version=1", a length of 200 is followed by only three bytes; the version must
  // still be kept and the cut-off string ignored.
  truncated.push_back(200);  // a length that runs past the end
  truncated.insert(truncated.end(), {'f', 'e', 'a'});
  const TxtCase cases[] = {
      {"all three", wire({"version=2.1", "feature=06", "deviceId=box-7"}), "2.1", "06", "box-7"},
      {"empty record", {}, {}, {}, {}},
      {"empty strings skipped", wire({"", "version=1", ""}), "1", {}, {}},
      {"key without '='", wire({"feature"}), {}, "", {}},
      {"empty value", wire({"feature="}), {}, "", {}},
      {"binary value is no text", wire({"version=\xff\xfe", "deviceId=ok"}), {}, {}, "ok"},
      {"first of repeated keys", wire({"deviceId=first", "deviceId=second"}), {}, {}, "first"},
      {"255-byte string", wire({"deviceId=" + longId}), {}, {}, longId},
      {"'=' inside the value", wire({"=orphan", "version=a=b"}), "a=b", {}, {}},
      {"keys are exact", wire({"Version=9", "DEVICEID=x", "feature =1"}), {}, {}, {}},
      {"length past the end", truncated, "1", {}, {}},
      {"lone length byte", {7}, {}, {}, {}},
  };
  // Each case starts from a fresh device. The port reads 8080 after every record, so TXT data
  // never changes it.
  for (const auto& c : cases) {
    ZVDevice d;
    ZVDeviceMulticastBrowser::applyTxtRecord(c.txt, d);
    EXPECT_EQ(d.getDeviceVersion(), c.version) << c.what;
    EXPECT_EQ(d.getDeviceFeature(), c.feature) << c.what;
    EXPECT_EQ(d.getDeviceID(), c.deviceId) << c.what;
    EXPECT_EQ(d.getDevicePort(), 8080) << c.what;
  }
}

TEST(MulticastBrowser, WithoutDaemonSearchEndsAndPrepareAnswersFromWhatItHas) {
  // A bus that is not there: nothing reaches the machine's own.
  auto dir = std::filesystem::temp_directory_path() / ("castora-mdns-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Points the system bus at a socket path that does not exist, in a per-process temporary
  // directory, so the browser cannot reach a daemon.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

  auto browser = ZVDeviceMulticastBrowser::create();
  auto rec = std::make_shared<MulticastRecorder>();
  browser->setDelegate(rec);
  // The refusal reaches the main thread before anything the work queue does
  // after the start: a prepare behind it marks when the refusal was handled.
  auto marker = std::make_shared<ZVDevice>();
  // Two rounds show that a start after a refused one behaves the same. startSearch returns true,
  // yet onDeviceSearchStart is never called and searching is off once the marker's failure
  // arrives.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(browser->startSearch()) << round;
    browser->prepareDevice(marker);
    ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->failed.size() == size_t(round + 1); }));
    EXPECT_FALSE(browser->isSearching()) << round;
  }
  EXPECT_EQ(rec->starts, 0);
  EXPECT_TRUE(browser->getDeviceArray().empty());
  rec->failed.clear();

  auto byIp = std::make_shared<ZVDevice>();
  byIp->setDeviceIpAddr(std::string("10.0.0.7"));
  byIp->setDevicePort(0);
  auto unknownName = std::make_shared<ZVDevice>();
  unknownName->setDeviceName(std::string("Nobody"));
  auto blank = std::make_shared<ZVDevice>();
  // Without a daemon, a device with an address is prepared: its name is set to the address, and
  // port 0 becomes 8080. A name-only device and a blank device fail.
  browser->prepareDevice(byIp);
  browser->prepareDevice(unknownName);
  browser->prepareDevice(blank);
  ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->prepared.size() + rec->failed.size() == 3; }));
  ASSERT_EQ(rec->prepared.size(), 1u);
  EXPECT_EQ(rec->prepared[0], byIp);
  EXPECT_EQ(byIp->getDeviceName(), std::string("10.0.0.7"));
  EXPECT_EQ(byIp->getDevicePort(), 8080);
  EXPECT_EQ(rec->failed, (std::vector<ZVDevicePtr>{unknownName, blank}));
  EXPECT_EQ(unknownName->getDeviceIpAddr(), std::nullopt);

  // Releases the browser before its temporary directory is removed.
  browser.reset();
  std::filesystem::remove_all(dir);
}
