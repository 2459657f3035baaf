#include "platform/media/MoviePlayer.h"
#include "platform/runtime/ThreadsEnd.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/MediaLibrary.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/runtime/RunLoop.h"

namespace platform::media {

namespace {

NowPlayingPlaybackState nowPlayingState(MoviePlaybackState s) {
  switch (s) {
    case MoviePlaybackState::Stopped: return NowPlayingPlaybackState::Stopped;
    case MoviePlaybackState::Paused: return NowPlayingPlaybackState::Paused;
    case MoviePlaybackState::Interrupted: return NowPlayingPlaybackState::Interrupted;
    default: return NowPlayingPlaybackState::Playing;  // seeking plays on
  }
}

std::mutex& outputsMutex() {
  static std::mutex m;
  return m;
}
std::string& audioOutput() {
  static std::string s = "auto";
  return s;
}
std::string& videoOutput() {
  static std::string s = MoviePlayer::kPictureOutput;
  return s;
}

std::mutex& volumeMutex() {
  static std::mutex m;
  return m;
}
double& musicVolume() {
  static double v = 1.0;
  return v;
}
std::vector<std::weak_ptr<MoviePlayer>>& livePlayers() {
  static std::vector<std::weak_ptr<MoviePlayer>> v;
  return v;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What may reach libmpv: plain paths and the three URL schemes; library URLs
// become their files. Empty when the URL is refused.
std::string playableTarget(const std::string& url) {
  if (startsWith(url, "ipod-library:") || startsWith(url, "assets-library:")) {
    auto library = MediaLibrary::shared();
    if (!library) return {};
    auto file = library->fileForURL(url);
    return file ? file->string() : std::string{};
  }
  if (startsWith(url, "http://") || startsWith(url, "https://") || startsWith(url, "file://"))
    return url;
  if (url.find("://") != std::string::npos || url.empty()) return {};
  // A plain path: keep libmpv from reading a leading "name:" as a protocol.
  if (url.front() != '/' && url.find(':') != std::string::npos) return "./" + url;
  return url;
}

// The picture's size: the video's display size, made smaller to fit the
// largest picture while keeping its aspect.
std::pair<int, int> pictureSize(int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  double scale = std::min({1.0, double(MoviePlayer::kMaxPictureWidth) / width,
                           double(MoviePlayer::kMaxPictureHeight) / height});
  return {std::max(1, int(width * scale + 0.5)), std::max(1, int(height * scale + 0.5))};
}

// A track of moving pictures (not a song's cover).
bool hasVideoTrack(mpv_handle* h) {
  mpv_node list{};
  if (mpv_get_property(h, "track-list", MPV_FORMAT_NODE, &list) < 0) return false;
  bool found = false;
  if (list.format == MPV_FORMAT_NODE_ARRAY) {
    for (int i = 0; i < list.u.list->num && !found; ++i) {
      const mpv_node& track = list.u.list->values[i];
      if (track.format != MPV_FORMAT_NODE_MAP) continue;
      bool video = false, cover = false;
      for (int k = 0; k < track.u.list->num; ++k) {
        const std::string key = track.u.list->keys[k];
        const mpv_node& v = track.u.list->values[k];
        if (key == "type" && v.format == MPV_FORMAT_STRING) video = std::string(v.u.string) == "video";
        if (key == "albumart" && v.format == MPV_FORMAT_FLAG) cover = v.u.flag != 0;
      }
      found = video && !cover;
    }
  }
  mpv_free_node_contents(&list);
  return found;
}

// The playlist entry id a loadfile answered with, -1 without one.
std::int64_t playlistEntry(const mpv_node& result) {
  if (result.format != MPV_FORMAT_NODE_MAP) return -1;
  const mpv_node_list* map = result.u.list;
  for (int i = 0; i < map->num; ++i)
    if (std::strcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
      return map->values[i].u.int64;
  return -1;
}

// Seconds of playing with a video track and no picture after which the video
// is taken for one that cannot be decoded.
constexpr double kPictureGrace = 3.0;

}  // namespace

struct MoviePlayer::Mpv {
  mpv_handle* h = nullptr;
  std::thread events;
  std::atomic<bool> quit{false};
  // The playlist entry of the last load, and of the last file libmpv started:
  // a load or end counts only for the current entry, so a replaced file's is
  // not taken for the new one's. Counting loads against starts went wrong
  // when a load was replaced before libmpv started it (it never starts).
  // `loadM` covers a load until its entry is known, so that the event thread
  // never compares against the entry before it.
  std::mutex loadM;
  std::atomic<std::int64_t> entry{-1};
  std::int64_t started = -2;
  std::atomic<bool> loaded{false};
  std::atomic<double> duration{0};
  // Where a natural end left the position (the end), -1 otherwise.
  std::atomic<double> endTime{-1};
  mpv_render_context* render = nullptr;
};

void MoviePlayer::setOutputs(std::string audio, std::string video) {
  std::lock_guard lk(outputsMutex());
  audioOutput() = std::move(audio);
  videoOutput() = std::move(video);
}

std::shared_ptr<MoviePlayer> MoviePlayer::create() {
  // libmpv refuses to start unless numbers are formatted the C way.
  std::setlocale(LC_NUMERIC, "C");
  std::shared_ptr<MoviePlayer> p(new MoviePlayer());
  p->mpv_ = std::make_unique<Mpv>();
  mpv_handle* h = mpv_create();
  if (!h) return nullptr;
  p->mpv_->h = h;
  std::string ao, vo;
  {
    std::lock_guard lk(outputsMutex());
    ao = audioOutput();
    vo = videoOutput();
  }
  // An embedded player: no user configuration, scripts, key bindings,
  // terminal output or site-specific URL handlers.
  const std::pair<const char*, std::string> options[] = {
      {"config", "no"},        {"load-scripts", "no"},       {"ytdl", "no"},
      {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"}, {"osc", "no"},
      {"terminal", "no"},      {"audio-display", "no"},      {"idle", "yes"},
      {"keep-open", "no"},     {"network-timeout", "15"},    {"ao", ao},
      {"vo", vo},              {"audio-client-name", "castora"},
  };
  for (const auto& [name, value] : options) mpv_set_option_string(h, name, value.c_str());
  const bool pictures = vo == kPictureOutput;
  p->pictures_ = pictures;
  if (pictures) mpv_set_option_string(h, "osd-level", "0");
  if (mpv_initialize(h) < 0) {
    mpv_terminate_destroy(h);
    p->mpv_->h = nullptr;
    return nullptr;
  }
  if (pictures) {
    // Drawn in memory by libmpv's software renderer, on a thread of ours.
    char api[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&p->mpv_->render, h, params) < 0) {
      mpv_terminate_destroy(h);
      p->mpv_->h = nullptr;
      return nullptr;
    }
    MoviePlayer* raw = p.get();
    mpv_render_context_set_update_callback(
        p->mpv_->render,
        [](void* data) {
          auto* self = static_cast<MoviePlayer*>(data);
          std::lock_guard lk(self->renderMutex_);
          self->renderUpdate_ = true;
          self->renderWake_.notify_one();
        },
        raw);
    p->renderThread_ = std::thread([raw] { raw->renderLoop(); });
  }
  mpv_observe_property(h, 1, "duration", MPV_FORMAT_DOUBLE);
  mpv_observe_property(h, 2, "paused-for-cache", MPV_FORMAT_FLAG);
  mpv_observe_property(h, 3, "width", MPV_FORMAT_INT64);
  mpv_observe_property(h, 4, "height", MPV_FORMAT_INT64);
  mpv_observe_property(h, 5, "dwidth", MPV_FORMAT_INT64);
  mpv_observe_property(h, 6, "dheight", MPV_FORMAT_INT64);
  if (pictures) mpv_observe_property(h, 7, "time-pos", MPV_FORMAT_DOUBLE);
  {
    std::lock_guard lk(volumeMutex());
    double v = musicVolume() * 100.0;
    mpv_set_property(h, "volume", MPV_FORMAT_DOUBLE, &v);
    auto& live = livePlayers();
    std::erase_if(live, [](const auto& w) { return w.expired(); });
    live.push_back(p);
  }
  MoviePlayer* raw = p.get();
  p->mpv_->events = std::thread([raw] { raw->eventLoop(); });
  // A player some singleton keeps to the end stops reading events with the
  // runtime's threads.
  std::weak_ptr<MoviePlayer> weak = p;
  addThreadEnd([weak](EndDeadline) {
    if (auto player = weak.lock()) {
      player->stopRendering();
      player->mpv_->quit = true;
      mpv_wakeup(player->mpv_->h);
      if (player->mpv_->events.joinable()) player->mpv_->events.join();
    }
    return true;
  });
  return p;
}

MoviePlayer::~MoviePlayer() {
  if (!mpv_ || !mpv_->h) return;
  stopRendering();
  // Before the core goes, as libmpv requires.
  if (mpv_->render) mpv_render_context_free(mpv_->render);
  mpv_->quit = true;
  mpv_wakeup(mpv_->h);
  if (mpv_->events.joinable()) mpv_->events.join();
  mpv_terminate_destroy(mpv_->h);
}

void MoviePlayer::setObserver(Observer observer) {
  std::lock_guard lk(m_);
  observer_ = std::move(observer);
}

void MoviePlayer::post(MovieNotification n) {
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  RunLoop::main().post([weak, n = std::move(n)] {
    auto self = weak.lock();
    if (!self) return;
    Observer obs;
    {
      std::lock_guard lk(self->m_);
      obs = self->observer_;
    }
    if (obs) obs(*self, n);
  });
}

void MoviePlayer::setState(MoviePlaybackState s, bool notify) {
  // The system knows what its movie player does: the now-playing centre hears
  // each change, in the order of the changes.
  std::lock_guard lk(stateM_);
  MoviePlaybackState old = state_.exchange(s);
  if (old == s) return;
  NowPlayingInfoCenter::defaultCenter().setPlaybackState(nowPlayingState(s));
  if (notify) post({MovieNotificationKind::PlaybackStateDidChange});
}

void MoviePlayer::setContentURL(const std::string& url) {
  std::lock_guard lk(m_);
  url_ = url;
}

std::string MoviePlayer::contentURL() const {
  std::lock_guard lk(m_);
  return url_;
}

void MoviePlayer::setInitialPlaybackTime(double seconds) {
  std::lock_guard lk(m_);
  initialTime_ = seconds;
}

void MoviePlayer::failNow(long code, const std::string& text) {
  clearPicture();
  setState(MoviePlaybackState::Stopped, true);
  MovieNotification n{MovieNotificationKind::PlaybackDidFinish, MovieFinishReason::PlaybackError};
  n.error = Error{kMediaPlayerErrorDomain, code, text};
  post(std::move(n));
}

void MoviePlayer::load(bool andPlay) {
  std::string url;
  double start;
  {
    std::lock_guard lk(m_);
    url = url_;
    start = initialTime_;
  }
  std::string target = playableTarget(url);
  if (target.empty()) {
    failNow(kMovieErrorOpen, "The URL cannot be opened");
    return;
  }
  int pause = andPlay ? 0 : 1;
  clearPicture();
  pictureArrived_ = false;
  stopping_ = false;
  mpv_set_property(mpv_->h, "pause", MPV_FORMAT_FLAG, &pause);
  wantPlay_ = andPlay;
  mpv_->duration = 0;
  mpv_->endTime = -1;
  loadState_ = 0;
  char options[64];
  std::snprintf(options, sizeof options, "start=%.3f", std::max(0.0, start));
  const char* cmd[] = {"loadfile", target.c_str(), "replace", options, nullptr};
  bool issued;
  {
    std::lock_guard lk(mpv_->loadM);
    mpv_node result{};
    issued = mpv_command_ret(mpv_->h, cmd, &result) >= 0;
    mpv_->entry = issued ? playlistEntry(result) : -1;
    if (issued) mpv_free_node_contents(&result);
  }
  if (!issued) failNow(kMovieErrorOpen, "The URL cannot be opened");
}

bool MoviePlayer::isCurrentEntry(std::int64_t id) {
  std::lock_guard lk(mpv_->loadM);
  return id == mpv_->entry.load();
}

void MoviePlayer::prepareToPlay() { load(false); }

void MoviePlayer::play() {
  if (mpv_->loaded) {
    int pause = 0;
    mpv_set_property(mpv_->h, "pause", MPV_FORMAT_FLAG, &pause);
    setState(MoviePlaybackState::Playing, true);
    return;
  }
  load(true);
}

void MoviePlayer::pause() {
  if (!mpv_->loaded) return;
  int pause = 1;
  mpv_set_property(mpv_->h, "pause", MPV_FORMAT_FLAG, &pause);
  setState(MoviePlaybackState::Paused, true);
}

void MoviePlayer::stop() {
  wantPlay_ = false;
  stopping_ = true;  // a load still under way must not start playing
  const char* cmd[] = {"stop", nullptr};
  mpv_command(mpv_->h, cmd);
  mpv_->loaded = false;
  mpv_->endTime = -1;
  clearPicture();
  setState(MoviePlaybackState::Stopped, true);
}

void MoviePlayer::beginSeekingForward() {
  if (!mpv_->loaded) return;
  setState(MoviePlaybackState::SeekingForward, true);
}

void MoviePlayer::beginSeekingBackward() {
  if (!mpv_->loaded) return;
  setState(MoviePlaybackState::SeekingBackward, true);
}

void MoviePlayer::endSeeking() {
  if (!mpv_->loaded) return;
  int paused = 0;
  mpv_get_property(mpv_->h, "pause", MPV_FORMAT_FLAG, &paused);
  setState(paused ? MoviePlaybackState::Paused : MoviePlaybackState::Playing, true);
}

double MoviePlayer::currentPlaybackTime() const {
  if (!mpv_->loaded) return std::max(0.0, mpv_->endTime.load());
  double t = 0;
  if (mpv_get_property(mpv_->h, "time-pos", MPV_FORMAT_DOUBLE, &t) < 0 || !std::isfinite(t)) return 0;
  return std::max(0.0, t);
}

void MoviePlayer::setCurrentPlaybackTime(double seconds) {
  if (!mpv_->loaded) {
    setInitialPlaybackTime(seconds);
    return;
  }
  char target[32];
  std::snprintf(target, sizeof target, "%.3f", std::max(0.0, seconds));
  const char* cmd[] = {"seek", target, "absolute", nullptr};
  mpv_command(mpv_->h, cmd);
}

double MoviePlayer::duration() const { return mpv_->duration.load(); }

void MoviePlayer::setVolume(double volume) {
  double v = std::clamp(volume, 0.0, 1.0) * 100.0;
  mpv_set_property(mpv_->h, "volume", MPV_FORMAT_DOUBLE, &v);
}

void MoviePlayer::stopRendering() {
  {
    std::lock_guard lk(renderMutex_);
    renderQuit_ = true;
    renderWake_.notify_one();
  }
  if (renderThread_.joinable()) renderThread_.join();
}

void MoviePlayer::renderLoop() {
  // Two pictures take turns: the one being drawn is never the one shown.
  std::shared_ptr<MoviePicture> spare;
  for (;;) {
    bool resized;
    {
      std::unique_lock lk(renderMutex_);
      renderWake_.wait(lk, [this] { return renderUpdate_ || renderResize_ || renderQuit_; });
      if (renderQuit_) return;
      renderUpdate_ = false;
      resized = renderResize_;
      renderResize_ = false;
    }
    const bool frame = mpv_render_context_update(mpv_->render) & MPV_RENDER_UPDATE_FRAME;
    if (!frame && !resized) continue;
    auto [w, h] = pictureSize(displayWidth_.load(), displayHeight_.load());
    // The size comes with the video's first picture; that one is drawn once it is known.
    if (w <= 0 || h <= 0) continue;
    if (!spare || spare.use_count() > 1) spare = std::make_shared<MoviePicture>();
    spare->width = w;
    spare->height = h;
    spare->stride = (static_cast<std::size_t>(w) * 4 + 63) / 64 * 64;
    spare->pixels.resize(spare->stride * h);
    int size[2] = {w, h};
    char format[] = "bgr0";
    std::size_t stride = spare->stride;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, format},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, spare->pixels.data()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(mpv_->render, params) < 0) continue;
    // A picture drawn for a file that has since been stopped or replaced is not shown.
    if (!mpv_->loaded || stopping_) continue;
    spare->serial = ++pictureSerial_;
    if (frame) pictureArrived_ = true;
    {
      std::lock_guard lk(pictureMutex_);
      std::swap(picture_, spare);
    }
    announcePicture();
  }
}

void MoviePlayer::announcePicture() {
  if (pictureAnnounced_.exchange(true)) return;
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->pictureAnnounced_ = false;
    std::function<void()> obs;
    {
      std::lock_guard lk(self->pictureMutex_);
      obs = self->pictureObserver_;
    }
    if (obs) obs();
  });
}

