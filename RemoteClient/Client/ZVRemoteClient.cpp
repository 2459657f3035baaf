/*
 * Implements the box-link client, one per app context. It owns a broadcast browser that finds
 * boxes, a connector for the link, and two request centers for requests the box sends back. A
 * connection runs from connectToDevice to the browser's prepareDevice, then
 * onDevicePrepareSuccess, then the connector's connectToDevice, then onDeviceConnectSuccess. That
 * last step picks the protocol variant from the box's version and announces the reverse channel. A
 * failure at either stage clears the browser's connected box and tells the listeners. Command
 * methods do nothing while unconnected and choose the XML or command encoding by mIsOldVersion.
 * Browser and connector events are moved to the main thread, where the listener list lives, and
 * each one goes to every listener and to a notification.
 */
#include "Client/ZVRemoteClient.h"

#include <algorithm>

#include "Common/Util/RemoteCommandRequest.h"
#include "Common/Util/RemoteXmlRequest.h"
#include "Common/Util/ZVDispatch.h"
#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVSensorPacket.h"
#include "Common/Util/ZVText.h"
#include "Common/Util/ZVUtils.h"
#include "Servlet/ZVAppControlRequestServlet.h"
#include "Servlet/ZVInputRequestServlet.h"
#include "Servlet/ZVOldInputRequestServlet.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* kTag = "RemoteClient";

void logCall(const char* function) { ZVLogUtil::printInfoLog(true, kTag, function, function); }
}  // namespace

// The current context's client; `made` tells whether this call made it.
std::shared_ptr<ZVRemoteClient> ZVRemoteClient::contextClient(bool* made) {
  // The factory runs only when the context has no client yet, so made is set only for the call
  // that created it.
  return platform::AppContext::current()->service<ZVRemoteClient>([made] {
    auto client = std::shared_ptr<ZVRemoteClient>(new ZVRemoteClient());
    // initStack uses weak_from_this, which works only once a shared_ptr owns the object; this is
    // why it runs here and not in the constructor.
    client->initStack();
    if (made) *made = true;
    return client;
  });
}

std::shared_ptr<ZVRemoteClient> ZVRemoteClient::getInstance() { return contextClient(nullptr); }

// Gives the client only to the call that created it; any later call gets null.
std::shared_ptr<ZVRemoteClient> ZVRemoteClient::allocInstance() {
  bool made = false;
  auto client = contextClient(&made);
  return made ? client : nullptr;
}

void ZVRemoteClient::enableLog(bool enable) { ZVLogUtil::enableLog(enable); }

ZVRemoteClient::ZVRemoteClient() = default;

void ZVRemoteClient::initStack() {
  ZVLogUtil::printInfoLog(true, kTag, "initStack", "RemoteStackInit......");
  mIsOldVersion = false;
  mTargetApp = zvproto::kTargetMediaPlayer;
  std::weak_ptr<ZVRemoteClient> weakSelf = weak_from_this();
  // The local address is looked up off the main thread. It is stored only if getLocalIPAddress or
  // sendConnectLive has not filled it in the meantime, so a newer value is never overwritten.
  zvdispatch::globalAsync([weakSelf] {
    auto address = ZVUtils::getLocalIpAddress();
    if (auto self = weakSelf.lock()) {
      std::lock_guard lock(self->mAddressMutex);
      if (!self->mLocalIPAddress) self->mLocalIPAddress = address;
    }
  });
  mUserRequestCenter = std::make_shared<ZVRequestHandleCenter>();
  mSystemRequestCenter = std::make_shared<ZVRequestHandleCenter>();
  // The system servlets hold the client weakly, so they do not keep it alive.
  mSystemRequestCenter->addServlet(std::make_shared<ZVAppControlRequestServlet>(weakSelf));
  mSystemRequestCenter->addServlet(std::make_shared<ZVOldInputRequestServlet>(weakSelf));
  mSystemRequestCenter->addServlet(std::make_shared<ZVInputRequestServlet>(weakSelf));
  mDeviceBrowser = ZVDeviceBroadcastBrowser::create();
  mDeviceBrowser->setDelegate(weakSelf);
  mDeviceConnector = ZVDeviceConnector::create();
  mDeviceConnector->setDelegate(weakSelf);
}

