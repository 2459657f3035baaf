// The renderer chooser: when it answers at once, when it asks, what it
// remembers, and that it never keeps its delegate alive.

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/UI/MediaPlayer/DMRListPopupWindow.h"
#include "PlayersFixture.h"
#include "platform/ui/Alerts.h"

using namespace players;

namespace {

// Collects the device ID of every renderer the chooser hands to its delegate, in order, so a test
// can compare the whole sequence; an empty vector means nothing was chosen.
struct Picks : DMRListPopupWindowDelegate {
  std::vector<unsigned> ids;
  void dmrSelected(const std::shared_ptr<DLNADeviceInfo>& d) override { ids.push_back(d->dlnaDeviceID()); }
};

}  // namespace

class Chooser : public PlayersTest {
 protected:
  // Builds the renderer list from the device manager's current dictionary, so renderers must be
  // added before calling. It shows the chooser from the home view and idles the driver so any
  // immediate answer reaches picks before the caller checks. State 1 is the default; state 2 puts
  // the phone first.
  std::shared_ptr<DMRListPopupWindow> open(bool force, int state = 1) {
    auto list = DMRListPopupWindow::renderersOf(DeviceManager::getInstance()->dmrDictionary());
    auto c = std::make_shared<DMRListPopupWindow>(list, state);
    c->setDelegate(picks);
    c->showDmrListFromView(home, force);
    driver.idle();
    return c;
  }
  // Held as a shared_ptr so that HoldsItsDelegateWeakly can drop the only strong reference and
  // watch it expire.
  std::shared_ptr<Picks> picks = std::make_shared<Picks>();
};

