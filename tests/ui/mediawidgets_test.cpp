/*
 * Tests of several DLNA UI controls: CustomAlertView's own button sheet and the tags it reports,
 * AlertSharebar's placement and its single bar that shares or unshares a media item,
 * UICustomSwitch built on a scrolled strip, DeviceItem and the shuffle title bar. AlertSharebar
 * keeps its share set and current bar as statics. The test therefore installs a share set before
 * it shows the bar and clears the set at the end. Each alert case builds a fresh delegate and
 * alert, so the presses it records belong to that case only.
 */
#include "Castora/DLNA/UI/Controls/AlertSharebar.h"
#include "Castora/DLNA/UI/Controls/CustomAlertView.h"
#include "Castora/DLNA/UI/Controls/DLNAUITools.h"
#include "Castora/DLNA/UI/Controls/DeviceItem.h"
#include "Castora/DLNA/UI/Controls/UICustomSwitch.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {
// Records each button index the alert reports, in order.
struct AlertAnswers : CustomAlertViewDelegate {
  std::vector<int> pressed;
  void alertViewClickedButtonAtIndex(CustomAlertView&, int index) override { pressed.push_back(index); }
};
}  // namespace

using MediaWidgetsTest = UiTest;

TEST_F(MediaWidgetsTest, CustomAlertShowsItsSheetAndReportsTheButtonTag) {
  struct Case {
    std::optional<std::string> other;
    std::string press;
    int tag;
  } cases[] = {{std::nullopt, "好", 1}, {"否", "否", 4}, {"否", "是", 3}};
  // With no second title the alert has one button, "好", which reports 1. When "否" is given, the
  // first button reads "是" and reports 3, and "否" reports 4.
  for (auto& c : cases) {
    auto answers = std::make_shared<AlertAnswers>();
    auto alert = std::make_shared<CustomAlertView>("提示", "共享开关未打开", answers, c.other ? "是" : "好", c.other);
    alert->show();
    driver.idle();
    ASSERT_TRUE(alert->isVisible());
    EXPECT_TRUE(Driver::isOnScreen(driver.findText("提示")));
    EXPECT_EQ(driver.findText("提示"), alert->titleLabel());
    EXPECT_EQ(driver.findText("共享开关未打开"), alert->msgLabel());
    // Only the sheet's buttons are visible; the platform's stay hidden.
    auto visible = driver.findAll([&](View& v) {
      return dynamic_cast<Button*>(&v) && v.isDescendantOf(alert.get()) && Driver::isOnScreen(&v);
    });
    // One button on the sheet, or two when there is a second title.
    EXPECT_EQ(visible.size(), c.other ? 2u : 1u);
    for (View* v : visible) EXPECT_TRUE(v->isDescendantOf(alert->sheetView()));
    alert->setTitle("新标题");
    EXPECT_EQ(alert->titleLabel()->text(), "新标题");
    ASSERT_TRUE(driver.pressAlertButton(c.press));
    EXPECT_EQ(answers->pressed, std::vector<int>{c.tag});
    EXPECT_FALSE(alert->isVisible());
  }
}

TEST_F(MediaWidgetsTest, ShareBarStaysOnScreenAndTogglesTheItem) {
  struct Case {
    Point finger;
    int orientation;
    Point centre;
  } cases[] = {{{0, 0}, 1, {140, 22}},       {{500, 600}, 1, {180, 458}}, {{160, 200}, 1, {160, 200}},
               {{500, 600}, 3, {340, 298}}, {{300, 100}, 3, {300, 100}}};
  // The bar is 280 by 44, so its centre is kept 140 and 22 points inside the screen. In
  // orientation 1 the screen is 320 by 480: a finger at (0, 0) gives (140, 22), and one at (500,
  // 600) gives (320 - 140, 480 - 22) = (180, 458). In orientation 3 the screen is 480 by 320,
  // giving (340, 298). Points already inside are kept.
  for (auto& c : cases) EXPECT_EQ(AlertSharebar::barCentre(c.finger, c.orientation), c.centre);

  std::set<std::string> shared;
  auto set = std::make_shared<AlertSharebarShareSet>();
  // The share set is three callbacks; here they keep a local set of titles.
  set->isFileShare = [&](const DLNAMediaInfo& m) { return shared.count(m.title()) > 0; };
  set->addShareMedia = [&](const std::shared_ptr<DLNAMediaInfo>& m) { shared.insert(m->title()); };
  set->removeShareMedia = [&](const std::shared_ptr<DLNAMediaInfo>& m) { shared.erase(m->title()); };
  AlertSharebar::setShareSet(set);
  auto screen = std::make_shared<ViewController>();
  root->addSubview(screen->viewShared());
  auto media = std::make_shared<DLNAMediaInfo>();
  media->setTitle("IMG_1.JPG");

  // First pass: the item is not shared, segment 0 reads "共享", and a tap shares it. Second pass: it
  // reads "不共享", and a tap unshares it.
  for (bool wasShared : {false, true}) {
    AlertSharebar::showShareView(screen.get(), {100, 300}, media);
    auto bar = AlertSharebar::current();
    ASSERT_TRUE(bar);
    // A second show moves the existing bar instead of making another: centre (170, 320) gives the
    // frame x 170 - 140 = 30, y 320 - 22 = 298.
    AlertSharebar::showShareView(screen.get(), {170, 320}, media);  // moves the one bar
    EXPECT_EQ(AlertSharebar::current(), bar);
    EXPECT_EQ(bar->view()->frame(), (Rect{30, 298, 280, 44}));
    EXPECT_EQ(bar->bar()->titleForSegment(0), wasShared ? "不共享" : "共享");
    EXPECT_EQ(bar->bar()->selectedSegmentIndex(), -1);
    driver.idle();
    // Taps 10 points inside segment 0, converted to window coordinates.
    driver.tap(bar->bar()->convertPointTo(bar->bar()->segmentFrame(0).origin + Point{10, 10}, nullptr));
    EXPECT_EQ(shared.count("IMG_1.JPG"), wasShared ? 1u : 0u);  // after 0.3 s
    driver.advance(0.31);
    EXPECT_EQ(shared.count("IMG_1.JPG"), wasShared ? 0u : 1u);
    // After its action the bar closes, leaves its superview and is no longer current.
    EXPECT_FALSE(AlertSharebar::current());
    EXPECT_FALSE(bar->view()->superview());
  }
  // The other segment only closes the bar.
  AlertSharebar::showShareView(screen.get(), {160, 300}, media);
  auto bar = AlertSharebar::current();
  driver.idle();
  driver.tap(bar->bar()->convertPointTo(bar->bar()->segmentFrame(1).origin + Point{10, 10}, nullptr));
  driver.advance(0.31);
  EXPECT_FALSE(AlertSharebar::current());
  EXPECT_TRUE(shared.empty());
  AlertSharebar::setShareSet(nullptr);
}

