/*
 * Runs the game screen: a portrait root holds a landscape view turned a quarter turn, with the
 * game pad and the sensor pad side by side under a top bar as two child controllers. The bar's
 * slide switch moves the two panels so that one shows at a time, starting or stopping the sensor.
 * In sensor mode the bar hides itself three seconds after it shows. The transfer button asks the
 * sensor pad to start or stop sending the picture to the box, and results and client disconnects
 * update its title and show short alerts. The mode panel's buttons either return to the remote
 * screen, passing on the choice, or just close the panel.
 */
#include "Castora/RemoteControl/ViewControllers/ZVGameModelViewController.h"

#include <cmath>

#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gestures.h"

using namespace ui;
using platform::localized;

namespace {
const char* const kGameModelNib = "ZVGameModelViewController";
using Game = ZVGameModelViewController;
using GameHandler = void (Game::*)(Control&);
}  // namespace

void ZVGameModelViewController::registerNib() {
  if (NibRegistry::has(kGameModelNib)) return;
  remote_pictures::registerAll();
  NibRegistry::add(kGameModelNib, [](ViewController& owner) {
    auto* game = dynamic_cast<Game*>(&owner);
    // The portrait frame, and inside it the landscape screen the quarter turn shows.
    auto root = make<View>(Rect{0, 0, 320, 568});
    root->setBackgroundColor(Color::black());
    auto land = make<View>(Rect{0, 0, 568, 320});
    // The 568 x 320 landscape is centred on the portrait root's centre (160, 284), so the quarter
    // turn in viewWillAppear lays it exactly over the 320 x 568 root.
    land->setCenter({160, 284});
    land->setBackgroundColor(Color::white(0.09));
    land->setClipsToBounds(true);
    land->setAccessibilityIdentifier("gameLandscape");
    root->addSubview(land);

    // Both panels start on the same frame below the 44-point bar, and viewDidLoad then moves the
    // sensor panel off to the right.
    auto handle = make<View>(Rect{0, 44, 568, 276});
    auto sensor = make<View>(Rect{0, 44, 568, 276});
    land->addSubview(handle);
    land->addSubview(sensor);

    auto bar = make<View>(Rect{0, 0, 568, 44});
    bar->setBackgroundColor(Color::white(0.15));
    bar->setAccessibilityIdentifier("gameTopBar");
    auto back = make<Button>(Rect{0, 0, 44, 44});
    back->setAccessibilityIdentifier("game.backBtn");
    back->setImage(Image::icon("arrow_back", Color::white(0.9), {24, 24}));
    bar->addSubview(back);
    auto sw = ZVCustomSwitcherView::create(Rect{184, 6, 200, 32});
    sw->setAccessibilityIdentifier("gameSwitch");
    bar->addSubview(sw);
    auto transfer = make<Button>(Rect{400, 6, 120, 32});
    transfer->setAccessibilityIdentifier("game.transfer");
    transfer->setBackgroundImage(Image::named("remote_key_bg"));
    transfer->setTitleColor(Color::white(0.9));
    transfer->titleLabel()->setFont(Font::system(13));
    bar->addSubview(transfer);
    auto modes = make<Button>(Rect{524, 0, 44, 44});
    modes->setAccessibilityIdentifier("game.modesBtn");
    modes->setImage(Image::icon("apps", Color::white(0.9), {24, 24}));
    bar->addSubview(modes);
    land->addSubview(bar);

    // The show-bar button starts above the landscape's top edge, out of sight, and
    // hiddenTopBarView slides it in.
    auto show = make<Button>(Rect{259, -30, 50, 30});
    show->setAccessibilityIdentifier("game.showTopBar");
    show->setBackgroundImage(Image::named("remote_key_bg"));
    show->setImage(Image::icon("keyboard_arrow_down", Color::white(0.9), {22, 22}));
    land->addSubview(show);

    // Mode panel: hidden until the modes button shows it.
    auto mask = make<View>(Rect{0, 0, 568, 320});
    mask->setBackgroundColor(Color::white(0, 0.6));
    mask->setHidden(true);
    mask->setAlpha(0);
    mask->setAccessibilityIdentifier("gameModePanel");
    auto maskTap = std::make_shared<TapGestureRecognizer>();
    mask->addGestureRecognizer(maskTap);
    auto gaosi = make<ImageView>(Rect{0, 0, 568, 320});
    gaosi->setUserInteractionEnabled(false);
    mask->addSubview(gaosi);
    struct ModeDef {
      const char* id;
      const char* icon;
      int tag;
    } defs[] = {{"gameMode.touch", "touch_app", 1}, {"gameMode.keyboard", "gamepad", 3},
                {"gameMode.game", "videogame_asset", 4}, {"gameMode.cursor", "mouse", 2}};
    // The tags decide what onModeBtnClick does: tags 1 to 3 leave the game screen, and tag 4 only
    // closes the panel.
    std::shared_ptr<Button> modeButtons[4];
    for (int i = 0; i < 4; ++i) {
      // The buttons sit 110 points apart starting at x 74, so at 74, 184, 294 and 404.
      auto b = make<Button>(Rect{74 + i * 110.0, 112, 90, 96});
      b->setAccessibilityIdentifier(defs[i].id);
      b->setImage(Image::icon(defs[i].icon, Color::white(0.9), {40, 40}));
      b->setImage(Image::icon(defs[i].icon, Color::rgb(255, 140, 0), {40, 40}), StateSelected);
      b->setTitleColor(Color::white(0.9));
      b->setTitleColor(Color::rgb(255, 140, 0), StateSelected);
      b->titleLabel()->setFont(Font::system(13));
      b->imageEdgeInsets = {0, 0, 30, 0};
      b->titleEdgeInsets = {60, 0, 0, 0};
      b->setTag(defs[i].tag);
      mask->addSubview(b);
      modeButtons[i] = b;
    }
    land->addSubview(mask);

    if (!game) return root;
    std::weak_ptr<Game> weak = std::static_pointer_cast<Game>(game->shared_from_this());
    auto wire = [&](Button& b, GameHandler h) {
      b.addTarget(game, TouchUpInside, [weak, h](Control& c) {
        if (auto s = weak.lock()) ((*s).*h)(c);
      });
    };
    wire(*back, &Game::onBackBtnClick);
    wire(*transfer, &Game::onSwitchModeBtnClick);
    wire(*show, &Game::onShowTopBarButtonClick);
    for (auto& b : modeButtons) wire(*b, &Game::onModeBtnClick);
    modes->addTarget(game, TouchUpInside, [weak](Control&) {
      auto s = weak.lock();
      if (!s) return;
      // How the user reaches the mode panel is the layout's: a button here.
      if (auto panel = s->modeSwitchContainer.lock()) {
        panel->setHidden(false);
        View::animate(0.4, [&] { panel->setAlpha(1); });
      }
    });
    maskTap->addTarget(game, [weak](GestureRecognizer&) {
      if (auto s = weak.lock()) s->onMaskBgClick();
    });
    View* maskView = mask.get();  // the mask owns the recogniser
    maskTap->shouldBegin = [maskView](GestureRecognizer& g) {
      View* hit = maskView->hitTest(g.locationInView(maskView));
      // The tap closes the panel only when it lands on the mask itself or on an image view, so
      // touches on the mode buttons reach the buttons.
      return hit == maskView || dynamic_cast<ImageView*>(hit);
    };
    game->landscapeView = land;
    game->gameHandlePanel = handle;
    game->gameSenesorPanel = sensor;
    game->topBarView = bar;
    game->gameOptModeSwitch = sw;
    game->switchButton = transfer;
    game->shawTopBar = show;
    game->modeSwitchContainer = mask;
    game->gaosiImage = gaosi;
    // These assignments follow the order of defs: touch, keyboard, game, cursor.
    game->touchModeBtn = modeButtons[0];
    game->keyboardModeBtn = modeButtons[1];
    game->gameModeBtn = modeButtons[2];
    game->cursorModeBtn = modeButtons[3];
    game->gameHandleViewController = std::make_shared<ZVGameHandleViewController>();
    game->gameSensorViewController = std::make_shared<ZVGameSensorViewController>();
    return root;
  });
}