// Listeners

void ZVRemoteClient::addRemoteClientDelegate(const std::shared_ptr<RemoteClientDelegate>& listener) {
  logCall("addRemoteClientDelegate");
  if (!listener) return;
  // The listener list is only touched on the main thread, and adding the same listener twice is
  // ignored. mainSync finishes before this method returns, so the by-reference captures stay
  // valid.
  zvdispatch::mainSync([&] {
    if (std::find(mDelegateSet.begin(), mDelegateSet.end(), listener) == mDelegateSet.end())
      mDelegateSet.push_back(listener);
  });
}

void ZVRemoteClient::removeRemoteClientDelegate(const std::shared_ptr<RemoteClientDelegate>& listener) {
  logCall("removeRemoteClientDelegate");
  if (!listener) return;
  zvdispatch::mainSync([&] { std::erase(mDelegateSet, listener); });
}

// Returns a copy, so a listener that adds or removes itself inside a callback does not disturb the
// loop that is calling it. It is only called on the main thread.
std::vector<std::shared_ptr<RemoteClientDelegate>> ZVRemoteClient::listenersSnapshot() { return mDelegateSet; }

void ZVRemoteClient::destroy() {
  logCall("destroy");
  // The browser's delegate is cleared before reset, so events it raises afterwards find no
  // listener through delegate(). The system servlets stay; only the user servlets are removed.
  mDeviceBrowser->setDelegate({});
  mDeviceBrowser->reset();
  mDeviceConnector->setDelegate({});
  mDeviceConnector->closeDeviceConnector();
  mUserRequestCenter->removeAllServlet();
  zvdispatch::mainSync([&] { mDelegateSet.clear(); });
}

// Search

bool ZVRemoteClient::searchDevices(bool, int type) {
  logCall("searchDevices");
  // The first argument is ignored, and any type other than 2 is stored as 1: for example, 0 or 3
  // gives 1.
  mDeviceSearchType = type == 2 ? 2 : 1;
  return startDeviceSearch();
}

bool ZVRemoteClient::startDeviceSearch() {
  logCall("startDeviceSearch");
  // The delegate is set again on every search because destroy may have cleared it.
  mDeviceBrowser->setDelegate(weak_from_this());
  return mDeviceBrowser->startSearch();
}

void ZVRemoteClient::stopDeviceSearch() {
  logCall("stopDeviceSearch");
  mDeviceBrowser->stopSearch();
}

std::vector<ZVDevicePtr> ZVRemoteClient::getDeviceList() {
  logCall("getDeviceList");
  return mDeviceBrowser->getDeviceArray();
}

bool ZVRemoteClient::isSearchingDevice() { return mDeviceBrowser->isSearching(); }

// Connection

bool ZVRemoteClient::connectToDevice(const ZVDevicePtr& device) {
  logCall("connectToDevice");
  if (!device) {
    ZVLogUtil::printWarnLog(true, kTag, "connectToDevice", "device is nil!");
    return false;
  }
  // Any existing link is closed before the new one begins.
  if (isConnected()) disconnectCurrentDevice();
  mDeviceConnector->setDelegate(weak_from_this());
  // The box is marked as connected before it is prepared, so the browser keeps it listed while the
  // connection is made.
  mDeviceBrowser->setConnectedDevice(device);
  mDeviceBrowser->setDelegate(weak_from_this());
  // true only means the prepare was queued. The outcome arrives later through the onDevicePrepare
  // and onDeviceConnect callbacks.
  mDeviceBrowser->prepareDevice(device);
  return true;
}

bool ZVRemoteClient::connectToDeviceByName(const std::optional<std::string>& name) {
  if (!name) {
    ZVLogUtil::printWarnLog(true, kTag, "connectToDeviceByName", "device name is nil!");
    return false;
  }
  auto device = std::make_shared<ZVDevice>();
  device->setDeviceName(name);
  // The port is preset to the command port; the IP is left for the browser's prepareDevice to
  // supply.
  device->setDevicePort(zvproto::kCommandPort);
  return connectToDevice(device);
}

