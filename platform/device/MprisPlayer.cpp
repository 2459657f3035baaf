/*
 * Serves an MPRIS player object on the session bus from a thread of its own. Callers on any thread
 * change Impl's shared fields under m and wake the thread through the eventfd. Each turn of the
 * bus thread reconciles the held name with want (apply), emits the flagged changes (tell) and
 * processes bus messages, then polls the bus fd and the eventfd. Property reads and method calls
 * run on that thread through onProperty and onMethod. The thread starts at the first publish and
 * ends on destruction or bus failure; after a failure the player stays off.
 */
#include "platform/device/MprisPlayer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/runtime/Thread.h"

namespace platform {

namespace {
const char* const kObjectPath = "/org/mpris/MediaPlayer2";
const char* const kNamePrefix = "org.mpris.MediaPlayer2.";
const char* const kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

struct Command {
  const char* method;
  int subtype;
};
// Used by subtypeFor. The names match kPlayerVtable's methods; Raise and Quit are missing, so they
// map to 0 and are not forwarded.
const Command kCommands[] = {{"Play", 100}, {"Pause", 101}, {"Stop", 102},
                             {"PlayPause", 103}, {"Next", 104}, {"Previous", 105}};
}  // namespace

struct MprisPlayer::Impl {
  std::string identity;
  std::string name;
  Listener listener;

  std::mutex m;
  // Written by publish and withdraw, read by apply on the bus thread.
  bool want = false;  // published
  bool stop = false;
  // Set by the bus thread when connecting fails or the bus is lost; publish refuses from then on.
  bool off = false;   // no bus: stays off
  // Non-blocking eventfd; -1 when creation failed, and then publish never starts the thread.
  int wake = -1;
  std::thread thread;

  // What plays (under m); the changes not yet told are flagged.
  Status status = Status::Stopped;
  Track track;
  // The position is anchorUs at anchorAt, plus steady time elapsed since then while Playing.
  std::int64_t anchorUs = 0;  // the position at anchorAt
  std::chrono::steady_clock::time_point anchorAt;
  bool taken = true;  // the commands: what the Can* properties say
  bool statusChanged = false, trackChanged = false, takenChanged = false;
  // The position to send in Seeked, consumed once by tell.
  std::optional<std::int64_t> seekedTo;

  // Bus thread only.
  sd_bus* bus = nullptr;
  // The bus name held, empty when none.
  std::string owned;

  // Caller holds m. Anchor 10 s, Playing for 2.5 s, length 12 s: 12.5 s is clamped to 12000000. A
  // length of 0 means no upper clamp, and the result is never negative.
  std::int64_t positionLocked() const {
    std::int64_t at = anchorUs;
    if (status == Status::Playing) {
      at += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - anchorAt).count();
    }
    if (track.lengthUs > 0) at = std::min(at, track.lengthUs);
    return std::max<std::int64_t>(at, 0);
  }

  void kick() {
    // Adds 1 to the eventfd counter so the bus thread's poll returns; the result is ignored.
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  // Taken only from a caller of our own user.
  static bool callerIsOurs(sd_bus_message* msg) {
    sd_bus_creds* creds = nullptr;
    // Prefers the effective uid and falls back to the real one; a failed query or an unknown uid
    // means refusal.
    if (sd_bus_query_sender_creds(msg, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, &creds) < 0) return false;
    uid_t uid = 0;
    bool known = sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    return known && uid == ::geteuid();
  }

  // Handles every method of both vtables. A refused caller gets AccessDenied and the listener
  // hears nothing. Raise and Quit map to 0, so they are answered without being forwarded. The
  // listener runs on the bus thread before the reply, so a slow listener holds up all bus traffic.
  static int onMethod(sd_bus_message* msg, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!callerIsOurs(msg)) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Not a caller of this user");
    const char* member = sd_bus_message_get_member(msg);
    int subtype = subtypeFor(member ? member : "");
    if (subtype != 0 && self->listener.command) self->listener.command(subtype);
    return sd_bus_reply_method_return(msg, "");
  }