std::shared_ptr<const MoviePicture> MoviePlayer::picture() const {
  std::lock_guard lk(pictureMutex_);
  return picture_;
}

void MoviePlayer::setPictureObserver(std::function<void()> observer) {
  std::lock_guard lk(pictureMutex_);
  pictureObserver_ = std::move(observer);
}

void MoviePlayer::clearPicture() {
  bool had;
  {
    std::lock_guard lk(pictureMutex_);
    had = picture_ != nullptr;
    picture_.reset();
  }
  if (had) announcePicture();
}

void MoviePlayer::checkPictureArrived(double position) {
  // Once the video has shown a picture it is left to play as it goes.
  if (!hasVideo_ || !mpv_->loaded || stopping_ || pictureArrived_) return;
  // Only time that runs counts: a seek is no time played.
  if (playStart_ >= 0 && position > playStart_ && position - playStart_ < 1.0)
    playedWithoutPicture_ += position - playStart_;
  playStart_ = position;
  if (playedWithoutPicture_ < kPictureGrace) return;
  // Frames that reached libmpv's output show the video decodes: our render
  // thread was only too late for them (a loaded machine), and libmpv drops a
  // frame it has waited 200 ms for.
  mpv_node frameInfo{};
  if (mpv_get_property(mpv_->h, "video-frame-info", MPV_FORMAT_NODE, &frameInfo) >= 0) {
    mpv_free_node_contents(&frameInfo);
    pictureArrived_ = true;
    return;
  }
  // The video gives no picture: rather than time running over a black
  // screen, the item fails as one the player cannot play.
  stopping_ = true;
  const char* cmd[] = {"stop", nullptr};
  mpv_command(mpv_->h, cmd);
  mpv_->loaded = false;
  failNow(kMovieErrorFormat, "The video cannot be decoded");
}