std::shared_ptr<ZVGameModelViewController> ZVGameModelViewController::create() {
  return std::shared_ptr<ZVGameModelViewController>(new ZVGameModelViewController());
}

ZVGameModelViewController::ZVGameModelViewController() : ViewController(kGameModelNib) { registerNib(); }

ZVGameModelViewController::~ZVGameModelViewController() {
  if (hiddeTopViewTimer && hiddeTopViewTimer->isValid()) hiddeTopViewTimer->invalidate();
  // Pending delayed calls hold only a weak reference: they find nothing to do.
}

std::shared_ptr<ZVGameModelViewController> ZVGameModelViewController::self() {
  return std::static_pointer_cast<ZVGameModelViewController>(shared_from_this());
}

void ZVGameModelViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  wantsFullScreenLayout = true;
  if (auto sw = gameOptModeSwitch.lock()) {
    sw->setStateText(localized("REMOTE_GAME_SENSOR_STR"), localized("REMOTE_GAME_HANDLE_STR"));
    // The pad's label over the knob reads in white from the start, not in the
    // build's grey; the state is already off, so no change is reported.
    sw->setState(false);
    // The switch holds this screen weakly as its listener.
    sw->delegate = std::static_pointer_cast<ZVCustomeSwitcherDeleagte>(self());
  }
  addChildViewController(gameHandleViewController);
  addChildViewController(gameSensorViewController);
  if (auto h = gameHandlePanel.lock()) {
    gameHandleViewController->view()->setFrame({0, 0, h->frame().width(), h->frame().height()});
    h->addSubview(gameHandleViewController->viewShared());
  }
  if (auto s = gameSenesorPanel.lock()) {
    Rect f = s->frame();
    gameSensorViewController->view()->setFrame({0, 0, f.width(), f.height()});
    s->addSubview(gameSensorViewController->viewShared());
    // Moving the sensor panel right by its own width, for example to x 568, puts it just off
    // screen, and onStateChange slides it back to 0.
    f.origin.x = f.width();
    s->setFrame(f);
  }
  gameSensorViewController->setSensorDelegate(std::static_pointer_cast<ZVGameSensorDelegate>(self()));
  if (auto b = touchModeBtn.lock()) b->setTitle(localized("REMOTE_TOUCH_MODE_STR"));
  if (auto b = keyboardModeBtn.lock()) b->setTitle(localized("REMOTE_KEYBOARD_MODE_STR"));
  if (auto b = gameModeBtn.lock()) {
    b->setTitle(localized("REMOTE_GAME_MODE_STR"));
    b->setSelected(true);
  }
  if (auto b = cursorModeBtn.lock()) b->setTitle(localized("REMOTE_CURSOR_MODE_STR"));
  if (auto b = switchButton.lock()) {
    b->setTitle(localized("SENSOR_TIPS_TRANSLATE_PICTURE"));
    // The transfer button stays hidden until sensor mode finds a box with the needed capability.
    b->setHidden(true);
  }
}

void ZVGameModelViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The client listener is added only while no client is held. viewDidDisappear drops both the
  // client and the listener, so the next appearance adds the listener again.
  if (!mRemoteClient) {
    mRemoteClient = ZVRemoteClient::getInstance();
    mRemoteClient->addRemoteClientDelegate(self());
  }
  if (auto land = landscapeView.lock()) land->setTransform(Affine::rotation(M_PI / 2));
  auto& app = Application::shared();
  app.setStatusBarHidden(true);
  app.setIdleTimerDisabled(true);
  auto& center = platform::NotificationCenter::defaultCenter();
  auto me = self();
  // Observers are added on each appearance and all removed in viewDidDisappear, so the two stay
  // paired.
  center.addObserver(me, kApplicationDidEnterBackgroundNotification, &Game::onAppDidEnterBackground);
  center.addObserver(me, kApplicationWillEnterForegroundNotification, &Game::onAppWillEnterForeground);
  // The panels appear with the screen.
  gameHandleViewController->beginAppearance(true, animated);
  gameHandleViewController->endAppearance();
  gameSensorViewController->beginAppearance(true, animated);
  gameSensorViewController->endAppearance();
}

void ZVGameModelViewController::viewDidDisappear(bool animated) {
  if (mRemoteClient) mRemoteClient->removeRemoteClientDelegate(self());
  mRemoteClient.reset();
  Application::shared().setIdleTimerDisabled(false);
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  gameHandleViewController->beginAppearance(false, animated);
  gameHandleViewController->endAppearance();
  gameSensorViewController->beginAppearance(false, animated);
  gameSensorViewController->endAppearance();
  // The base class is told last, after the children have disappeared.
  ViewController::viewDidDisappear(animated);
}