TEST_F(MediaWidgetsTest, CustomSwitchFollowsTapsAndDrags) {
  auto sw = make<UICustomSwitch>();
  sw->setFrame({100, 200, 77, 28});
  std::vector<bool> changes;
  sw->addTarget(nullptr, ValueChanged, [&](Control& c) { changes.push_back(static_cast<Switch&>(c).isOn()); });
  root->addSubview(sw);
  driver.idle();
  auto* strip = sw->scrollView();
  // The strip is 77 + 77 - 28 = 126 points wide. When the switch is off it scrolls to 77 - 28 =
  // 49, so the 28-point knob stays inside the frame.
  EXPECT_EQ(strip->contentSize(), (Size{2 * 77 - 28, 28}));
  // Half of the 28-point height, so the ends are round.
  EXPECT_EQ(sw->cornerRadius(), 14);
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(strip->contentOffset().x, 49);  // the knob stays in sight when off
  sw->setOn(true);
  EXPECT_EQ(strip->contentOffset().x, 0);
  // setOn moves the strip but sends no ValueChanged.
  EXPECT_TRUE(changes.empty());

  // A tap turns the switch off, sends false once and scrolls the strip back to 49.
  driver.tap(Driver::centerOf(sw.get()));
  driver.advance(0.5);
  EXPECT_EQ(changes, std::vector<bool>{false});
  EXPECT_EQ(strip->contentOffset().x, 49);

  // Where a drag settles decides: below 25 is on.
  for (auto [x, on] : {std::pair{24.0, true}, std::pair{25.0, false}}) {
    changes.clear();
    strip->setContentOffset({x, 0});
    // The delegate method is called directly, as if a deceleration had ended at x. The split falls
    // between 24 and 25, near the middle of 0..49.
    sw->scrollViewDidEndDecelerating(*strip);
    EXPECT_EQ(sw->isOn(), on) << x;
    EXPECT_EQ(changes, std::vector<bool>{on});
  }
  // A finger drag to the left end pages to on.
  sw->setOn(false);
  changes.clear();
  driver.dragScroll(strip, {-45, 0});
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(MediaWidgetsTest, DeviceItemAndTitleBar) {
  // Records the name of each device whose item was tapped.
  struct Picks : MenuItemDelegate {
    std::vector<std::string> picked;
    void cilckDeviceItem(const std::shared_ptr<DLNADeviceInfo>& d) override { picked.push_back(d->deviceName()); }
  };
  auto picks = std::make_shared<Picks>();
  auto d = std::make_shared<DLNADeviceInfo>();
  d->setDeviceName("客厅的电视");
  d->setImageName("tv_icon");
  auto item = make<DeviceItem>(d, picks);
  item->setFrame({20, 100, 139, 100});
  root->addSubview(item);
  driver.idle();
  std::size_t parts = item->subviews().size();
  // The item builds four subviews in its first layout.
  EXPECT_EQ(parts, 4u);
  EXPECT_TRUE(Driver::isOnScreen(driver.findText("客厅的电视")));
  item->setNeedsLayout();
  driver.idle();
  EXPECT_EQ(item->subviews().size(), parts);  // made once
  driver.tap(Driver::centerOf(item.get()));
  // A tap anywhere on the item reports its device.
  EXPECT_EQ(picks->picked, std::vector<std::string>{"客厅的电视"});

  auto bar = DLNAUITools::randomPlayModeTitleBar(55);
  // The bar is full width at the given height, and its one shuffle label fills it with 6 points
  // above and below: 6 + 43 + 6 = 55.
  EXPECT_EQ(bar->frame(), (Rect{0, 0, 320, 55}));
  EXPECT_TRUE(bar->autoresizingMask() & FlexibleWidth);
  auto labels = std::count_if(bar->subviews().begin(), bar->subviews().end(), [](auto& v) {
    auto* l = dynamic_cast<Label*>(v.get());
    return l && l->text() == platform::localized("PLAY_MODE_SHUFFLE") && l->frame() == Rect{45, 6, 100, 43};
  });
  EXPECT_EQ(labels, 1);
}
