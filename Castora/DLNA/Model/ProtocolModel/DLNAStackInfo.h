#pragma once

// Result records of renderer queries and of the renderer's mute and volume
// events. Test returnValue first: a failed query carries no other value. Each
// field is read and written whole under the record's own lock, since the
// polling threads hand records to other threads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#define DLNA_RECORD_FIELD(Type, name, Setter)          \
 public:                                               \
  Type name() const {                                  \
    std::lock_guard<std::mutex> g(fieldMutex_);        \
    return name##_;                                    \
  }                                                    \
  void Setter(Type v) {                                \
    std::lock_guard<std::mutex> g(fieldMutex_);        \
    name##_ = std::move(v);                            \
  }                                                    \
                                                       \
 private:                                              \
  Type name##_{};

class DLNAStackInfo {
 public:
  virtual ~DLNAStackInfo() = default;

 protected:
  mutable std::mutex fieldMutex_;
  DLNA_RECORD_FIELD(bool, returnValue, setReturnValue)
  DLNA_RECORD_FIELD(int, deviceID, setDeviceID)
  DLNA_RECORD_FIELD(std::string, source, setSource)
};

class DLNAMuteInfo : public DLNAStackInfo {
  DLNA_RECORD_FIELD(bool, currentMute, setCurrentMute)
};

class DLNAVolumeInfo : public DLNAStackInfo {
  DLNA_RECORD_FIELD(int, currentVolume, setCurrentVolume)
};

// transportState: 0 STOPPED, 1 PLAYING, 2 PAUSED_PLAYBACK, 3 PAUSED_RECORDING,
// 4 NO_MEDIA_PRESENT, -1 any other (TRANSITIONING included).
// transportStatus: 0 OK, 1 ERROR_OCCURRED, -1 any other.
class DLNATransportInfo : public DLNAStackInfo {
  DLNA_RECORD_FIELD(int, transportState, setTransportState)
  DLNA_RECORD_FIELD(int, transportStatus, setTransportStatus)
};

class DLNAPositionInfo : public DLNAStackInfo {
  DLNA_RECORD_FIELD(std::string, absTime, setAbsTime)
  DLNA_RECORD_FIELD(int, currentTrack, setCurrentTrack)
  DLNA_RECORD_FIELD(int, relCount, setRelCount)
  DLNA_RECORD_FIELD(std::string, relTime, setRelTime)
  DLNA_RECORD_FIELD(int, trackDur, setTrackDur)  // whole seconds
  DLNA_RECORD_FIELD(std::string, trackMetaData, setTrackMetaData)
  DLNA_RECORD_FIELD(std::string, trackURI, setTrackURI)
};

class DLNAProtocolInfo : public DLNAStackInfo {
  // The renderer's Sink list; nullopt when it gave none.
  DLNA_RECORD_FIELD(std::optional<std::string>, sink, setSink)
};

#undef DLNA_RECORD_FIELD