bool ZVRemoteClient::connectToDeviceByIP(const std::optional<std::string>& ip) {
  if (!ip) {
    ZVLogUtil::printWarnLog(true, kTag, "connectToDeviceByIP", "Ip should not be nil!");
    return false;
  }
  auto device = std::make_shared<ZVDevice>();
  device->setDeviceIpAddr(ip);
  device->setDevicePort(zvproto::kCommandPort);
  return connectToDevice(device);
}

void ZVRemoteClient::disconnectCurrentDevice() {
  logCall("disconnectCurrentDevice");
  // Cleared first, so the browser stops holding this box as connected.
  mDeviceBrowser->setConnectedDevice(nullptr);
  mDeviceConnector->closeDeviceConnector();
}

bool ZVRemoteClient::isConnected() const { return mDeviceConnector->isConnected(); }

ZVDevicePtr ZVRemoteClient::getConnectedDevice() const {
  // Returns null while unconnected, even if the connector still holds a box.
  return mDeviceConnector->isConnected() ? mDeviceConnector->getConnectedDevice() : nullptr;
}

std::optional<std::string> ZVRemoteClient::getConnectedDeviceName() const {
  auto device = getConnectedDevice();
  return device ? device->getDeviceName() : std::nullopt;
}

std::optional<std::string> ZVRemoteClient::getLocalIPAddress() {
  std::lock_guard lock(mAddressMutex);
  // Filled lazily if the background lookup has not finished yet. mAddressMutex also guards the
  // writes made in initStack's task and in sendConnectLive.
  if (!mLocalIPAddress) mLocalIPAddress = ZVUtils::getLocalIpAddress();
  return mLocalIPAddress;
}

// Handlers

void ZVRemoteClient::addRequestServlet(const std::shared_ptr<ZVServlet>& servlet) {
  mUserRequestCenter->addServlet(servlet);
}

void ZVRemoteClient::removeRequestServlet(const std::shared_ptr<ZVServlet>& servlet) {
  // Removal goes by the servlet's name, not by the object. A null servlet is ignored.
  if (servlet) mUserRequestCenter->removeServletByName(servlet->getName());
}

std::vector<std::string> ZVRemoteClient::getAllServeltNames() { return mUserRequestCenter->getAllServletNames(); }

// Transport

void ZVRemoteClient::sendData(const std::string& bytes) {
  // Empty payloads, and any send while unconnected, are dropped without notice.
  if (bytes.empty() || !isConnected()) return;
  mDeviceConnector->sendDataByTcp(bytes);
}

void ZVRemoteClient::sendStrByTcp(const std::string& text) {
  if (isConnected()) sendData(text);
}

void ZVRemoteClient::sendUdpData(const std::string& bytes) {
  // Sent by UDP to the sensor port, not over the TCP link.
  if (isConnected()) mDeviceConnector->sendDataByUdp(bytes, zvproto::kSensorPort);
}

std::optional<std::string> ZVRemoteClient::getResponseByRequest(const std::string& bytes) {
  // Unconnected gives nullopt; otherwise the result is whatever the connector returns for this
  // request.
  if (!isConnected()) return std::nullopt;
  return mDeviceConnector->getResponseByRequest(bytes);
}

void ZVRemoteClient::writeOrDrop(const std::string& bytes) { sendData(bytes); }

// Commands

void ZVRemoteClient::sendKeyEventWithKeyCode(int keyCode, int action) {
  // The key code is sent as its decimal text; for example, 23 becomes "23".
  sendKeyEventWithKeyString(std::to_string(keyCode), action);
}

void ZVRemoteClient::sendKeyEventWithKeyString(const std::string& key, int action) {
  if (!isConnected()) return;
  if (mIsOldVersion) {
    // Old boxes take XML with a sequence number, and the others take the command encoding.
    writeOrDrop(RemoteXmlRequest::keyEvent(key, action, RemoteXmlRequest::nextSequence()));
  } else {
    writeOrDrop(RemoteCommandRequest::keyEvent(key, action));
  }
}

void ZVRemoteClient::sendKeyEventWithKeyString(const std::string& key, int action, int tableId) {
  // tableId is only logged. This overload always sends XML, whatever the box's version.
  ZVLogUtil::printInfoLog(true, kTag, "sendKeyEventWithKeyString", zvFormat("tableid:%d", tableId));
  if (!isConnected()) return;
  writeOrDrop(RemoteXmlRequest::keyEvent(key, action, RemoteXmlRequest::nextSequence()));
}

