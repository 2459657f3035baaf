/*
 * Drives playback through the MediaPlayManager facade, either on the phone or on a remote
 * renderer. play builds a play list from item URLs for device 0 (the phone) or a renderer found in
 * the registry, and records that side in gPhoneSide; pause, resume, stop, next, seek and
 * play-volume then act on whichever side the last successful play set. Item turns each URL into a
 * media record by its scheme: phone library URLs are matched against the media library, and other
 * URLs are typed by their file extension. Answers give rc 0 for a zero facade result, 1 for any
 * other, and -1 for malformed words.
 */
#include "PlaybackCommands.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/AbstractPlayListPlayer.h"
#include "Castora/EventLines/EventLines.h"
#include "MediaHost.h"
#include "platform/media/MediaLibrary.h"

namespace mediactl {

using nlohmann::json;

namespace {
// The side of the last play list: true the phone.
bool gPhoneSide = false;

// An optional leading minus, then digits, at most 9 characters in all, so stoi cannot overflow;
// "-" alone is rejected and "-1" gives -1.
bool ParseInt(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) return false;
  *out = std::stoi(text);
  return true;
}

// The record of an item URL: a phone item of the library, or a server item
// whose type follows its file extension.
std::shared_ptr<DLNAMediaInfo> Item(const std::string& url) {
  std::string lower = url;
  // The lower-case copy is used only for scheme and extension checks; the library lookups and
  // setUrl use the URL as given.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto library = platform::media::MediaLibrary::shared();
  std::shared_ptr<DLNAMediaInfo> m;
  if (lower.rfind("ipod-library://", 0) == 0) {
    m = std::make_shared<DLNAAudioInfo>();
    m->setIsLocal(true);
    if (library) {
      // The last matching song's title is kept; with no match the title stays unset.
      for (const auto& s : library->musicItems()) {
        if (s.url == url) m->setTitle(s.title);
      }
    }
  } else if (lower.rfind("assets-library://", 0) == 0) {
    bool video = false;
    if (library) {
      // The asset's type decides between a video record and an image record; an unmatched asset
      // falls back to an image record below.
      for (const auto& a : library->allAssets(platform::media::AssetFilter::All)) {
        if (a.url == url) {
          video = a.type == platform::media::AssetType::Video;
          m = video ? std::shared_ptr<DLNAMediaInfo>(std::make_shared<DLNAVideoInfo>())
                    : std::shared_ptr<DLNAMediaInfo>(std::make_shared<DLNAImageInfo>());
          m->setTitle(a.fileName);
        }
      }
    }
    if (!m) m = std::make_shared<DLNAImageInfo>();
    m->setIsLocal(true);
  } else {
    // The query and fragment are cut off first: a URL ending in /Dir/Song.MP3?x=1 gives extension
    // "mp3", an audio record, and the lower-case title "song.mp3".
    auto path = lower.substr(0, lower.find_first_of("?#"));
    // With no dot, find_last_of gives npos, npos + 1 is 0, and the whole path counts as the
    // extension, which matches no list and yields a video record.
    auto ext = path.substr(path.find_last_of('.') + 1);
    static const char* const kAudio[] = {"mp3", "wav", "flac", "aac", "m4a", "ogg", "wma"};
    static const char* const kImage[] = {"jpg", "jpeg", "png", "gif", "bmp"};
    if (std::find(std::begin(kAudio), std::end(kAudio), ext) != std::end(kAudio)) {
      m = std::make_shared<DLNAAudioInfo>();
    } else if (std::find(std::begin(kImage), std::end(kImage), ext) != std::end(kImage)) {
      m = std::make_shared<DLNAImageInfo>();
    } else {
      m = std::make_shared<DLNAVideoInfo>();
    }
    m->setTitle(path.substr(path.find_last_of('/') + 1));
    // A server item goes out with metadata (empty: the renderer reads the URL).
    m->setMetaData(std::string());
  }
  m->setUrl(url);
  // The share URL is the item URL unchanged.
  m->setShareUrl(url);
  return m;
}

json Answer(const std::string& cmd, int rc) { return {{"cmd", cmd}, {"rc", rc}}; }
}  // namespace

void InstallPlaybackListeners() {
  eventlines::printPlayerNotifications();
  // Creates the facade at install time rather than at the first command.
  MediaPlayManager::getInstance();
}

