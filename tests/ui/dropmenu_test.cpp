/*
 * Tests the device drop-down menu. Given a device count, it checks the sizes of rows, divider
 * lines and frames. It checks how the check mark follows its device through list reloads and when
 * the delegate is told. It also checks the open and close slides on the virtual clock. The fixture
 * adds the menu at y 100 with a recording delegate. tags() reads one 100-wide band of tags from
 * the scroller's subviews: rows from 100, divider lines from 200.
 */
#include "Castora/RemoteControl/CustomView/DeviceDropMenuView.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {
struct Picks : DeviceDropMenuViewDelegate {
  std::vector<std::pair<int, unsigned>> calls;
  // Records each selection as a row and a device ID, with 0 standing for a null device.
  void onListItemSelect(int row, const std::shared_ptr<DLNADeviceInfo>& d) override {
    calls.push_back({row, d ? d->dlnaDeviceID() : 0u});
  }
};

// Each device is named "device N", the title its row shows.
std::vector<std::shared_ptr<DLNADeviceInfo>> devices(std::initializer_list<unsigned> ids) {
  std::vector<std::shared_ptr<DLNADeviceInfo>> out;
  for (unsigned id : ids) {
    auto d = std::make_shared<DLNADeviceInfo>();
    d->setDlnaDeviceID(id);
    d->setDeviceName("device " + std::to_string(id));
    out.push_back(d);
  }
  return out;
}
}  // namespace

class DropMenuTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    menu = make<DeviceDropMenuView>(Rect{0, 100, 320, 300});
    menu->delegate = picks;
    root->addSubview(menu);
  }
  std::vector<int> tags(int from) const {
    std::vector<int> out;
    for (auto& v : menu->scroller()->subviews())
      if (v->tag() >= from && v->tag() < from + 100) out.push_back(v->tag());
    return out;
  }
  std::shared_ptr<DeviceDropMenuView> menu;
  std::shared_ptr<Picks> picks = std::make_shared<Picks>();
};

TEST_F(DropMenuTest, SizesFollowTheRowCount) {
  // Rows are 41 points apart, so content is 41 x rows (2 rows give 82). The visible height is that
  // content capped at 200 (six rows give 246, shown as 200). The open frame adds 30 (82 + 30 =
  // 112; with no rows, 0 + 30 = 30).
  struct Case {
    std::size_t devices, rows;
    double content, visible, open, background;
  } cases[] = {
      {0, 0, 0, 0, 30, 0},
      {1, 2, 82, 82, 112, 96},  // the phone alone gets the placeholder row
      {4, 4, 164, 164, 194, 192},
      {6, 6, 246, 200, 230, 245},
  };
  for (auto& c : cases) {
    std::vector<std::shared_ptr<DLNADeviceInfo>> list;
    for (std::size_t i = 0; i < c.devices; ++i) list.push_back(devices({unsigned(i)})[0]);
    menu->setDeviceList(list);
    SCOPED_TRACE(c.devices);
    ASSERT_EQ(menu->rowButtons().size(), c.rows);
    EXPECT_EQ(menu->scroller()->contentSize().height, c.content);
    EXPECT_EQ(menu->scroller()->frame().height(), c.visible);
    EXPECT_EQ(menu->openFrame().height(), c.open);
    EXPECT_EQ(menu->frame(), (Rect{0, 100, 320, c.open}));
    EXPECT_EQ(menu->backgroundView()->frame().height(), c.background);
    std::vector<int> rowTags, lineTags;
    for (std::size_t i = 0; i < c.rows; ++i) {
      rowTags.push_back(100 + int(i));
      EXPECT_EQ(menu->rowButtons()[i]->frame().y(), 41.0 * i);
      // Divider lines sit only between rows, so n rows give n - 1 tags from 200.
      if (i + 1 < c.rows) lineTags.push_back(200 + int(i));
    }
    EXPECT_EQ(tags(100), rowTags);
    EXPECT_EQ(tags(200), lineTags);
  }
  // A lone device gets a disabled placeholder second row titled NO_DLNA_DEVICE, whose list entry
  // carries kPlaceholderId; the check mark starts on row 0.
  menu->setDeviceList(devices({0}));
  auto& placeholder = menu->rowButtons()[1];
  EXPECT_FALSE(placeholder->isEnabled());
  EXPECT_EQ(placeholder->currentTitle(), platform::localized("NO_DLNA_DEVICE"));
  EXPECT_EQ(menu->deviceList()[1]->dlnaDeviceID(), DeviceDropMenuView::kPlaceholderId);
  EXPECT_TRUE(menu->rowButtons()[0]->isEnabled());
  EXPECT_EQ(menu->checkMark()->superview(), menu->rowButtons()[0].get());
}