void MoviePlayer::eventLoop() {
  while (!mpv_->quit) {
    mpv_event* e = mpv_wait_event(mpv_->h, -1);
    if (mpv_->quit || e->event_id == MPV_EVENT_SHUTDOWN) break;
    switch (e->event_id) {
      case MPV_EVENT_START_FILE:
        mpv_->started = static_cast<mpv_event_start_file*>(e->data)->playlist_entry_id;
        break;
      case MPV_EVENT_FILE_LOADED:
        if (!isCurrentEntry(mpv_->started) || stopping_) break;
        mpv_->loaded = true;
        hasVideo_ = pictures_ && hasVideoTrack(mpv_->h);
        playStart_ = -1;
        playedWithoutPicture_ = 0;
        loadState_ = kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK;
        post({MovieNotificationKind::MediaTypesAvailable});
        post({MovieNotificationKind::LoadStateDidChange});
        setState(wantPlay_ ? MoviePlaybackState::Playing : MoviePlaybackState::Paused, true);
        break;
      case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(e->data);
        if (!isCurrentEntry(end->playlist_entry_id) || stopping_) break;  // a replaced or stopped file
        if (end->reason == MPV_END_FILE_REASON_EOF) {
          mpv_->endTime = mpv_->duration.load();
          mpv_->loaded = false;
          setState(MoviePlaybackState::Paused, true);
          post({MovieNotificationKind::PlaybackDidFinish, MovieFinishReason::PlaybackEnded});
        } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
          mpv_->loaded = false;
          clearPicture();
          bool format = end->error == MPV_ERROR_UNKNOWN_FORMAT || end->error == MPV_ERROR_NOTHING_TO_PLAY;
          MovieNotification n{MovieNotificationKind::PlaybackDidFinish, MovieFinishReason::PlaybackError};
          n.error = Error{kMediaPlayerErrorDomain, format ? kMovieErrorFormat : kMovieErrorOpen,
                          mpv_error_string(end->error)};
          post(std::move(n));
        }
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE: {
        auto* prop = static_cast<mpv_event_property*>(e->data);
        if (e->reply_userdata == 1) {
          double d = prop->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(prop->data) : 0;
          if (d > 0 && std::isfinite(d) && d != mpv_->duration) {
            mpv_->duration = d;
            post({MovieNotificationKind::DurationAvailable});
          }
        } else if (e->reply_userdata == 2 && prop->format == MPV_FORMAT_FLAG) {
          bool stalled = *static_cast<int*>(prop->data) != 0;
          int ls = stalled ? kMovieLoadStateStalled : kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK;
          if (loadState_.exchange(ls) != ls) post({MovieNotificationKind::LoadStateDidChange});
        } else if ((e->reply_userdata == 3 || e->reply_userdata == 4) && prop->format == MPV_FORMAT_INT64) {
          int v = static_cast<int>(*static_cast<std::int64_t*>(prop->data));
          (e->reply_userdata == 3 ? width_ : height_) = v;
          if (width_ > 0 && height_ > 0) post({MovieNotificationKind::NaturalSizeAvailable});
        } else if ((e->reply_userdata == 5 || e->reply_userdata == 6) && prop->format == MPV_FORMAT_INT64) {
          int v = static_cast<int>(*static_cast<std::int64_t*>(prop->data));
          (e->reply_userdata == 5 ? displayWidth_ : displayHeight_) = v;
          std::lock_guard lk(renderMutex_);
          renderResize_ = true;
          renderWake_.notify_one();
        } else if (e->reply_userdata == 7 && prop->format == MPV_FORMAT_DOUBLE) {
          checkPictureArrived(*static_cast<double*>(prop->data));
        }
        break;
      }
      default:
        break;
    }
  }
}

double MusicVolume::volume() {
  std::lock_guard lk(volumeMutex());
  return musicVolume();
}

void MusicVolume::setVolume(double volume) {
  std::vector<std::shared_ptr<MoviePlayer>> players;
  double v = std::clamp(volume, 0.0, 1.0);
  {
    std::lock_guard lk(volumeMutex());
    musicVolume() = v;
    for (auto& w : livePlayers())
      if (auto p = w.lock()) players.push_back(std::move(p));
  }
  for (auto& p : players) p->setVolume(v);
}

}  // namespace platform::media
