// The client facade against a local peer: connect order, events, commands,
// queries, teardown. One process per test case (the client is a singleton).
#include <gtest/gtest.h>

#include "Client/ZVRemoteClient.h"
#include "Common/Util/ZVLinkTimings.h"
#include "TestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/AppContext.h"

namespace {

using testsupport::runMainUntil;

// Turns each listener callback into a string in a log held by shared pointer, so a NotificationLog
// can append to the same vector and a test sees listener calls and notifications in one order.
class Events : public RemoteClientDelegate {
 public:
  void onDeviceConnectFailed() override { add("connect_failed"); }
  void onDeviceConnectSuccess() override { add("connect_success"); }
  void onDeviceDisConnected() override { add("disconnected"); }
  void onDeviceListUpdate() override { add("list"); }
  // An empty optional logs "text:(none)", which keeps it apart from an empty string, logged as
  // "text:".
  void onDeviceNeedTextInput(const std::optional<std::string>& text) override {
    add("text:" + text.value_or("(none)"));
  }
  // A call off the main thread fails the test and prints the event name, but the event is still
  // logged so later checks can run.
  void add(const std::string& e) {
    EXPECT_TRUE(platform::RunLoop::isMainThread()) << e;
    log->push_back(e);
  }
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

// Records the box notifications into the same log, after the listener calls.
struct NotificationLog {
  // Registers one observer per event name, all under the same token. Each entry is "#" plus the
  // name, plus "+object" when the notification carries an object. For example, a success
  // notification that carries the device logs "#DeviceConnectSuccessEvent+object".
  explicit NotificationLog(std::shared_ptr<std::vector<std::string>> log) : token(std::make_shared<int>(0)) {
    for (const char* name : {kDeviceConnectSuccessEvent, kDeviceConnectFailedEvent, kDeviceDisconnectEvent,
                             kDeviceNeedInputEvent}) {
      platform::NotificationCenter::defaultCenter().addObserver(token, name, [log, name](const platform::Notification& n) {
        EXPECT_TRUE(platform::RunLoop::isMainThread());
        log->push_back(std::string("#") + name + (n.object ? "+object" : ""));
        last = n.object;
      });
    }
  }
  std::shared_ptr<int> token;
  // Shared by every instance and overwritten by each notification, so it holds the object of the
  // most recent one; tests compare it by pointer with the device they connected.
  static inline std::shared_ptr<void> last;
};

// Builds a record for a box on the loopback address; tests pass "1.2.3" instead of "3.0" when they
// want the client to treat the box as old.
ZVDevicePtr localBox(int port, const char* version = "3.0") {
  auto d = std::make_shared<ZVDevice>();
  d->setDeviceIpAddr(std::string("127.0.0.1"));
  d->setDeviceName(std::string("Local"));
  d->setDeviceVersion(std::string(version));
  d->setDevicePort(port);
  return d;
}

// Copies the current timings and installs them with probeScale 0.05 and connectTimeout 1.0, so a
// refused probe is noticed within a test's wait.
void fastProbe() {
  auto t = zvproto::ZVLinkTimings::current();
  t.probeScale = 0.05;
  t.connectTimeout = 1.0;
  zvproto::ZVLinkTimings::set(t);
}

}  // namespace

// getInstance returns the same client on every call, and allocInstance returns nullptr while the
// current context already has one. Inside a fresh AppContext::Scope exactly one client can be
// allocated, and getInstance returns it. Once the scope closes, that client is gone and
// getInstance returns the outer one again.
TEST(ClientFacade, OneClientPerContext) {
  auto a = ZVRemoteClient::getInstance();
  EXPECT_EQ(a, ZVRemoteClient::getInstance());
  EXPECT_EQ(ZVRemoteClient::allocInstance(), nullptr);
  // A weak pointer, so the test's own handle does not keep the inner client alive past its scope.
  std::weak_ptr<ZVRemoteClient> inner;
  {
    platform::AppContext::Scope context;
    auto first = ZVRemoteClient::allocInstance();
    ASSERT_TRUE(first) << "a fresh context had a client already";
    EXPECT_NE(first, a);
    EXPECT_EQ(ZVRemoteClient::getInstance(), first);
    EXPECT_EQ(ZVRemoteClient::allocInstance(), nullptr);
    inner = first;
  }
  EXPECT_TRUE(inner.expired()) << "the context's client outlived it";
  EXPECT_EQ(ZVRemoteClient::getInstance(), a);
}

TEST(ClientFacade, ConnectAnnouncesThenTellsListenersThenPosts) {
  // Each test takes a free port for the reverse server, so tests that run one after another do not
  // collide on a fixed port.
  ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
  testsupport::FakePeer box;
  auto client = ZVRemoteClient::getInstance();
  auto events = std::make_shared<Events>();
  NotificationLog notes(events->log);
  client->addRemoteClientDelegate(events);
  // The events below are checked for exact equality, so a second registration would show up as a
  // doubled entry.
  client->addRemoteClientDelegate(events);  // kept once

  // Nothing is sent or asked while not connected.
  client->sendKeyEventWithKeyCode(23, 0);
  client->sendSensorEvent(1, 1, 1, 0);
  EXPECT_EQ(client->getVolume(), -1);
  EXPECT_EQ(client->getTextInfo(), std::nullopt);
  EXPECT_EQ(client->getInfoFromApp(std::string("a"), std::string("b")), std::nullopt);
  // A null device is refused at once. A real device returns true even when the box is unreachable,
  // because the outcome arrives later as events.
  EXPECT_FALSE(client->connectToDevice(nullptr));

  auto device = localBox(box.port());
  ASSERT_TRUE(client->connectToDevice(device));
  ASSERT_TRUE(runMainUntil([&] { return events->log->size() >= 2; }));
  // The listener call comes before the notification, and both arrive on the main thread.
  EXPECT_EQ(*events->log, (std::vector<std::string>{"connect_success", "#DeviceConnectSuccessEvent+object"}));
  EXPECT_EQ(NotificationLog::last.get(), device.get());
  EXPECT_EQ(client->getConnectedDevice(), device);
  EXPECT_EQ(client->getConnectedDeviceName(), std::string("Local"));
  // Without a second interface the phone names the address it reaches the box from.
  client->sendKeyEventWithKeyCode(23, 0);
  // The channel opens with the reverse_channel announcement, then the key event. Lines end in
  // CRLF, and "Content-Length:0" has no space after the colon.
  const std::string announce =
      "POST /zorvan-remote?cmd=reverse_channel\r\nIp: 127.0.0.1\r\nPort: 8080\r\nContent-Length:0\r\n\r\n";
  const std::string key = "POST /zorvan-remote?cmd=key_event\r\nKey-Code: 23\r\nAction: 0\r\nContent-Length:0\r\n\r\n";
  // The wait is on total length, and the comparison is on the exact concatenation, so any
  // reordering or extra byte fails.
  ASSERT_TRUE(runMainUntil([&] { return box.bytes(0).size() >= announce.size() + key.size(); }));
  EXPECT_EQ(box.bytes(0), announce + key);

  // The box drops the channel: one lost event, then the notification.
  events->log->clear();
  box.closeConnection(0);
  ASSERT_TRUE(runMainUntil([&] { return events->log->size() >= 2; }));
  // Waits a little longer after the two entries, so that a second lost event or notification would
  // still be caught by the equality check.
  testsupport::runMainFor(0.3);
  EXPECT_EQ(*events->log, (std::vector<std::string>{"disconnected", "#DeviceDisconnectEvent+object"}));
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(client->getConnectedDevice(), nullptr);

  // Nobody listens: a failed connect.
  events->log->clear();
  // With the listener stopped, connectToDevice still returns true. The failure comes only as the
  // connect_failed listener call followed by its notification.
  box.stopListening();
  ASSERT_TRUE(client->connectToDevice(localBox(box.port())));
  ASSERT_TRUE(runMainUntil([&] { return events->log->size() >= 2; }));
  EXPECT_EQ(*events->log, (std::vector<std::string>{"connect_failed", "#DeviceConnectFailedEvent+object"}));
  client->destroy();
}

TEST(ClientFacade, OldBoxGetsXmlAndOwnDisconnectIsSilent) {
  ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
  testsupport::FakePeer box;
  auto client = ZVRemoteClient::getInstance();
  auto events = std::make_shared<Events>();
  client->addRemoteClientDelegate(events);
  ASSERT_TRUE(client->connectToDevice(localBox(box.port(), "1.2.3")));
  // Old version "1.2.3" switches the client to the XML form checked below.
  ASSERT_TRUE(runMainUntil([&] { return client->isConnected() && !events->log->empty(); }));
  EXPECT_TRUE(client->isOldVersion());
  client->sendKeyEventWithKeyCode(23, 0);
  client->sendKeyEventWithKeyCode(23, 1);
  // Waiting for seq 3 ensures the ConnectLive message and both key events have arrived before the
  // checks.
  ASSERT_TRUE(runMainUntil([&] { return box.bytes(0).find("<seq>3</seq>") != std::string::npos; }));
  std::string all = box.bytes(0);
  // The XML request starts at offset 0, uses LF line endings and has a space after
  // "Content-Length:", unlike the CRLF form sent to a "3.0" box.
  EXPECT_EQ(all.find("POST /zorvan-remote\nContent-Length: "), 0u);
  EXPECT_LT(all.find("<cmd>ConnectLive</cmd>"), all.find("<seq>1</seq>"));
  EXPECT_NE(all.find("<action>0</action>\n</param><seq>2</seq>"), std::string::npos);
  EXPECT_NE(all.find("<action>1</action>\n</param><seq>3</seq>"), std::string::npos);

  // Connecting anew closes the old connection without an event for it.
  testsupport::FakePeer second;
  events->log->clear();
  // A new connect while connected: the log shows only connect_success, with no disconnected entry
  // for the first box, even though its connection gets closed.
  ASSERT_TRUE(client->connectToDevice(localBox(second.port())));
  ASSERT_TRUE(runMainUntil([&] { return !events->log->empty(); }));
  EXPECT_EQ(*events->log, std::vector<std::string>{"connect_success"});
  EXPECT_TRUE(runMainUntil([&] { return box.closed(0); }));
  // The old-version flag follows the current device, so it clears once a "3.0" box is connected.
  EXPECT_FALSE(client->isOldVersion());
  client->disconnectCurrentDevice();
  EXPECT_TRUE(runMainUntil([&] { return second.closed(0); }));
  // Waits after the close so that a disconnected event, if one were sent for the client's own
  // disconnect, would have time to appear.
  testsupport::runMainFor(0.3);
  EXPECT_EQ(*events->log, std::vector<std::string>{"connect_success"});
}

TEST(ClientFacade, QueriesAskOnFreshConnections) {
  ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
  testsupport::FakePeer box;
  auto client = ZVRemoteClient::getInstance();
  ASSERT_TRUE(client->connectToDevice(localBox(box.port())));
  ASSERT_TRUE(runMainUntil([&] { return client->isConnected(); }));
  box.setReply("volume:42");
  // Starts at -2, so neither the not-connected value -1 nor a leftover value could pass as the
  // reply.
  std::atomic<int> volume{-2};
  // The query is made from a second thread and joined. The value 42 is read from the peer's
  // "volume:42" reply.
  std::thread([&] { volume = client->getVolume(); }).join();
  EXPECT_EQ(volume, 42);
  box.setReply("");  // silent box: nothing, within about a second
  std::optional<std::string> text = std::string("unset");
  auto t0 = std::chrono::steady_clock::now();
  std::thread([&] { text = client->getTextInfo(); }).join();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(text, std::nullopt);
  // The limit only catches a hang; a silent box should yield nullopt after about a second.
  EXPECT_LT(took, 10.0);  // a second or so, stretched only by a loaded machine
  client->destroy();
}

TEST(ClientFacade, DestroyDropsListenersAndAddedHandlers) {
  class H : public ZVServlet {
   public:
    bool handleRequest(const std::optional<std::string>&) override { return false; }
    std::string getName() const override { return "H"; }
  };
  auto client = ZVRemoteClient::getInstance();
  auto events = std::make_shared<Events>();
  client->addRemoteClientDelegate(events);
  // Two distinct servlets with the same name: the name list then shows "H" once.
  client->addRequestServlet(std::make_shared<H>());
  client->addRequestServlet(std::make_shared<H>());
  EXPECT_EQ(client->getAllServeltNames(), std::vector<std::string>{"H"});
  client->destroy();
  EXPECT_TRUE(client->getAllServeltNames().empty());
  // destroy clears listeners and servlets but keeps the singleton, so the same client can connect
  // again.
  EXPECT_EQ(ZVRemoteClient::getInstance(), client);
  // A later connect reports to the client again, but the dropped listener hears nothing.
  testsupport::FakePeer box;
  ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
  ASSERT_TRUE(client->connectToDevice(localBox(box.port())));
  ASSERT_TRUE(runMainUntil([&] { return client->isConnected(); }));
  // Leaves time for any late event to reach the dropped listener before checking that it heard
  // nothing.
  testsupport::runMainFor(0.2);
  EXPECT_TRUE(events->log->empty());
  client->destroy();
}

TEST(ClientFacade, ProbeReportsALostBox) {
  fastProbe();
  ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
  auto box = std::make_unique<testsupport::FakePeer>();
  auto client = ZVRemoteClient::getInstance();
  auto events = std::make_shared<Events>();
  client->addRemoteClientDelegate(events);
  ASSERT_TRUE(client->connectToDevice(localBox(box->port())));
  ASSERT_TRUE(runMainUntil([&] { return client->isConnected(); }));
  // The command channel is one connection; reaching three shows that probe connections are being
  // opened and closed.
  ASSERT_TRUE(runMainUntil([&] { return box->connections() >= 3; }));  // probe attempts come and go
  events->log->clear();
  box->stopListening();  // the command channel stays; probes are refused
  ASSERT_TRUE(runMainUntil([&] { return !events->log->empty(); }));
  // Only the listener is registered here, so the lost box shows as a single "disconnected" entry.
  EXPECT_EQ(*events->log, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(client->isConnected());
  client->destroy();
}

TEST(ClientFacade, PlaybackAndAppRequests) {
  ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
  testsupport::FakePeer box;
  auto client = ZVRemoteClient::getInstance();
  ASSERT_TRUE(client->connectToDevice(localBox(box.port())));
  ASSERT_TRUE(runMainUntil([&] { return client->isConnected() && !box.bytes(0).empty(); }));
  // Offset past the bytes sent while connecting, so only the requests below are examined.
  size_t start = box.bytes(0).size();
  client->play(std::nullopt, 5, std::nullopt);                  // no URL: nothing
  client->play(std::string("iptv://ch1"), -3, std::nullopt);    // IPTV, start 0, default session
  client->seekTo(42, std::string("s1"));                        // the last play's target
  client->setPlayState(std::nullopt, std::nullopt);             // no status: nothing
  client->setPlayState(std::string("pause"), std::nullopt);
  client->sendInfoToApp(std::nullopt, std::string("t"), std::string("i"));  // no app: nothing
  client->sendInfoToGame(std::string("start"), std::nullopt);
  // sendInfoToGame sends this request last, with LF line endings and an empty Info for a missing
  // value; waiting for it means the earlier requests have arrived.
  const std::string game = "POST /zorvan-remote?cmd=app_control\nApp:zorvan.nuvaro.game\nType:start\nInfo:\n"
                           "Content-Length:0\n\n";
  ASSERT_TRUE(runMainUntil([&] { return box.bytes(0).find(game) != std::string::npos; }));
  std::string sent = box.bytes(0).substr(start);
  // The first "<url>" must begin exactly this block: the URL inside CDATA, the IPTV target, a
  // negative start sent as 0 and the default session.
  EXPECT_EQ(sent.find("<url><![CDATA[iptv://ch1]]></url>\n<targetApp>IPTV</targetApp>\n<currentTime>0</currentTime>\n"
                      "<sessionId>defaultId</sessionId>\n"),
            sent.find("<url>"));
  EXPECT_NE(sent.find("<cmd>SyncToScreen</cmd>"), std::string::npos);
  EXPECT_NE(sent.find("<targetApp>IPTV</targetApp>\n<currentTime>42</currentTime>\n<sessionId>s1</sessionId>\n"),
            std::string::npos);
  EXPECT_NE(sent.find("<targetApp>MediaPlayer</targetApp>\n<status>pause</status>\n<sessionId>defaultId</sessionId>\n"),
            std::string::npos);
  EXPECT_EQ(sent.find("(null)"), std::string::npos);
  // Exactly three XML requests and the app request.
  size_t count = 0;
  // The app_control request line continues with "?cmd=", so it never matches; the three counted
  // are play, seekTo and setPlayState.
  for (size_t p = sent.find("POST /zorvan-remote\n"); p != std::string::npos; p = sent.find("POST /zorvan-remote\n", p + 1))
    ++count;
  EXPECT_EQ(count, 3u);
  client->destroy();
}