TEST_F(Chooser, AnswersAtOnceOrAsksByRenderersRememberedOneAndForce) {
  struct Case {
    const char* what;
    int renderers;
    int remembered;  // 0: none
    bool force;
    std::vector<unsigned> picked;
    bool sheet;
  };
  // For example, "two, one remembered" expects {6} with no sheet, while the same setup forced
  // expects no pick and a sheet. A remembered value of 0 means nothing is set.
  const Case cases[] = {
      {"one renderer", 1, 0, false, {5}, false},
      {"one renderer, forced", 1, 0, true, {}, true},
      {"two, none remembered", 2, 0, false, {}, true},
      {"two, one remembered", 2, 6, false, {6}, false},
      {"two, remembered, forced", 2, 6, true, {}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::AppContext::Scope caseContext;
    CurrentDeviceUtil::getInstance();
    std::shared_ptr<DLNADeviceInfo> tv6;
    addRenderer(5, "Living room");
    if (c.renderers > 1) tv6 = addRenderer(6, "Bedroom");
    if (c.remembered == 6) CurrentDeviceUtil::setLastPushDMR(tv6);
    picks->ids.clear();
    auto chooser = open(c.force);
    EXPECT_EQ(picks->ids, c.picked);
    // An answer given without a list is not remembered.
    if (!c.remembered) {
      EXPECT_TRUE(CurrentDeviceUtil::isFirstSetLastDMR());
    }
    // An ASSERT failure here returns from the test, so the remaining cases are not run.
    ASSERT_EQ(chooser->actionSheet() != nullptr, c.sheet);
    if (c.sheet) {
      std::vector<std::string> titles;
      for (auto& d : chooser->dmrList()) titles.push_back(d->deviceName());
      titles.push_back("BUTTON_CANCEL_TITLE");
      EXPECT_EQ(chooser->actionSheet()->buttonTitles(), titles);
      // With two renderers the titles are Living room, Bedroom and cancel, so the cancel index is
      // 2.
      EXPECT_EQ(chooser->actionSheet()->cancelButtonIndex, static_cast<int>(chooser->dmrList().size()));
      EXPECT_EQ(chooser->actionSheet()->title(), "REMOTE_SELECT_DEVICE_STR");
      // Closes the sheet by cancelling before the next case builds its own.
      chooser->actionSheet()->dismissWithClickedButtonIndex(chooser->actionSheet()->cancelButtonIndex, false);
    }
  }
}

TEST_F(Chooser, NoRendererShowsTheFailureToastAndChoosesNothing) {
  auto chooser = open(false);
  EXPECT_TRUE(picks->ids.empty());
  EXPECT_EQ(chooser->actionSheet(), nullptr);
  // No link watch runs here: the phone counts as off Wi-Fi.
  EXPECT_TRUE(toasted("MSG_NO_WIFI"));
}

TEST_F(Chooser, AChoiceFromTheListIsRememberedAndCancelReportsNothing) {
  addRenderer(5, "Living room");
  addRenderer(6, "Bedroom");
  auto chooser = open(false);
  ASSERT_NE(chooser->actionSheet(), nullptr);
  // Index 2 is cancel with two renderers, so the delegate must hear nothing and nothing is
  // remembered.
  chooser->actionSheetClickedButtonAtIndex(2);  // cancel
  EXPECT_TRUE(picks->ids.empty());
  EXPECT_TRUE(CurrentDeviceUtil::isFirstSetLastDMR());

  ASSERT_TRUE(driver.pressAlertButton("Bedroom"));
  driver.idle();
  EXPECT_EQ(picks->ids, std::vector<unsigned>{6});
  ASSERT_TRUE(CurrentDeviceUtil::getLastPushDMR());
  EXPECT_EQ(CurrentDeviceUtil::getLastPushDMR()->dlnaDeviceID(), 6u);

  // Remembered now: the next unforced request takes it without asking.
  picks->ids.clear();
  auto again = open(false);
  EXPECT_EQ(again->actionSheet(), nullptr);
  EXPECT_EQ(picks->ids, std::vector<unsigned>{6});
}

TEST_F(Chooser, ARememberedRendererThatLeftForcesTheListToBeChosenAgain) {
  addRenderer(5, "Living room");
  auto tv6 = addRenderer(6, "Bedroom");
  CurrentDeviceUtil::setLastPushDMR(tv6);
  // Draining the queue runs the removal, so the remembered renderer is cleared before the chooser
  // opens.
  DeviceManager::getInstance()->DLNADeviceRemoved(6);  // it leaves the network
  ApplicationQueue::drain();
  ASSERT_FALSE(CurrentDeviceUtil::getLastPushDMR());
  // Even a single renderer is offered as a list now.
  auto chooser = open(false);
  EXPECT_TRUE(picks->ids.empty());
  ASSERT_NE(chooser->actionSheet(), nullptr);
  // This title differs from the plain REMOTE_SELECT_DEVICE_STR, marking it as a reselection.
  EXPECT_EQ(chooser->actionSheet()->title(), "RESELECT_DEVICE");
  shot("DMRListPopupWindow");
  EXPECT_EQ(chooser->actionSheet()->buttonTitles(), (std::vector<std::string>{"Living room", "BUTTON_CANCEL_TITLE"}));
}

TEST_F(Chooser, ThePhoneComesFirstInStateTwoAndIsNeverRemembered) {
  addRenderer(5, "Living room");
  auto chooser = open(false, 2);
  ASSERT_NE(chooser->actionSheet(), nullptr);
  EXPECT_EQ(chooser->actionSheet()->buttonTitles(),
            (std::vector<std::string>{"MY_PHONE", "Living room", "BUTTON_CANCEL_TITLE"}));
  chooser->actionSheetClickedButtonAtIndex(0);
  // Index 0 is MY_PHONE, reported to the delegate as ID 0.
  EXPECT_EQ(picks->ids, std::vector<unsigned>{0});
  EXPECT_TRUE(CurrentDeviceUtil::isFirstSetLastDMR());
}

TEST_F(Chooser, HoldsItsDelegateWeakly) {
  addRenderer(5, "Living room");
  addRenderer(6, "Bedroom");
  auto chooser = open(true);
  std::weak_ptr<Picks> gone = picks;
  // Once this is reset no strong reference remains; expiry proves the chooser keeps only a weak
  // one.
  picks.reset();
  EXPECT_TRUE(gone.expired());
  chooser->actionSheetClickedButtonAtIndex(0);  // answers no one, and does not crash
  EXPECT_EQ(chooser->delegate(), nullptr);
}