void ZVRemoteClient::sendMouseEvent(int x, int y) {
  if (!isConnected()) return;
  if (mIsOldVersion) {
    writeOrDrop(RemoteXmlRequest::mouseEvent(x, y, RemoteXmlRequest::nextSequence()));
  } else {
    writeOrDrop(RemoteCommandRequest::mouseEvent(x, y));
  }
}

void ZVRemoteClient::sendAbsMouseEvent(int x, int y, int action) {
  if (!isConnected()) return;
  if (mIsOldVersion) {
    writeOrDrop(RemoteXmlRequest::absMouseEvent(x, y, action, RemoteXmlRequest::nextSequence()));
  } else {
    writeOrDrop(RemoteCommandRequest::absMouseEvent(x, y, action));
  }
}

void ZVRemoteClient::insertTextEvent(const std::string& text) {
  if (!isConnected()) return;
  if (mIsOldVersion) {
    writeOrDrop(RemoteXmlRequest::textEvent(text, zvproto::kInputModeInsert, RemoteXmlRequest::nextSequence()));
  } else {
    writeOrDrop(RemoteCommandRequest::textEvent(zvproto::kInputModeInsert, text));
  }
}

void ZVRemoteClient::overrideTextEvent(const std::string& text) {
  if (!isConnected()) return;
  if (mIsOldVersion) {
    writeOrDrop(RemoteXmlRequest::textEvent(text, zvproto::kInputModeOverride, RemoteXmlRequest::nextSequence()));
  } else {
    writeOrDrop(RemoteCommandRequest::textEvent(zvproto::kInputModeOverride, text));
  }
}

void ZVRemoteClient::setVolume(int volume) {
  if (isConnected()) writeOrDrop(RemoteCommandRequest::volume(volume));
}

int ZVRemoteClient::getVolume() {
  // -1 covers three cases: unconnected, no reply, or a reply without the volume marker.
  if (!isConnected()) return -1;
  auto reply = getResponseByRequest(RemoteQueryRequest::volume());
  if (!reply) return -1;
  auto value = RemoteQueryRequest::replyValue(*reply, zvproto::kReplyMarkerVolume);
  return value ? zvtext::parseIntSaturating(*value) : -1;
}

std::optional<std::string> ZVRemoteClient::getTextInfo() {
  if (!isConnected()) return std::nullopt;
  auto reply = getResponseByRequest(RemoteQueryRequest::text());
  return reply ? RemoteQueryRequest::replyValue(*reply, zvproto::kReplyMarkerText) : std::nullopt;
}

void ZVRemoteClient::sendInfoToApp(const std::optional<std::string>& app, const std::optional<std::string>& type,
                                   const std::optional<std::string>& info) {
  if (!app || !type || !isConnected()) return;
  // A missing info is sent as an empty string, while a missing app or type sends nothing at all.
  writeOrDrop(RemoteCommandRequest::appControl(*app, *type, info.value_or("")));
}

std::optional<std::string> ZVRemoteClient::getInfoFromApp(const std::optional<std::string>& app,
                                                          const std::optional<std::string>& type) {
  if (!app || !type || !isConnected()) return std::nullopt;
  auto reply = getResponseByRequest(RemoteQueryRequest::appInfo(*app, *type));
  return reply ? RemoteQueryRequest::replyValue(*reply, zvproto::kReplyMarkerInfo) : std::nullopt;
}

void ZVRemoteClient::sendInfoToIPTV(const std::optional<std::string>& type, const std::optional<std::string>& info) {
  sendInfoToApp(std::string(zvproto::kAppIptv), type, info);
}
void ZVRemoteClient::sendInfoToOTT(const std::optional<std::string>& type, const std::optional<std::string>& info) {
  sendInfoToApp(std::string(zvproto::kAppOtt), type, info);
}
void ZVRemoteClient::sendInfoToGame(const std::optional<std::string>& type, const std::optional<std::string>& info) {
  sendInfoToApp(std::string(zvproto::kAppGame), type, info);
}
std::optional<std::string> ZVRemoteClient::getIptvInfo(const std::optional<std::string>& type) {
  return getInfoFromApp(std::string(zvproto::kAppIptv), type);
}
std::optional<std::string> ZVRemoteClient::getOttInfo(const std::optional<std::string>& type) {
  return getInfoFromApp(std::string(zvproto::kAppOtt), type);
}
std::optional<std::string> ZVRemoteClient::getInfoFromGame(const std::optional<std::string>& type) {
  return getInfoFromApp(std::string(zvproto::kAppGame), type);
}

