/*
 * Dispatches mediactl's command lines and installs the device and library listeners. RunCommand
 * splits a line at blanks, offers the raw line to the media commands first, handles quit, devices,
 * library, items and the renderer queries here, and then passes the words in turn to the share,
 * catalogue and playback handlers, printing an unknown-command answer when none takes them. Every
 * answer is one JSON object written through Emit, mostly with rc 0 for success, 1 for a failed or
 * missing service and -1 for malformed words. InstallListeners connects the device registry to the
 * discovery callbacks and prints library change notifications.
 */
#include "MediaHost.h"

#include "ShareCommands.h"

#include <sstream>

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiPlayControl.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/EventLines/EventLines.h"
#include "CatalogueCommands.h"
#include "MediaCommands.h"
#include "PlaybackCommands.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"
#include "platform/net/NetworkStatus.h"

namespace mediactl {

using nlohmann::json;

namespace {
// The observer handle both library registrations use; it lives for the whole program.
std::shared_ptr<int> gLibraryObserver = std::make_shared<int>(0);

// 1 to 9 digits and no sign, so stoi can neither throw nor overflow.
bool ParseId(const std::string& text, int* id) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *id = std::stoi(text);
  return true;
}

json HostAnswer(const std::string& cmd, int rc) { return {{"cmd", cmd}, {"rc", rc}}; }
}  // namespace

void Emit(const json& line) { eventlines::emit(line); }

bool KeepStandardOutputForJson() { return eventlines::takeStandardOutput(); }

void InstallListeners() {
  auto registry = DeviceManager::getInstance();
  // The same registry object receives both the device-up and the device-down callbacks.
  DLNACallBackDiscovery::setDeviceUpDelegate(registry);
  DLNACallBackDiscovery::setDeviceDownDelegate(registry);
  eventlines::printDeviceEvents(*registry);
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(gLibraryObserver, platform::media::kAssetsLibraryChangedNotification,
                     [](const platform::Notification&) {
                       Emit({{"event", "library_changed"}, {"library", "photos"}});
                     });
  center.addObserver(gLibraryObserver, platform::media::kMusicLibraryChangedNotification,
                     [](const platform::Notification&) {
                       Emit({{"event", "library_changed"}, {"library", "music"}});
                     });
}

