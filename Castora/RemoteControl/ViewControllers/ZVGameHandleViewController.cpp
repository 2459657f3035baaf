/*
 * Builds the game pad's view in code and turns its touches into key requests to the box-link
 * client. A RemoteTouchView forwards raw touches to the controller's touch methods. Those methods
 * map a point in the 204-point touch area to a cell tag and the tag to a key code, then hold that
 * key down with a timed repeat until the finger lifts or leaves the cell. The face, Start, Select
 * and Back buttons send a single press-and-release click instead. mCurDownKeyCode holds the one
 * key down at a time, and releaseDirection is the only path that sends its key-up.
 */
#include "Castora/RemoteControl/ViewControllers/ZVGameHandleViewController.h"

#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/RemoteTouchView.h"
#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"
#include "platform/runtime/RunLoop.h"

using namespace ui;

namespace {
const char* const kGameHandleNib = "ZVGameHandleViewController";
const char* const kGameHandleRepeatOp = "sendKeyDownEvent";
using Pad = ZVGameHandleViewController;
using PadHandler = void (Pad::*)(Control&);

std::shared_ptr<Button> roundButton(Rect f, const std::string& id, const std::string& title, Color c) {
  auto b = make<Button>(f);
  b->setAccessibilityIdentifier(id);
  b->setBackgroundColor(Color::white(0.2));
  b->setCornerRadius(f.width() / 2);
  b->setBorder(2, c);
  b->setTitle(title);
  b->setTitleColor(c);
  b->setTitleColor(Color::white(1), StateHighlighted);
  b->titleLabel()->setFont(Font::boldSystem(20));
  return b;
}
}  // namespace

void ZVGameHandleViewController::registerNib() {
  // Every constructor calls this, but registration happens only once, because later calls find the
  // name already registered.
  if (NibRegistry::has(kGameHandleNib)) return;
  remote_pictures::registerAll();
  NibRegistry::add(kGameHandleNib, [](ViewController& owner) {
    auto* pad = dynamic_cast<Pad*>(&owner);
    auto view = make<RemoteTouchView>(Rect{0, 0, 568, 276});
    view->setBackgroundColor(Color::white(0.09));
    // The touch area spans three 68-point cells each way, which is the grid
    // getTouchPointBtnTagWithPoint reads.
    auto area = make<View>(Rect{36, 36, 204, 204});
    area->setUserInteractionEnabled(false);
    area->setAccessibilityIdentifier("touchArea");
    auto cross = make<RemoteGameCrossView>(Rect{0, 0, 204, 204});
    cross->setImageNamed("new_remote_game_direction_normal.png");
    area->addSubview(cross);
    view->addSubview(area);
    struct Def {
      Rect f;
      const char* id;
      const char* title;
      Color c;
      PadHandler h;
    } defs[] = {
        {{430, 20, 60, 60}, "game.Y", "Y", Color::rgb(255, 200, 0), &Pad::onY_BtnClick},
        {{370, 90, 60, 60}, "game.X", "X", Color::rgb(60, 150, 255), &Pad::onX_BtnClick},
        {{490, 90, 60, 60}, "game.B", "B", Color::rgb(255, 70, 60), &Pad::onB_BtnClick},
        {{430, 160, 60, 60}, "game.A", "A", Color::rgb(60, 200, 90), &Pad::onA_BtnClick},
    };
    std::vector<std::shared_ptr<Button>> buttons;
    for (auto& d : defs) {
      auto b = roundButton(d.f, d.id, d.title, d.c);
      view->addSubview(b);
      buttons.push_back(b);
    }
    auto small = [&](Rect f, const char* id, const char* title) {
      auto b = make<Button>(f);
      b->setAccessibilityIdentifier(id);
      b->setBackgroundImage(Image::named("remote_key_bg"));
      b->setBackgroundImage(Image::named("remote_key_bg_pressed"), StateHighlighted);
      b->setTitle(title);
      b->setTitleColor(Color::white(0.9));
      b->titleLabel()->setFont(Font::system(13));
      view->addSubview(b);
      return b;
    };
    auto select = small({262, 206, 70, 30}, "game.Select", "SELECT");
    auto start = small({340, 206, 70, 30}, "game.Start", "START");
    auto back = small({286, 40, 80, 32}, "game.Back", "");
    back->setImage(Image::icon("arrow_back", Color::white(0.9), {22, 22}));
    // A view built for an owner that is not a game pad gets no wiring and no outlets.
    if (!pad) return std::static_pointer_cast<View>(view);
    std::weak_ptr<Pad> weak = std::static_pointer_cast<Pad>(pad->shared_from_this());
    auto wire = [&](Button& b, PadHandler h) {
      b.addTarget(pad, TouchUpInside, [weak, h](Control& c) {
        if (auto s = weak.lock()) ((*s).*h)(c);
      });
    };
    // The buttons were pushed in defs order, so index i pairs each face button with its own
    // handler.
    for (std::size_t i = 0; i < buttons.size(); ++i) wire(*buttons[i], defs[i].h);
    wire(*select, &Pad::onSelectBtnClick);
    wire(*start, &Pad::onStartBtnClick);
    wire(*back, &Pad::onStbGameBackBtnClick);
    pad->touchAreaView = area;
    pad->directionImageVIew = cross;
    return std::static_pointer_cast<View>(view);
  });
}

