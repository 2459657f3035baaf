#include "Castora/Main/EventPrinter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/Main/StackStarter.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "platform/device/WXApi.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

using nlohmann::json;

namespace {
std::mutex gOut;
FILE* gJson = stdout;

json Device(const std::shared_ptr<DLNADeviceInfo>& d) {
  return {{"id", d->dlnaDeviceID()}, {"type", d->dlnaDeviceType()}, {"name", d->deviceName()}, {"udn", d->udn()}};
}

struct DevicePrinter : DeviceUpDelegate, DeviceDownDelegate {
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& d) override {
    if (!d) return;
    json line = Device(d);
    line["event"] = "device_up";
    EventPrinter::emit(line);
  }
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& d) override {
    if (!d) return;
    json line = Device(d);
    line["event"] = "device_down";
    EventPrinter::emit(line);
  }
};

bool IsPlayerNotification(const std::string& name) {
  static const char* const kParts[] = {"PlayStateChange", "PlayPositionUpdate", "PlayError", "PlayComplete",
                                       "PlayItemChange",  "Preempted",          "VolumeUpdate", "PlayerChanged"};
  if (name.rfind("Local", 0) != 0 && name.rfind("remote", 0) != 0 && name.rfind("local", 0) != 0) return false;
  return std::any_of(std::begin(kParts), std::end(kParts), [&](const char* p) { return name.find(p) != std::string::npos; });
}

json Value(const platform::Notification& n, const char* key) {
  if (auto v = n.info<int>(key)) return *v;
  if (auto v = n.info<bool>(key)) return *v;
  if (auto e = n.info<platform::Error>(key)) {
    return {{"domain", e->domain}, {"code", e->code}, {"description", e->description}};
  }
  return nullptr;
}

std::shared_ptr<DevicePrinter> gDevices = std::make_shared<DevicePrinter>();
std::shared_ptr<int> gObserver = std::make_shared<int>(0);
}  // namespace

bool EventPrinter::takeStandardOutput() {
  std::fflush(stdout);
  int jsonFd = dup(STDOUT_FILENO);
  if (jsonFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  FILE* f = fdopen(jsonFd, "w");
  if (!f) return false;
  std::lock_guard<std::mutex> g(gOut);
  gJson = f;
  return true;
}

void EventPrinter::emit(const json& line) {
  // Texts from peers and the user are escaped by the JSON writer; bytes that
  // are not UTF-8 become U+FFFD.
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard<std::mutex> g(gOut);
  std::fwrite(text.data(), 1, text.size(), gJson);
  std::fputc('\n', gJson);
  std::fflush(gJson);
}

void EventPrinter::install() {
  auto registry = DeviceManager::getInstance();
  registry->addDeviceUpListener(gDevices);
  registry->addDeviceDownListener(gDevices);
  platform::NotificationCenter::defaultCenter().addObserver(gObserver, "", [](const platform::Notification& n) {
    if (!IsPlayerNotification(n.name)) return;
    emit({{"event", "notification"},
          {"name", n.name},
          {"value", Value(n, "notificationValue")},
          {"detail", Value(n, "notificationValueDetail")}});
  });
  StackStarter::setListener([](const std::string& event, bool value) {
    if (event == "sharing") emit({{"event", "sharing"}, {"on", value}});
    else emit({{"event", event}, {"ok", value}});
  });
  CastoraRootViewController::setPanelListener([](bool open, const std::string& screen) {
    emit({{"event", "panel"}, {"open", open}, {"screen", screen}});
  });
  wx::WXApi::setSendListener([](const wx::SendMessageToWXReq& req) {
    json line = {{"event", "chat_share"}, {"scene", req.scene}};
    if (req.message) {
      line["title"] = req.message->title;
      line["description"] = req.message->description;
      line["url"] = req.message->mediaObject ? req.message->mediaObject->webpageUrl : "";
    }
    emit(line);
  });
}

void EventPrinter::watchScreens(ui::NavigationController& nav) {
  nav.didShow = [](ui::ViewController& vc, bool) { emit({{"event", "screen"}, {"screen", vc.className()}}); };
}
