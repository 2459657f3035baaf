/*
 * Tests of ZVLogViewController paging through the log file in 1024-byte pages numbered from 1.
 * Each test gets its own home under the temp directory, so getLogFilePath points inside it and
 * TearDown can delete everything. Pages are read asynchronously, so every check first calls
 * settle(), which runs the main loop until pendingReads is zero and then lets the driver finish
 * layout. The screen is pushed on a fresh navigation controller for each open.
 */
#include <filesystem>
#include <fstream>

#include "Castora/Log/UI/ZVLogViewController.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/RunLoop.h"
#include "tests/ui/UiFixture.h"

using namespace ui;
namespace fs = std::filesystem;

class LogViewerTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The process id in the name keeps test processes that run at the same time apart.
    home = fs::temp_directory_path() / ("ui-log-" + std::to_string(::getpid()));
    fs::create_directories(home / "tmp");
    platform::AppPaths::setHome(home);
    // Each test starts without a log file, even if one was left behind in that directory.
    fs::remove(ZVLog::getLogFilePath());
    nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window->setRootViewController(nav);
  }
  void TearDown() override {
    window->setRootViewController(nullptr);
    UiTest::TearDown();
    fs::remove_all(home);
  }
  // Binary mode with the default truncation, so each write replaces the whole log with exactly
  // these bytes.
  void writeLog(const std::string& bytes) { std::ofstream(ZVLog::getLogFilePath(), std::ios::binary) << bytes; }
  std::shared_ptr<ZVLogViewController> open(int type) {
    auto screen = std::make_shared<ZVLogViewController>();
    screen->setLogType(type);
    nav->pushViewController(screen, false);
    settle(*screen);
    return screen;
  }
  void settle(ZVLogViewController& s) {
    platform::RunLoop::main().runUntil([&] { return s.pendingReads() == 0; }, std::chrono::seconds(60));
    driver.idle();
  }
  fs::path home;
  std::shared_ptr<NavigationController> nav;
};

TEST_F(LogViewerTest, PagesOfTheLogOpenOnTheLastAndStopAtTheEnds) {
  std::string first(1024, 'a');
  writeLog(first + "z");  // 1025 bytes: two pages, the second holds one byte
  auto screen = open(2);
  // 1025 bytes over 1024-byte pages: page 1 holds the 1024 'a', page 2 holds "z", and the screen
  // opens on page 2.
  EXPECT_EQ(screen->maxPageIndex(), 2);
  EXPECT_EQ(screen->textView()->text(), "z");
  EXPECT_FALSE(screen->textView()->isEditable());
  screen->toNextPage();  // already the last
  settle(*screen);
  EXPECT_EQ(screen->currentPage()->pageIndex, 2);
  EXPECT_EQ(screen->textView()->text(), "z");
  ASSERT_TRUE(driver.tap(driver.find("上一页")));
  settle(*screen);
  EXPECT_EQ(screen->currentPage()->pageIndex, 1);
  EXPECT_EQ(screen->textView()->text(), first);
  screen->toPreviousPage();  // already the first
  settle(*screen);
  EXPECT_EQ(screen->currentPage()->pageIndex, 1);
  EXPECT_TRUE(screen->reloadingView()->isHidden());

  // Refresh after the log grew recounts and shows the new last page.
  writeLog(first + first + "new");
  ASSERT_TRUE(driver.tap(driver.findText("刷新")));
  settle(*screen);
  EXPECT_EQ(screen->maxPageIndex(), 3);
  EXPECT_EQ(screen->textView()->text(), "new");
}

TEST_F(LogViewerTest, EmptyCasesShowNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> log;
    int type;
  } cases[] = {
      {"no log file", std::nullopt, 2},
      {"exactly one page", std::string(1024, 'x'), 2},
      {"a page cut inside a character", std::string(1023, 'x') + "中", 2},
      {"no crash report", std::nullopt, 1},
  };
  // Each case opens a new screen on the same navigation controller and pops it at the end. Type 2
  // is the log and type 1 the crash report.
  for (auto& c : cases) {
    fs::remove(ZVLog::getLogFilePath());
    if (c.log) writeLog(*c.log);
    auto screen = open(c.type);
    // Exactly 1024 bytes fill one page, so no second page exists.
    if (c.type == 2 && c.log && c.log->size() == 1024) {
      EXPECT_EQ(screen->maxPageIndex(), 1) << c.what;
      EXPECT_EQ(screen->textView()->text().size(), 1024u) << c.what;
    } else if (c.type == 2 && c.log) {
      // Page 2 starts inside the character: it reads as nothing.
      EXPECT_EQ(screen->maxPageIndex(), 2) << c.what;
      EXPECT_EQ(screen->textView()->text(), "") << c.what;
    } else {
      EXPECT_EQ(screen->maxPageIndex(), 1) << c.what;
      EXPECT_EQ(screen->textView()->text(), "") << c.what;
    }
    nav->popViewController(false);
  }
}