  static int onProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::string p = property;
    // Identity is read without the lock; it is set in the constructor, before the thread exists.
    if (p == "Identity") return sd_bus_message_append(reply, "s", self->identity.c_str());
    // An empty string array: the 0 is the element count.
    if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return sd_bus_message_append(reply, "as", 0);
    if (p == "PlaybackStatus") {
      std::lock_guard<std::mutex> g(self->m);
      const char* names[] = {"Playing", "Paused", "Stopped"};
      // Indexed by the enum's value, whose order Playing, Paused, Stopped matches this array.
      return sd_bus_message_append(reply, "s", names[static_cast<int>(self->status)]);
    }
    if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate") return sd_bus_message_append(reply, "d", 1.0);
    if (p == "Position") {
      std::lock_guard<std::mutex> g(self->m);
      return sd_bus_message_append(reply, "x", self->positionLocked());
    }
    if (p == "Metadata") {
      Track t;
      {
        std::lock_guard<std::mutex> g(self->m);
        // The track is copied under the lock and appended outside it, so building the message does
        // not hold m.
        t = self->track;
      }
      return appendMetadata(reply, t);
    }
    // What the media keys need is there while they are taken; the rest is
    // not offered. CanControl stays: the desktop reads it as never changing.
    int yes = p == "CanControl";
    if (p == "CanGoNext" || p == "CanGoPrevious" || p == "CanPlay" || p == "CanPause") {
      std::lock_guard<std::mutex> g(self->m);
      yes = self->taken;
    }
    return sd_bus_message_append(reply, "b", yes);
  }

  static int appendMetadata(sd_bus_message* reply, const Track& t) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    // An empty id is sent as the NoTrack path; the other entries are left out when empty or zero.
    const char* id = t.id.empty() ? kNoTrack : t.id.c_str();
    if (r >= 0) r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", id);
    if (r >= 0 && !t.title.empty()) r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", t.title.c_str());
    if (r >= 0 && !t.artist.empty()) {
      // The artist is sent as an array of one string.
      r = sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, t.artist.c_str());
    }
    if (r >= 0 && t.lengthUs > 0) r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", t.lengthUs);
    if (r >= 0 && !t.artUrl.empty()) r = sd_bus_message_append(reply, "{sv}", "mpris:artUrl", "s", t.artUrl.c_str());
    // The first error stops the appends, and the container is closed only when all of them
    // succeeded.
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }

  // The changes of what plays, told to the desktop while the name is ours.
  void tell() {
    // Flags are cleared under the lock even when no name is held, so changes made while
    // unpublished are dropped, not sent later.
    bool statusNow, trackNow, takenNow;
    std::optional<std::int64_t> seeked;
    {
      std::lock_guard<std::mutex> g(m);
      statusNow = std::exchange(statusChanged, false);
      trackNow = std::exchange(trackChanged, false);
      takenNow = std::exchange(takenChanged, false);
      seeked = std::exchange(seekedTo, std::nullopt);
    }
    if (owned.empty()) return;
    const char* player = "org.mpris.MediaPlayer2.Player";
    if (statusNow || trackNow || takenNow) {
      // Six names at most (status, metadata and four Can* properties) plus the null terminator the
      // strv call reads.
      char* names[7] = {};
      int n = 0;
      if (statusNow) names[n++] = const_cast<char*>("PlaybackStatus");
      if (trackNow) names[n++] = const_cast<char*>("Metadata");
      if (takenNow) {
        for (const char* can : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}) {
          names[n++] = const_cast<char*>(can);
        }
      }
      sd_bus_emit_properties_changed_strv(bus, kObjectPath, player, names);
    }
    // The Seeked position is the one computed in setTrack, not the position at emission.
    if (seeked) sd_bus_emit_signal(bus, kObjectPath, player, "Seeked", "x", *seeked);
  }

  // Tries the plain name first, then a per-process instance name: name "player" in pid 4321 tries
  // org.mpris.MediaPlayer2.player, then org.mpris.MediaPlayer2.player.instance4321. Flags 0 ask
  // for no queueing or replacement, so a name another connection holds is refused.
  void apply() {
    bool publish;
    {
      std::lock_guard<std::mutex> g(m);
      publish = want;
    }
    if (publish && owned.empty()) {
      std::string first = kNamePrefix + name;
      std::string instance = first + ".instance" + std::to_string(::getpid());
      for (const std::string& candidate : {first, instance}) {
        if (sd_bus_request_name(bus, candidate.c_str(), 0) >= 0) {
          owned = candidate;
          break;
        }
      }
      if (owned.empty()) std::fprintf(stderr, "media keys: no player name could be taken on the session bus\n");
      else if (listener.state) listener.state(true, owned);
    } else if (!publish && !owned.empty()) {
      sd_bus_release_name(bus, owned.c_str());
      // owned is cleared explicitly because a moved-from string's contents are not guaranteed.
      std::string was = std::move(owned);
      owned.clear();
      if (listener.state) listener.state(false, was);
    }
  }

  void run();
};

