#pragma once

// The desktop's media player object on the session bus (org.mpris.MediaPlayer2
// with its Player interface at /org/mpris/MediaPlayer2): the media keys (its
// lock screen and a headset's buttons reach players the same way) come out of
// Play, Pause, Stop, PlayPause, Next and Previous as the remote-control
// subtypes 100, 101, 102, 103, 104 and 105; what plays (the track and the
// playback status) is shown in its properties, with PropertiesChanged on each
// change and Seeked when the track's position was moved. While its commands
// are not taken (setCommandsTaken), it says it can neither play, pause nor
// skip, so that the desktop shows no buttons that do nothing.
//
// Only the session bus is used, and a call is taken only from a caller of
// this process's user; any other is refused with AccessDenied. The player is
// on the bus while published: it connects at the first publish and takes its
// name, and gives the name up again on withdraw. The bus is served on a
// thread of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class MprisPlayer {
 public:
  struct Listener {
    // A command from an accepted caller (bus thread), before it is answered.
    std::function<void(int subtype)> command;
    // The name taken (true, with the name) or given up (false) (bus thread).
    std::function<void(bool published, const std::string& busName)> state;
  };

  // `identity` is what the desktop shows; `name` the last part of the bus
  // name ("org.mpris.MediaPlayer2.<name>", or a name of this process's own
  // instance below it when another player holds that one).
  MprisPlayer(std::string identity, std::string name, Listener listener);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // What plays, as the desktop reads it. The position runs on from its time
  // of setting while the status is Playing.
  enum class Status { Playing, Paused, Stopped };
  struct Track {
    std::string id;  // an object path; empty: no track
    std::string title, artist;
    std::string artUrl;  // file:// URL, or empty
    std::int64_t lengthUs = 0;
  };
  // Any thread; the bus hears of it at once.
  void setStatus(Status status);
  // The track and its position; `seeked` for a position moved within the same track.
  void setTrack(Track track, std::int64_t positionUs, bool seeked);
  // Whether the commands are taken now (true at first): CanPlay, CanPause,
  // CanGoNext and CanGoPrevious follow it. The calls still come to the
  // listener either way. Any thread.
  void setCommandsTaken(bool taken);

  // Asynchronous; the listener's state hears the outcome. Without a session
  // bus it logs once to standard error and stays off.
  void publish();
  void withdraw();

  // Bus method names and their subtypes (0 for a name that is none of them).
  static int subtypeFor(const std::string& method);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
