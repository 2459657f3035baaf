/*
 * Adapts the stack's C callbacks to the application's classes. Each function refuses null or
 * out-of-range input with the stack's failure code, copies counted bytes into owned strings, and
 * forwards the result to the discovery, play-control or common layer. Texts returned to the stack
 * are packed into single malloc blocks. Paths and addresses are written into the stack's fixed
 * buffers, bounded by the sizes in the header. The last function registers all of them through a
 * registrar whose four calls default to the stack's own.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNAUniSwitch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAStringConvert.h"
#include "Castora/Log/ZVLog.h"
#include "dlna/common/dlna_config.h"
#include "dlna/dms/dlnadms/dlna_dms.h"

namespace {
const char* const kUniSwitchTag = "DLNAUniSwitch";
constexpr int kUniSwitchMasterChannel = 6;

// A missing record and a NULL buffer both give an empty string; malformed UTF-8 is repaired, not
// refused.
std::string Counted(const DlnaStringS* s) {
  return s == nullptr ? std::string() : DlnaStringSToText(s->pucBuf, s->ulLen);
}

// A record the stack frees as a whole: the text lives in the record's own tail,
// so nothing is left pointing into a freed string.
DlnaStringS* TextRecord(const std::optional<std::string>& text) {
  // For "jpg" n is 3: the block is sizeof(DlnaStringS) + 4 bytes, the 4 copied bytes include the
  // terminator, and ulLen is 3. With no text one spare byte is still allocated and pucBuf stays
  // NULL.
  size_t n = text ? text->size() : 0;
  auto* record = static_cast<DlnaStringS*>(std::malloc(sizeof(DlnaStringS) + n + 1));
  // If allocation fails the stack gets NULL instead of a record.
  if (record == nullptr) return nullptr;
  record->pucBuf = nullptr;
  record->ulLen = 0;
  if (text) {
    auto* bytes = reinterpret_cast<unsigned char*>(record + 1);
    std::memcpy(bytes, text->c_str(), n + 1);
    record->pucBuf = bytes;
    record->ulLen = static_cast<unsigned>(n);
  }
  return record;
}

void WriteCompressedPath(const char* path, char* buffer, const std::optional<std::string>& answer,
                         const char* line) {
  std::string out;
  // The answer must leave room for the terminator: a 1023-byte answer is used, and a 1024-byte
  // answer falls back to the original path.
  if (answer && answer->size() < kDlnaCompressedPathBuffer) {
    ZVLog::debug(kUniSwitchTag, true, __func__, __LINE__, line, answer->c_str());
    out = *answer;
  } else {
    // No copy, or a path the buffer cannot hold: the photo is served as it is.
    if (answer) ZVLog::error(kUniSwitchTag, true, __func__, __LINE__, "compressed path too long");
    out = path;
  }
  // Assumes the stack's buffer holds kDlnaCompressedPathBuffer bytes; only a fallback path longer
  // than 1023 bytes is cut here.
  size_t n = std::min<size_t>(out.size(), kDlnaCompressedPathBuffer - 1);
  std::memcpy(buffer, out.data(), n);
  buffer[n] = '\0';
}
}  // namespace

int DlnaDmpDeviceUpInd(int devType, uint32_t deviceId, const char* name, uint32_t nameLen,
                       DlnaDmpDeviceUploadS* info) {
  // Every refusal below returns -1 before a device is built, so the delegates never see a device
  // that lacks a base URL or UDN.
  if (info == nullptr) {
    ZVLog::systemLog("pDlnaDmpDeviceUploadS  is NULL!");
    return -1;
  }
  if (name == nullptr) return -1;
  if (info->pstBaseURL == nullptr || info->pstUDN == nullptr || info->pstBaseURL->pucBuf == nullptr ||
      info->pstUDN->pucBuf == nullptr) {
    ZVLog::systemLog("pstBaseURL->pucBuf  IS NULL");
    return -1;
  }
  auto device = std::make_shared<DLNADeviceInfo>();
  // Stack type 0 is a media server and 1 a renderer; any other number is kept as another type.
  device->setDlnaDeviceType(devType == 0 ? DLNADeviceTypeDMS : devType == 1 ? DLNADeviceTypeDMR
                                                                            : DLNADeviceTypeOther);
  device->setDlnaDeviceID(deviceId);
  // Copied by length, and never past a terminator within it.
  device->setDeviceName(DlnaStringSToText(reinterpret_cast<const unsigned char*>(name),
                                          static_cast<unsigned>(strnlen(name, nameLen))));
  device->setUdn(Counted(info->pstUDN));
  device->setBaseURL(Counted(info->pstBaseURL));
  int owner = info->iOwner;
  // Owner values from -1 to 3 are passed through; any other value, such as 7, is stored as 0.
  device->setIsOwner(owner >= -1 && owner <= 3 ? owner : 0);
  return DLNACallBackDiscovery::dlnaDmpDeviceUpInd(device);
}

int DlnaDmpDeviceDownInd(uint32_t deviceId, void*) {
  // Always answers 0; the forward only queues the removal.
  DLNACallBackDiscovery::dlnaDmpDeviceDownInd(static_cast<int>(deviceId));
  return 0;
}

int DlnaDmpBrowseResultInd(uint32_t deviceId, const char* didl, uint32_t len,
                           DlnaBrowseIndFlags* flags) {
  if (didl == nullptr) {
    ZVLog::systemLog("pucBrowseRes  IS NULL");
    return -1;
  }
  // Copied by the stated length with no UTF-8 check, unlike the device fields.
  std::string text(didl, len);
  // Only the low byte of the flag survives, so 0x101 becomes 1; with no flags the browse counts as
  // not new.
  unsigned char first = flags ? static_cast<unsigned char>(flags->bNewBrowse & 0xFF) : 0;
  DLNACallBackDiscovery::dlnaDmpBrowseResultInd(static_cast<int>(deviceId), text,
                                                static_cast<int>(len), first);
  return 0;
}

int DlnaDmcSyncMute(uint32_t deviceId, uint32_t instanceId, int channel, int mute, void*) {
  // Only instance 0 on channel kUniSwitchMasterChannel is forwarded; any other pair is answered -1
  // and the listeners hear nothing.
  if (instanceId != 0 || channel != kUniSwitchMasterChannel) return -1;
  auto info = std::make_shared<DLNAMuteInfo>();
  info->setReturnValue(true);
  info->setCurrentMute(mute != 0);
  info->setDeviceID(static_cast<int>(deviceId));
  DLNACallBackPlayControl::dlnaDmcSyncMute(info);
  return 0;
}

int DlnaDmcSyncVolume(uint32_t deviceId, uint32_t instanceId, int channel, int volume, void*) {
  if (instanceId != 0 || channel != kUniSwitchMasterChannel) return -1;
  auto info = std::make_shared<DLNAVolumeInfo>();
  info->setReturnValue(true);
  info->setCurrentVolume(volume);
  info->setDeviceID(static_cast<int>(deviceId));
  DLNACallBackPlayControl::dlnaDmcSyncVolume(info);
  return 0;
}

int DlnaDmrSetMediaUri(int, DlnaStringS uri, void*, DlnaStringS metadata, void*) {
  // Both strings must carry a buffer, or the stack gets -1.
  if (uri.pucBuf == nullptr || metadata.pucBuf == nullptr) return -1;
  DLNACallBackPlayControl::dlnaDmrSetMediaUri(Counted(&uri), Counted(&metadata));
  return 0;
}

int DlnaDmrPlayInd(int instanceId, DlnaStringS speed, void*) {
  if (instanceId != 0 || speed.pucBuf == nullptr) return -1;
  DLNACallBackPlayControl::dlnaDmrPlayInd(Counted(&speed));
  return 0;
}

int DlnaDmrPauseInd(int instanceId, void*) {
  if (instanceId != 0) return -1;
  DLNACallBackPlayControl::dlnaDmrPauseInd();
  return 0;
}

int DlnaDmrStopInd(int instanceId, void*) {
  if (instanceId != 0) return -1;
  DLNACallBackPlayControl::dlnaDmrStopInd();
  return 0;
}

int DlnaDmrSeekInd(int, int seekMode, int targetType, DlnaSeekTarget* target, void*) {
  // Refusals here return 1, where the other renderer indications return -1.
  if (target == nullptr) return 1;
  std::string text;
  switch (targetType) {
    case 0:
      if (target->value.pcText == nullptr) return 1;
      // The text is bounded by ulLen and stops early at a NUL inside it.
      text.assign(target->value.pcText, strnlen(target->value.pcText, target->ulLen));
      break;
    case 1:
      // A zero numeric target is refused like a missing one, so type 1 or 2 with value 0 returns
      // 1.
      if (target->value.iValue == 0) return 1;
      text = std::to_string(target->value.iValue);
      break;
    case 2:
      if (target->value.uiValue == 0) return 1;
      text = std::to_string(target->value.uiValue);
      break;
    default:
      // An unknown target type is still forwarded, with "-1" as its text.
      text = "-1";
  }
  DLNACallBackPlayControl::dlnaDmrSeekInd(seekMode, targetType, text);
  return 0;
}

void* DlnaIosFileOpen(const char* path) {
  // A NULL path never reaches the reader delegate; the stack gets the same NULL as for a failed
  // open.
  if (path == nullptr) return nullptr;
  return DLNACallBackCommon::DlnaIosFileOpen(path);
}

void DlnaIosFileClose(void* handle) { DLNACallBackCommon::DlnaIosFileClose(handle); }

int DlnaIosFileRead(void* handle, char* buffer, uint32_t length) {
  if (buffer == nullptr) return -1;
  return DLNACallBackCommon::DlnaIosFileRead(handle, buffer, length);
}

int64_t DlnaIosFileSeek(void* handle, int64_t offset, int whence) {
  // The web server takes only -1 as a failed seek: a reader's failure (1)
  // must not let it serve bytes from the wrong place.
  int rc = DLNACallBackCommon::DlnaIosFileSeek(handle, offset, whence);
  return rc == 0 ? 0 : -1;
}

int64_t getDlnaIosFileSize(const char* path) {
  if (path == nullptr) return -1;
  return DLNACallBackCommon::getDlnaIosFileSize(path);
}

DlnaStringS* getDlnaIosFileExtension(const char* path) {
  std::optional<std::string> ext;
  if (path != nullptr) ext = DLNACallBackCommon::getDlnaIosFileExtension(path);
  // Logs "(null)" when there is no path or the delegate has no extension; the stack then gets a
  // record whose pucBuf is NULL.
  ZVLog::systemLog(std::string("DlnaIosFileExtension ") + (ext ? *ext : "(null)"));
  return TextRecord(ext);
}

DlnaStringS* getDlnaIosFileTitle(const char* path) {
  std::optional<std::string> title;
  if (path != nullptr) title = DLNACallBackCommon::getDlnaIosFileTitle(path);
  return TextRecord(title);
}

int DlnaDmsPhotoCompressInd(const char* path, char* compressedPath) {
  // Missing arguments are answered 0, the same code as success, and the buffer is left untouched.
  if (path == nullptr || compressedPath == nullptr) return 0;
  WriteCompressedPath(path, compressedPath, DLNACallBackCommon::getCompressedImagePath(path),
                      "DlnaDmsPhotoCompressInd pcWebServerOpenFilePath == %s");
  return 0;
}

int DlnaDmsSetWebServerOpenPhotoInd(const char* path, char* compressedPath) {
  if (path == nullptr || compressedPath == nullptr) return 0;
  WriteCompressedPath(path, compressedPath,
                      DLNACallBackCommon::getCompressedOutputStreamImagePath(path),
                      "DlnaDmsSetWebServerOpenPhotoInd pcWebServerOpenFilePath == %s");
  return 0;
}

int DlnaDmsNotifyCompressedPhotoStreamCloseInd(const char* path) {
  if (path == nullptr) return 0;
  // The delegate's result goes to the stack unchanged.
  return DLNACallBackCommon::DlnaNotifyCompressedImageOutputStremClosed(path);
}

int DlnaGetIPAndMAC(int* ipCategory, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS*) {
  ZVLog::systemLog("Callback DlnaGetIPAndMAC start ");
  ZVLog::systemLog("Before string convert.");
  auto text = DLNACallBackCommon::DlnaGetIPAndMAC();
  // Any missing input answers 1. The stack must supply ip and mac with buffers already allocated,
  // because only their contents are written.
  if (!text || text->empty() || ipCategory == nullptr || ip == nullptr || mac == nullptr ||
      ip->pucBuf == nullptr || mac->pucBuf == nullptr) {
    return 1;
  }
  // The text is split at its first comma: an 11-byte IP and a 12-digit MAC both fit. With no comma
  // the MAC is empty and the call fails.
  size_t comma = text->find(',');
  std::string ipText = text->substr(0, comma);
  std::string macText = comma == std::string::npos ? std::string() : text->substr(comma + 1);
  // Each part plus its terminator must fit its buffer, so an IP can be at most 21 bytes and a MAC
  // at most 39.
  if (ipText.empty() || macText.empty() || ipText.size() >= kDlnaIpBuffer ||
      macText.size() >= kDlnaMacBuffer) {
    return 1;
  }
  // Nothing is written until both parts pass, so a failure leaves the stack's buffers as they
  // were; the broadcast record is never touched.
  std::memcpy(ip->pucBuf, ipText.c_str(), ipText.size() + 1);
  ip->ulLen = static_cast<unsigned>(ipText.size());
  std::memcpy(mac->pucBuf, macText.c_str(), macText.size() + 1);
  mac->ulLen = static_cast<unsigned>(macText.size());
  *ipCategory = 0;
  ZVLog::systemLog("leave callback DlnaGetIPAndMAC.");
  return 0;
}

DLNACallbackRegistrar DLNAStackRegistrar() {
  // The stack's four registration functions, in the order the registrar's fields are declared.
  return {&DlnaApiRegisterDmcCallback, &DlnaApiRegisterDmrCallback, &DlnaApiRegisterDmsCallback,
          &DlnaApiRegisterSysCallback};
}

void DLNARegisterAllCallbacks(const DLNACallbackRegistrar& r) {
  // Results are not looked at: every slot number here is one the stack takes.
  auto dmc = [&r](int slot, auto fn) { r.dmc(slot, reinterpret_cast<void*>(fn)); };
  auto dmr = [&r](int slot, auto fn) { r.dmr(slot, reinterpret_cast<void*>(fn)); };
  auto dms = [&r](int slot, auto fn) { r.dms(slot, reinterpret_cast<void*>(fn)); };
  dmc(DLNA_DMC_DEVICE_UP, &DlnaDmpDeviceUpInd);
  dmc(DLNA_DMC_DEVICE_DOWN, &DlnaDmpDeviceDownInd);
  dmr(DLNA_DMR_SET_MEDIA_URI, &DlnaDmrSetMediaUri);
  dmc(DLNA_DMC_SYNC_MUTE, &DlnaDmcSyncMute);
  dmc(DLNA_DMC_SYNC_VOLUME, &DlnaDmcSyncVolume);
  dmc(DLNA_DMC_BROWSE_RESULT, &DlnaDmpBrowseResultInd);
  dmr(DLNA_DMR_SET_MEDIA_URI, &DlnaDmrSetMediaUri);
  dmr(DLNA_DMR_PLAY, &DlnaDmrPlayInd);
  dmr(DLNA_DMR_PAUSE, &DlnaDmrPauseInd);
  dmr(DLNA_DMR_STOP, &DlnaDmrStopInd);
  dmr(DLNA_DMR_SEEK, &DlnaDmrSeekInd);
  dms(DLNA_DMS_PHOTO_COMPRESS, &DlnaDmsPhotoCompressInd);
  dms(DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND, &DlnaDmsSetWebServerOpenPhotoInd);
  dms(DLNA_DMS_NOTIFY_COMPRESSED_PHOTO_CLOSE, &DlnaDmsNotifyCompressedPhotoStreamCloseInd);
  dmr(DLNA_DMR_FILE_OPEN, &DlnaIosFileOpen);
  dmr(DLNA_DMR_FILE_CLOSE, &DlnaIosFileClose);
  dmr(DLNA_DMR_FILE_READ, &DlnaIosFileRead);
  dmr(DLNA_DMR_FILE_SEEK, &DlnaIosFileSeek);
  dmr(DLNA_DMR_FILE_SIZE, &getDlnaIosFileSize);
  dmr(DLNA_DMR_FILE_EXTENSION, &getDlnaIosFileExtension);
  dmr(DLNA_DMR_FILE_TITLE, &getDlnaIosFileTitle);
  r.sys(DLNA_SYS_GET_IP_AND_MAC, reinterpret_cast<void*>(&DlnaGetIPAndMAC));
}
