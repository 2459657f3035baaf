/*
 * Prints the command-line hosts' events as one JSON object per line, from any thread. Every line
 * goes through emit, which writes to the output held by a process-lasting Printer under its mutex;
 * takeStandardOutput can swap that output for a copy of the real standard output. The Printer also
 * owns the one device listener and the notification token, so the registry and notification
 * centre, which hold them weakly, keep delivering until exit.
 */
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
#include "platform/runtime/AppContext.h"

using nlohmann::json;

namespace eventlines {
namespace {

// One object serves as both the up and down listener; a null device prints nothing.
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
  // rfind(x, 0) is a prefix test: the name must start with "Local", "local" or "remote" and
  // contain one of the parts, so "remotePlayError" passes while "PlayError" alone fails.
  if (name.rfind("Local", 0) != 0 && name.rfind("remote", 0) != 0 && name.rfind("local", 0) != 0) return false;
  return std::any_of(std::begin(kParts), std::end(kParts),
                     [&](const char* p) { return name.find(p) != std::string::npos; });
}

json notificationValue(const platform::Notification& n, const char* key) {
  // The first of int, bool and Error found under the key wins; an absent key or other type gives
  // JSON null.
  if (auto v = n.info<int>(key)) return *v;
  if (auto v = n.info<bool>(key)) return *v;
  if (auto e = n.info<platform::Error>(key)) {
    return {{"domain", e->domain}, {"code", e->code}, {"description", e->description}};
  }
  return nullptr;
}

// Where the lines go, and the listeners, kept for the life of the process
// (a lasting object): the registry and the notification centre hold their
// listeners weakly, and lines are written up to exit.
struct Printer {
  std::mutex out;
  FILE* lines = stdout;
  std::shared_ptr<DevicePrinter> devices = std::make_shared<DevicePrinter>();
  std::shared_ptr<int> notificationObserver = std::make_shared<int>(0);
};
Printer& printer() {
  return platform::AppContext::lasting<Printer>([] { return new Printer; });
}

}  // namespace

bool takeStandardOutput() {
  // Flushing first sends text already buffered to the old destination. dup keeps the real output
  // on a new descriptor, and dup2 then points descriptor 1 at standard error; on a false return
  // p.lines is left unchanged.
  std::fflush(stdout);
  int fd = dup(STDOUT_FILENO);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) return false;
  auto& p = printer();
  std::lock_guard<std::mutex> g(p.out);
  p.lines = f;
  return true;
}

void emit(const json& line) {
  // No indentation yields a single line; invalid UTF-8 is replaced instead of throwing. The lock
  // and per-line flush keep lines from different threads whole.
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  auto& p = printer();
  std::lock_guard<std::mutex> g(p.out);
  std::fwrite(text.data(), 1, text.size(), p.lines);
  std::fputc('\n', p.lines);
  std::fflush(p.lines);
}

json deviceJson(const DLNADeviceInfo& d) {
  return {{"id", d.dlnaDeviceID()}, {"type", d.dlnaDeviceType()}, {"name", d.deviceName()}, {"udn", d.udn()}};
}

void printDeviceEvents(DeviceManager& registry) {
  registry.addDeviceUpListener(printer().devices);
  registry.addDeviceDownListener(printer().devices);
}

void printPlayerNotifications() {
  platform::NotificationCenter::defaultCenter().addObserver(
      printer().notificationObserver, "", [](const platform::Notification& n) {
        // The observer takes notifications under any name here and filters them itself.
        if (!isPlayerNotification(n.name)) return;
        emit({{"event", "notification"},
              {"name", n.name},
              {"value", notificationValue(n, kNotificationValueKey)},
              {"detail", notificationValue(n, kNotificationValueDetailKey)}});
      });
}

}  // namespace eventlines
