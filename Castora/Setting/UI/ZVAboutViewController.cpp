#include "Castora/Setting/UI/ZVAboutViewController.h"

#include "Castora/Main/Common/ShellStyle.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
// Every label made here is centred; bold picks the bold system font of the same size.
std::shared_ptr<Label> label(Rect f, double size, Color c, bool bold = false) {
  auto l = std::make_shared<Label>(f);
  l->setFont(bold ? Font::boldSystem(size) : Font::system(size));
  l->setTextColor(c);
  l->setTextAlignment(TextAlignment::Center);
  return l;
}

// Fills a format that holds one "%@" with the text.
std::string fillAboutFormat(const std::string& format, const std::string& value) {
  auto at = format.find("%@");
  // Without "%@" the value is appended after a space, so "Version" becomes "Version " followed by
  // the value.
  if (at == std::string::npos) return format + " " + value;
  return format.substr(0, at) + value + format.substr(at + 2);
}
}  // namespace

void ZVAboutViewController::loadView() {
  auto root = std::make_shared<View>(Application::shared().screenBounds());
  root->setBackgroundColor(shell::kPageColor);
  auto backButton = shell::makeBarButton("arrow_back", "about_back");
  backButton->addTarget(this, TouchUpInside, [this](Control&) { back(); });
  // makeTitleBar gets labelTitle's address, and initLabel writes through labelTitle, so the title
  // label has to be set by that call.
  root->addSubview(shell::makeTitleBar("", backButton, &labelTitle));
  navigationItem().leftBarButtonItem = BarButtonItem::withView(std::make_shared<View>());
  auto logo = std::make_shared<ImageView>(Image::icon("cast_connected", shell::kAccent, {88, 88}));
  logo->setFrame({116, 100, 88, 88});
  root->addSubview(logo);
  labelAppName = label({20, 196, 280, 30}, 22, Color::white(0.15), true);
  root->addSubview(labelAppName);
  labelVersion = label({20, 228, 280, 22}, 14, Color::white(0.4));
  root->addSubview(labelVersion);
  labelAbout = label({30, 266, 260, 120}, 14, Color::white(0.3));
  labelAbout->setNumberOfLines(0);
  root->addSubview(labelAbout);
  viewCopyRight = std::make_shared<View>(Rect{0, 513, 320, 55});
  labelCompany = label({10, 4, 300, 22}, 12, Color::white(0.45));
  viewCopyRight->addSubview(labelCompany);
  labelCopyrightTime = label({10, 28, 300, 20}, 11, Color::white(0.55));
  viewCopyRight->addSubview(labelCopyrightTime);
  root->addSubview(viewCopyRight);
  setView(root);
}

void ZVAboutViewController::viewWillAppear(bool animated) {
  BaseUIViewController::viewWillAppear(animated);
  Rect screen = Application::shared().screenBounds();
  // The band keeps its 55-point height and only its top moves, to the screen height minus 55; on a
  // 568-point screen that is 513, as loadView placed it.
  viewCopyRight->setFrame({0, screen.height() - 55, screen.width(), 55});
  initLabel();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
}

void ZVAboutViewController::initLabel() {
  labelTitle->setText(platform::localized("SETTING_ABOUT"));
  labelCopyrightTime->setText(platform::localized("ABOUT_COPYRIGHT"));
  labelAppName->setText(platform::localized("ABOUT_APP_NAME"));
  labelCompany->setAutoBreakLineText(platform::localized("ABOUT_COMPANY"));
  labelAbout->setText(platform::localized("ABOUT_CONTENT"));
  labelVersion->setText(fillAboutFormat(platform::localized("ABOUT_VERSON"), Application::shared().bundleVersion()));
}

void ZVAboutViewController::back() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}
