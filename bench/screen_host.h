#pragma once

// What the screen benchmark hosts share: the box link connected straight to
// the box named on their command line, a key window to show a screen in, and
// the clock their figures are printed on.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Client/ZVRemoteClient.h"
#include "Connector/ZVDeviceConnector.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace benchhost {

// CLOCK_MONOTONIC in seconds: the clock the benchmark scripts read the box's
// side on.
inline double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Connects the box link to the box at `ip`:`port`, the phone's reverse
// channel listening on `reversePort`; `describe` adds what the screen needs of
// the box's record (its other ports). Null, after printing
// {"error":"connect failed"}, when the link is not up within 10 s.
inline std::shared_ptr<ZVRemoteClient> connectToBox(const std::string& ip, const std::string& port,
                                                    const std::string& reversePort,
                                                    const std::function<void(ZVDevice&)>& describe = {}) {
  ZVDeviceConnector::setReverseServerPort(std::stoi(reversePort));
  GlobalVariable::checkDeviceType();
  auto box = std::make_shared<ZVDevice>();
  box->setDeviceName(std::string("bench box"));
  box->setDeviceIpAddr(ip);
  box->setDevicePort(std::stoi(port));
  if (describe) describe(*box);
  auto client = ZVRemoteClient::getInstance();
  client->connectToDevice(box);
  if (!platform::RunLoop::main().runUntil([&] { return client->isConnected(); }, std::chrono::seconds(10))) {
    std::printf("{\"error\":\"connect failed\"}\n");
    return nullptr;
  }
  return client;
}

// A navigation controller without a bar over `root`.
inline std::shared_ptr<ui::NavigationController> barlessNavigation(std::shared_ptr<ui::ViewController> root) {
  auto nav = std::make_shared<ui::NavigationController>(std::move(root));
  nav->setNavigationBarHidden(true);
  return nav;
}

// The key window, the size of the screen, with `root` (when given) as its root.
inline std::shared_ptr<ui::Window> keyWindow(std::shared_ptr<ui::ViewController> root = nullptr) {
  auto window = std::make_shared<ui::Window>(ui::Application::shared().screenBounds());
  if (root) window->setRootViewController(std::move(root));
  window->makeKeyAndVisible();
  return window;
}

}  // namespace benchhost
