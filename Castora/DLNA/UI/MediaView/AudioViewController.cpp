/*
 * Audio list screen that supplies its empty-list tip and opens the play-history screen when the
 * bottom strip is tapped.
 */
#include "Castora/DLNA/UI/MediaView/AudioViewController.h"

#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"

AudioViewController::~AudioViewController() {
  ZVLOG_DEBUG("AudioViewController", std::string(className()) + " dealloc");
}

std::string AudioViewController::getNoDataTiptext() { return platform::localized("NO_MUSIC"); }

void AudioViewController::bottomViewClick() {
  // The history screen is made on the first tap, for this list's device, and reused on later taps.
  if (!recentPlayHistoryController_) {
    MediaViewControllerFactory factory(device_ID());
    recentPlayHistoryController_ = factory.createAudioPlayHistoryViewController();
  }
  GlobalVariable::pushViewController(recentPlayHistoryController_, true);
}
