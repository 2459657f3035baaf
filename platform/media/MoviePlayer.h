#pragma once

// The system movie player on Linux: one media item at a time on libmpv, with
// the states, load states, end reasons and errors the phone player reads.
//
// - Commands (load, play, pause, stop, seek) may come from any thread; they are
//   handed to libmpv and return at once.
// - Reports come from the player's own event thread and are delivered to the
//   observer on the main run loop, in order, as notifications of the kinds
//   below. The observer is never called with a lock of this player held.
// - A natural end leaves the player paused at the end, then reports finish
//   reason Ended; an explicit stop leaves it stopped and reports Ended too.
// - A file libmpv cannot read as media ends with reason PlaybackError and the
//   error {"MediaPlayerErrorDomain", -11828}; any other failure to open or
//   read (missing file, network) with {"MediaPlayerErrorDomain", -1100}.
// - Only plain paths, "file://", "http://" and "https://" URLs are handed to
//   libmpv (its other schemes run filters, playlists and edit lists); library
//   URLs ("ipod-library://", "assets-library://") are looked up in the shared
//   media library first. Anything else fails with -1100.
// - Outputs: audio and video outputs are settings (setOutputs), "null" in
//   tests; the default plays audio on the machine's default output and draws
//   the video into pictures (kPictureOutput) that the screen shows: each new
//   picture is kept (picture()) and announced on the main run loop. Another
//   video output draws nothing here.
// - A file that opens but whose video gives no picture at all while the
//   time runs a few seconds ends as a PlaybackError with {"MediaPlayerErrorDomain", -11828} rather
//   than playing on with a black or frozen picture (pictures only).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::media {

enum class MoviePlaybackState {
  Stopped = 0,
  Playing = 1,
  Paused = 2,
  Interrupted = 3,
  SeekingForward = 4,
  SeekingBackward = 5,
};

// Load-state bits.
constexpr int kMovieLoadStatePlayable = 1;
constexpr int kMovieLoadStatePlaythroughOK = 2;
constexpr int kMovieLoadStateStalled = 4;

enum class MovieFinishReason { PlaybackEnded = 0, PlaybackError = 1, UserExited = 2 };

enum class MovieNotificationKind {
  PlaybackDidFinish,
  LoadStateDidChange,
  PlaybackStateDidChange,
  MediaTypesAvailable,
  DurationAvailable,
  NaturalSizeAvailable,
};

struct MovieNotification {
  MovieNotification(MovieNotificationKind k, MovieFinishReason r = MovieFinishReason::PlaybackEnded)
      : kind(k), reason(r) {}
  MovieNotificationKind kind;
  MovieFinishReason reason = MovieFinishReason::PlaybackEnded;  // PlaybackDidFinish
  std::optional<Error> error;                                   // PlaybackError
};

constexpr const char* kMediaPlayerErrorDomain = "MediaPlayerErrorDomain";
constexpr long kMovieErrorFormat = -11828;
constexpr long kMovieErrorOpen = -1100;

// One picture of the movie: 4 bytes a pixel, blue, green, red and one unused
// byte (cairo's RGB24 on a little-endian machine), rows top first, `stride`
// bytes apart. The video's display aspect is kept; the size is at most
// kMaxPictureWidth x kMaxPictureHeight.
struct MoviePicture {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> pixels;
  unsigned long serial = 0;
};