void ZVGameModelViewController::viewDidUnload() {
  ViewController::viewDidUnload();
  gameOptModeSwitch.reset();
  gameHandlePanel.reset();
  gameSenesorPanel.reset();
  gameHandleViewController.reset();
  gameSensorViewController.reset();
  mRemoteClient.reset();
}

// ---- panels -------------------------------------------------------------------

void ZVGameModelViewController::onStateChange(bool state) {
  auto h = gameHandlePanel.lock();
  auto s = gameSenesorPanel.lock();
  if (!h || !s) return;
  std::weak_ptr<Game> weak = self();
  Rect H = h->frame(), S = s->frame();
  // When the switch turns on, the pad panel slides left by its own width and the sensor panel
  // slides to 0.
  if (state) {
    H.origin.x = -H.width();
    S.origin.x = 0;
    View::animate(0.2, [&] {
      h->setFrame(H);
      s->setFrame(S);
    }, [weak](bool) {
      // After the slide, the sensor starts only if the client is connected, and the transfer
      // button appears only for a box with capability '6'. showTopBarView then starts the
      // three-second hide timer.
      auto g = weak.lock();
      if (!g) return;
      auto client = ZVRemoteClient::getInstance();
      if (client->isConnected()) {
        g->gameSensorViewController->startSensor(true);
        auto box = client->getConnectedDevice();
        if (box && box->hasCapaCity('6')) {
          if (auto b = g->switchButton.lock()) b->setHidden(false);
        }
      }
      g->currentViewIsSensor = true;
      g->showTopBarView();
    });
    return;
  }
  H.origin.x = 0;
  S.origin.x = S.width();
  // When the switch turns off, the sensor stops before the slide and again after it, and the bar
  // comes back if it had been hidden above the top.
  gameSensorViewController->startSensor(false);
  View::animate(0.2, [&] {
    h->setFrame(H);
    s->setFrame(S);
  }, [weak](bool) {
    auto g = weak.lock();
    if (!g) return;
    g->gameSensorViewController->startSensor(false);
    if (auto b = g->switchButton.lock()) b->setHidden(true);
    g->currentViewIsSensor = false;
    auto bar = g->topBarView.lock();
    if (bar && bar->frame().y() < 0) {
      std::weak_ptr<Game> again = g;
      View::animate(0.3, [&] {
        Rect f = bar->frame();
        f.origin.y = 0;
        bar->setFrame(f);
      }, [again](bool) {
        auto g2 = again.lock();
        if (!g2) return;
        if (auto show = g2->shawTopBar.lock()) {
          View::animate(0.3, [&] {
            Rect f = show->frame();
            f.origin.y = -f.height();
            show->setFrame(f);
          });
        }
      });
    }
  });
}

void ZVGameModelViewController::showTopBarView() {
  // Any pending hide is cancelled first, so the three seconds count from the latest show.
  if (hiddeTopViewTimer && hiddeTopViewTimer->isValid()) hiddeTopViewTimer->invalidate();
  hiddeTopViewTimer.reset();
  auto bar = topBarView.lock();
  if (!bar) return;
  std::weak_ptr<Game> weak = self();
  View::animate(0.3, [&] {
    Rect f = bar->frame();
    f.origin.y = 0;
    bar->setFrame(f);
  }, [weak](bool) {
    auto g = weak.lock();
    if (!g) return;
    std::weak_ptr<Game> again = g;
    // A one-shot timer on the main run loop, whose closure holds the screen weakly.
    g->hiddeTopViewTimer = platform::Timer::schedule(platform::seconds(3.0), false, [again](platform::Timer&) {
      if (auto g2 = again.lock()) g2->hiddenTopBarView();
    }, platform::RunLoop::main());
  });
  if (auto show = shawTopBar.lock()) {
    View::animate(0.3, [&] {
      Rect f = show->frame();
      f.origin.y = -f.width();
      show->setFrame(f);
    });
  }
}

