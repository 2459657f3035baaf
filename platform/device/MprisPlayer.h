#pragma once

// The desktop's media keys (its lock screen and a headset's buttons reach
// players the same way): a media player object on the session bus
// (org.mpris.MediaPlayer2 with its Player interface at /org/mpris/MediaPlayer2)
// whose Play, Pause, Stop, PlayPause, Next and Previous come out as the
// remote-control subtypes 100, 101, 102, 103, 104 and 105.
//
// Only the session bus is used, and a call is taken only from a caller of
// this process's user; any other is refused with AccessDenied. The player is
// on the bus while published: it connects at the first publish and takes its
// name, and gives the name up again on withdraw, so that the keys go to other
// players meanwhile. The bus is served on a thread of its own.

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
