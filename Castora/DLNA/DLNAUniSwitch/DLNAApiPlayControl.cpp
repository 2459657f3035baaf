/*
 * Wraps the controller's AVTransport, RenderingControl and ConnectionManager calls for one
 * renderer, always with instance 0. Outgoing texts travel as Counted records that live for the
 * call's scope. Texts the stack hands back are copied and freed through Take. Each query fills a
 * fresh shared result record. Its returnValue is set from the stack's return code, and the other
 * fields are filled only when that code is 0.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiPlayControl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Castora/DLNA/DLNAUniSwitch/DLNAStringConvert.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "dlna/common/dlnastack/dlna_private_file.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_api.h"

namespace {
const char* const kApiPlayControlTag = "DLNAApiPlayControl";
// The instance id sent with every call.
constexpr int kInstance = 0;
// The channel value passed to every volume and mute call.
constexpr int kPlayControlMasterChannel = 6;

// Negative ids wrap around: -1 is sent as 4294967295.
uint32_t Id(int deviceId) { return static_cast<uint32_t>(deviceId); }

// A counted record over a text that outlives it, freed with the scope. Only
// lvalues: a temporary (an optional made on the fly included) would leave the
// record pointing at freed bytes.
struct Counted {
  // For an empty optional a null pointer is handed to the converter.
  explicit Counted(const std::string& text) : record(NSStringToDlnaStringS(&text)) {}
  explicit Counted(const std::optional<std::string>& text)
      : record(NSStringToDlnaStringS(text ? &*text : nullptr)) {}
  Counted(std::string&&) = delete;
  Counted(std::optional<std::string>&&) = delete;
  Counted(const Counted&) = delete;
  ~Counted() { FreeDlnaStringS(record); }
  DlnaStringS* record;
};

// A heap text from the stack, taken and freed.
std::string Take(DlnaStringS& s) {
  // Copies exactly ulLen bytes and frees the buffer with free. The fields are then set to null and
  // zero, so a second Take on the same record yields an empty string and frees nothing.
  std::string out = s.pucBuf ? std::string(reinterpret_cast<char*>(s.pucBuf), s.ulLen) : std::string();
  std::free(s.pucBuf);
  s.pucBuf = nullptr;
  s.ulLen = 0;
  return out;
}

// Used only to make log arguments readable.
std::string Text(const std::optional<std::string>& t) { return t ? *t : "(null)"; }
}  // namespace

int DLNAApiPlayControl::trackDurationSeconds(const std::string& text) {
  // The converted value, taken as uint32_t, is capped at INT_MAX. For example, 3000000000 becomes
  // 2147483647, so the int cast never turns negative.
  return static_cast<int>(std::min<std::uint32_t>(Util::longTimeStringToSeconds(text), INT_MAX));
}

std::string DLNAApiPlayControl::seekTargetText(int seconds) {
  // Negative targets become 0. 3725 gives "01:02:05", and 360000 gives "100:00:00", since the
  // hours field only sets a minimum width.
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return buf;
}

bool DLNAApiPlayControl::DlnaApiDmcSendPlay(int deviceId, int playSpeed) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSendPlay %d", deviceId);
  // The speed goes as decimal text, so 1 becomes "1". It is held in a named local because Counted
  // accepts only lvalues.
  std::string speed = std::to_string(playSpeed);
  Counted c(speed);
  return DlnaApiDmcPlay(Id(deviceId), kInstance, c.record, nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSendPause(int deviceId) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSendPause %d", deviceId);
  return DlnaApiDmcPause(Id(deviceId), kInstance, nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSendStop(int deviceId) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSendStop %d", deviceId);
  return DlnaApiDmcStop(Id(deviceId), kInstance, nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSendSeek(int deviceId, int seekMode, int dataType, int target) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSendSeek %d---%d---%d---%d", deviceId,
               seekMode, dataType, target);
  std::string text = seekTargetText(target);
  Counted c(text);
  return DlnaApiDmcSeek(Id(deviceId), kInstance, seekMode, dataType, c.record, nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSetVolume(int deviceId, int desiredVolume) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSetVolume");
  // A negative volume is refused without calling the stack. Non-negative values pass through
  // unchecked.
  if (desiredVolume < 0) return false;
  return ::DlnaApiDmcSetVolume(Id(deviceId), kInstance, kPlayControlMasterChannel,
                               static_cast<uint32_t>(desiredVolume), nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSetMute(int deviceId, int desiredMute) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSetMute %d", deviceId);
  // Any nonzero request is sent as 1.
  return ::DlnaApiDmcSetMute(Id(deviceId), kInstance, kPlayControlMasterChannel, desiredMute != 0 ? 1 : 0,
                             nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSetTransportUri(int deviceId, const std::optional<std::string>& uri,
                                                   const std::optional<std::string>& metadata) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSetTransportUri %s---%s",
               Text(uri).c_str(), Text(metadata).c_str());
  // An absent uri or metadata reaches the stack as whatever the converter makes of a null text.
  Counted u(uri), m(metadata);
  return DlnaApiDmcSetAVTransportURI(Id(deviceId), kInstance, u.record, m.record, nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSetNextAVTransportUri(int deviceId,
                                                         const std::optional<std::string>& nextUri,
                                                         const std::optional<std::string>& nextMetaData) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSetNextAVTransportUri %d---%s---%s",
               deviceId, Text(nextUri).c_str(), Text(nextMetaData).c_str());
  Counted u(nextUri), m(nextMetaData);
  return ::DlnaApiDmcSetNextAVTransportURI(Id(deviceId), kInstance, u.record, m.record, nullptr) == 0;
}

bool DLNAApiPlayControl::DlnaApiDmcSetPrivateAVTransportUri(int deviceId,
                                                            const std::optional<std::string>& filePath,
                                                            std::string* servedUrl) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSetPrivateAVTransportUri %s",
               Text(filePath).c_str());
  Counted p(filePath);
  // The buffer is zeroed, so if the stack writes nothing servedUrl becomes empty. The stack gets
  // the buffer only when the caller asked for the URL.
  char url[1025] = {};  // the stack copies at most 1024 characters
  bool ok = ::DlnaApiDmcSetPrivateAVTransportURI(Id(deviceId), kInstance, p.record, servedUrl ? url : nullptr) == 0;
  // servedUrl is assigned even when the call failed.
  if (servedUrl) servedUrl->assign(url);
  return ok;
}

bool DLNAApiPlayControl::DlnaApiDmcSetNextLocalFileTransferUri(
    int deviceId, const std::optional<std::string>& filePath) {
  ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcSetNextLocalFileTransferUri: %s",
               Text(filePath).c_str());
  Counted p(filePath);
  return ::DlnaApiDmcSetNextPrivateAVTransportURI(Id(deviceId), kInstance, p.record, nullptr) == 0;
}

std::shared_ptr<DLNATransportInfo> DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(int deviceId) {
  auto info = std::make_shared<DLNATransportInfo>();
  int state = 0, status = 0;
  DlnaStringS speed{nullptr, 0};
  int rc = ::DlnaApiDmcGetTransportInfo(Id(deviceId), kInstance, &state, &status, &speed, nullptr);
  // The speed text is always freed and then discarded, whatever rc is.
  Take(speed);
  if (rc != 0) {
    ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcGetTransportInfo call failure!");
    info->setReturnValue(false);
    return info;
  }
  info->setReturnValue(true);
  // States outside 0..4 and statuses other than 0 or 1 are reported as -1.
  info->setTransportState(state >= 0 && state <= 4 ? state : -1);
  info->setTransportStatus(status == 0 || status == 1 ? status : -1);
  return info;
}

std::shared_ptr<DLNAPositionInfo> DLNAApiPlayControl::DlnaApiDmcGetPositionInfo(int deviceId) {
  auto info = std::make_shared<DLNAPositionInfo>();
  DlnaTrackPosition pos{};
  int rc = ::DlnaApiDmcGetPositionInfo(Id(deviceId), kInstance, &pos, nullptr);
  if (rc != 0) {
    // The position record is released on the failure path as well.
    DlnaDmcFreeTrackPosition(&pos);
    ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcGetPositionInfo call failure!");
    info->setReturnValue(false);
    return info;
  }
  info->setReturnValue(true);
  // Each text field is moved out with Take before the record itself is released below.
  info->setCurrentTrack(static_cast<int>(pos.ulTrack));
  info->setTrackDur(trackDurationSeconds(Take(pos.stTrackDuration)));
  info->setTrackMetaData(Take(pos.stTrackMetaData));
  info->setTrackURI(Take(pos.stTrackURI));
  info->setRelTime(Take(pos.stRelTime));
  info->setAbsTime(Take(pos.stAbsTime));
  info->setRelCount(pos.iRelCount);
  DlnaDmcFreeTrackPosition(&pos);
  return info;
}

std::shared_ptr<DLNAVolumeInfo> DLNAApiPlayControl::DlnaApiDmcGetVolumeInfo(int deviceId) {
  auto info = std::make_shared<DLNAVolumeInfo>();
  uint32_t volume = 0;
  int rc = ::DlnaApiDmcGetVolume(Id(deviceId), kInstance, kPlayControlMasterChannel, &volume, nullptr);
  // The volume is set only on success. Otherwise the record keeps its default.
  info->setReturnValue(rc == 0);
  if (rc == 0) info->setCurrentVolume(static_cast<int>(volume));
  return info;
}

std::shared_ptr<DLNAMuteInfo> DLNAApiPlayControl::DlnaApiDmcGetMute(int deviceId) {
  auto info = std::make_shared<DLNAMuteInfo>();
  uint32_t mute = 0;
  int rc = ::DlnaApiDmcGetMute(Id(deviceId), kInstance, kPlayControlMasterChannel, &mute, nullptr);
  if (rc != 0) {
    ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcGetMute call failure");
    info->setReturnValue(false);
    return info;
  }
  info->setReturnValue(true);
  // Any nonzero mute value reads as muted.
  info->setCurrentMute(mute != 0);
  return info;
}

std::shared_ptr<DLNAProtocolInfo> DLNAApiPlayControl::DlnaApiDmcGetProtocolInfo(int deviceId) {
  auto info = std::make_shared<DLNAProtocolInfo>();
  DlnaStringS source{nullptr, 0}, sink{nullptr, 0};
  int rc = ::DlnaApiDmcGetProtocolInfo(Id(deviceId), kInstance, &source, &sink, nullptr);
  // The presence check and the copy of the sink text must come before Take, which frees the buffer
  // and nulls it.
  bool haveSink = sink.pucBuf != nullptr;
  // The stack's copies are NUL-terminated; the text is read up to its terminator.
  std::string sinkText = haveSink ? std::string(reinterpret_cast<char*>(sink.pucBuf),
                                                strnlen(reinterpret_cast<char*>(sink.pucBuf), sink.ulLen))
                                  : std::string();
  // The source text is freed unused.
  Take(source);
  Take(sink);
  if (rc != 0) {
    ZVLog::debug(kApiPlayControlTag, true, __func__, __LINE__, "DlnaApiDmcGetProtocolInfo call failure!");
    info->setReturnValue(false);
    return info;
  }
  info->setReturnValue(true);
  // The sink is set only on success and when the stack returned a sink buffer.
  if (haveSink) info->setSink(sinkText);
  return info;
}