void ZVGameModelViewController::hiddenTopBarView() {
  if (hiddeTopViewTimer && hiddeTopViewTimer->isValid()) hiddeTopViewTimer->invalidate();
  hiddeTopViewTimer.reset();
  // Hiding happens only in sensor mode away from the default sensor view; otherwise the timer's
  // call does nothing and the bar stays.
  if (!currentViewIsSensor || gameSensorViewController->isDefaultSensorView()) return;
  auto bar = topBarView.lock();
  if (!bar) return;
  std::weak_ptr<Game> weak = self();
  View::animate(0.3, [&] {
    Rect f = bar->frame();
    f.origin.y = -f.width();
    bar->setFrame(f);
  }, [weak](bool) {
    auto g = weak.lock();
    if (!g) return;
    if (auto show = g->shawTopBar.lock()) {
      View::animate(0.3, [&] {
        Rect f = show->frame();
        f.origin.y = 5;
        show->setFrame(f);
      });
    }
  });
}

// ---- picture transfer ------------------------------------------------------------

void ZVGameModelViewController::onSwitchModeBtnClick(Control&) {
  // The button toggles. From the default sensor view it shows a waiting alert and asks the sensor
  // pad to connect the mirror. Otherwise it returns to the default view and restores the title.
  if (gameSensorViewController->isDefaultSensorView()) {
    auto alert = std::make_shared<AlertView>("", localized("SENSOR_TIPS_TRANSLATEING_PICTURE"), "");
    // Kept so that dismissAlertView can close this alert later.
    changeTBSAlertView = alert;
    alert->show();
    gameSensorViewController->connectReverMirror();
    return;
  }
  gameSensorViewController->changeToDefaultGameSensorView();
  if (auto b = switchButton.lock()) b->setTitle(localized("SENSOR_TIPS_TRANSLATE_PICTURE"));
}

void ZVGameModelViewController::dismissAlertView() {
  // Callable from any thread: off the main thread it re-posts itself there with a weak reference
  // and returns.
  if (!platform::RunLoop::isMainThread()) {
    platform::postToMain(std::weak_ptr<Game>(self()), [](Game& g) { g.dismissAlertView(); });
    return;
  }
  if (changeTBSAlertView) changeTBSAlertView->dismissWithClickedButtonIndex(0, true);
}

void ZVGameModelViewController::showTimedAlert(const std::string& key, double after) {
  std::weak_ptr<Game> weak = self();
  // Runs after the given number of seconds, registered under this object. The closure checks that
  // the screen still exists before showing anything, then closes the alert two seconds later.
  platform::RunLoop::main().performAfter(platform::seconds(after), this, "showTimedAlert", [weak, key] {
    if (!weak.lock()) return;
    auto alert = std::make_shared<AlertView>("", localized(key), "");
    alert->show();
    std::weak_ptr<AlertView> shown = alert;
    // The run loop keeps the alert until it is dismissed.
    platform::RunLoop::main().postDelayed(platform::seconds(2.0), [alert] {
      alert->dismissWithClickedButtonIndex(0, true);
    });
  });
}

void ZVGameModelViewController::changeToSTBSuccess() {
  dismissAlertView();
  // Once the picture is running, the bar is put away at once instead of waiting for the timer.
  hiddenTopBarView();
  if (auto b = switchButton.lock()) b->setTitle(localized("SENSOR_TIPS_CLOSE_TRANSLATE_PICTURE"));
}

