/*
 * Tests of ZVLyricView with a stub loader and delegate. SetUp replaces the view's loader with a
 * lambda that records the requested music name and, unless silent is set, answers at once with
 * `answer` through updateViewLyric. Player stands in for the media player: its position drives the
 * highlighted line, and it records every load report. The tests follow one lyric through init,
 * start, pause and stop, and then check that lyrics are rejected when the title differs, the lyric
 * is not LRC, it has no lines or it never arrives.
 */
#include "Castora/DLNA/UI/MediaPlayer/ZVLyricView.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {
struct Player : ZVLyricDelegate {
  double position = 0;
  std::vector<std::pair<std::string, bool>> loads;
  double getCurrentPlayPosition(const std::string&) override { return position; }
  void onLyricLoadComplete(const std::string& name, bool has) override { loads.push_back({name, has}); }
};

// Line i is timed at 10 * (i + 1) seconds, so six lines run from 10 s to 60 s.
ViewLyric song(const std::string& title, int lines = 6) {
  ViewLyric l{true, title, {}};
  for (int i = 0; i < lines; ++i) l.lines.push_back({10.0 * (i + 1), "line " + std::to_string(i)});
  return l;
}
}  // namespace

class LyricTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    view = make<ZVLyricView>(Rect{0, 100, 320, 400});
    view->delegate = player;
    view->loader = [this](ZVLyricView& v, const std::string& music, const std::string&) {
      requested.push_back(music);
      if (!silent) v.updateViewLyric(answer);
    };
    root->addSubview(view);
    driver.idle();
  }
  std::shared_ptr<ZVLyricView> view;
  std::shared_ptr<Player> player = std::make_shared<Player>();
  std::optional<ViewLyric> answer;
  bool silent = false;
  std::vector<std::string> requested;
};

TEST_F(LyricTest, FollowsThePositionHighlightingTheCurrentLine) {
  // Twenty lines, timed from 10 s to 200 s.
  answer = song("歌", 20);
  ASSERT_TRUE(view->initLyricViewWithMusicName("歌", ""));
  EXPECT_EQ(player->loads, (std::vector<std::pair<std::string, bool>>{{"歌", true}}));
  EXPECT_EQ(view->state(), 5);
  EXPECT_EQ(view->itemCount(), 23u);  // twenty lines and three empty rows
  EXPECT_TRUE(view->infoLabel()->isHidden());
  ASSERT_TRUE(view->startPlayLyric());
  EXPECT_FALSE(view->initLyricViewWithMusicName("other"));  // not while following

  struct Step {
    double position;
    int row;
  } steps[] = {{0, -1}, {25, 1}, {31, 2}, {2000, 2}, {12, 0}, {125, 11}};
  for (auto& s : steps) {
    player->position = s.position;
    driver.advance(0.5);
    EXPECT_EQ(view->lyricIndex(), s.row) << s.position;
  }
  driver.settle();
  auto cell = view->tableView()->cellForRowAtIndexPath({0, 11});
  ASSERT_TRUE(cell);
  auto* label = static_cast<Label*>(cell->viewWithTag(100));
  // The current row's label, tag 100, gets the highlight colour; the next row keeps the plain text
  // at 0.7 alpha.
  EXPECT_EQ(label->textColor(), (Color{1.0, 156 / 255.0, 47 / 255.0, 1}));
  auto* next = static_cast<Label*>(view->tableView()->cellForRowAtIndexPath({0, 12})->viewWithTag(100));
  EXPECT_DOUBLE_EQ(next->textColor().a, 0.7);
  // The current row is brought to the middle.
  Rect r = view->tableView()->rectForRowAtIndexPath({0, 11});
  // The current row's centre minus half the table's height, clamped to the scrollable range,
  // because rows near either end cannot be centred.
  double middle = r.midY() - view->tableView()->bounds().height() / 2;
  EXPECT_NEAR(view->tableView()->contentOffset().y, std::clamp(middle, 0.0, view->tableView()->maxContentOffset().y), 1);

  ASSERT_TRUE(view->pausePlayLyric());
  // While paused, a new position leaves the index at 11.
  player->position = 12;
  driver.advance(1);
  EXPECT_EQ(view->lyricIndex(), 11);
  EXPECT_TRUE(view->stopPlayLyric());
  // Stopping empties the rows.
  EXPECT_EQ(view->state(), 2);
  EXPECT_EQ(view->itemCount(), 0u);
}

TEST_F(LyricTest, LyricsOfAnotherTitleOrNoneAreRejected) {
  struct Case {
    const char* what;
    std::optional<ViewLyric> lyric;
  } cases[] = {
      {"title differs in case", song("Song")},
      {"title with a blank", song("song ")},
      {"not LRC", ViewLyric{false, "song", {{1, "a"}}}},
      {"no lines", song("song", 0)},
      {"download failed", std::nullopt},
  };
  // Each bad lyric must give a single {"song", false} report, show the localized NO_LYRIC text and
  // refuse to start.
  for (auto& c : cases) {
    player->loads.clear();
    answer = c.lyric;
    ASSERT_TRUE(view->initLyricViewWithMusicName("song")) << c.what;
    EXPECT_EQ(player->loads, (std::vector<std::pair<std::string, bool>>{{"song", false}})) << c.what;
    EXPECT_FALSE(view->infoLabel()->isHidden());
    EXPECT_EQ(view->infoLabel()->text(), platform::localized("NO_LYRIC"));
    EXPECT_FALSE(view->startPlayLyric()) << c.what;
    EXPECT_EQ(view->state(), 5);
  }
  // A late answer for an earlier song, arriving while a new one loads, is not shown.
  silent = true;
  player->loads.clear();
  view->stopPlayLyric();
  ASSERT_TRUE(view->initLyricViewWithMusicName("new"));
  EXPECT_EQ(view->state(), 1);
  // This lyric's title "old" does not match the requested "new", so no rows appear.
  view->updateViewLyric(song("old"));
  EXPECT_EQ(view->itemCount(), 0u);
  EXPECT_EQ(player->loads, (std::vector<std::pair<std::string, bool>>{{"new", false}}));
  // No name: reported at once without lyrics.
  player->loads.clear();
  // An empty name returns false but still gives the delegate one report.
  EXPECT_FALSE(view->initLyricViewWithMusicName(""));
  EXPECT_EQ(player->loads.size(), 1u);
}
