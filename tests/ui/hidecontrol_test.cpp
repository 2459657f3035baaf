/*
 * Tests of UITopBottomHideControl with a 64-point bar above a 100-row table, both in the root
 * view. The driver pans the table, and each test checks the bar's frame, the table's frame, the
 * hide states the delegate records and the control's view state. SetUp adds and loads the table
 * before setTopView hands the bar, table and root to the control. TearDown detaches the table from
 * the control before it clears the data source.
 */
#include "Castora/DLNA/UI/BaseView/UITopBottomHideControl.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {
// Records every hidden flag the control reports, in order, so a test can check that each show or
// hide was reported exactly once.
struct Bars : UIHideControlDelegate {
  std::vector<bool> changes;
  void onUIHideStateChanged(bool hidden) override { changes.push_back(hidden); }
};

// A hundred rows give the 504-point table enough content to scroll under a pan either way.
struct HideRows : TableViewDataSource {
  int numberOfRowsInSection(TableView&, int) override { return 100; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath) override {
    auto c = t.dequeueReusableCellWithIdentifier("r");
    return c ? c : std::make_shared<TableViewCell>("r");
  }
};
}  // namespace

class HideControlTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    bar = make<View>(Rect{0, 0, 320, 64});
    table = make<TableView>(Rect{0, 64, 320, 504});
    table->dataSource = &rows;
    root->addSubview(table);
    root->addSubview(bar);
    table->reloadData();
    control.delegate = bars;
    control.setTopView(bar, table, nullptr, root);
  }
  void TearDown() override {
    control.removeTableView();
    table->dataSource = nullptr;
    UiTest::TearDown();
  }
  HideRows rows;
  std::shared_ptr<View> bar;
  std::shared_ptr<TableView> table;
  UITopBottomHideControl control;
  std::shared_ptr<Bars> bars = std::make_shared<Bars>();
};

TEST_F(HideControlTest, APanUpHidesTheBarAndAPanDownShowsIt) {
  driver.pan({160, 400}, {160, 200});
  driver.advance(0.3);
  driver.settle();
  EXPECT_EQ(bar->frame().y(), -64);
  // Hidden layout: the bar moves up by its own 64-point height, and the table grows from y 64,
  // height 504, to y 0, height 568, so it fills the space the bar left.
  EXPECT_EQ(table->frame(), (Rect{0, 0, 320, 568}));
  EXPECT_EQ(bars->changes, std::vector<bool>{true});
  EXPECT_EQ(control.viewState(), 1);
  // A downward pan of 100 points brings the bar back and puts the table under it again.
  driver.pan({160, 200}, {160, 300});
  driver.advance(0.3);
  driver.settle();
  EXPECT_EQ(bar->frame().y(), 0);
  EXPECT_EQ(table->frame().y(), 64);
  EXPECT_EQ(bars->changes, (std::vector<bool>{true, false}));
}

TEST_F(HideControlTest, SmallMovesSnapBackAndPausedOrTwoFingerPansMoveNothing) {
  // Bar fully shown, list at its top, pulled down: nothing moves.
  driver.pan({160, 200}, {160, 300});
  driver.advance(0.3);
  driver.settle();
  EXPECT_EQ(bar->frame().y(), 0);
  EXPECT_EQ(table->frame().y(), 64);
  // Multi-select mode: pans leave the bar alone.
  control.setIsHide(false);
  driver.pan({160, 400}, {160, 200});
  driver.advance(0.3);
  EXPECT_EQ(bar->frame().y(), 0);
  control.setIsHide(true);
  driver.settle();
  // Two fingers move nothing.
  driver.pan({100, 400}, {100, 200}, 10, 0.3, 2);
  driver.advance(0.3);
  EXPECT_EQ(bar->frame().y(), 0);
  EXPECT_TRUE(bars->changes.empty());
  // Moving the bar by 4 points snaps it back down; by 5 or more, up.
  for (auto [moved, y] : {std::pair{4.0, 0.0}, std::pair{5.0, -64.0}}) {
    driver.settle();
    // Each trial starts from offset 0 with the bar fully shown.
    control.adjuestViewFrameWithOffset(0, *table);
    driver.touchDown({160, 300});
    driver.advance(0.02);
    driver.touchMove({160, 290});  // the pan begins here
    // The finger moves in ten steps of moved/10 points, 20 ms apart; for moved 4 that is 0.4
    // points a step, ending at y 286.
    for (int i = 1; i <= 10; ++i) {
      driver.advance(0.02);
      driver.touchMove({160, 290 - moved * i / 10});
    }
    driver.touchUp({160, 290 - moved});
    // 0.31 s is just past the 0.3 s the other steps wait for the bar to settle.
    driver.advance(0.31);
    EXPECT_EQ(bar->frame().y(), y) << moved;
    // The frames are restored so the next trial starts from the shown layout.
    bar->setFrame({0, 0, 320, 64});
    table->setFrame({0, 64, 320, 504});
  }
}
