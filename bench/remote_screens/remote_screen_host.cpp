// Drives the remote screen and the motion panel on the real clock for the
// benchmark. Connects the box link straight to the box given on the command
// line, then takes one command a line on stdin:
//   taps N     N taps on the D-pad's OK; prints {"lift":T} for each, T the
//              CLOCK_MONOTONIC seconds just before the finger lifts (the
//              click is sent on the lift)
//   motion S   the motion panel's sensor on for S seconds, then {"motion":"done"}
//   quit

#include <cstdio>
#include <iostream>
#include <string>

#include "../screen_host.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameSensorViewController.h"
#include "platform/device/MotionManager.h"
#include "platform/ui/TestDriver.h"

using benchhost::monotonicNow;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BOX_IP BOX_PORT SENSOR_PORT REVERSE_PORT\n", argv[0]);
    return 2;
  }
  auto& loop = platform::RunLoop::main();
  platform::MotionManager::setDefaultSource(platform::ScriptedAccelerometer::constant({0.1, -0.2, -0.97}));
  auto remote = ZVBlackRemoteViewController::create();
  auto client = benchhost::connectToBox(argv[1], argv[2], argv[4],
                                        [&](ZVDevice& box) { box.setDeviceSensorPort(std::stoi(argv[3])); });
  if (!client) return 1;
  auto window = benchhost::keyWindow(benchhost::barlessNavigation(remote));
  ui::Driver d;
  d.idle();
  loop.runUntil([&] { return remote->connectState() == RemoteConnectStateConnected; }, std::chrono::seconds(5));
  std::printf("{\"ready\":%d}\n", remote->connectState());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("taps ", 0) == 0) {
      int n = std::stoi(line.substr(5));
      ui::Point ok{160, 44 + 247};
      for (int i = 0; i < n; ++i) {
        d.touchDown(ok);
        d.idle();
        double t = monotonicNow();
        d.touchUp(ok);
        std::printf("{\"lift\":%.9f}\n", t);
        loop.runFor(platform::seconds(0.01));
      }
      std::fflush(stdout);
    } else if (line.rfind("motion ", 0) == 0) {
      double s = std::stod(line.substr(7));
      auto panel = std::make_shared<ZVGameSensorViewController>();
      panel->view();
      panel->beginAppearance(true, false);
      panel->endAppearance();
      panel->startSensor(true);
      loop.runFor(platform::seconds(s));
      panel->startSensor(false);
      std::printf("{\"motion\":\"done\"}\n");
      std::fflush(stdout);
    } else {
      break;
    }
  }
  client->destroy();
  std::_Exit(0);
}