void ZVRemoteClient::play(const std::optional<std::string>& url, int startTime,
                          const std::optional<std::string>& sessionId) {
  if (!url || !isConnected()) return;
  std::string target = zvtext::startsWith(*url, "iptv") ? zvproto::kTargetIptv : zvproto::kTargetMediaPlayer;
  {
    std::lock_guard lock(mTargetMutex);
    mTargetApp = target;
  }
  writeOrDrop(RemoteXmlRequest::syncToScreen(*url, target, std::max(0, startTime),
                                             sessionId.value_or(zvproto::kDefaultSessionId),
                                             RemoteXmlRequest::nextSequence()));
}

void ZVRemoteClient::seekTo(int time, const std::optional<std::string>& sessionId) {
  if (!isConnected()) return;
  std::string target;
  {
    std::lock_guard lock(mTargetMutex);
    // Read under mTargetMutex, which play writes. Before any play it holds the media player value
    // set in initStack.
    target = mTargetApp;
  }
  writeOrDrop(RemoteXmlRequest::playControlSeek(target, time, sessionId.value_or(zvproto::kDefaultSessionId),
                                                RemoteXmlRequest::nextSequence()));
}

void ZVRemoteClient::setPlayState(const std::optional<std::string>& status,
                                  const std::optional<std::string>& sessionId) {
  if (!status || !isConnected()) return;
  // Unlike seekTo, no target app is sent; only the status and the session.
  writeOrDrop(RemoteXmlRequest::playControlState(*status, sessionId.value_or(zvproto::kDefaultSessionId),
                                                 RemoteXmlRequest::nextSequence()));
}

void ZVRemoteClient::sendSensorEvent(float x, float y, float z, int sensorType) {
  ZVLogUtil::printInfoLog(false, kTag, "sendSensorEvent", zvFormat("sendSensorEventXvalue:%f  y:%f   z:%f", x, y, z));
  if (!isConnected()) return;
  auto packet = zvproto::buildSensorPacket(x, y, z, sensorType);
  // The packet bytes are copied into a string for the UDP send.
  sendUdpData(std::string(packet.begin(), packet.end()));
}

void ZVRemoteClient::sendConnectLive(const ZVDevicePtr&) {
  if (!isConnected()) return;
  // Read afresh at every connect: the network may have changed since the last one.
  std::optional<std::string> address = ZVUtils::getLocalIpAddress();
  // When the system lookup finds no address, the connector's local address is used instead.
  if (!address) address = mDeviceConnector->localAddress();
  if (!address) {
    ZVLogUtil::printWarnLog(true, kTag, "sendConnectLive", "no local IPv4 address to announce");
    return;
  }
  {
    std::lock_guard lock(mAddressMutex);
    // The announced address replaces the cached one, so getLocalIPAddress reports what the box was
    // told.
    mLocalIPAddress = address;
  }
  if (mIsOldVersion) {
    writeOrDrop(RemoteXmlRequest::connectLive(*address, zvproto::kReversePort, RemoteXmlRequest::nextSequence()));
  } else {
    writeOrDrop(RemoteCommandRequest::reverseChannel(*address, zvproto::kReversePort));
  }
}

// Events, all on the main thread

void ZVRemoteClient::onDeviceSearchStart() {
  // Only logs: listeners are not told when a search starts.
  zvdispatch::onMain([] { ZVLogUtil::printInfoLog(true, kTag, "onDeviceSearchStart", "onDeviceSearchStart"); });
}

