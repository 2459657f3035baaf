// The remote screen's layout (its "nib"): top bar, pad panel, the fixed keys,
// and the overlay contents. Both nib names build it; the short screen's keeps
// the same parts in less height.

#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Gestures.h"

using namespace ui;
using platform::localized;

namespace {

using Screen = ZVBlackRemoteViewController;
using BlackRemoteHandler = void (Screen::*)(Control&);

// The one foreground colour for key icons and titles and for the mode buttons' normal state.
Color keyText() { return Color::white(0.9); }

// Builds a key with normal and highlighted panel backgrounds. An empty icon or title leaves that
// part unset, so a key can carry either one or both.
std::shared_ptr<Button> keyButton(Rect f, const std::string& id, const std::string& icon, const std::string& title) {
  auto b = make<Button>(f);
  b->setAccessibilityIdentifier(id);
  b->setBackgroundImage(Image::named("remote_key_bg"));
  b->setBackgroundImage(Image::named("remote_key_bg_pressed"), StateHighlighted);
  if (!icon.empty()) b->setImage(Image::icon(icon, keyText(), {24, 24}));
  if (!title.empty()) {
    b->setTitle(title);
    b->setTitleColor(keyText());
    b->titleLabel()->setFont(Font::boldSystem(15));
  }
  return b;
}

void wire(Button& b, Screen* owner, unsigned events, BlackRemoteHandler h) {
  // The handler holds only a weak pointer, so buttons do not keep the screen alive and a tap after
  // it is gone does nothing. owner must already be held by a shared_ptr for shared_from_this to
  // work.
  std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(owner->shared_from_this());
  b.addTarget(owner, events, [weak, h](Control& c) {
    if (auto s = weak.lock()) ((*s).*h)(c);
  });
}

// Builds the whole layout, 320 points wide, at the given height. If owner is not a
// ZVBlackRemoteViewController, the views are still built but get no targets, and nothing is handed
// to a screen.
std::shared_ptr<View> build(ViewController& owner, double height) {
  auto* screen = dynamic_cast<Screen*>(&owner);
  // Only heights over 500 count as tall: the 568 nib gets a 400-point pad, the 480 nib a 330-point
  // one.
  bool tall = height > 500;
  auto root = make<View>(Rect{0, 0, 320, height});
  root->setBackgroundColor(Color::white(0.09));

  // Top bar: menu, box name (the picker's button), mode switch.
  auto bar = make<View>(Rect{0, 0, 320, 44});
  bar->setBackgroundColor(Color::white(0.14));
  auto menu = make<Button>(Rect{0, 0, 44, 44});
  menu->setImage(Image::icon("menu", keyText(), {24, 24}));
  menu->setAccessibilityIdentifier("menuButton");
  bar->addSubview(menu);
  auto title = make<Label>(Rect{70, 10, 180, 24});
  title->setFont(Font::boldSystem(16));
  title->setTextColor(Color::white(0.95));
  title->setTextAlignment(TextAlignment::Center);
  // A box name with its address is wider than the bar leaves: smaller, not cut.
  title->adjustsFontSizeToFitWidth = true;
  title->minimumFontSize = 11;
  title->setAccessibilityIdentifier("stbTitle");
  bar->addSubview(title);
  // Title-sized button laid over the label, so a tap on the box name reaches onChangeStbBtnClick.
  auto change = make<Button>(Rect{70, 0, 180, 44});
  change->setAccessibilityIdentifier("stbChangeBtn");
  bar->addSubview(change);
  auto modeSwitch = make<Button>(Rect{276, 7, 30, 30});
  modeSwitch->setAccessibilityIdentifier("modeSwitchBtn");
  bar->addSubview(modeSwitch);
  root->addSubview(bar);

  // Content: the pad panel with the keys laid over and under it.
  auto content = make<View>(Rect{0, 44, 320, height - 44});
  // Clips the rows placed under the pad to the content area. At height 480 the content is 436
  // high, while the channel row spans 416 to 452.
  content->setClipsToBounds(true);
  root->addSubview(content);
  double padHeight = tall ? 400 : 330;
  auto pad = make<View>(Rect{0, 0, 320, padHeight});
  pad->setAccessibilityIdentifier("optViewPanel");
  content->addSubview(pad);

  std::vector<std::shared_ptr<Button>> keys;
  // Wires the key's tap-up when there is a screen, adds it to the content and returns it, so
  // callers can set a tag or image afterwards.
  auto add = [&](std::shared_ptr<Button> b, BlackRemoteHandler h) {
    if (screen) wire(*b, screen, TouchUpInside, h);
    content->addSubview(b);
    keys.push_back(b);
    return b;
  };
  // Row over the pad.
  add(keyButton({8, 8, 56, 36}, "key.power", "power_settings_new", ""), &Screen::onStbPowerBtnClick)
      ->setImage(Image::icon("power_settings_new", Color::rgb(255, 80, 60), {24, 24}));
  add(keyButton({70, 8, 56, 36}, "key.home", "home", ""), &Screen::onStbHomeBtnClick);
  add(keyButton({132, 8, 56, 36}, "key.back", "arrow_back", ""), &Screen::onStbBackBtnClick);
  add(keyButton({194, 8, 56, 36}, "key.menu", "menu", ""), &Screen::onStbMenuBtnClick);
  add(keyButton({256, 8, 56, 36}, "key.more", "more_horiz", ""), &Screen::onExFunctionBtnClick);

  // Rows under the pad.
  double y = padHeight + 2;
  auto volSub = keyButton({8, y, 56, 36}, "key.volumeDown", "volume_down", "");
  auto volAdd = keyButton({256, y, 56, 36}, "key.volumeUp", "volume_up", "");
  // The volume keys bypass add. Touch-down and the release events reach separate handlers, so
  // pressing and letting go are seen apart.
  for (auto& [b, down, up] : {std::tuple{volSub, &Screen::onVolumeSubBtnTouchDown, &Screen::onVolumeSubBtnTouchUp},
                              std::tuple{volAdd, &Screen::onVolumeAddBtnTouchDown, &Screen::onVolumeAddBtnTouchUp}}) {
    if (screen) {
      wire(*b, screen, TouchDown, down);
      // A lifted, dragged-off or cancelled finger all let the key go.
      wire(*b, screen, TouchUpInside | TouchUpOutside | TouchCancel, up);
    }
    content->addSubview(b);
  }
  add(keyButton({70, y, 56, 36}, "key.prev", "skip_previous", ""), &Screen::onStbPlayPrevBtnClick);
  add(keyButton({132, y, 56, 36}, "key.play", "play_arrow", ""), &Screen::onStbPlayBtnClick);
  add(keyButton({194, y, 56, 36}, "key.next", "skip_next", ""), &Screen::onStbPlayNextBtnClick);
  y += 42;
  for (int i = 0; i < 10; ++i) {
    // Digits run 1 to 9, then 0: i = 9 gives 10 % 10 = 0. x is 4 + i*31.2, so the tenth key spans
    // 284.8 to 313.8.
    int digit = (i + 1) % 10;
    auto b = add(keyButton({4 + i * 31.2, y, 29, 36}, "key.digit" + std::to_string(digit), "", std::to_string(digit)),
                 &Screen::onNumberBtnClick);
    // The tag carries the digit to onNumberBtnClick, which every digit key shares.
    b->setTag(digit);
  }
  y += 42;
  // The channel keys share the digit handler and are told apart by tags 1002 and 1001, outside the
  // 0-9 range.
  add(keyButton({8, y, 148, 36}, "key.channelDown", "", "CH -"), &Screen::onNumberBtnClick)->setTag(1002);
  add(keyButton({164, y, 148, 36}, "key.channelUp", "", "CH +"), &Screen::onNumberBtnClick)->setTag(1001);

  // Connection light under the bar.
  auto light = make<ImageView>(Rect{0, 44, 320, 15});
  light->setImageNamed("remote_toast_light");
  light->setHidden(true);
  light->setUserInteractionEnabled(false);
  root->addSubview(light);

  // Overlay layer with the blurred picture.
  auto layer = make<View>(Rect{0, 0, 320, height});
  layer->setHidden(true);
  layer->setAccessibilityIdentifier("topLayer");
  auto blur = make<ImageView>(Rect{0, 0, 320, height});
  // A translucent black backdrop shows until an image is set; the view is handed to the screen as
  // gaosiImage.
  blur->setBackgroundColor(Color::white(0, 0.35));
  layer->addSubview(blur);
  // Added after the content and the light so it covers them when shown.
  root->addSubview(layer);

  // Mode switch: three buttons in a panel that drops from the top.
  auto modeContainer = make<View>(Rect{0, 0, 320, height});
  auto bgTap = std::make_shared<TapGestureRecognizer>();
  // A tap on the container reaches onModeSwitchContainerBgTap once wired at the end; shouldBegin
  // limits it to taps outside the panel.
  modeContainer->addGestureRecognizer(bgTap);
  auto modePanel = make<View>(Rect{0, 0, 320, 130});
  modePanel->setBackgroundColor(Color::white(0.13, 0.97));
  modePanel->setAccessibilityIdentifier("modeSwitchPanel");
  modeContainer->addSubview(modePanel);
  struct ModeDef {
    const char* id;
    const char* icon;
    int tag;
  } modes[] = {{"mode.keyboard", "gamepad", 3}, {"mode.game", "videogame_asset", 4}, {"mode.cursor", "mouse", 2}};
  std::shared_ptr<Button> modeButtons[3];
  for (int i = 0; i < 3; ++i) {
    auto b = make<Button>(Rect{20 + i * 100.0, 24, 80, 84});
    b->setAccessibilityIdentifier(modes[i].id);
    b->setImage(Image::icon(modes[i].icon, keyText(), {40, 40}));
    b->setImage(Image::icon(modes[i].icon, Color::rgb(255, 140, 0), {40, 40}), StateSelected);
    b->setTitleColor(keyText());
    b->setTitleColor(Color::rgb(255, 140, 0), StateSelected);
    b->titleLabel()->setFont(Font::system(13));
    // Insets shift the image up and push the title down inside the 84-point button, stacking the
    // icon over the label.
    b->imageEdgeInsets = {0, 0, 26, 0};
    b->titleEdgeInsets = {56, 0, 0, 0};
    b->setTag(modes[i].tag);
    if (screen) wire(*b, screen, TouchUpInside, &Screen::onModeBtnClick);
    modePanel->addSubview(b);
    modeButtons[i] = b;
  }

  // Extra functions: a panel of further keys that slides up from below.
  auto exContainer = make<View>(Rect{0, 0, 320, height});
  // The panel's top is at height - 190 and it is 180 high, leaving 10 points below it.
  auto exPanel = make<View>(Rect{10, height - 190, 300, 180});
  exPanel->setBackgroundColor(Color::white(0.13, 0.97));
  exPanel->setCornerRadius(10);
  exContainer->addSubview(exPanel);
  auto exTitle = make<Label>(Rect{0, 8, 300, 30});
  exTitle->setText(localized("REMOTE_EX_FUNCTION_STR"));
  exTitle->setTextColor(Color::white(0.9));
  exTitle->setFont(Font::boldSystem(15));
  exTitle->setTextAlignment(TextAlignment::Center);
  exPanel->addSubview(exTitle);
  auto exKey = [&](Rect f, const char* id, const char* icon, BlackRemoteHandler h) {
    auto b = keyButton(f, id, icon, "");
    if (screen) wire(*b, screen, TouchUpInside, h);
    exPanel->addSubview(b);
  };
  exKey({20, 50, 76, 56}, "key.search", "search", &Screen::onStbSearchBtnClick);
  exKey({112, 50, 76, 56}, "key.multiScreen", "screen_share", &Screen::onStbMulScreenBtnClick);
  exKey({204, 50, 76, 56}, "key.toTv", "tv", &Screen::onStbToTvBtnClick);
  auto exBack = make<Button>(Rect{100, 124, 100, 40});
  exBack->setAccessibilityIdentifier("exFunctionBack");
  exBack->setImage(Image::icon("keyboard_arrow_down", keyText(), {28, 28}));
  if (screen) wire(*exBack, screen, TouchUpInside, &Screen::onExFunctionBackBtnClick);
  exPanel->addSubview(exBack);

  // Single-line text input.
  auto input = make<View>(Rect{0, 0, 320, height});
  auto inputPanel = make<View>(Rect{10, 70, 300, 120});
  inputPanel->setBackgroundColor(Color::white(0.96));
  inputPanel->setCornerRadius(10);
  input->addSubview(inputPanel);
  auto inputTitle = make<Label>(Rect{14, 8, 272, 30});
  inputTitle->setText(localized("REMOTE_INPUT_TITLE_STR"));
  inputTitle->setFont(Font::boldSystem(15));
  inputTitle->setTextColor(Color::white(0.2));
  inputPanel->addSubview(inputTitle);
  auto field = make<TextField>(Rect{14, 52, 190, 44});
  field->setAccessibilityIdentifier("inputTextField");
  field->setBackgroundColor(Color::white(1));
  field->setBorder(1, Color::white(0.75));
  field->setCornerRadius(6);
  field->placeholder = localized("REMOTE_INPUT_PLACEHOLDER_STR");
  inputPanel->addSubview(field);
  auto ok = make<Button>(Rect{214, 52, 72, 44});
  // Carries the identifier "cancelInputBtn" and is wired to onCancelInputBtnClick further down.
  ok->setAccessibilityIdentifier("cancelInputBtn");
  ok->setBackgroundImage(Image::named("edit_botton"));
  ok->setTitleColor(Color::white(1));
  inputPanel->addSubview(ok);

  // Multi-line input (no code shows it) and the box-line extra panel.
  auto multi = make<View>(Rect{0, 0, 320, height});
  auto multiBg = make<ImageView>(Rect{10, 70, 300, 160});
  multiBg->setBackgroundColor(Color::white(0.96));
  multi->addSubview(multiBg);
  auto textView = CPTextViewPlaceholder::initWithCoder(Rect{20, 80, 280, 140});
  multi->addSubview(textView);
  // An empty full-size container, handed to the screen as tavixExFunctionViewContainer.
  auto tavix = make<View>(Rect{0, 0, 320, height});

  // Without a screen the build stops here: the gesture, bar buttons and text field stay unwired,
  // and no views are handed over.
  if (!screen) return root;
  std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(screen->shared_from_this());
  bgTap->addTarget(screen, [weak](GestureRecognizer&) {
    if (auto s = weak.lock()) s->onModeSwitchContainerBgTap();
  });
  // Taps on the panel itself are the buttons', not the background's.
  std::weak_ptr<View> weakPanel = modePanel;
  // The gesture begins only for touches outside the panel's bounds, and never once the panel is
  // gone.
  bgTap->shouldBegin = [weakPanel](GestureRecognizer& g) {
    auto panel = weakPanel.lock();
    return panel && !panel->bounds().contains(g.locationInView(panel.get()));
  };
  wire(*menu, screen, TouchUpInside, &Screen::onMenuBtnClick);
  wire(*change, screen, TouchUpInside, &Screen::onChangeStbBtnClick);
  wire(*modeSwitch, screen, TouchUpInside, &Screen::onSwitchModeBtnClick);
  wire(*ok, screen, TouchUpInside, &Screen::onCancelInputBtnClick);
  // Text-field events reach the screen through the same weak pointer as the buttons.
  field->addTarget(screen, EditingChanged, [weak](Control& c) {
    if (auto s = weak.lock()) s->onTextFieldValueChagned(c);
  });
  field->addTarget(screen, EditingDidEndOnExit, [weak](Control& c) {
    if (auto s = weak.lock()) s->onTextFieldExit(c);
  });

  // Hands the built views to the screen's fields, replacing any set by an earlier build.
  screen->stbTitle = title;
  screen->stbChangeBtn = change;
  screen->modeSwitchBtn = modeSwitch;
  screen->contentViewContainer = content;
  screen->toastLight = light;
  screen->optViewPanel = pad;
  screen->topLayerViewContainer = layer;
  screen->gaosiImage = blur;
  screen->modeSwitchViewContainer = modeContainer;
  screen->modeSwitchPanel = modePanel;
  screen->keyboardModeBtn = modeButtons[0];
  screen->gameModeBtn = modeButtons[1];
  screen->cursorModeBtn = modeButtons[2];
  screen->exFunctionViewContainer = exContainer;
  screen->tavixExFunctionViewContainer = tavix;
  screen->inputViewContainer = input;
  screen->inputTextField = field;
  screen->cancelInputBtn = ok;
  screen->inputViewMultiContainer = multi;
  screen->inputTextView = textView;
  screen->inputTextViewBg = multiBg;
  // Creates new key and cursor controllers on every build.
  screen->keyViewController = std::make_shared<ZVRemoteKeyViewController>();
  screen->cursorViewController = std::make_shared<ZVRemoteCursorViewController>();
  return root;
}

}  // namespace

// Registers both nib names once; the check on the first name makes later calls return early. The
// pictures are registered here, so they exist before any build looks them up by name.
void ZVBlackRemoteViewController::registerNib() {
  if (NibRegistry::has("ZVBlackRemoteViewController")) return;
  remote_pictures::registerAll();
  // The full nib is 568 points high and the "_iphone4" one 480; both run the same build.
  NibRegistry::add("ZVBlackRemoteViewController", [](ViewController& o) { return build(o, 568); });
  NibRegistry::add("ZVBlackRemoteViewController_iphone4", [](ViewController& o) { return build(o, 480); });
}
