// Drives the mirror screen on the real clock for the benchmark. Connects the
// box link straight to the box given on the command line, opens the screen on
// the given stream port and waits for its picture, then takes one command a
// line on stdin:
//   touches N  N touches on the picture; prints {"down":T} for each, T the
//              CLOCK_MONOTONIC seconds just before the finger goes down (the
//              absolute mouse event is sent on the touch)
//   drag S     a finger moving every 5 ms for S seconds, then {"drag":"done"}
//   quit

#include <cstdio>
#include <iostream>
#include <string>

#include "../screen_host.h"
#include "Castora/Mirror/UI/ZVRemoteReverseMirrorViewController.h"
#include "Castora/RemoteControl/ViewControllers/RemoteMirrorPictureView.h"
#include "platform/ui/TestDriver.h"

using benchhost::monotonicNow;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BOX_IP BOX_PORT REVERSE_PORT STREAM_PORT\n", argv[0]);
    return 2;
  }
  auto& loop = platform::RunLoop::main();
  auto client = benchhost::connectToBox(argv[1], argv[2], argv[3]);
  if (!client) return 1;
  auto screen = std::make_shared<ZVRemoteReverseMirrorViewController>();
  screen->setMirrorPort(std::stoi(argv[4]));
  auto nav = benchhost::barlessNavigation(std::make_shared<ui::ViewController>());
  GlobalVariable::setNavigationController(nav);
  auto window = benchhost::keyWindow(nav);
  nav->pushViewController(screen, false);
  ui::Driver d;
  d.idle();
  bool picture = loop.runUntil(
      [&] {
        d.idle();
        auto c = screen->mirrorViewContainer.lock();
        auto* p = c && !c->subviews().empty() ? dynamic_cast<RemoteMirrorPictureView*>(c->subviews().front().get())
                                              : nullptr;
        return p && p->pictureCount() > 0 && screen->noReverseMirrorView.lock()->isHidden();
      },
      std::chrono::seconds(20));
  std::printf("{\"ready\":%s}\n", picture ? "true" : "false");
  std::fflush(stdout);
  if (!picture) return 1;

  auto at = [&](double x, double y) { return screen->view()->convertPointTo({x, y}, nullptr); };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("touches ", 0) == 0) {
      int n = std::stoi(line.substr(8));
      ui::Point p = at(100, 50);
      for (int i = 0; i < n; ++i) {
        double t = monotonicNow();
        d.touchDown(p);
        std::printf("{\"down\":%.9f}\n", t);
        d.touchUp(p);
        loop.runFor(platform::seconds(0.01));
      }
      std::fflush(stdout);
    } else if (line.rfind("drag ", 0) == 0) {
      double s = std::stod(line.substr(5));
      d.touchDown(at(200, 200));
      double end = monotonicNow() + s;
      for (int i = 1; monotonicNow() < end; ++i) {
        d.touchMove(at(200 + (i % 300), 200));
        loop.runFor(platform::seconds(0.005));
      }
      d.touchUp(at(200, 200));
      loop.runFor(platform::seconds(0.1));
      std::printf("{\"drag\":\"done\"}\n");
      std::fflush(stdout);
    } else {
      break;
    }
  }
  nav->popViewController(false);
  loop.runFor(platform::seconds(0.1));
  client->destroy();
  std::_Exit(0);
}
