/*
 * Feeds the now-playing centre's state into an MprisPlayer. The constructor installs show as the
 * default centre's observer, then replays the centre's current state once. show rebuilds the track
 * only when the centre's update count differs from the last one seen. It derives the track id from
 * the queue index and a hash of title, artist and length. artworkUrl writes the picture as one PNG
 * file, keyed by a hash of its pixels. The mutex serialises show, whichever thread calls it.
 */
#include "platform/device/MprisNowPlaying.h"

#include <png.h>

#include <cstdio>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// FNV-1a, enough to tell tracks and pictures apart.
std::uint64_t mix(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Each byte is XORed in and the product wraps modulo 2^64, so any length is well defined; n of 0
  // returns h unchanged.
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
constexpr std::uint64_t kSeed = 14695981039346656037ull;

std::string hex(std::uint64_t v) {
  // 16 hex digits plus the terminating null, zero-padded to a fixed width, so 255 becomes
  // 00000000000000ff.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Empty when the key is absent or its value is not a string, so a missing title or artist reads as
// empty.
std::string text(const Dictionary& info, const char* key) {
  auto it = info.find(key);
  const std::string* s = it == info.end() ? nullptr : it->second.asString();
  return s ? *s : std::string();
}

// 0 when the key is absent or asInteger yields nothing.
std::int64_t number(const Dictionary& info, const char* key) {
  auto it = info.find(key);
  return it == info.end() ? 0 : it->second.asInteger().value_or(0);
}

// A path as a file:// URL: bytes other than unreserved ones and '/' escaped.
std::string fileUrl(const std::filesystem::path& path) {
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      // Room for '%', two uppercase hex digits and the null.
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      url += esc;
    }
  }
  return url;
}

// Interrupted is shown as Paused; every other state, including any added later, shows as Stopped.
MprisPlayer::Status statusFor(media::NowPlayingPlaybackState state) {
  using S = media::NowPlayingPlaybackState;
  switch (state) {
    case S::Playing: return MprisPlayer::Status::Playing;
    case S::Paused:
    case S::Interrupted: return MprisPlayer::Status::Paused;
    default: return MprisPlayer::Status::Stopped;
  }
}

}  // namespace

MprisNowPlaying::MprisNowPlaying(MprisPlayer& player, std::filesystem::path artworkFolder)
    : player_(player), folder_(std::move(artworkFolder)) {
  auto& centre = media::NowPlayingInfoCenter::defaultCenter();
  // The observer goes in before the current state is read, so a change between the two still
  // reaches show; replaying an already seen count only refreshes the status.
  centre.setObserver([this](const Dictionary& info, media::NowPlayingPlaybackState state, int update) {
    show(info, state, update);
  });
  show(centre.nowPlayingInfo(), centre.playbackState(), centre.updateCount());
}

MprisNowPlaying::~MprisNowPlaying() {
  // The observer is cleared first so that no further show runs on this object; then the last
  // artwork file is removed, ignoring errors.
  media::NowPlayingInfoCenter::defaultCenter().setObserver(nullptr);
  std::error_code ec;
  if (!artworkFile_.empty()) std::filesystem::remove(artworkFile_, ec);
}

void MprisNowPlaying::show(const Dictionary& info, media::NowPlayingPlaybackState state, int update) {
  std::lock_guard lk(m_);
  // A repeated count leaves track and position untouched and only updates the status; update_
  // starts at -1, so a first count of 0 or more always builds a track.
  if (update != update_) {
    update_ = update;
    namespace pm = media;
    MprisPlayer::Track track;
    std::int64_t position = 0;
    // Empty info gives a track with an empty id, which the player reads as no track, at position
    // 0.
    if (!info.empty()) {
      track.title = text(info, pm::MPMediaItemPropertyTitle);
      track.artist = text(info, pm::MPMediaItemPropertyArtist);
      // Whole seconds only, because number yields an integer: 3 becomes 3000000 µs.
      track.lengthUs = number(info, pm::MPMediaItemPropertyPlaybackDuration) * 1000000;
      position = number(info, pm::MPNowPlayingInfoPropertyElapsedPlaybackTime) * 1000000;
      std::int64_t index = number(info, pm::MPNowPlayingInfoPropertyPlaybackQueueIndex);
      // size()+1 hashes the terminating null, so title "ab" with artist "c" differs from "a" with
      // "bc".
      std::uint64_t h = mix(kSeed, track.title.data(), track.title.size() + 1);
      h = mix(h, track.artist.data(), track.artist.size() + 1);
      h = mix(h, &track.lengthUs, sizeof track.lengthUs);
      // A negative index is clamped to 0; index 2 gives ".../Track/2_" followed by 16 hex digits.
      track.id = "/org/castora/Castora/Track/" + std::to_string(index < 0 ? 0 : index) + "_" + hex(h);
      auto art = info.find(pm::MPMediaItemPropertyArtwork);
      if (art != info.end()) track.artUrl = artworkUrl(art->second);
    }
    // The same track handed over again: its position was moved.
    bool seeked = !track.id.empty() && track.id == trackId_;
    trackId_ = track.id;
    player_.setTrack(std::move(track), position, seeked);
  }
  player_.setStatus(statusFor(state));
}

// The picture written once as a PNG file; the file of the one before removed.
std::string MprisNowPlaying::artworkUrl(const Value& artwork) {
  // Needs a dictionary with positive width and height and exactly width*height*4 rgba bytes; a 2x3
  // picture needs 24. Anything else gives no URL.
  const Dictionary* d = artwork.asDictionary();
  if (!d) return {};
  int width = static_cast<int>(number(*d, "width"));
  int height = static_cast<int>(number(*d, "height"));
  auto rgba = d->find("rgba");
  const Data* pixels = rgba == d->end() ? nullptr : rgba->second.asData();
  if (width <= 0 || height <= 0 || !pixels ||
      pixels->size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return {};
  }
  std::uint64_t key = mix(kSeed, &width, sizeof width);
  key = mix(mix(key, &height, sizeof height), pixels->data(), pixels->size());
  // The same picture as last time reuses its file without writing again.
  if (key == artworkKey_ && !artworkFile_.empty()) return fileUrl(artworkFile_);

  std::error_code ec;
  // Errors here are ignored; a folder that cannot be used shows up as a failed write below. The
  // folder's permissions are replaced by owner-only read, write and execute.
  std::filesystem::create_directories(folder_, ec);
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  auto file = folder_ / ("artwork-" + hex(key) + ".png");
  // The file is written under a .part name and then renamed, so a file under the .png name is
  // always complete.
  auto partial = folder_ / ("artwork-" + hex(key) + ".part");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Row stride 0 means tightly packed rows of width*4 bytes.
  bool written = png_image_write_to_file(&image, partial.c_str(), 0, pixels->data(), 0, nullptr) != 0;
  png_image_free(&image);
  std::error_code renamed;
  if (written) std::filesystem::rename(partial, file, renamed);
  // On failure the partial file goes and no URL is returned; the previous file and key stay as
  // they were.
  if (!written || renamed) {
    std::filesystem::remove(partial, ec);
    return {};
  }
  // The old file is removed only after the new one is in place, so this object keeps at most one
  // artwork file.
  if (!artworkFile_.empty() && artworkFile_ != file) std::filesystem::remove(artworkFile_, ec);
  artworkFile_ = file;
  artworkKey_ = key;
  return fileUrl(file);
}

}  // namespace platform