ZVGameHandleViewController::ZVGameHandleViewController() : ViewController(kGameHandleNib) { registerNib(); }
ZVGameHandleViewController::~ZVGameHandleViewController() = default;

void ZVGameHandleViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setAccessibilityIdentifier("gamePad");
  std::weak_ptr<Pad> weak = std::static_pointer_cast<Pad>(shared_from_this());
  // The touch closures hold the pad weakly, so a touch that arrives after the pad is freed does
  // nothing.
  if (auto* touch = dynamic_cast<RemoteTouchView*>(view())) {
    touch->began = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesBegan(t); };
    touch->moved = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesMoved(t); };
    touch->ended = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesEnded(t); };
    touch->cancelled = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesCancelled(t); };
  }
}

void ZVGameHandleViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (!mRemoteClient) mRemoteClient = ZVRemoteClient::getInstance();
}

void ZVGameHandleViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // Leaving the screen with a finger down still sends that direction's key-up and stops its
  // repeat.
  releaseDirection();
  mRemoteClient.reset();
}

void ZVGameHandleViewController::viewDidUnload() {
  ViewController::viewDidUnload();
  touchAreaView.reset();
  directionImageVIew.reset();
}

int ZVGameHandleViewController::getKeyCodeByTag(int tag) {
  // Tags run from -1 to 5 and index the table at tag plus one, so tag 1 gives table[2] = 19 and
  // tag 3 gives 20. Tags -1 and 0, and any tag outside the range, give -1.
  static const int table[7] = {-1, -1, 19, 21, 20, 22, 23};
  return tag >= -1 && tag <= 5 ? table[tag + 1] : -1;
}

int ZVGameHandleViewController::getTouchPointBtnTagWithPoint(Point p) const {
  auto area = touchAreaView.lock();
  if (!area) return -1;
  Size s = area->frame().size;
  // Only points strictly inside the area count, so a point on an edge gives -1. Each cell is 68
  // points, so (100, 30) falls in column 1, row 0 and gives tag 1, while the four corner cells
  // give -1.
  if (!(0 < p.x && p.x < s.width && 0 < p.y && p.y < s.height)) return -1;
  int col = static_cast<int>(p.x / kCell), row = static_cast<int>(p.y / kCell);
  if (col == 1 && row == 0) return 1;
  if (col == 1 && row == 2) return 3;
  if (col == 0 && row == 1) return 2;
  if (col == 2 && row == 1) return 4;
  if (col == 1 && row == 1) return 5;
  return -1;
}

void ZVGameHandleViewController::setDirectionState(int tag, bool focus) {
  static const char* pressed[] = {"new_remote_game_up_pressed.png", "new_remote_game_left_pressed.png",
                                  "new_remote_game_down_pressed.png", "new_remote_game_right_pressed.png",
                                  "new_remote_game_direction_pressed.png"};
  auto image = directionImageVIew.lock();
  if (!image) return;
  // Any release, or a tag with no cell, restores the plain cross. A pressed look also buzzes once,
  // so only real presses vibrate.
  if (!focus || tag == -1) {
    image->setImageNamed("new_remote_game_direction_normal.png");
    return;
  }
  // Tags 1 to 5 pick the five pressed pictures at index tag minus one.
  if (tag < 1 || tag > 5) return;
  vibrate();
  image->setImageNamed(pressed[tag - 1]);
}

