/*
 * Runs a two-step lyric lookup. searchLrc escapes the names into a search URL, and
 * buildWithConnection performs each HTTP GET on the global queue, posting response, data and
 * finish events back to the starting thread's run loop. The search's onFinish pulls a numeric id
 * out of the answer through getLrcUrl and chains the lyric request, whose onFinish hands the body
 * to the delegate. Request slots, bodies, responses, URLs and the delegate sit under m_; the base
 * URL and song name sit under settingsMutex_. LyricCache maps a title and artist to a hashed file
 * under the documents folder.
 */
#include "Castora/DLNA/LyricDownload/DownloadHelper.h"

#include <cstdio>
#include <cstdlib>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/ThreadsEnd.h"

namespace {

void trace(const std::string& line) { ZVLog::systemLog(line); }

}  // namespace

// One request's identity: current() compares this very pointer with the slot of its kind. cancel
// is handed to the HTTP client as its cancel flag, and loop is where its events are posted.
struct DownloadHelper::Request {
  Kind kind;
  std::string url;
  std::atomic<bool> cancel{false};
  std::shared_ptr<platform::RunLoop> loop;
};

DownloadHelper& DownloadHelper::sharedInstance() {
  // Lasting, never destroyed: a search still running on a pool thread may
  // reach it while the process exits.
  return platform::AppContext::lasting<DownloadHelper>([] {
    auto* made = new DownloadHelper();
    // The requests in flight stop when the program ends the runtime's
    // threads, rather than holding a pool thread for up to their time-out.
    platform::addStopRequest([made] {
      // m_ is taken because buildWithConnection and the cleanups replace the request slots under
      // it; an empty slot means no request of that kind is in flight.
      std::lock_guard<std::mutex> g(made->m_);
      for (auto* r : {&made->searchRequest_, &made->lyricRequest_})
        if (*r) (*r)->cancel = true;
    });
    return made;
  });
}

void DownloadHelper::setBaseUrl(const std::string& url) {
  auto& h = sharedInstance();
  std::lock_guard<std::mutex> g(h.settingsMutex_);
  std::string u = url;
  while (!u.empty() && u.back() == '/') u.pop_back();
  h.baseUrl_ = u;
}

std::string DownloadHelper::baseUrl() {
  auto& h = sharedInstance();
  std::lock_guard<std::mutex> g(h.settingsMutex_);
  return h.baseUrl_;
}

void DownloadHelper::setDelegate(std::shared_ptr<DownloadHelperDelegate> d) {
  std::lock_guard<std::mutex> g(m_);
  delegate_ = std::move(d);
}

std::shared_ptr<DownloadHelperDelegate> DownloadHelper::delegate() {
  std::lock_guard<std::mutex> g(m_);
  return delegate_;
}

std::string DownloadHelper::lrcIdString() {
  std::lock_guard<std::mutex> g(m_);
  return lrcIdString_;
}

std::string DownloadHelper::lrcString() {
  std::lock_guard<std::mutex> g(m_);
  return lrcString_;
}

void DownloadHelper::fail(const std::string& reason) {
  if (auto d = delegate()) d->dataDownloadFailed(reason);
}

// Keeps what follows the first '-', or the whole text when there is none: "A-B-C" gives "B-C".
// Escaping leaves '-' as it is, so a dash inside the title splits it too.
std::string DownloadHelper::parseMusicName(const std::string& escapedName) {
  auto p = escapedName.find('-');
  return p == std::string::npos ? escapedName : escapedName.substr(p + 1);
}

void DownloadHelper::searchLrc(const std::optional<std::string>& songName,
                               const std::optional<std::string>& artistName) {
  DownloadHelper& h = sharedInstance();
  // A missing name is reported as a failure with an empty reason.
  if (!songName || !artistName) {
    h.fail("");
    trace("musicName and artistName nil");
    return;
  }
  // Refuses while either phase is under way; start() and onFinish set these flags.
  if (h.isDownloading_ || h.isRequestLrcId_) {
    trace("Error: Cannot start new download until current download finishes");
    h.fail("");
    return;
  }
  {
    std::lock_guard<std::mutex> g(h.settingsMutex_);
    h.songName_ = *songName;
  }
  // Every byte but the unreserved ones is escaped, so "&", "$" or "#" in a
  // name cannot change the query; "-" stays as it is.
  std::string title = parseMusicName(platform::HttpClient::escape(*songName));
  std::string artist = platform::HttpClient::escape(*artistName);
  {
    std::lock_guard<std::mutex> g(h.m_);
    // baseUrl() takes settingsMutex_ while m_ is held, so no code may take m_ while holding
    // settingsMutex_. Because the names are escaped, the literal "$" separators can only come from
    // this line.
    h.lrcIdString_ = baseUrl() + "/x?op=12&count=1&title=" + title + "$$" + artist + "$$$$";
  }
  trace("title part: " + title);
  trace("search url: " + h.lrcIdString());
  h.start();
}

