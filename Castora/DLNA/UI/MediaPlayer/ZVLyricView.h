#pragma once

// The lyric view of the music player: a list of lines in which the current
// line is highlighted and its neighbours fade with their distance, following
// the play position that it asks its delegate for every 0.5 s.
//
// States: 1 loading, 2 stopped (initial), 3 following, 4 paused, 5 loaded.
// Lyrics come from the lyrics cache (read on a background queue) or from the
// shared download helper; a loader set by the owner replaces both and
// answers through updateViewLyric on any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Timer.h"
#include "platform/ui/ScrollView.h"

class ZVLyricDelegate {
 public:
  virtual ~ZVLyricDelegate() = default;
  virtual double getCurrentPlayPosition(const std::string& musicName) = 0;
  virtual void onLyricLoadComplete(const std::string& musicName, bool hasLyric) = 0;
};

struct LyricLine {
  double time = 0;  // seconds
  std::string text;
};

// What the view needs of a parsed lyric.
struct ViewLyric {
  bool isLRC = false;
  std::string musicName;  // the title tag
  std::vector<LyricLine> lines;
};

class DownloadHelper;
class ZVLyricDownloadListener;

class ZVLyricView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  explicit ZVLyricView(ui::Rect frame = {});
  ~ZVLyricView() override;
  const char* className() const override { return "ZVLyricView"; }

  using Loader = std::function<void(ZVLyricView&, const std::string& music, const std::string& artist)>;
  Loader loader;
  std::weak_ptr<ZVLyricDelegate> delegate;

  bool initLyricViewWithMusicName(const std::string& music, const std::string& artist = "");
  bool startPlayLyric();
  bool pausePlayLyric();
  bool stopPlayLyric();
  bool destroy();
  // A loaded lyric (or none); from any thread.
  void updateViewLyric(std::optional<ViewLyric> lyric);
  // LRC text as the view takes it: nothing when the text is not LRC.
  static std::optional<ViewLyric> parseLyric(const std::string& text);

  // The download helper's delegate calls (main thread).
  void didReceiveFilename(const std::string& name);
  void didReceiveData(const std::string& data);
  void dataDownloadFailed(const std::string& reason);
  bool isDownloadDelegate() const { return mDownloadHelper != nullptr; }
  const std::string& lyricSavePath() const { return mLyricSavePath; }

  int state() const { return mState; }
  bool hasLyric() const { return mHasLyric; }
  int lyricIndex() const { return mLyricIndex; }
  ui::TableView* tableView() const { return mLyricTableView.get(); }
  ui::Label* infoLabel() const { return mInfoLabel.get(); }
  std::size_t itemCount() const { return mItemList.size(); }
  void updateLyricPositon();

  void layoutSubviews() override;
  int numberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(mItemList.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 40; }

 private:
  void initView();
  void notifyLyricLoadComplete(bool hasLyric);
  void acceptOnMain(std::optional<ViewLyric> lyric);
  void loadFromCacheOrService();
  int getCurLyricPlayIndex(int position) const;

  std::shared_ptr<ui::TableView> mLyricTableView;
  std::shared_ptr<ui::Label> mInfoLabel;
  std::string mMusicName, mArtistName;
  int mState = 2;
  bool mHasLyric = false;
  std::optional<ViewLyric> mLyric;
  std::vector<LyricLine> mItemList;
  int mLyricIndex = -1;
  int mLyricPreIndex = -1;
  int prevPosition = 0;
  std::shared_ptr<platform::Timer> mTimer;
  DownloadHelper* mDownloadHelper = nullptr;
  std::shared_ptr<ZVLyricDownloadListener> mDownloadListener;
  std::string mLyricSavePath;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
