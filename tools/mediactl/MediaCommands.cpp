// mediactl's picture, play-history and lyrics commands (see README.md).

#include "MediaCommands.h"

#include <chrono>
#include <sstream>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/LyricDownload/DownloadHelper.h"
#include "Castora/DLNA/LyricDownload/Lyric.h"
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "MediaHost.h"
#include "platform/media/MediaLibrary.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/RunLoop.h"

namespace mediactl {

using nlohmann::json;

namespace {

// The phone's songs stand for the catalogue's audio records (the history
// keeps only entries of phone tracks).
class LibraryAudio : public AudioLibraryAccess {
 public:
  std::vector<std::string> audioUrls() override {
    std::vector<std::string> urls;
    if (auto library = platform::media::MediaLibrary::shared())
      for (const auto& song : library->musicItems()) urls.push_back(song.url);
    return urls;
  }
  void notify(int deviceId, int event) override { MediaListenerManager::getInstance()->processListeners(deviceId, event); }
};

// What one lyrics download ended with; delegate calls arrive on this thread's
// run loop.
class LyricWait : public DownloadHelperDelegate {
 public:
  void didReceiveData(const std::string& data) override {
    bytes = data;
    done = true;
  }
  void didReceiveFilename(const std::string&) override { named = true; }
  void dataDownloadFailed(const std::string& why) override {
    reason = why;
    done = true;
  }
  bool done = false;
  bool named = false;  // the service named the file: it goes to the cache
  std::optional<std::string> bytes;
  std::string reason;
};

// Words split at blanks; a word in double quotes is read as a JSON string (so
// it may hold blanks and escapes). Nullopt when a quoted word is malformed.
std::optional<std::vector<std::string>> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    if (line[i] != '"') {
      std::size_t end = i;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      words.push_back(line.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t end = i + 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    if (end >= line.size()) return std::nullopt;
    try {
      words.push_back(json::parse(line.substr(i, end + 1 - i)).get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
    i = end + 1;
  }
  return words;
}

json MediaAnswer(const std::string& cmd, int rc) { return {{"cmd", cmd}, {"rc", rc}}; }

const char* SourceName(ImageSource s) {
  switch (s) {
    case ImageSource::Memory: return "memory";
    case ImageSource::File: return "file";
    case ImageSource::Network: return "network";
    case ImageSource::None: break;
  }
  return "none";
}

void Image(const std::vector<std::string>& words) {
  if (words.size() != 2) return Emit(MediaAnswer("image", -1));
  ImageSource from = ImageSource::None;
  auto image = ImageManager::getInstance()->getRemoteImageWithUrl(words[1], &from);
  json out = MediaAnswer("image", image ? 0 : 1);
  if (image) {
    out["width"] = image->width;
    out["height"] = image->height;
    out["cached"] = from == ImageSource::Memory || from == ImageSource::File;
    out["source"] = SourceName(from);
  }
  Emit(out);
}

void History(const std::vector<std::string>& words) {
  if (words.size() != 1) return Emit(MediaAnswer("history", -1));
  json out = MediaAnswer("history", 0);
  out["entries"] = json::array();
  for (const auto& entry : AudioPlayHistoryManager::getInstence().storedEntries()) {
    const std::string* url = entry["URL"].asString();
    out["entries"].push_back({{"url", url ? *url : ""}, {"time", entry["ADDTime"].asReal().value_or(0)}});
  }
  Emit(out);
}

// As the lyric view loads a song: the cache first, else the service (the
// downloaded bytes go to the cache when the service names the file);
// accepted only as LRC whose title tag names the song.
void Lyrics(const std::vector<std::string>& words) {
  if (words.size() != 3 || words[1].empty()) return Emit(MediaAnswer("lyrics", -1));
  const std::string& title = words[1];
  const std::string& artist = words[2];
  bool cached = false;
  std::optional<std::string> bytes = LyricCache::load(title, artist);
  std::string reason;
  if (bytes) {
    cached = true;
  } else {
    auto wait = std::make_shared<LyricWait>();
    auto& helper = DownloadHelper::sharedInstance();
    helper.setDelegate(wait);
    DownloadHelper::searchLrc(title, artist);
    platform::RunLoop::current().runUntil([&] { return wait->done; }, std::chrono::seconds(30));
    helper.setDelegate(nullptr);
    bytes = wait->bytes;
    reason = wait->done ? wait->reason : "timed out";
    if (bytes && wait->named) LyricCache::save(title, artist, *bytes);
  }
  json out = MediaAnswer("lyrics", 1);
  out["cached"] = cached;
  std::optional<std::string> text = bytes ? decodeGb18030(*bytes) : std::nullopt;
  if (!text) {
    out["reason"] = bytes ? "not GB18030 text" : reason;
    return Emit(out);
  }
  Lyric lyric(*text);
  if (!lyric.isLRC() || lyric.getMusicName() != title) {
    out["reason"] = "no lyrics for the song";
    return Emit(out);
  }
  out["rc"] = 0;
  out["lines"] = json::array();
  for (const auto& [time, line] : lyric.getList()) out["lines"].push_back({{"time", std::stod(time)}, {"text", line}});
  Emit(out);
}

}  // namespace

bool SetLyricsBase(const std::string& url) {
  if (!platform::HttpClient::isFetchableUrl(url)) return false;
  DownloadHelper::setBaseUrl(url);
  return true;
}

void InstallMediaServices() {
  auto& history = AudioPlayHistoryManager::getInstence();
  history.setLibrary(std::make_shared<LibraryAudio>());
  history.loadAudioPlayHistoryFromFile();
}

bool RunMediaCommand(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd != "image" && cmd != "history" && cmd != "lyrics") return false;
  auto words = Words(line);
  if (!words) {
    Emit(MediaAnswer(cmd, -1));
  } else if (cmd == "image") {
    Image(*words);
  } else if (cmd == "history") {
    History(*words);
  } else {
    Lyrics(*words);
  }
  return true;
}

}  // namespace mediactl
