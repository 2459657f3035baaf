#pragma once

// LRC text into timed lines: several time tags per line, an offset tag,
// sorting by time and thinning of quick repeats.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One line: its time as "%f" seconds text and its text.
using LyricItem = std::pair<std::string, std::string>;

class Lyric {
 public:
  // Longer lists are sorted stably instead of by the exchange sort.
  static constexpr std::size_t kExchangeSortLimit = 4096;
  // Line times past this many seconds are dropped as no song lasts that long.
  static constexpr float kLatestSeconds = 24 * 3600;

  explicit Lyric(std::string textContent);  // initWithTextContent
  bool isLRC();
  std::optional<std::string> getMusicName() const { return musicName_; }
  std::vector<LyricItem> getList();

  static std::optional<std::string> timeToSecond(const std::string& tag, float offset);
  static bool isPureFloat(const std::string& text);
  static void sortAllItem(std::vector<LyricItem>& items);
  static void deleteItem(std::vector<LyricItem>& items);

 private:
  void parseLrcLine(const std::string& line);
  void parseTempArray();

  std::string textContent_;
  std::optional<std::string> musicName_;
  std::vector<std::string> tempArrayList_;
  std::vector<LyricItem> arrayItemList_;
  float offSetTime_ = 0;
};

// GB18030 bytes as UTF-8 text; nothing when they are not valid GB18030.
std::optional<std::string> decodeGb18030(const std::string& bytes);