bool RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  // The words only drive dispatch here; RunMediaCommand gets the raw line because it splits quoted
  // words itself.
  for (std::string w; in >> w;) words.push_back(w);
  // A blank line prints nothing and keeps the loop going.
  if (words.empty()) return true;
  if (RunMediaCommand(line)) return true;
  const std::string& cmd = words[0];
  auto library = platform::media::MediaLibrary::shared();
  int id = 0;
  // Parses the second word into id only when a command calls it; false when the word is missing or
  // not 1 to 9 digits.
  auto needId = [&]() { return words.size() >= 2 && ParseId(words[1], &id); };

  if (cmd == "quit") {
    Emit(HostAnswer(cmd, 0));
    // The only false return, which ends the command loop.
    return false;
  }
  if (cmd == "devices") {
    json out = HostAnswer(cmd, 0);
    out["devices"] = json::array();
    for (const auto& [key, d] : DeviceManager::getInstance()->devDictionary()) out["devices"].push_back(eventlines::deviceJson(*d));
    Emit(out);
  } else if (cmd == "library") {
    // With no media library the answer is rc 1.
    if (!library) return Emit(HostAnswer(cmd, 1)), true;
    auto c = library->counts();
    json out = HostAnswer(cmd, 0);
    out["photos"] = c.photos;
    out["videos"] = c.videos;
    out["songs"] = c.songs;
    out["groups"] = c.groups;
    Emit(out);
  } else if (cmd == "items") {
    int mask = 0;
    // Mask bits: 1 photos, 2 music, 4 videos; values outside 1 to 7 answer rc -1.
    if (!library || words.size() != 2 || !ParseId(words[1], &mask) || mask == 0 || mask > 7) {
      return Emit(HostAnswer(cmd, -1)), true;
    }
    json out = HostAnswer(cmd, 0);
    out["items"] = json::array();
    auto add = [&](const std::string& url, const std::string& title) {
      auto file = library->fileForURL(url);
      // path is empty when the library has no file for the URL.
      out["items"].push_back({{"url", url}, {"title", title}, {"path", file ? file->string() : ""}});
    };
    using platform::media::AssetFilter;
    if (mask & 5) {
      // Mask 5 lists all assets once, mask 1 only photos, mask 4 only videos; mask 7 lists all
      // assets, then music.
      AssetFilter f = (mask & 5) == 5 ? AssetFilter::All : (mask & 1) ? AssetFilter::Photos : AssetFilter::Videos;
      for (const auto& a : library->allAssets(f)) add(a.url, a.fileName);
    }
    if (mask & 2) {
      for (const auto& m : library->musicItems()) add(m.url, m.title);
    }
    Emit(out);
  } else if (cmd == "transport") {
    if (!needId()) return Emit(HostAnswer(cmd, -1)), true;
    auto r = DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(id);
    // rc follows returnValue, and the state fields are added only on success.
    json out = HostAnswer(cmd, r->returnValue() ? 0 : 1);
    if (r->returnValue()) {
      out["state"] = r->transportState();
      out["status"] = r->transportStatus();
    }
    Emit(out);
  } else if (cmd == "position") {
    if (!needId()) return Emit(HostAnswer(cmd, -1)), true;
    auto r = DLNAApiPlayControl::DlnaApiDmcGetPositionInfo(id);
    json out = HostAnswer(cmd, r->returnValue() ? 0 : 1);
    if (r->returnValue()) {
      out["track"] = r->currentTrack();
      out["duration"] = r->trackDur();
      out["rel_time"] = r->relTime();
      out["abs_time"] = r->absTime();
      out["rel_count"] = r->relCount();
      out["uri"] = r->trackURI();
      out["metadata"] = r->trackMetaData();
    }
    Emit(out);
  } else if (cmd == "volume" || cmd == "mute") {
    // Form: volume|mute ID [VALUE]; without a value the current one is read, with it the value is
    // set.
    if (!needId() || words.size() > 3) return Emit(HostAnswer(cmd, -1)), true;
    int value = 0;
    if (words.size() == 3) {
      // Volume takes 0 to 100, mute only 0 or 1.
      if (!ParseId(words[2], &value) || (cmd == "mute" && value > 1) || value > 100) {
        return Emit(HostAnswer(cmd, -1)), true;
      }
      bool ok = cmd == "volume" ? DLNAApiPlayControl::DlnaApiDmcSetVolume(id, value)
                                : DLNAApiPlayControl::DlnaApiDmcSetMute(id, value);
      Emit(HostAnswer(cmd, ok ? 0 : 1));
    } else if (cmd == "volume") {
      auto r = DLNAApiPlayControl::DlnaApiDmcGetVolumeInfo(id);
      json out = HostAnswer(cmd, r->returnValue() ? 0 : 1);
      if (r->returnValue()) out["value"] = r->currentVolume();
      Emit(out);
    } else {
      auto r = DLNAApiPlayControl::DlnaApiDmcGetMute(id);
      json out = HostAnswer(cmd, r->returnValue() ? 0 : 1);
      // The mute flag is printed as 1 or 0.
      if (r->returnValue()) out["value"] = r->currentMute() ? 1 : 0;
      Emit(out);
    }
  } else if (RunShareCommand(words)) {
  } else if (RunCatalogueCommand(words, line)) {
  } else if (!RunPlaybackCommand(words)) {
    // Reached only when the share, catalogue and playback handlers all declined the words.
    json out = HostAnswer(cmd, -1);
    out["error"] = "unknown command";
    Emit(out);
  }
  return true;
}

}  // namespace mediactl