TEST_F(DropMenuTest, TheChosenRowFollowsItsDeviceAcrossReloads) {
  menu->setDeviceList(devices({0, 3, 5, 7}));
  driver.idle();
  // Tapping row 2 reports that index with the device there, ID 5.
  ASSERT_TRUE(driver.tap(menu->rowButtons()[2].get()));
  EXPECT_EQ(picks->calls, (std::vector<std::pair<int, unsigned>>{{2, 5u}}));
  EXPECT_EQ(menu->getCurrentSelectIndex(), 2);
  EXPECT_EQ(menu->checkMark()->superview(), menu->rowButtons()[2].get());
  EXPECT_FALSE(menu->isHidden());  // another row keeps the menu open
  picks->calls.clear();

  // Still listed at another place: the choice moves with it, nobody is told.
  menu->setDeviceList(devices({0, 5, 9}));
  // Device 5 moved from row 2 to row 1, and the choice and check mark moved with it.
  EXPECT_EQ(menu->getCurrentSelectIndex(), 1);
  EXPECT_EQ(menu->checkMark()->superview(), menu->rowButtons()[1].get());
  EXPECT_EQ(menu->rowButtons()[1]->currentTitle(), "device 5");
  EXPECT_TRUE(picks->calls.empty());

  // Gone: row 0 is chosen and the listener hears it with the new first device.
  menu->setDeviceList(devices({8, 9}));
  // Device 5 is absent, so the choice falls back to row 0, and the delegate is told with device 8.
  EXPECT_EQ(menu->getCurrentSelectIndex(), 0);
  EXPECT_EQ(picks->calls, (std::vector<std::pair<int, unsigned>>{{0, 8u}}));
  EXPECT_EQ(menu->checkMark()->superview(), menu->rowButtons()[0].get());

  // setItemSelected: never row 0, nothing outside the rows, no listener call.
  menu->setDeviceList(devices({1, 2, 3}));
  picks->calls.clear();
  // -1, 0, 3 (past the last of three rows) and 7 are all ignored, leaving row 0 chosen.
  for (int i : {-1, 0, 3, 7}) {
    menu->setItemSelected(i);
    EXPECT_EQ(menu->getCurrentSelectIndex(), 0) << i;
  }
  menu->setItemSelected(2);
  EXPECT_EQ(menu->getCurrentSelectIndex(), 2);
  EXPECT_EQ(menu->checkMark()->superview(), menu->rowButtons()[2].get());
  EXPECT_TRUE(picks->calls.empty());
}

TEST_F(DropMenuTest, TappingTheChosenRowClosesAndShowOpensAgain) {
  menu->setDeviceList(devices({0, 3, 5}));
  driver.idle();
  // Tapping the row that is already chosen tells no one and starts the close.
  ASSERT_TRUE(driver.tap(menu->rowButtons()[0].get()));
  EXPECT_TRUE(picks->calls.empty());
  EXPECT_EQ(menu->frame().height(), 0);  // final at once, on screen over 0.3 s
  EXPECT_FALSE(menu->isHidden());
  // Hidden only after the 0.3 s slide, checked at 0.31.
  driver.advance(0.31);
  EXPECT_TRUE(menu->isHidden());

  menu->show();
  EXPECT_FALSE(menu->isHidden());
  EXPECT_EQ(menu->frame(), menu->openFrame());
  driver.advance(0.31);

  // A show that takes over a closing slide leaves the menu open.
  menu->dismiss();
  driver.advance(0.1);
  menu->show();
  driver.advance(0.5);
  EXPECT_FALSE(menu->isHidden());
  EXPECT_EQ(menu->frame(), menu->openFrame());

  // A reload while closed keeps the menu closed at height 0.
  menu->dismiss();
  driver.advance(0.5);
  // Reloading while closed recomputes openFrame (4 rows: 164 + 30 = 194) but leaves the frame at
  // height 0 and the menu hidden.
  menu->setDeviceList(devices({0, 3, 5, 7}));
  EXPECT_TRUE(menu->isHidden());
  EXPECT_EQ(menu->frame().height(), 0);
  EXPECT_EQ(menu->openFrame().height(), 194);
}