void ZVGameHandleViewController::vibrate() { remote_ui::vibrate(); }

void ZVGameHandleViewController::cancelRepeat() { platform::RunLoop::main().cancelPerforms(this, kGameHandleRepeatOp); }

void ZVGameHandleViewController::sendKeyEvent(int keyCode, int action) {
  auto client = ZVRemoteClient::getInstance();
  // Action 0 goes out on press and on each repeat, and 1 on release. With no connection the
  // request is dropped.
  if (client->isConnected()) client->sendKeyEventWithKeyCode(keyCode, action);
}

void ZVGameHandleViewController::sendKeyEvent(int keyCode) {
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  // The connection is checked only once, before the click starts, and each closure fetches the
  // client again when it runs.
  remote_ui::sendClick([keyCode] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(keyCode, 0); },
                       [keyCode] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(keyCode, 1); }, 0.02);
}

void ZVGameHandleViewController::sendKeyDownEvent() {
  sendKeyEvent(mCurDownKeyCode, 0);
  std::weak_ptr<Pad> weak = std::static_pointer_cast<Pad>(shared_from_this());
  // The repeat is registered under this object and kGameHandleRepeatOp, so cancelRepeat can remove
  // it, and it holds the pad weakly. Its delay is kLongPressRepeat when isLongPress is set,
  // otherwise kRepeat.
  platform::RunLoop::main().performAfter(platform::seconds(isLongPress ? kLongPressRepeat : kRepeat), this, kGameHandleRepeatOp,
                                         [weak] {
                                           if (auto s = weak.lock()) s->sendKeyDownEvent();
                                         });
}

void ZVGameHandleViewController::touchesBegan(const Touches& t) {
  if (t.empty()) return;
  auto area = touchAreaView.lock();
  // Points are read in the touch area's coordinates, which the cell grid expects, and the whole
  // view is used only when the area is gone.
  mCurTouchPoint = t.front()->locationInView(area ? area.get() : view());
  // A second finger on the cross lets the first one's key go first.
  releaseDirection();
  mTouchDownTag = getTouchPointBtnTagWithPoint(mCurTouchPoint);
  mCurDownKeyCode = getKeyCodeByTag(mTouchDownTag);
  setDirectionState(mTouchDownTag, true);
  // A touch outside the five cells lights nothing and starts no repeat.
  if (mCurDownKeyCode == -1) {
    cancelRepeat();
    return;
  }
  isLongPress = false;
  sendKeyDownEvent();
}

void ZVGameHandleViewController::touchesMoved(const Touches& t) {
  if (t.empty()) return;
  isLongPress = false;
  auto area = touchAreaView.lock();
  mCurTouchPoint = t.front()->locationInView(area ? area.get() : view());
  // Sliding out of the pressed cell stops the repeat and clears the pressed look but keeps
  // mCurDownKeyCode, so the key-up is still sent when the finger lifts.
  if (getTouchPointBtnTagWithPoint(mCurTouchPoint) != mTouchDownTag) {
    setDirectionState(-1, false);
    cancelRepeat();
  }
}

void ZVGameHandleViewController::touchesEnded(const Touches&) { releaseDirection(); }

// The system took the touch away: end it as a lift, so no key stays down.
void ZVGameHandleViewController::touchesCancelled(const Touches&) { releaseDirection(); }

void ZVGameHandleViewController::releaseDirection() {
  isLongPress = false;
  setDirectionState(-1, false);
  // The code is cleared after the key-up, so a second release sends nothing.
  if (mCurDownKeyCode != -1) sendKeyEvent(mCurDownKeyCode, 1);
  mCurDownKeyCode = -1;
  cancelRepeat();
}

void ZVGameHandleViewController::button(int keyCode) {
  vibrate();
  sendKeyEvent(keyCode);
}

void ZVGameHandleViewController::onA_BtnClick(Control&) { button(96); }
void ZVGameHandleViewController::onB_BtnClick(Control&) { button(97); }
void ZVGameHandleViewController::onX_BtnClick(Control&) { button(99); }
void ZVGameHandleViewController::onY_BtnClick(Control&) { button(100); }
void ZVGameHandleViewController::onStartBtnClick(Control&) { button(108); }
void ZVGameHandleViewController::onSelectBtnClick(Control&) { button(109); }
void ZVGameHandleViewController::onStbGameBackBtnClick(Control&) { button(4); }
