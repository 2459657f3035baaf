#pragma once

// Values every player, play-list player and listener shares: the play state as
// listeners see it, the play modes of a list and the error codes that reach a
// player's listener.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

// The state of a player.
enum MediaPlayState : std::int32_t {
  MediaPlayStateUndetermined = -1,  // no player, or a state without one of the meanings below
  MediaPlayStateStopped = 0,        // also: nothing loaded, or the last play request failed
  MediaPlayStatePaused = 1,
  MediaPlayStatePlaying = 2,
  MediaPlayStateBuffering = 3,  // the phone player while a network stream stalls
};

// How a play list moves on.
enum MediaPlayMode : std::int32_t {
  MediaPlayModeOrdered = 0,    // the list ends after its last item
  MediaPlayModeRepeatOne = 1,  // automatic continuation replays the current item
  MediaPlayModeLoop = 2,       // the list starts again after its last item
  MediaPlayModeShuffle = 3,    // a random item other than the current one
};

// Every failure that reaches a player's listener, and the extra codes that
// tell how a request ended.
enum MediaPlayErrorCode : std::int32_t {
  MediaPlayErrorRequestDone = 0,          // a play request was carried out (announces the item)
  MediaPlayErrorDMSDown = -1,             // the list's media server went away; list cleared
  MediaPlayErrorNoWifi = -4,              // as extra code of -7 to -11; also list cleared
  MediaPlayErrorRemoteStopAbnormal = -5,  // the renderer stopped away from the item's end
  MediaPlayErrorPlayerFailed = -6,        // extra code: the single-item player failed the request;
                                          // event code: the phone player failed to play the item
  MediaPlayErrorPlay = -7,                // the play request failed or timed out
  MediaPlayErrorSeek = -8,
  MediaPlayErrorPause = -9,
  MediaPlayErrorResume = -10,
  MediaPlayErrorSetVolume = -11,  // volume or mute
  MediaPlayErrorStop = -12,
  MediaPlayErrorSyncVolume = -13,    // reading the renderer's volume failed (never raised)
  MediaPlayErrorSyncPosition = -14,  // reading the renderer's play position failed
  MediaPlayErrorSyncState = -15,     // reading the renderer's transport state failed
  MediaPlayErrorFormat = -16,        // the phone player cannot play the item's format
  MediaPlayErrorLostDMR = -17,       // Wi-Fi was lost while pushing to a renderer
  MediaPlayErrorTimeout = -18,       // as extra code: the request timed out
};

// Domain of every player error: the text of the platform's underlying-error key.
extern const char* const kMediaPlayErrorDomain;  // "NSUnderlyingError"

// The error value handed to onPlayError: domain kMediaPlayErrorDomain, the
// code, and the text as its localized description. Absent without a text.
using MediaPlayError = std::optional<platform::Error>;

// An error value with this text, or none when there is no text.
MediaPlayError MediaPlayErrorMake(int code, const std::optional<std::string>& text);
// An error value carrying the localized text of the message key.
MediaPlayError MediaPlayErrorWithKey(int code, const std::string& messageKey);

// The message key of the codes that have a fixed text of their own (-5, -13 to
// -17); none for the request codes, whose texts depend on the extra code.
std::optional<std::string> MediaPlayErrorMessageKey(int code);