void ZVRemoteClient::onDeviceSearchStoped() {
  // shared_from_this keeps the client alive until the main-thread task has run.
  auto self = shared_from_this();
  zvdispatch::onMain([self] {
    for (auto& l : self->listenersSnapshot()) l->onDeviceSearchComplete();
    // Besides the listeners, a notification is posted with a null payload.
    zvdispatch::postNotification(kDeviceSearchCompleteEvent, nullptr);
  });
}

void ZVRemoteClient::onDeviceListUpdate() {
  auto self = shared_from_this();
  zvdispatch::onMain([self] {
    for (auto& l : self->listenersSnapshot()) l->onDeviceListUpdate();
    zvdispatch::postNotification(kDeviceListUpdateEvent, nullptr);
  });
}

// Must be called on the main thread; it is only used from the onMain tasks below.
void ZVRemoteClient::reportConnectFailed(const ZVDevicePtr& device) {
  for (auto& l : listenersSnapshot()) l->onDeviceConnectFailed();
  zvdispatch::postNotification(kDeviceConnectFailedEvent, device);
}

void ZVRemoteClient::onDevicePrepareFailed(const ZVDevicePtr& device) {
  auto self = shared_from_this();
  zvdispatch::onMain([self, device] {
    // A failed prepare clears the connected box, so the browser stops holding it.
    self->mDeviceBrowser->setConnectedDevice(nullptr);
    self->reportConnectFailed(device);
  });
}

void ZVRemoteClient::onDevicePrepareSuccess(const ZVDevicePtr& device) {
  auto self = shared_from_this();
  zvdispatch::onMain([self, device] {
    // A false return from the connector is reported as a connect failure straight away.
    if (!self->mDeviceConnector->connectToDevice(device)) self->reportConnectFailed(device);
  });
}

void ZVRemoteClient::onDeviceConnectFailed(const ZVDevicePtr& device) {
  auto self = shared_from_this();
  zvdispatch::onMain([self, device] {
    self->mDeviceBrowser->setConnectedDevice(nullptr);
    self->reportConnectFailed(device);
  });
}

void ZVRemoteClient::onDeviceConnectSuccess(const ZVDevicePtr& device) {
  auto self = shared_from_this();
  zvdispatch::onMain([self, device] {
    auto version = device ? device->getDeviceVersion() : std::nullopt;
    // When the box reported no version, null is passed to zvIsOldVersion.
    self->mIsOldVersion = zvIsOldVersion(version ? &*version : nullptr);
    // Written before anyone is told, so the announcement is the first request.
    self->sendConnectLive(device);
    for (auto& l : self->listenersSnapshot()) l->onDeviceConnectSuccess();
    zvdispatch::postNotification(kDeviceConnectSuccessEvent, device);
  });
}

void ZVRemoteClient::onDeviceDisConnect(const ZVDevicePtr& device) {
  auto self = shared_from_this();
  zvdispatch::onMain([self, device] {
    // Cleared before the listeners run, so getDeviceList no longer holds this box as connected.
    self->mDeviceBrowser->setConnectedDevice(nullptr);
    for (auto& l : self->listenersSnapshot()) l->onDeviceDisConnected();
    zvdispatch::postNotification(kDeviceDisconnectEvent, device);
  });
}

void ZVRemoteClient::onReceiveDeviceRequest(const ZVDevicePtr&, const std::optional<std::string>& request) {
  std::weak_ptr<ZVRemoteClient> weakSelf = weak_from_this();
  // Requests are handled off the main thread. The system servlets come first, and the user center
  // sees a request only when none of them handles it.
  zvdispatch::globalAsync([weakSelf, request] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (!self->mSystemRequestCenter->handleRequest(request)) self->mUserRequestCenter->handleRequest(request);
  });
}

void ZVRemoteClient::onDeviceNeedInput(const std::optional<std::string>& text) {
  auto self = shared_from_this();
  zvdispatch::onMain([self, text] {
    for (auto& l : self->listenersSnapshot()) l->onDeviceNeedTextInput(text);
    // The text is copied into a shared string for the notification; with no text the payload is
    // null.
    zvdispatch::postNotification(kDeviceNeedInputEvent, text ? std::make_shared<std::string>(*text) : nullptr);
  });
}

void ZVRemoteClient::noDelegateWarn() { ZVLogUtil::printWarnLog(true, kTag, "remote client has no delegate!"); }
