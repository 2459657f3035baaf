/*
 * Shows a three-page picture guide in a paged horizontal scroll view and leaves when it is pulled
 * past the end. The constructor picks the page height and band height from isIphone5Device and
 * gathers the image names and localised texts. viewDidLoad builds one 320-point page per entry.
 * scrollViewDidScroll watches the offset to restore the status bar and pop the screen once.
 */
#include "Castora/Setting/UI/ZVHelpViewController.h"

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Setting/UI/ZVSettingViewController.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"

using namespace ui;

ZVHelpViewController::ZVHelpViewController() {
  bool tall = GlobalVariable::isIphone5Device();
  deviceFrame = {0, 0, 320, tall ? 568.0 : 480.0};
  downViewHeight = tall ? 148 : 126;
  for (int i = 0; i < 3; ++i) {
    helpImages.push_back("help_image_" + std::to_string(i));
    dimImages.push_back("dim_" + std::to_string(i));
    // Text keys count from 2, so page 0 reads helpguide_imageview_2_up and
    // helpguide_imageview_2_down.
    pageTexts.push_back({{"bigText", platform::localized("helpguide_imageview_" + std::to_string(i + 2) + "_up")},
                         {"littleText", platform::localized("helpguide_imageview_" + std::to_string(i + 2) + "_down")}});
  }
}

void ZVHelpViewController::viewDidLoad() {
  helpScrollView = std::make_shared<ScrollView>(deviceFrame);
  helpScrollView->pagingEnabled = true;
  helpScrollView->bounces = false;
  helpScrollView->showsHorizontalScrollIndicator = false;
  helpScrollView->showsVerticalScrollIndicator = false;
  // 960 is three 320-point pages.
  helpScrollView->setContentSize({960, 0});
  helpScrollView->delegate = this;
  helpScrollView->setAccessibilityIdentifier("help_scroll");
  double h = deviceFrame.height();
  for (int i = 0; i < 3; ++i) {
    auto page = std::make_shared<View>(Rect{320.0 * i, 0, 320, h});
    auto picture = std::make_shared<ImageView>(Rect{0, 0, 320, h});
    picture->setImageNamed(helpImages[i]);
    page->addSubview(picture);
    auto band = std::make_shared<View>(Rect{0, h - downViewHeight, 320, downViewHeight});
    band->setBackgroundColor(Color::white(0, 0.25));
    auto dim = std::make_shared<ImageView>();
    dim->setImageNamed(dimImages[i]);
    dim->sizeToFit();
    Size ds = dim->frame().size;
    // The lower picture sits on the page above the band, as large as it is.
    dim->setFrame({(320 - ds.width) / 2, h - downViewHeight - 20 - ds.height - 40, ds.width, ds.height});
    page->addSubview(dim);
    auto big = std::make_shared<Label>(Rect{12, 10, 308, 50});
    big->setFont(Font::system(18));
    big->setNumberOfLines(0);
    big->setLineBreakMode(LineBreak::WordWrap);
    big->setTextColor(Color::whiteColor());
    big->setText(pageTexts[i]["bigText"]);
    band->addSubview(big);
    auto little = std::make_shared<Label>(Rect{12, 50, 308, 20});
    little->setFont(Font::system(12));
    little->setNumberOfLines(0);
    little->setLineBreakMode(LineBreak::WordWrap);
    little->setTextColor(Color::white(0.92));
    little->setText(pageTexts[i]["littleText"]);
    if (pageTexts[i]["littleText"].empty()) little->setBackgroundColor(Color::clear());
    band->addSubview(little);
    page->addSubview(band);
    helpScrollView->addSubview(page);
  }
  view()->addSubview(helpScrollView);
}

void ZVHelpViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  // The guide shows full screen; scrollViewDidScroll brings the status bar back when leaving.
  Application::shared().setStatusBarHidden(true);
}

void ZVHelpViewController::scrollViewDidScroll(ScrollView& s) {
  double x = s.contentOffset().x;
  // Bouncing is off at the left edge, so the first page can't be pulled right, and back on
  // elsewhere, so the last page can be pulled past.
  s.bounces = x > 0;
  // The last page starts at offset 640, so 660 is 20 points past it; leaving_ keeps later scroll
  // events from popping a second time.
  if (x > 660 && !leaving_) {
    leaving_ = true;
    Application::shared().setStatusBarHidden(false);
    GlobalVariable::popViewControllerAnimated(true);
  }
}

void ZVHelpViewController::toTavixSetting() {
  // The same entry as the settings row; nothing calls it.
  ZVSettingViewController().jumpTavixSetting();
}