// Marks the search phase, then issues the URL that searchLrc stored.
void DownloadHelper::start() {
  isDownloading_ = false;
  isRequestLrcId_ = true;
  buildWithConnection(Kind::Search, lrcIdString());
}

bool DownloadHelper::current(const std::shared_ptr<Request>& r) const {
  // Callers hold m_. A cleanup empties the slot and a newer request of the same kind replaces it;
  // either way a late event of the old request compares unequal.
  return r == (r->kind == Kind::Search ? searchRequest_ : lyricRequest_);
}

void DownloadHelper::buildWithConnection(Kind kind, const std::string& url) {
  // An unfetchable URL fails at once and clears that phase's state, so a new search can start.
  if (!platform::HttpClient::isFetchableUrl(url)) {
    fail("Could not create URL from string " + url);
    if (kind == Kind::Search) {
      lrcIdCleanup();
    } else {
      lrcCleanup();
    }
    return;
  }
  auto r = std::make_shared<Request>();
  r->kind = kind;
  r->url = url;
  // Delegate calls later run on this loop, so the thread that starts the search has to keep its
  // loop running.
  r->loop = platform::RunLoop::current().shared_from_this();
  {
    // The request is registered before it is dispatched, so its first event already finds it
    // current.
    std::lock_guard<std::mutex> g(m_);
    (kind == Kind::Search ? searchRequest_ : lyricRequest_) = r;
  }
  // A raw this is safe to capture because the shared instance is never destroyed.
  platform::DispatchQueue::global().async([this, r] {
    platform::HttpOptions opts;
    opts.timeoutMs = 30000;
    opts.maxBodyBytes = r->kind == Kind::Search ? kMaxSearchBytes : kMaxLyricBytes;
    opts.cancel = &r->cancel;
    platform::HttpHandlers handlers;
    handlers.onResponse = [this, r](const platform::HttpResponseInfo& info) {
      r->loop->post([this, r, info] { onResponse(r, info); });
      return true;
    };
    handlers.onData = [this, r](const char* d, std::size_t n) {
      // The bytes are copied into the posted task because d is only read during this call.
      std::string bytes(d, n);
      r->loop->post([this, r, bytes] { onData(r, bytes); });
      return true;
    };
    platform::HttpResult result = platform::HttpClient::get(r->url, opts, handlers);
    // Posted after every onResponse and onData post of this request.
    r->loop->post([this, r, result] { onFinish(r, result); });
  });
}

void DownloadHelper::onResponse(const std::shared_ptr<Request>& r, const platform::HttpResponseInfo& info) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (!current(r)) return;
  }
  if (r->kind == Kind::Search) {
    {
      std::lock_guard<std::mutex> g(m_);
      lrcIdResponse_ = info;
    }
    // An answer without a length (chunked) is read like any other, up to the
    // same cap; an error status is no answer, whatever its body says.
    if (info.status < 200 || info.status > 299) {
      trace("Error: Failed connection, HTTP status " + std::to_string(info.status));
      fail("Failed Connection");
      // The cancel flag stops the GET that is still running; the cleanup empties the slot so its
      // remaining posts are dropped.
      lrcIdCancel();
      lrcIdCleanup();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_);
    lrcResponse_ = info;
  }
  if (info.status < 200 || info.status > 299) {
    // An error page is no lyric: it must never reach the cache.
    trace("Error: Failed connection, HTTP status " + std::to_string(info.status));
    fail("Failed Connection");
    lrcCancel();
    lrcCleanup();
    return;
  }
  // The name given to the delegate is the song name plus ".lrc", not the server's suggestion.
  if (!info.suggestedFilename.empty()) {
    std::string name;
    {
      std::lock_guard<std::mutex> g(settingsMutex_);
      name = songName_ + ".lrc";
    }
    if (auto d = delegate()) d->didReceiveFilename(name);
  }
}

void DownloadHelper::onData(const std::shared_ptr<Request>& r, const std::string& bytes) {
  float fraction = -1;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!current(r)) return;
    if (r->kind == Kind::Search) {
      searchBody_ += bytes;
      return;
    }
    data_ += bytes;
    // Progress is reported only when the response announced a length: 25,000 of 100,000 bytes
    // gives 0.25. The delegate is called after m_ is released.
    if (lrcResponse_ && lrcResponse_->expectedLength > 0)
      fraction = static_cast<float>(data_.size()) / static_cast<float>(lrcResponse_->expectedLength);
  }
  if (fraction >= 0)
    if (auto d = delegate()) d->dataDownloadAtPercent(fraction);
}

