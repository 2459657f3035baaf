/*
 * Shows the phone's music play history as an audio list. Each appearance removes this screen as a
 * media-browse listener, clears the shown rows and reloads before the base class's appearance
 * logic runs. getMediaData maps each history URL to local audio info in history order and skips
 * URLs that have no track.
 */
#include "Castora/DLNA/UI/MediaView/AudioPlayHistoryViewController.h"

#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"

AudioPlayHistoryViewController::~AudioPlayHistoryViewController() {
  ZVLOG_DEBUG("AudioPlayHistoryViewController", std::string(className()) + " dealloc");
}

void AudioPlayHistoryViewController::viewWillAppear(bool animated) {
  MediaListenerManager::getInstance()->removeMediaBrowseListener(
      std::static_pointer_cast<MediaUpdateDelegate>(self()));
  clearShownItems();
  tableView()->reloadData();
  AudioViewController::viewWillAppear(animated);
}

MediaItems AudioPlayHistoryViewController::getMediaData(const Query&) {
  LocalDataRetriever phone;
  MediaItems out;
  for (const auto& url : AudioPlayHistoryManager::getInstence().getAudioPlayHistory()) {
    // URLs whose track can no longer be found are left out rather than shown empty.
    if (auto track = phone.getAudioInfoByURL(url)) out.push_back(track);
  }
  std::string names;
  // Joins the names for the debug log, for example "A, B".
  for (const auto& item : out) names += (names.empty() ? "" : ", ") + item->name();
  ZVLog::debug("AudioPlayHistoryViewController", true, __func__, __LINE__, "%d played songs: %s",
               static_cast<int>(out.size()), names.c_str());
  return out;
}

std::string AudioPlayHistoryViewController::getNoDataTiptext() {
  return platform::localized("NO_MUSIC_PLAY_HISTORY");
}
