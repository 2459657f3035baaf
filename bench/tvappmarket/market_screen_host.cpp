// Drives the market screen on the real clock for the benchmark. Connects the
// box link straight to the box given on the command line (its app-install
// service on the given port), opens the screen and waits until every row
// shows its state, then takes one command a line on stdin:
//   install    taps every row's install button; prints {"installing":N}
//   run S      runs the main loop for S seconds; prints {"ran":S}
//   quit

#include <cstdio>
#include <iostream>
#include <string>

#include "../screen_host.h"
#include "Castora/TvAppMarket/TvAppItemCellTableViewCell.h"
#include "Castora/TvAppMarket/TvAppMarketViewController.h"
#include "platform/ui/TestDriver.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BOX_IP BOX_PORT REVERSE_PORT SERVICE_PORT\n", argv[0]);
    return 2;
  }
  auto& loop = platform::RunLoop::main();
  auto client = benchhost::connectToBox(argv[1], argv[2], argv[3],
                                        [&](ZVDevice& box) { box.setDevicePushAppPort(std::stoi(argv[4])); });
  if (!client) return 1;
  auto window = benchhost::keyWindow();
  auto screen = std::make_shared<TvAppMarketViewController>();
  screen->view()->setFrame(window->bounds());
  window->addSubview(screen->viewShared());
  screen->beginAppearance(true, false);
  screen->endAppearance();
  ui::Driver d;
  auto rows = [&] {
    std::vector<TvAppItemCellTableViewCell*> out;
    auto table = screen->appListTableView.lock();
    for (int i = 0; table && i < table->numberOfRowsInSection(0); ++i)
      if (auto* r = dynamic_cast<TvAppItemCellTableViewCell*>(table->cellForRowAtIndexPath({0, i}).get()))
        out.push_back(r);
    return out;
  };
  bool ready = loop.runUntil(
      [&] {
        d.idle();
        auto rs = rows();
        if (rs.empty()) return false;
        for (auto* r : rs)
          if (r->appLoadButton()->processState() != ProcessButtonInstall) return false;
        return true;
      },
      std::chrono::seconds(10));
  std::printf("{\"ready\":%s}\n", ready ? "true" : "false");
  std::fflush(stdout);
  if (!ready) return 1;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "install") {
      auto rs = rows();
      for (auto* r : rs) d.tap(r->appLoadButton());
      std::printf("{\"installing\":%zu}\n", rs.size());
    } else if (line.rfind("run ", 0) == 0) {
      double s = std::stod(line.substr(4));
      auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
      while (std::chrono::steady_clock::now() < end) {
        loop.runFor(platform::seconds(0.02));
        d.idle();
      }
      std::printf("{\"ran\":%g}\n", s);
    } else {
      break;
    }
    std::fflush(stdout);
  }
  screen->beginAppearance(false, false);
  screen->endAppearance();
  client->destroy();
  std::_Exit(0);
}
