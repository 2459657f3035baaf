/*
 * Builds the error values that players hand to their listeners and maps the codes that have a
 * fixed text of their own to their localization keys.
 */
#include "Castora/DLNA/PlayManager/Player/BasePlayer/MediaPlayDefine.h"

#include "platform/foundation/LocalizedStrings.h"

const char* const kMediaPlayErrorDomain = "NSUnderlyingError";

MediaPlayError MediaPlayErrorMake(int code, const std::optional<std::string>& text) {
  // Without a text there is no error value at all, so a listener receives an empty MediaPlayError
  // rather than an error with a blank description.
  if (!text) return std::nullopt;
  return platform::Error{kMediaPlayErrorDomain, code, *text};
}

MediaPlayError MediaPlayErrorWithKey(int code, const std::string& messageKey) {
  return MediaPlayErrorMake(code, platform::localized(messageKey));
}

std::optional<std::string> MediaPlayErrorMessageKey(int code) {
  switch (code) {
    case MediaPlayErrorRemoteStopAbnormal: return "REMOTE_PLAYER_STOP_ABNORMAL";
    case MediaPlayErrorSyncVolume: return "SYNC_VOLUME_FAILED";
    case MediaPlayErrorSyncPosition: return "SYNC_POSITION_FAILED";
    case MediaPlayErrorSyncState: return "SYNC_STATE_FAILED";
    case MediaPlayErrorFormat: return "SHOW_ERROR_FORMAT_VIDEO_MSG";
    case MediaPlayErrorLostDMR: return "LOST_CONNECTION_WITH_DMR";
    default: return std::nullopt;
  }
}