void ZVGameModelViewController::changeToSTBFailed() {
  // On failure the title is reset, and the failure alert shows a second later, after the waiting
  // alert has closed.
  dismissAlertView();
  if (auto b = switchButton.lock()) b->setTitle(localized("SENSOR_TIPS_TRANSLATE_PICTURE"));
  showTimedAlert("SENSOR_TIPS_TRANSLATE_PICTURE_FAILED", 1.0);
}

void ZVGameModelViewController::onDisConnectedToSTB() {
  // A lost transfer resets the view and title and shows the bar at once, and its alert appears
  // with no delay.
  gameSensorViewController->changeToDefaultGameSensorView();
  if (auto b = switchButton.lock()) b->setTitle(localized("SENSOR_TIPS_TRANSLATE_PICTURE"));
  showTopBarView();
  showTimedAlert("SENSOR_TIPS_TRANSLATE_PICTURE_DISCONNECTED", 0);
}

void ZVGameModelViewController::onDeviceDisConnected() {
  gameSensorViewController->stopReverseMirror();
  dismissAlertView();
  // The switch button is hidden here and its title reset, so it reads as it did before any
  // transfer when it shows again.
  if (auto b = switchButton.lock()) b->setHidden(true);
  // A direction held on the pad cannot be let go on a box that is gone.
  gameHandleViewController->releaseDirection();
  gameSensorViewController->changeToDefaultGameSensorView();
  if (auto b = switchButton.lock()) b->setTitle(localized("SENSOR_TIPS_TRANSLATE_PICTURE"));
  showTopBarView();
  showTimedAlert("SENSOR_TIPS_TRANSLATE_PICTURE_DISCONNECTED", 1.0);
}

// ---- background and foreground ------------------------------------------------------

// The application's state notices are posted on the main thread.
void ZVGameModelViewController::onAppDidEnterBackground(const platform::Notification& n) {
  // The name is checked even though the observer was added for this notice only.
  if (n.name != kApplicationDidEnterBackgroundNotification) return;
  gameSensorViewController->startSensor(false);
  gameSensorViewController->stopReverseMirror();
}

void ZVGameModelViewController::onAppWillEnterForeground(const platform::Notification& n) {
  auto s = gameSenesorPanel.lock();
  // The sensor restarts only if its panel is the one shown, at x 0.
  if (s && s->frame().x() == 0 && n.name == kApplicationWillEnterForegroundNotification) {
    gameSensorViewController->startSensor(true);
  }
  // A transfer that was running before going to the background is connected again, and the bar is
  // shown.
  if (!gameSensorViewController->isDefaultSensorView()) {
    showTopBarView();
    gameSensorViewController->connectReverMirror();
  }
}

// ---- modes and back --------------------------------------------------------------------

void ZVGameModelViewController::fadeModePanel() {
  auto panel = modeSwitchContainer.lock();
  if (!panel) return;
  std::weak_ptr<View> weak = panel;
  // The alpha fades first, and the panel is hidden only once the fade ends, unless it was freed in
  // the meantime.
  View::animate(0.4, [&] { panel->setAlpha(0); }, [weak](bool) {
    if (auto p = weak.lock()) p->setHidden(true);
  });
}

void ZVGameModelViewController::onModeBtnClick(Control& sender) {
  int tag = sender.tag();
  if (tag >= 1 && tag <= 3) {
    gameSensorViewController->stopReverseMirror();
    // keep holds this screen until the method ends, because popping may drop the navigation
    // controller's reference while the forwarding to remoteController and the panel fade still
    // follow.
    auto keep = self();
    if (auto* nav = navigationController()) nav->popViewController(true);
    if (remoteController) remoteController->updateViewMode(sender);
  }
  // Tag 4, the game mode already shown, only closes the panel, and tags outside 1 to 4 do nothing.
  if (tag >= 1 && tag <= 4) fadeModePanel();
}

void ZVGameModelViewController::onMaskBgClick() { fadeModePanel(); }

void ZVGameModelViewController::onBackBtnClick(Control&) {
  // The mirror is stopped before leaving, as the mode buttons also do.
  gameSensorViewController->stopReverseMirror();
  if (auto* nav = navigationController()) nav->popViewController(true);
}