namespace {
// Constant properties are never announced. CanQuit, CanRaise and HasTrackList answer false through
// onProperty's fallback.
const sd_bus_vtable kRootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_METHOD("Quit", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_PROPERTY("CanQuit", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Only PlaybackStatus, Metadata and the four Can* properties emit changes, the same names tell
// announces.
const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_METHOD("Previous", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_METHOD("Pause", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_METHOD("PlayPause", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_METHOD("Stop", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_METHOD("Play", "", "", &MprisPlayer::Impl::onMethod, 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Rate", "d", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinimumRate", "d", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    // Read when wanted: it changes all the time; a jump is told by Seeked.
    SD_BUS_PROPERTY("Position", "x", &MprisPlayer::Impl::onProperty, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanGoPrevious", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanPlay", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanPause", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanSeek", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", &MprisPlayer::Impl::onProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_VTABLE_END};
}  // namespace

void MprisPlayer::Impl::run() {
  Thread::setCurrentName("mpris");
  // The session bus only (DBUS_SESSION_BUS_ADDRESS, else the user's runtime folder).
  int r = sd_bus_open_user(&bus);
  // Both interfaces share the path and userdata this, so every handler reaches this Impl.
  if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, kObjectPath, "org.mpris.MediaPlayer2", kRootVtable, this);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, kObjectPath, "org.mpris.MediaPlayer2.Player", kPlayerVtable, this);
  }
  if (r < 0) {
    std::fprintf(stderr, "media keys: no session bus (%s)\n", std::strerror(-r));
    // off is set under m, which publish reads under m before starting anything.
    std::lock_guard<std::mutex> g(m);
    off = true;
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    return;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m);
      if (stop) break;
    }
    apply();
    tell();
    // A positive result means work was done and more may be pending, so the loop turns again
    // (applying and telling) before it polls.
    r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      std::fprintf(stderr, "media keys: session bus lost (%s)\n", std::strerror(-r));
      std::lock_guard<std::mutex> g(m);
      off = true;
      break;
    }
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake, POLLIN, 0}};
    std::uint64_t until = 0;
    int timeout = -1;
    if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      // CLOCK_MONOTONIC in µs, the base of sd_bus_get_timeout. Until 5000500 and now 5000000 give
      // (500+999)/1000 = 1 ms; rounding up avoids waking early with 0 ms.
      std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
      timeout = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
    }
    // EINTR just loops; any other poll failure ends the thread.
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n = 0;
      (void)!::read(wake, &n, sizeof n);
    }
  }
  // On the way out the name is released and the listener hears false with the name that was held.
  bool wasOwned = !owned.empty();
  if (wasOwned) sd_bus_release_name(bus, owned.c_str());
  sd_bus_flush_close_unref(bus);
  bus = nullptr;
  if (wasOwned && listener.state) listener.state(false, owned);
  owned.clear();
}

MprisPlayer::MprisPlayer(std::string identity, std::string name, Listener listener) : impl_(std::make_unique<Impl>()) {
  impl_->identity = std::move(identity);
  impl_->name = std::move(name);
  impl_->listener = std::move(listener);
  // If this fails wake stays negative and publish does nothing.
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MprisPlayer::~MprisPlayer() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // stop is flagged under the lock, kick wakes the poll, and join waits until the name is
    // released; without a thread there is nothing to join.
    impl_->stop = true;
  }
  impl_->kick();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->wake >= 0) ::close(impl_->wake);
}

void MprisPlayer::publish() {
  std::lock_guard<std::mutex> g(impl_->m);
  // Once off, publish is ignored for the rest of this object's life.
  if (impl_->off || impl_->wake < 0) return;
  impl_->want = true;
  // The thread is started once and gets the raw Impl pointer; the destructor joins it before impl_
  // is destroyed. Later publishes only wake it.
  if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  else impl_->kick();
}

void MprisPlayer::withdraw() {
  std::lock_guard<std::mutex> g(impl_->m);
  // A running thread gives up the name on its next turn.
  impl_->want = false;
  impl_->kick();
}

void MprisPlayer::setStatus(Status status) {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->status == status) return;
  // The position stops (or starts running) where it is now.
  impl_->anchorUs = impl_->positionLocked();
  impl_->anchorAt = std::chrono::steady_clock::now();
  impl_->status = status;
  impl_->statusChanged = true;
  if (impl_->wake >= 0) impl_->kick();
}

void MprisPlayer::setTrack(Track track, std::int64_t positionUs, bool seeked) {
  std::lock_guard<std::mutex> g(impl_->m);
  const Track& was = impl_->track;
  // The Metadata change is flagged only when a shown field differs, so a same-track refresh sends
  // none; the position is always reset.
  if (track.id != was.id || track.title != was.title || track.artist != was.artist || track.artUrl != was.artUrl ||
      track.lengthUs != was.lengthUs) {
    impl_->trackChanged = true;
  }
  impl_->track = std::move(track);
  // A negative position is clamped to 0, and the Seeked value goes through positionLocked, so it
  // is also clamped to the length.
  impl_->anchorUs = std::max<std::int64_t>(positionUs, 0);
  impl_->anchorAt = std::chrono::steady_clock::now();
  if (seeked) impl_->seekedTo = impl_->positionLocked();
  if (impl_->wake >= 0) impl_->kick();
}

void MprisPlayer::setCommandsTaken(bool taken) {
  std::lock_guard<std::mutex> g(impl_->m);
  // Repeating the current value flags nothing, so it sends no PropertiesChanged.
  if (impl_->taken == taken) return;
  impl_->taken = taken;
  impl_->takenChanged = true;
  if (impl_->wake >= 0) impl_->kick();
}

// Linear search: "PlayPause" gives 103, "Raise" gives 0.
int MprisPlayer::subtypeFor(const std::string& method) {
  for (const auto& c : kCommands) {
    if (method == c.method) return c.subtype;
  }
  return 0;
}

}  // namespace platform