void DownloadHelper::onFinish(const std::shared_ptr<Request>& r, const platform::HttpResult& result) {
  std::string body;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!current(r)) return;
    body = r->kind == Kind::Search ? searchBody_ : data_;
  }
  // A transfer that did not complete reports "Failed Connection" and clears only its own phase.
  if (!result.completed) {
    trace("Error: Failed connection, " + result.error);
    fail("Failed Connection");
    if (r->kind == Kind::Search) {
      lrcIdCleanup();
    } else {
      isDownloading_ = false;
      lrcCleanup();
    }
    return;
  }
  if (r->kind == Kind::Search) {
    // The id comes from the search answer itself.
    lrcIdCleanup();
    if (getLrcUrl(body)) {
      isDownloading_ = true;
      {
        std::lock_guard<std::mutex> g(m_);
        data_.clear();
      }
      buildWithConnection(Kind::Lyric, lrcString());
    }
    return;
  }
  // The body goes to the delegate as received; nothing here writes it to LyricCache.
  if (auto d = delegate()) d->didReceiveData(body);
  lrcCleanup();
}

bool DownloadHelper::getLrcUrl(const std::string& searchAnswer) {
  auto open = searchAnswer.find("<lrcid>");
  auto close = searchAnswer.find("</lrcid>");
  if (searchAnswer.empty() || open == std::string::npos || close == std::string::npos) {
    fail("no <lrcid> or </lrcid>");
    return false;
  }
  // 7 is the length of "<lrcid>". For "<lrcid>12345</lrcid>" the id text is "12345". When the
  // closing tag comes first, the text is empty and the id is 0.
  std::size_t begin = open + 7;
  std::string idText = close > begin ? searchAnswer.substr(begin, close - begin) : std::string();
  // strtoll reads leading digits only, so text starting with a non-digit gives 0 and fails.
  long long id = idText.empty() ? 0 : std::strtoll(idText.c_str(), nullptr, 10);
  if (id <= 0) {
    fail("lrcid number = 0");
    return false;
  }
  // The folder is the id divided by 100: id 12345 gives base + "/bdlrc/123/12345.lrc".
  std::string url = baseUrl() + "/bdlrc/" + std::to_string(id / 100) + "/" + std::to_string(id) + ".lrc";
  trace("string2:" + idText);
  trace("number =" + std::to_string(id));
  trace("urlString = " + url);
  std::lock_guard<std::mutex> g(m_);
  lrcString_ = url;
  return true;
}

void DownloadHelper::lrcCancel() {
  std::lock_guard<std::mutex> g(m_);
  // The flag is set only while that phase is marked as under way.
  if (isDownloading_ && lyricRequest_) lyricRequest_->cancel = true;
}

void DownloadHelper::lrcIdCancel() {
  std::lock_guard<std::mutex> g(m_);
  if (isRequestLrcId_ && searchRequest_) searchRequest_->cancel = true;
}

void DownloadHelper::lrcCleanup() {
  std::lock_guard<std::mutex> g(m_);
  // Emptying lyricRequest_ makes any late events of the lyric request fail current().
  data_.clear();
  lrcResponse_.reset();
  lyricRequest_.reset();
  lrcString_.clear();
  isDownloading_ = false;
}

void DownloadHelper::lrcIdCleanup() {
  std::lock_guard<std::mutex> g(m_);
  // The search's own state, so the lyric request running next stays intact.
  searchBody_.clear();
  searchRequest_.reset();
  isRequestLrcId_ = false;
}

std::filesystem::path LyricCache::folder() {
  auto dir = platform::AppPaths::documents() / "lyric";
  std::error_code ec;
  // The folder is created on each call; a creation error is ignored and the path is returned
  // anyway.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::filesystem::path LyricCache::pathForSong(const std::string& songName, const std::string& artistName) {
  // Two artists' songs of one title have lyrics of their own; the zero byte
  // keeps "ab"+"c" apart from "a"+"bc".
  std::string key = songName;
  key += '\0';
  key += artistName;
  // Each byte is XORed in, then the value is multiplied, wrapping at 64 bits. It is printed as 16
  // lowercase hex digits plus ".lrc", 20 characters that fit in name.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "%016llx.lrc", static_cast<unsigned long long>(h));
  return folder() / name;
}

bool LyricCache::save(const std::string& songName, const std::string& artistName, const std::string& bytes) {
  return platform::writeFileAtomically(pathForSong(songName, artistName), bytes);
}

std::optional<std::string> LyricCache::load(const std::string& songName, const std::string& artistName) {
  // The read passes the lyric size cap as its limit.
  return platform::readFileNoFollow(pathForSong(songName, artistName), DownloadHelper::kMaxLyricBytes);
}