class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
 public:
  using Observer = std::function<void(MoviePlayer& player, const MovieNotification& n)>;

  // The video output that draws pictures for the screen.
  static constexpr const char* kPictureOutput = "libmpv";
  static constexpr int kMaxPictureWidth = 960;
  static constexpr int kMaxPictureHeight = 540;

  // Audio and video output names for players made afterwards ("null" in tests).
  static void setOutputs(std::string audio, std::string video);

  // Null when libmpv cannot be set up.
  static std::shared_ptr<MoviePlayer> create();
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Observer calls run on the main run loop; a null observer stops them.
  void setObserver(Observer observer);

  // Settings kept as given; shouldAutoplay starts playing once loaded.
  void setControlStyle(int style) { controlStyle_ = style; }
  void setFullscreen(bool on) { fullscreen_ = on; }
  void setAllowsAirPlay(bool on) { allowsAirPlay_ = on; }
  void setShouldAutoplay(bool on) { autoplay_ = on; }
  void setMovieSourceType(int type) { sourceType_ = type; }
  int controlStyle() const { return controlStyle_; }
  bool fullscreen() const { return fullscreen_; }
  bool allowsAirPlay() const { return allowsAirPlay_; }
  bool shouldAutoplay() const { return autoplay_; }
  int movieSourceType() const { return sourceType_; }

  void setContentURL(const std::string& url);
  std::string contentURL() const;
  void setInitialPlaybackTime(double seconds);

  // prepareToPlay: loads the content URL (from the initial time) without playing.
  void prepareToPlay();
  void play();
  void pause();
  void stop();
  void beginSeekingForward();
  void beginSeekingBackward();
  void endSeeking();

  // Seconds; the position is NaN-free: 0 when nothing is loaded.
  double currentPlaybackTime() const;
  void setCurrentPlaybackTime(double seconds);
  double duration() const;
  MoviePlaybackState playbackState() const { return state_.load(); }
  int loadState() const { return loadState_.load(); }
  // The natural size of the video, 0 x 0 for audio.
  int naturalWidth() const { return width_.load(); }
  int naturalHeight() const { return height_.load(); }

  // 0.0 to 1.0; applied at once.
  void setVolume(double volume);

  // The latest picture of the current item, or null (none yet, stopped,
  // failed, or no picture output).
  std::shared_ptr<const MoviePicture> picture() const;
  // Called on the main run loop when picture() has changed; calls for pictures
  // that come faster than the loop takes them are merged.
  void setPictureObserver(std::function<void()> observer);

 private:
  MoviePlayer() = default;
  struct Mpv;
  void eventLoop();
  void renderLoop();
  void stopRendering();
  void announcePicture();
  void clearPicture();
  void checkPictureArrived(double position);
  void load(bool andPlay);
  // Whether `id` is the playlist entry of the last load (event thread).
  bool isCurrentEntry(std::int64_t id);
  void setState(MoviePlaybackState s, bool notify);
  void post(MovieNotification n);
  void failNow(long code, const std::string& text);

  std::unique_ptr<Mpv> mpv_;
  mutable std::mutex m_;
  Observer observer_;
  std::string url_;
  double initialTime_ = 0;
  std::mutex stateM_;  // a state change and its report to the now-playing centre
  std::atomic<MoviePlaybackState> state_{MoviePlaybackState::Stopped};
  std::atomic<int> loadState_{0};
  std::atomic<int> width_{0}, height_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> wantPlay_{false};
  // Pictures: the render thread draws, the main loop is told.
  mutable std::mutex pictureMutex_;
  std::shared_ptr<MoviePicture> picture_;
  std::function<void()> pictureObserver_;
  std::atomic<bool> pictureAnnounced_{false};
  std::atomic<unsigned long> pictureSerial_{0};
  std::atomic<int> displayWidth_{0}, displayHeight_{0};
  std::mutex renderMutex_;
  std::condition_variable renderWake_;
  bool renderUpdate_ = false;
  bool renderResize_ = false;
  bool renderQuit_ = false;
  std::thread renderThread_;
  // A picture of the current load was drawn (or reached libmpv's output).
  std::atomic<bool> pictureArrived_{false};
  std::atomic<bool> hasVideo_{false};
  bool pictures_ = false;
  // Event thread: the last position seen, and the time played since the load
  // while the video gave no picture.
  double playStart_ = -1;
  double playedWithoutPicture_ = 0;
  int controlStyle_ = 1;
  bool fullscreen_ = false;
  bool allowsAirPlay_ = true;
  bool autoplay_ = true;
  int sourceType_ = 0;
};

// The application's music volume (0.0 to 1.0), applied to every movie player.
class MusicVolume {
 public:
  static double volume();
  static void setVolume(double volume);
};

}  // namespace platform::media
