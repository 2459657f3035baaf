#pragma once

// Looks a song up on the lyrics-search service (two steps: the search answers
// an id, the id names the LRC file), downloads the file and hands its bytes to
// the delegate. One search at a time. Delegate calls arrive on the run loop of
// the thread that started the search. Every network callback belongs to the
// request that made it: a late callback of an ended request is dropped.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/HttpClient.h"
#include "platform/runtime/RunLoop.h"

class DownloadHelperDelegate {
 public:
  virtual ~DownloadHelperDelegate() = default;
  virtual void didReceiveData(const std::string& /*data*/) {}
  virtual void didReceiveFilename(const std::string& /*name*/) {}
  virtual void dataDownloadFailed(const std::string& /*reason*/) {}
  virtual void dataDownloadAtPercent(float /*fraction*/) {}
};

class DownloadHelper {
 public:
  static constexpr const char* kDefaultBaseUrl = "http://lyrics.castora.invalid";
  static constexpr std::size_t kMaxSearchBytes = 64 * 1024;
  static constexpr std::size_t kMaxLyricBytes = 1024 * 1024;

  static DownloadHelper& sharedInstance();
  // The service's base URL ("http://host:port", no trailing slash).
  static void setBaseUrl(const std::string& url);
  static std::string baseUrl();

  // Nil names are nullopt.
  static void searchLrc(const std::optional<std::string>& songName,
                        const std::optional<std::string>& artistName);

  void setDelegate(std::shared_ptr<DownloadHelperDelegate> d);
  std::shared_ptr<DownloadHelperDelegate> delegate();
  bool isRequestLrcId() const { return isRequestLrcId_; }
  bool isDownloading() const { return isDownloading_; }
  std::string lrcIdString();
  std::string lrcString();

  void start();
  static std::string parseMusicName(const std::string& escapedName);
  // The lyric URL from the search answer's text; fills lrcString.
  bool getLrcUrl(const std::string& searchAnswer);
  void lrcCancel();
  void lrcIdCancel();
  void lrcCleanup();
  void lrcIdCleanup();

 private:
  enum class Kind { Search, Lyric };
  struct Request;

  DownloadHelper() = default;
  void fail(const std::string& reason);
  void buildWithConnection(Kind kind, const std::string& url);
  void onResponse(const std::shared_ptr<Request>& r, const platform::HttpResponseInfo& info);
  void onData(const std::shared_ptr<Request>& r, const std::string& bytes);
  void onFinish(const std::shared_ptr<Request>& r, const platform::HttpResult& result);
  bool current(const std::shared_ptr<Request>& r) const;

  std::mutex m_;
  std::shared_ptr<DownloadHelperDelegate> delegate_;
  std::atomic<bool> isRequestLrcId_{false};
  std::atomic<bool> isDownloading_{false};
  std::string lrcIdString_, lrcString_;
  std::string data_;
  std::string searchBody_;
  std::optional<platform::HttpResponseInfo> lrcIdResponse_, lrcResponse_;
  std::shared_ptr<Request> searchRequest_, lyricRequest_;
  std::mutex settingsMutex_;
  std::string baseUrl_ = kDefaultBaseUrl;
  std::string songName_;  // of the search under way
};

// The lyrics cache: Documents/"lyric", one file per song. The file name is a
// hash of the song's title and artist, so no title can reach outside the
// folder and songs of one title by two artists keep their own lyrics.
class LyricCache {
 public:
  static std::filesystem::path folder();
  static std::filesystem::path pathForSong(const std::string& songName, const std::string& artistName);
  static bool save(const std::string& songName, const std::string& artistName, const std::string& bytes);
  static std::optional<std::string> load(const std::string& songName, const std::string& artistName);
};
