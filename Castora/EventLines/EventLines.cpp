#include "Castora/EventLines/EventLines.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

using nlohmann::json;

namespace eventlines {
namespace {

std::mutex gOut;
FILE* gLines = stdout;

struct DevicePrinter : DeviceUpDelegate, DeviceDownDelegate {
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& d) override { print(d, "device_up"); }
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& d) override { print(d, "device_down"); }
  static void print(const std::shared_ptr<DLNADeviceInfo>& d, const char* event) {
    if (!d) return;
    json line = deviceJson(*d);
    line["event"] = event;
    emit(line);
  }
};

bool isPlayerNotification(const std::string& name) {
  static const char* const kParts[] = {"PlayStateChange", "PlayPositionUpdate", "PlayError",
                                       "PlayComplete",    "PlayItemChange",     "Preempted",
                                       "VolumeUpdate",    "PlayerChanged"};
  if (name.rfind("Local", 0) != 0 && name.rfind("remote", 0) != 0 && name.rfind("local", 0) != 0) return false;
  return std::any_of(std::begin(kParts), std::end(kParts),
                     [&](const char* p) { return name.find(p) != std::string::npos; });
}

json notificationValue(const platform::Notification& n, const char* key) {
  if (auto v = n.info<int>(key)) return *v;
  if (auto v = n.info<bool>(key)) return *v;
  if (auto e = n.info<platform::Error>(key)) {
    return {{"domain", e->domain}, {"code", e->code}, {"description", e->description}};
  }
  return nullptr;
}

// Kept for the life of the process: the registry and the notification centre
// hold their listeners weakly.
std::shared_ptr<DevicePrinter> gDevicePrinter = std::make_shared<DevicePrinter>();
std::shared_ptr<int> gNotificationObserver = std::make_shared<int>(0);

}  // namespace

bool takeStandardOutput() {
  std::fflush(stdout);
  int fd = dup(STDOUT_FILENO);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) return false;
  std::lock_guard<std::mutex> g(gOut);
  gLines = f;
  return true;
}

void emit(const json& line) {
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard<std::mutex> g(gOut);
  std::fwrite(text.data(), 1, text.size(), gLines);
  std::fputc('\n', gLines);
  std::fflush(gLines);
}

json deviceJson(const DLNADeviceInfo& d) {
  return {{"id", d.dlnaDeviceID()}, {"type", d.dlnaDeviceType()}, {"name", d.deviceName()}, {"udn", d.udn()}};
}

void printDeviceEvents(DeviceManager& registry) {
  registry.addDeviceUpListener(gDevicePrinter);
  registry.addDeviceDownListener(gDevicePrinter);
}

void printPlayerNotifications() {
  platform::NotificationCenter::defaultCenter().addObserver(
      gNotificationObserver, "", [](const platform::Notification& n) {
        if (!isPlayerNotification(n.name)) return;
        emit({{"event", "notification"},
              {"name", n.name},
              {"value", notificationValue(n, kNotificationValueKey)},
              {"detail", notificationValue(n, kNotificationValueDetailKey)}});
      });
}

}  // namespace eventlines