bool RunPlaybackCommand(const std::vector<std::string>& words) {
  const std::string& cmd = words[0];
  auto facade = MediaPlayManager::getInstance();
  // Any non-zero facade result is printed as rc 1.
  auto done = [&](int answer) { Emit(Answer(cmd, answer == 0 ? 0 : 1)); };
  auto malformed = [&] { Emit(Answer(cmd, -1)); };
  int n = 0;

  if (cmd == "play") {
    if (words.size() < 3) return malformed(), true;
    const std::string& device = words[1];
    // mode defaults to -1 and must lie in -1 to 3; index defaults to 0.
    int mode = -1, index = 0;
    auto list = std::make_shared<PlayListItems>();
    for (std::size_t i = 2; i < words.size(); i++) {
      // Options may stand anywhere among the URLs; each consumes the word after it, and the other
      // words become list items.
      if (words[i] == "--mode" || words[i] == "--index") {
        if (i + 1 >= words.size() || !ParseInt(words[i + 1], words[i] == "--mode" ? &mode : &index)) {
          return malformed(), true;
        }
        i++;
      } else {
        list->push_back(std::make_shared<PlayListItemInfo>(Item(words[i])));
      }
    }
    // The device must be digits, the list non-empty and index non-negative; index is not checked
    // against the list's length.
    if (list->empty() || device.empty() || device.find_first_not_of("0123456789") != std::string::npos ||
        index < 0 || mode < -1 || mode > 3) {
      return malformed(), true;
    }
    // Only the exact word "0" means the phone; "00" is looked up among the renderers as a string.
    if (device == "0") {
      gPhoneSide = true;
      facade->setLocalPlayList(list, index);
      facade->setLocalPlayMode(mode);
      return done(facade->localPlay(index, 0)), true;
    }
    // An unknown renderer answers rc 1 and leaves gPhoneSide as it was.
    if (!DeviceManager::getInstance()->dmrDictionary().count(device)) return done(1), true;
    gPhoneSide = false;
    facade->setRemotePlayDeviceId(device);
    facade->setRemotePlayList(list, index);
    facade->setRemotePlayMode(mode);
    return done(facade->remotePlay(index, 0)), true;
  }
  if (cmd == "pause" || cmd == "resume" || cmd == "stop" || cmd == "next") {
    if (words.size() != 1) return malformed(), true;
    int rc;
    // Before any play gPhoneSide is false, so these commands go to the remote side.
    if (cmd == "pause") rc = gPhoneSide ? facade->localPause() : facade->remotePause();
    else if (cmd == "resume") rc = gPhoneSide ? facade->localResume() : facade->remoteResume();
    else if (cmd == "stop") rc = gPhoneSide ? facade->localStop() : facade->remoteStop(false);
    else rc = gPhoneSide ? facade->localPlayNext() : facade->remotePlayNext();
    return done(rc), true;
  }
  if (cmd == "seek" || cmd == "play-volume") {
    // Seek takes any non-negative value; play-volume takes 0 to 100.
    if (words.size() != 2 || !ParseInt(words[1], &n) || n < 0 || (cmd == "play-volume" && n > 100)) {
      return malformed(), true;
    }
    int rc;
    if (cmd == "seek") rc = gPhoneSide ? facade->localSeek(n) : facade->remoteSeek(n);
    else rc = gPhoneSide ? facade->localSetVolume(n) : facade->remoteSetVolume(n);
    return done(rc), true;
  }
  if (cmd == "timeout-scale") {
    // The play lists' request time-out as a share of its usual 15 s, so that
    // a test against a frozen renderer need not wait that long.
    double scale = 0;
    std::size_t used = 0;
    try {
      // used counts the characters stod consumed, so a throw leaves it 0 and the word is rejected.
      if (words.size() == 2) scale = std::stod(words[1], &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole word must be the number: "1.5x" consumes 3 of 4 characters and is rejected; NaN
    // fails the range test; the scale must lie above 0 and up to 10.
    if (words.size() != 2 || used != words[1].size() || !(scale > 0 && scale <= 10)) return malformed(), true;
    AbstractPlayListPlayer::setRequestTimeoutMs(
        static_cast<int>(std::lround(AbstractPlayListPlayer::kRequestTimeoutMs * scale)));
    json out = Answer(cmd, 0);
    // Prints the time-out read back from the player, in whole milliseconds after rounding.
    out["request_timeout_ms"] = AbstractPlayListPlayer::requestTimeoutMs();
    return Emit(out), true;
  }
  return false;
}

}  // namespace mediactl
