// castora: the application. Headless by default it walks the scripted tour
// through the UI test driver and prints its pictures and the stack's events
// as JSON lines; --window shows the same application in a window.
//
//   castora [--window] [--home DIR] [--library DIR] [--ip ADDR --mac MAC]
//           [--name NAME] [--store-base URL] [--tour-out DIR] [--audio-out NAME]
//           [--background-time SECONDS] [--] [URL]
//
// --audio-out picks the phone player's sound output ("null" where there is
// no sound device, as in the run command's namespace). A URL (the chat
// application's call back, as the desktop entry hands it) goes to the
// application's open-URL handler once it is up; nothing else opens it.
// --background-time is how long a background task may run once the window is
// minimised (180 s by default).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/AppDelegate.h"
#include "Castora/Main/EventPrinter.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Main/Program/AppScreens.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "platform/device/MprisNowPlaying.h"
#include "platform/device/MprisPlayer.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/MoviePlayer.h"
#include "platform/net/HttpClient.h"
#include "platform/net/NetworkStatus.h"
#include "platform/runtime/HeapBounds.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowHost.h"
#include "platform/ui/WindowInput.h"

namespace {

int usage() {
  std::fputs("usage: castora [--window] [--home DIR] [--library DIR] [--ip ADDR --mac MAC] [--name NAME]\n"
             "               [--store-base URL] [--tour-out DIR] [--audio-out NAME]\n"
             "               [--background-time SECONDS] [--] [URL]\n",
             stderr);
  return 2;
}

platform::VirtualTime* gTime = nullptr;

[[noreturn]] void terminate(int code) {
  // The services' threads sleep on the process clock; in the tour that clock
  // is virtual and must keep moving while they wind down.
  std::atomic<bool> done{false};
  std::thread pump;
  if (gTime) {
    pump = std::thread([&done] {
      while (!done) {
        gTime->clock().advance(platform::seconds(0.01));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  AppDelegate::shared().applicationWillTerminate();
  done = true;
  if (pump.joinable()) pump.join();
  EventPrinter::emit({{"event", "exit"}, {"code", code}});
  std::fflush(nullptr);
  // Threads of the services are still about: leave without running their destructors.
  std::_Exit(code);
}

// SIGINT and SIGTERM take the termination path on the main loop.
void watchSignals(bool window) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, window] {
    int sig = 0;
    sigwait(&set, &sig);
    if (window) ui::WindowHost::requestClose();
    platform::RunLoop::main().post([] { terminate(0); });
  }).detach();
}

// A URL as the desktop hands one over: a scheme, a colon, and printable
// characters without spaces (nothing that could break a log line).
bool plainURL(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::all_of(url.begin(), url.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// The lifecycle notices as event lines.
void connectLifecycle() {
  static const auto token = std::make_shared<int>(0);
  for (const char* notice : {ui::kApplicationDidEnterBackgroundNotification,
                             ui::kApplicationWillEnterForegroundNotification,
                             ui::kApplicationDidBecomeActiveNotification}) {
    platform::NotificationCenter::defaultCenter().addObserver(token, notice, [](const platform::Notification& n) {
      EventPrinter::emit({{"event", "lifecycle"}, {"notice", n.name}});
    });
  }
}

// Escape in the window, as the phone's back key: the text edit first, then
// the top screen by its own back button (what it does on the way out stays
// its own), then the content panel back to the menu. Never quits.
void goBack() {
  auto& app = ui::Application::shared();
  if (ui::View* r = app.firstResponder()) {
    r->resignFirstResponder();
    return;
  }
  ui::NavigationController* nav = GlobalVariable::navigationController();
  if (nav && nav->viewControllers().size() > 1) {
    ui::Button* back = nullptr;
    std::function<void(ui::View&)> walk = [&](ui::View& v) {
      if (back || v.isHidden() || v.alpha() <= 0.01) return;
      const std::string& id = v.accessibilityIdentifier();
      if (id == "back" || id == "bar.back" || id == "game.backBtn") back = dynamic_cast<ui::Button*>(&v);
      for (auto& c : v.subviews()) walk(*c);
    };
    if (nav->isViewLoaded()) walk(*nav->view());
    if (back && back->isEnabled()) back->sendActionsForControlEvents(ui::TouchUpInside);
    else GlobalVariable::popViewControllerAnimated(true);
    return;
  }
  if (CastoraMainViewController::isSubviewShowing()) CastoraMainViewController::backHome();
}

}  // namespace

int main(int argc, char** argv) {
  platform::boundHeap();  // before any thread starts
  std::string home, library, ip, mac, name, storeBase, tourOut, audioOut, url, backgroundTime;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--window") {
      window = true;
      continue;
    }
    if (a == "--" || a.rfind("--", 0) != 0) {
      // One URL at most, and last.
      if (a == "--") ++i;
      if (i + 1 < argc || i >= argc || !url.empty()) return usage();
      url = argv[i];
      if (!plainURL(url)) {
        std::fputs("castora: not a URL\n", stderr);
        return 2;
      }
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--home") home = v;
    else if (a == "--library") library = v;
    else if (a == "--ip") ip = v;
    else if (a == "--mac") mac = v;
    else if (a == "--name") name = v;
    else if (a == "--store-base") storeBase = v;
    else if (a == "--tour-out") tourOut = v;
    else if (a == "--audio-out") audioOut = v;
    else if (a == "--background-time") backgroundTime = v;
    else return usage();
  }
  if (ip.empty() != mac.empty()) return usage();
  signal(SIGPIPE, SIG_IGN);
  watchSignals(window);
  if (!EventPrinter::takeStandardOutput()) return 2;
  if (!home.empty()) platform::AppPaths::setHome(home);
  if (!library.empty()) platform::media::MediaLibrary::setDefaultRoot(library);
  if (!audioOut.empty()) {
    // An output name only: the value reaches the player's own option parser.
    bool plain = std::all_of(audioOut.begin(), audioOut.end(), [](unsigned char c) {
      return std::islower(c) || std::isdigit(c) || c == '_' || c == '-';
    });
    if (!plain) return usage();
    platform::media::MoviePlayer::setOutputs(audioOut, platform::media::MoviePlayer::kPictureOutput);
  }
  if (!ip.empty() && !platform::net::useFixedInterface("castora0", ip, mac)) {
    std::fputs("castora: malformed --ip or --mac\n", stderr);
    return 2;
  }
  if (!storeBase.empty()) {
    if (!platform::HttpClient::isFetchableUrl(storeBase)) {
      std::fputs("castora: --store-base needs an http or https URL\n", stderr);
      return 2;
    }
    AppUpdateManager::setStoreBase(storeBase);
  }
  if (name.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) name = host;
  }
  StackStarter::setDeviceName(name);

  auto& app = ui::Application::shared();
  if (!backgroundTime.empty()) {
    char* end = nullptr;
    double seconds = std::strtod(backgroundTime.c_str(), &end);
    if (*end != '\0' || !(seconds > 0 && seconds <= 86400)) return usage();
    app.setBackgroundTimeAllowance(seconds);
  }
  app.loadLocalizedStrings();
  AppDelegate::checkSettingsFile();
  registerAppScreens();
  EventPrinter::install();
  app.setDelegate(&AppDelegate::shared());
  // The desktop's player object, on the bus for the whole run: it shows what
  // the now-playing centre holds, and its commands (arriving on the bus's
  // thread) reach the application on the main loop as remote-control events,
  // which it takes only while it receives them (in the background).
  platform::MprisPlayer mediaKeys("Castora", "castora", {
      [](int subtype) {
        platform::RunLoop::main().post([subtype] {
          bool taken = ui::Application::shared().sendRemoteControlEvent({2, subtype});
          EventPrinter::emit({{"event", "remote_control"}, {"subtype", subtype}, {"delivered", taken}});
        });
      },
      [](bool published, const std::string& busName) {
        EventPrinter::emit({{"event", "media_keys"}, {"published", published}, {"name", busName}});
      }});
  platform::MprisNowPlaying nowPlaying(mediaKeys, platform::AppPaths::tmp() / "NowPlaying");
  // Its buttons are offered only while they are taken: a widget would
  // otherwise show buttons that do nothing while the window is in front.
  mediaKeys.setCommandsTaken(app.isReceivingRemoteControlEvents());
  app.remoteControlSource = [&mediaKeys](bool receiving) { mediaKeys.setCommandsTaken(receiving); };
  mediaKeys.publish();
  connectLifecycle();
  auto launch = [&] {
    AppDelegate::shared().didFinishLaunchingWithOptions();
    app.becomeActive();
    if (!url.empty()) app.deliverOpenURL(url, "");
  };

  if (window) {
    launch();
    if (auto* nav = GlobalVariable::navigationController()) EventPrinter::watchScreens(*nav);
    ui::WindowHost::setBackAction(goBack);
    bool shown = ui::WindowHost::run(1, "castora");
    terminate(shown ? 0 : 1);
  }

  platform::VirtualTime time;
  gTime = &time;
  ui::Driver driver(&time);
  launch();
  TourContext tour(driver, time, tourOut.empty() ? platform::AppPaths::home() / "tour" : std::filesystem::path(tourOut));
  int failures = runTour(tour);
  terminate(failures == 0 ? 0 : 1);
}
