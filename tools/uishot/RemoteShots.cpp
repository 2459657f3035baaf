// Pictures of the remote-control and game screens, without a box: the
// screens as a person finds them before one is connected, and their panels.

#include "tools/uishot/RemoteShots.h"

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameModelViewController.h"
#include "Common/Util/ZVLinkTimings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace ui;

namespace uishot {

namespace {

std::vector<std::shared_ptr<void>>& kept() {
  static std::vector<std::shared_ptr<void>> k;
  return k;
}

// The remote screen as the root of the key window's navigation.
std::shared_ptr<ZVBlackRemoteViewController> showRemote(Driver& d) {
  kept().clear();
  prepareScreen("ZVBlackRemoteViewController");
  GlobalVariable::checkDeviceType();
  // The discovery burst sleeps between its queries on the clock the shots
  // move by hand, and the screen's list query waits for the burst: no gaps.
  auto timings = zvproto::ZVLinkTimings::current();
  timings.queryGap = 0;
  zvproto::ZVLinkTimings::set(timings);
  auto remote = ZVBlackRemoteViewController::create();
  auto nav = std::make_shared<NavigationController>(remote);
  nav->setNavigationBarHidden(true);
  auto window = std::make_shared<Window>(Application::shared().screenBounds());
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  kept().push_back(window);
  kept().push_back(nav);
  kept().push_back(remote);
  d.idle();
  d.advance(0.2);
  return remote;
}

void remoteScreen(Driver& d) { showRemote(d); }

void remoteModeSwitch(Driver& d) {
  showRemote(d);
  d.tap(d.find("modeSwitchBtn"));
  d.advance(0.6);
}

void remoteExtraKeys(Driver& d) {
  showRemote(d);
  d.tap(d.find("key.more"));
  d.advance(0.6);
}

void remoteCursorPad(Driver& d) {
  showRemote(d);
  d.tap(d.find("modeSwitchBtn"));
  d.advance(0.6);
  d.tap(d.find("mode.cursor"));
  d.advance(0.6);
}

void remoteTextInput(Driver& d) {
  auto remote = showRemote(d);
  remote->viewDidAppear(false);
  // What the box link delivers when the box opens its text input.
  remote->onDeviceNeedTextInput(std::string());
  d.advance(0.5);
  d.type("你好 box");
  d.advance(0.2);
}

void remoteDPadPressed(Driver& d) {
  showRemote(d);
  d.touchDown({160 + 100, 44 + 247});
  d.advance(0.2);
}

void gameScreen(Driver& d, bool sensor) {
  auto remote = showRemote(d);
  d.tap(d.find("modeSwitchBtn"));
  d.advance(0.6);
  d.tap(d.find("mode.game"));
  d.advance(1.0);
  if (!sensor) {
    auto* land = d.find("gameLandscape");
    // The up arm of the cross, pressed.
    d.touchDown(land->convertPointTo({36 + 102, 80 + 30}, nullptr));
    d.advance(0.1);
    return;
  }
  auto* land = d.find("gameLandscape");
  d.tap(land->convertPointTo({234, 22}, nullptr));
  d.advance(0.6);
}

}  // namespace

std::vector<Shot> remoteShots() {
  return {
      {"ZVBlackRemoteViewController", "the remote screen with no box yet: D-pad, keys, digits", remoteScreen},
      {"ZVBlackRemoteViewController.pressed", "the D-pad's right key held", remoteDPadPressed},
      {"ZVBlackRemoteViewController.modes", "the mode switch dropped over the blurred screen", remoteModeSwitch},
      {"ZVBlackRemoteViewController.extra", "the extra-function keys slid up", remoteExtraKeys},
      {"ZVRemoteCursorViewController", "the remote screen with the pointer pad", remoteCursorPad},
      {"ZVBlackRemoteViewController.input", "the text input the box asked for, being typed into", remoteTextInput},
      {"ZVGameModelViewController", "the game screen, quarter-turned, the cross's up arm pressed",
       [](Driver& d) { gameScreen(d, false); }},
      {"ZVGameSensorViewController", "the game screen slid over to the motion panel",
       [](Driver& d) { gameScreen(d, true); }},
  };
}

}  // namespace uishot
