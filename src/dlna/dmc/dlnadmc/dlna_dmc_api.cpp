/*
 * Implements the host's blocking AVTransport, RenderingControl and ConnectionManager calls on top
 * of DlnaDmcSendAction. Each public call checks its pointers, then that the DMC module is running,
 * turns the instance id, channel, target and other inputs into text arguments, and passes them to
 * Send, which runs the exchange and checks the reply's kind. A Reply owns the parsed answer, and
 * ReplyText hands out pointers into it, so each output is copied with CopyOut before the Reply
 * leaves scope. InstanceOnly, SetUri, SetLevel and GetLevel hold the shapes several public calls
 * share.
 */
#include "dlna/dmc/dlnadmc/dlna_dmc_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "common/dlna_string.h"
#include "dlna/common/dlna_action.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_protocol.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_restype.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_value.h"

// Read once per GetPositionInfo with load(), so the stack's entry may set or clear it from another
// thread while calls are running.
std::atomic<DlnaDmcPushedFileOfUriFn> g_pfnDlnaDmcPushedFileOfUri{nullptr};

namespace {
constexpr const char* kAvt = kDlnaAvtServiceType;
constexpr const char* kRcs = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char* kCms = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Owns the reply document filled by DlnaDmcSendAction and frees it when the scope ends. Every text
// that ReplyText returns points into this document and lives no longer than it.
struct Reply {
  IXML_Document* doc = nullptr;
  ~Reply() { ixmlDocument_free(doc); }
};

// Every public call that reaches the network checks this first and returns
// DLNA_RET_MODULE_NOT_STARTED when the DMC bit is clear in g_ulCurrentRunningModules.
bool Running() {
  if ((g_ulCurrentRunningModules & DLNA_MODULE_DMC) != 0) return true;
  DlnaLogError("Stack is not initialzed as DMC, Cannot invoke this API !!!");
  return false;
}

// The counted text as a terminated heap copy.
char* CopyText(const DlnaStringS* s) {
  // A NULL buffer counts as length 0 whatever ulLen says, so only a failed copy yields NULL and
  // callers treat NULL as an allocation failure. The host's counted text need not be terminated,
  // but SOAP argument values must be.
  char* out = DlnaHeapCopy(s->pucBuf, s->pucBuf != nullptr ? s->ulLen : 0);
  if (out == nullptr) DlnaLogError("Memory Allocation Failed in malloc");
  return out;
}

// Copies the terminated reply text into a DlnaStringS that the caller owns; false means the copy
// failed.
bool CopyOut(const char* text, DlnaStringS* out) { return DlnaStringSCopy(out, text, std::strlen(text)); }

void FreeOut(DlnaStringS* s) { DlnaStringSFree(s); }

// The text of the first element of that name; "" for an empty one when
// `emptyOk`, else NULL for an empty or missing one.
const char* ReplyText(IXML_Document* doc, const char* tag, bool emptyOk = false) {
  // Per this helper's own contract, a missing or empty element both give NULL here. The node
  // search below only tells them apart. For example, <TrackMetaData/> gives "" when emptyOk and
  // NULL otherwise.
  const char* v = DlnaDocumentGetChildElementValue(doc, tag);
  if (v != nullptr || !emptyOk) return v;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, tag);
  IXML_Node* e = list != nullptr ? ixmlNodeList_item(list, 0) : nullptr;
  // Freeing the list does not free its nodes, which still belong to the document, so e can be used
  // after this line.
  ixmlNodeList_free(list);
  return e != nullptr && ixmlNode_getFirstChild(e) == nullptr ? "" : nullptr;
}

// Sends and judges; true when a reply of the expected kind came back.
int Send(uint32_t id, const char* action, const char* service, const char* const* names,
         const char* const* values, int count, int expected, Reply* reply, bool* ok) {
  // Starts as UNKNOWN, so an exchange that never sets the type cannot match the expected kind.
  int type = DLNA_DMC_RES_UNKNOWN;
  int rc = DlnaDmcSendAction(id, action, service, names, values, count, &type, &reply->doc);
  *ok = rc == 0 && reply->doc != nullptr && type == expected;
  if (!*ok)
    DlnaLogError("DlnaDmcSendAction failed. iRet = %d, enResponseType = %d, pstResultDoc = %p",
                 rc, type, static_cast<void*>(reply->doc));
  // Returns the exchange's own code rather than ok. Callers that want ok to decide the result must
  // check it themselves, as InstanceOnly and the query calls do.
  return rc;
}

std::string Instance(uint32_t instanceId) {
  // Sixteen bytes hold any int printed in decimal, sign included.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", static_cast<int>(instanceId));
  return buf;
}

struct StateName {
  const char* name;
  int value;
};

// Compares only as many bytes as the row's name has, so any text that begins with a row name
// matches. For example, "PLAYING" and "PLAYINGX" both give 1. The first matching row wins; NULL or
// no match gives -1.
int MatchPrefix(const char* text, const StateName* rows, size_t n) {
  if (text == nullptr) return -1;
  for (size_t i = 0; i < n; ++i)
    if (std::strncmp(text, rows[i].name, std::strlen(rows[i].name)) == 0) return rows[i].value;
  return -1;
}

// The instance-only actions whose failure is reported as 1.
int InstanceOnly(uint32_t id, uint32_t instanceId, const char* action, int expected) {
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  std::string inst = Instance(instanceId);
  const char* names[] = {"InstanceID"};
  const char* values[] = {inst.c_str()};
  Reply reply;
  bool ok = false;
  Send(id, action, kAvt, names, values, 1, expected, &reply, &ok);
  return ok ? 0 : DLNA_RET_FAILURE;
}

int SetUri(uint32_t id, uint32_t instanceId, const DlnaStringS* uri, const DlnaStringS* meta,
           const char* action, const char* uriName, const char* metaName, int expected) {
  DlnaLogInfo("%s DeviceId %u InstanceId %u", action, id, instanceId);
  // Both pointers are checked before the running check, so a bad call reports
  // DLNA_RET_INVALID_PARAM even while the controller is stopped.
  if (uri == nullptr || meta == nullptr) {
    DlnaLogError("Invalid parameter are being passed pstUri = %p, pstMetaData = %p",
                 static_cast<const void*>(uri), static_cast<const void*>(meta));
    return DLNA_RET_INVALID_PARAM;
  }
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  char* uriText = CopyText(uri);
  char* metaText = CopyText(meta);
  // Both copies are freed whichever one failed; free of NULL does nothing.
  if (uriText == nullptr || metaText == nullptr) {
    std::free(uriText);
    std::free(metaText);
    return DLNA_RET_FAILURE;
  }
  std::string inst = Instance(instanceId);
  const char* names[] = {"InstanceID", uriName, metaName};
  const char* values[] = {inst.c_str(), uriText, metaText};
  Reply reply;
  bool ok = false;
  int rc = Send(id, action, kAvt, names, values, 3, expected, &reply, &ok);
  std::free(uriText);
  std::free(metaText);
  // The result is Send's exchange code, not its judgement of the reply's kind.
  return rc;
}

int SetLevel(uint32_t id, uint32_t instanceId, int channel, const char* action,
             const char* argName, const char* value, int expected) {
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  // A negative channel never reaches DlnaGetChannelString. It falls into the same DLNA_RET_FAILURE
  // path as a NULL channel string, which logs an allocation failure.
  char* channelText = channel >= 0 ? DlnaGetChannelString(static_cast<uint32_t>(channel)) : nullptr;
  if (channelText == nullptr) {
    DlnaLogError("Memory Allocation Failed in strdup");
    return DLNA_RET_FAILURE;
  }
  std::string inst = Instance(instanceId);
  const char* names[] = {"InstanceID", "Channel", argName};
  const char* values[] = {inst.c_str(), channelText, value};
  Reply reply;
  bool ok = false;
  int rc = Send(id, action, kRcs, names, values, 3, expected, &reply, &ok);
  std::free(channelText);
  return rc;
}

// The reply belongs to the caller, so the text stored in *out stays readable after this returns,
// for as long as the caller's Reply lives.
int GetLevel(uint32_t id, uint32_t instanceId, int channel, const char* action,
             const char* outName, int expected, Reply* reply, const char** out) {
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  char* channelText = channel >= 0 ? DlnaGetChannelString(static_cast<uint32_t>(channel)) : nullptr;
  if (channelText == nullptr) {
    DlnaLogError("Memory Allocation Failed in strdup");
    return DLNA_RET_FAILURE;
  }
  std::string inst = Instance(instanceId);
  const char* names[] = {"InstanceID", "Channel"};
  const char* values[] = {inst.c_str(), channelText};
  bool ok = false;
  Send(id, action, kRcs, names, values, 2, expected, reply, &ok);
  std::free(channelText);
  // Only a reply of the expected kind is searched for the output; the channel string is already
  // freed at this point.
  if (!ok) return DLNA_RET_FAILURE;
  *out = ReplyText(reply->doc, outName);
  if (*out == nullptr) {
    DlnaLogError("Unable to find %s output parameter in %sResponse", outName, action);
    return DLNA_RET_FAILURE;
  }
  return 0;
}
}  // namespace

// Maps the standard state words to DlnaTransportState values through prefix matching. For example,
// "PAUSED_PLAYBACK" gives 2, and both recording spellings give 3.
int DlnaGetTransportState(const char* text) {
  // The stack's own renderer writes the misspelled form; the standard's is
  // accepted as well.
  static const StateName rows[] = {{"STOPPED", 0},          {"PLAYING", 1},
                                   {"PAUSED_PLAYBACK", 2},  {"PAUSED_RECODING", 3},
                                   {"PAUSED_RECORDING", 3}, {"NO_MEDIA_PRESENT", 4},
                                   {"TRANSITIONING", 5}};
  return MatchPrefix(text, rows, sizeof rows / sizeof rows[0]);
}

int DlnaGetTransportStatus(const char* text) {
  // "OK" gives 0, and "ERROR_OCCURRED" gives 1. Because matching is by prefix, any text starting
  // with "OK" also gives 0.
  static const StateName rows[] = {{"OK", 0}, {"ERROR_OCCURRED", 1}};
  return MatchPrefix(text, rows, sizeof rows / sizeof rows[0]);
}

char* DlnaDmcGetSeekUnitString(int unit) {
  static const char* const names[] = {"TRACK_NR",     "ABS_TIME",   "REL_TIME",
                                      "ABS_COUNT",    "REL_COUNT",  "CHANNEL_FREQ",
                                      "TAPE-INDEX",   nullptr,      "FRAME"};
  // Entry 7 has no name, so unit 7, like any unit outside 0 to 8, gives NULL. For example, unit 8
  // gives a heap copy of "FRAME", which the caller frees.
  if (unit < 0 || unit > 8 || names[unit] == nullptr) {
    DlnaLogError("Invalid Seek Unit value = %d", unit);
    return nullptr;
  }
  return strdup(names[unit]);
}

int DlnaApiDmcGetTransportInfo(uint32_t ulDeviceId, uint32_t ulInstanceId, int* penTranState,
                               int* penTranStatus, DlnaStringS* pstPlaySpeed, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  if (penTranState == nullptr || penTranStatus == nullptr || pstPlaySpeed == nullptr) {
    DlnaLogError("Invalid parameter are being passed penTranState = %p, penTranStatus = %p, "
                 "pstPlaySpeed = %p",
                 static_cast<void*>(penTranState), static_cast<void*>(penTranStatus),
                 static_cast<void*>(pstPlaySpeed));
    return DLNA_RET_INVALID_PARAM;
  }
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  std::string inst = Instance(ulInstanceId);
  const char* names[] = {"InstanceID"};
  const char* values[] = {inst.c_str()};
  Reply reply;
  bool ok = false;
  // The returned code is dropped here; only ok decides, so every failed or mismatched exchange
  // becomes DLNA_RET_FAILURE.
  Send(ulDeviceId, "GetTransportInfo", kAvt, names, values, 1, DLNA_DMC_RES_GET_TRANSPORT_INFO,
       &reply, &ok);
  if (!ok) return DLNA_RET_FAILURE;
  const char* state = ReplyText(reply.doc, "CurrentTransportState");
  if (state == nullptr) {
    DlnaLogError("Unable to find CurrentTransportState output parameter in GetTransportInfoResponse");
    return DLNA_RET_FAILURE;
  }
  *penTranState = DlnaGetTransportState(state);
  if (*penTranState == -1) {
    DlnaLogError("In GetTransportInfoResponse, received invalid value for CurrentTransportState = %s",
                 state);
    return DLNA_RET_FAILURE;
  }
  const char* status = ReplyText(reply.doc, "CurrentTransportStatus");
  if (status == nullptr) {
    DlnaLogError("Unable to find CurrentTransportStatus output parameter in GetTransportInfoResponse");
    return DLNA_RET_FAILURE;
  }
  *penTranStatus = DlnaGetTransportStatus(status);
  if (*penTranStatus == -1) {
    DlnaLogError("In GetTransportInfoResponse, received invalid value for CurrentTransportStatus = %s",
                 status);
    return DLNA_RET_FAILURE;
  }
  const char* speed = ReplyText(reply.doc, "CurrentSpeed");
  if (speed == nullptr) {
    DlnaLogError("Unable to find CurrentSpeed output parameter in GetTransportInfoResponse");
    return DLNA_RET_FAILURE;
  }
  if (!CopyOut(speed, pstPlaySpeed)) {
    DlnaLogError("Memory Allocation Failed in strdup");
    return DLNA_RET_FAILURE;
  }
  return 0;
}

int DlnaApiDmcGetProtocolInfo(uint32_t ulDeviceId, uint32_t ulInstanceId, DlnaStringS* pstSource,
                              DlnaStringS* pstSink, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  if (pstSource == nullptr || pstSink == nullptr) {
    DlnaLogError("Invalid parameter are being passed pstSource = %p, pstSink = %p",
                 static_cast<void*>(pstSource), static_cast<void*>(pstSink));
    return DLNA_RET_INVALID_PARAM;
  }
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  Reply reply;
  bool ok = false;
  // Sends no arguments; ulInstanceId is only logged.
  Send(ulDeviceId, "GetProtocolInfo", kCms, nullptr, nullptr, 0, DLNA_DMC_RES_GET_PROTOCOL_INFO,
       &reply, &ok);
  if (!ok) return DLNA_RET_FAILURE;
  *pstSource = DlnaStringS{nullptr, 0};
  *pstSink = DlnaStringS{nullptr, 0};
  const char* source = ReplyText(reply.doc, "Source");
  if (source != nullptr && !CopyOut(source, pstSource)) return DLNA_RET_FAILURE;
  const char* sink = ReplyText(reply.doc, "Sink");
  if (sink != nullptr && !CopyOut(sink, pstSink)) {
    // When the Sink copy fails, the Source copy is released as well, so on failure the caller owns
    // nothing.
    FreeOut(pstSource);
    return DLNA_RET_FAILURE;
  }
  return 0;
}

int DlnaApiDmcSetAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                const DlnaStringS* pstUri, const DlnaStringS* pstMetaData, void*) {
  return SetUri(ulDeviceId, ulInstanceId, pstUri, pstMetaData, "SetAVTransportURI", "CurrentURI",
                "CurrentURIMetaData", DLNA_DMC_RES_SET_AVT_URI);
}

int DlnaApiDmcSetNextAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                    const DlnaStringS* pstNextUri,
                                    const DlnaStringS* pstNextMetaData, void*) {
  return SetUri(ulDeviceId, ulInstanceId, pstNextUri, pstNextMetaData, "SetNextAVTransportURI",
                "NextURI", "NextURIMetaData", DLNA_DMC_RES_SET_NEXT_AVT_URI);
}

int DlnaApiDmcStop(uint32_t ulDeviceId, uint32_t ulInstanceId, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  return InstanceOnly(ulDeviceId, ulInstanceId, "Stop", DLNA_DMC_RES_STOP);
}

int DlnaApiDmcPause(uint32_t ulDeviceId, uint32_t ulInstanceId, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  return InstanceOnly(ulDeviceId, ulInstanceId, "Pause", DLNA_DMC_RES_PAUSE);
}

int DlnaApiDmcPlay(uint32_t ulDeviceId, uint32_t ulInstanceId, const DlnaStringS* pstPlaySpeed,
                   void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  if (pstPlaySpeed == nullptr) {
    DlnaLogError("Invalid parameter are being passed pstPlaySpeed = %p",
                 static_cast<const void*>(pstPlaySpeed));
    return DLNA_RET_INVALID_PARAM;
  }
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  char* speed = CopyText(pstPlaySpeed);
  if (speed == nullptr) return DLNA_RET_FAILURE;
  std::string inst = Instance(ulInstanceId);
  const char* names[] = {"InstanceID", "Speed"};
  const char* values[] = {inst.c_str(), speed};
  Reply reply;
  bool ok = false;
  // The speed is sent exactly as the host gave it. The result is Send's exchange code.
  int rc = Send(ulDeviceId, "Play", kAvt, names, values, 2, DLNA_DMC_RES_PLAY, &reply, &ok);
  std::free(speed);
  return rc;
}

int DlnaApiDmcSeek(uint32_t ulDeviceId, uint32_t ulInstanceId, int enSeekMode, int enSeekDataType,
                   const void* pvSeekTarget, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u Unit %d DataType %d", ulDeviceId, ulInstanceId,
              enSeekMode, enSeekDataType);
  if (pvSeekTarget == nullptr) {
    DlnaLogError("Invalid parameter are being passed pvSeekTarget = %p", pvSeekTarget);
    return DLNA_RET_INVALID_PARAM;
  }
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  // The data type is checked only after the pointer and running checks, and before pvSeekTarget is
  // read as that type.
  if (enSeekDataType < 0 || enSeekDataType > 3) {
    DlnaLogError("SeekDataType is Not valid");
    return DLNA_RET_INVALID_PARAM;
  }
  // Zero-filled, so a string target of at most 99 bytes always keeps a terminator at its end.
  char target[100] = {};
  switch (enSeekDataType) {
    case DLNA_SEEK_DATA_STRING: {
      const auto* s = static_cast<const DlnaStringS*>(pvSeekTarget);
      if (s->ulLen > 99) {
        DlnaLogError("Seek String Length is More than supported length(100)");
        return DLNA_RET_FAILURE;
      }
      // Exactly the counted bytes: the host's text need not be terminated.
      if (s->ulLen != 0 && s->pucBuf != nullptr) std::memcpy(target, s->pucBuf, s->ulLen);
      break;
    }
    case DLNA_SEEK_DATA_INT:
      std::snprintf(target, sizeof target, "%d", *static_cast<const int32_t*>(pvSeekTarget));
      break;
    case DLNA_SEEK_DATA_UINT:
      std::snprintf(target, sizeof target, "%u", *static_cast<const uint32_t*>(pvSeekTarget));
      break;
    default:
      // Type 3 is a float target, printed with six decimals; for example, 12.5 becomes
      // "12.500000".
      std::snprintf(target, sizeof target, "%f",
                    static_cast<double>(*static_cast<const float*>(pvSeekTarget)));
      break;
  }
  // The unit is checked after the target is built, so an unknown unit fails without sending
  // anything.
  char* unit = DlnaDmcGetSeekUnitString(enSeekMode);
  if (unit == nullptr) return DLNA_RET_FAILURE;
  std::string inst = Instance(ulInstanceId);
  const char* names[] = {"InstanceID", "Unit", "Target"};
  const char* values[] = {inst.c_str(), unit, target};
  Reply reply;
  bool ok = false;
  int rc = Send(ulDeviceId, "Seek", kAvt, names, values, 3, DLNA_DMC_RES_SEEK, &reply, &ok);
  std::free(unit);
  return rc;
}

void DlnaDmcFreeTrackPosition(DlnaTrackPosition* p) {
  // A NULL record is ignored. Each of the five texts is released, which also covers fields left
  // empty by the reset in GetPositionInfo.
  if (p == nullptr) return;
  FreeOut(&p->stTrackDuration);
  FreeOut(&p->stTrackMetaData);
  FreeOut(&p->stTrackURI);
  FreeOut(&p->stRelTime);
  FreeOut(&p->stAbsTime);
}

int DlnaApiDmcGetPositionInfo(uint32_t ulDeviceId, uint32_t ulInstanceId,
                              DlnaTrackPosition* pstTrackPosition, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  if (pstTrackPosition == nullptr) {
    DlnaLogError("Invalid parameter are being passed pstTrackPosition = %p",
                 static_cast<void*>(pstTrackPosition));
    return DLNA_RET_INVALID_PARAM;
  }
  if (!Running()) return DLNA_RET_MODULE_NOT_STARTED;
  std::string inst = Instance(ulInstanceId);
  const char* names[] = {"InstanceID"};
  const char* values[] = {inst.c_str()};
  Reply reply;
  bool ok = false;
  Send(ulDeviceId, "GetPositionInfo", kAvt, names, values, 1, DLNA_DMC_RES_GET_POSITION_INFO,
       &reply, &ok);
  if (!ok) return DLNA_RET_FAILURE;
  DlnaTrackPosition& p = *pstTrackPosition;
  // The record is reset only after a good reply, so a failed exchange leaves the caller's record
  // as it was.
  p = DlnaTrackPosition{};
  const char* track = ReplyText(reply.doc, "Track");
  if (track == nullptr) return DLNA_RET_FAILURE;
  p.ulTrack = DlnaConvAscToUInt(track);
  struct {
    const char* tag;
    DlnaStringS* out;
    bool emptyOk;
  } texts[] = {{"TrackDuration", &p.stTrackDuration, false},
               {"TrackMetaData", &p.stTrackMetaData, true},
               {"TrackURI", &p.stTrackURI, false},
               {"RelTime", &p.stRelTime, false},
               {"AbsTime", &p.stAbsTime, false}};
  for (auto& t : texts) {
    const char* v = ReplyText(reply.doc, t.tag, t.emptyOk);
    if (v == nullptr || !CopyOut(v, t.out)) {
      DlnaLogError("Unable to find %s output parameter in GetPositionInfoResponse", t.tag);
      // Releases the texts copied so far. The rest are still empty from the reset, so the caller
      // is left owning nothing.
      DlnaDmcFreeTrackPosition(&p);
      return DLNA_RET_FAILURE;
    }
  }
  // Our own pushed file is reported as the file reference the host pushed.
  DlnaDmcPushedFileOfUriFn pushedFile = g_pfnDlnaDmcPushedFileOfUri.load();
  // The hook receives the renderer's URI as copied above. A non-NULL heap result takes that URI's
  // place, and the caller then owns and frees it through DlnaDmcFreeTrackPosition.
  if (char* file = pushedFile ? pushedFile(reinterpret_cast<const char*>(p.stTrackURI.pucBuf)) : nullptr) {
    FreeOut(&p.stTrackURI);
    p.stTrackURI.pucBuf = reinterpret_cast<unsigned char*>(file);
    p.stTrackURI.ulLen = static_cast<unsigned int>(std::strlen(file));
  }
  const char* rel = ReplyText(reply.doc, "RelCount");
  const char* abs = ReplyText(reply.doc, "AbsCount");
  // The counts are read last and are required. Missing either one undoes every text already
  // copied, including a replaced TrackURI.
  if (rel == nullptr || abs == nullptr) {
    DlnaLogError("Unable to find RelCount/AbsCount output parameter in GetPositionInfoResponse");
    DlnaDmcFreeTrackPosition(&p);
    return DLNA_RET_FAILURE;
  }
  p.iRelCount = DlnaConvAscToSInt(rel);
  p.iAbsCount = DlnaConvAscToSInt(abs);
  return 0;
}

int DlnaApiDmcSetVolume(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                        uint32_t ulDesiredVolume, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u Channel %d Volume %u", ulDeviceId, ulInstanceId,
              enChannel, ulDesiredVolume);
  char value[16];
  // The volume is printed as a signed decimal into a 16-byte buffer, which holds any int.
  std::snprintf(value, sizeof value, "%d", static_cast<int>(ulDesiredVolume));
  return SetLevel(ulDeviceId, ulInstanceId, enChannel, "SetVolume", "DesiredVolume", value,
                  DLNA_DMC_RES_SET_VOLUME);
}

int DlnaApiDmcSetMute(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                      uint32_t ulDesiredMute, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u Channel %d Mute %u", ulDeviceId, ulInstanceId,
              enChannel, ulDesiredMute);
  // Any nonzero value is sent as "true" and zero as "false".
  return SetLevel(ulDeviceId, ulInstanceId, enChannel, "SetMute", "DesiredMute",
                  ulDesiredMute != 0 ? "true" : "false", DLNA_DMC_RES_SET_MUTE);
}

int DlnaApiDmcGetVolume(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                        uint32_t* pulCurrentVolume, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u Channel %d", ulDeviceId, ulInstanceId, enChannel);
  // The output pointer is checked before GetLevel, which does the running check.
  if (pulCurrentVolume == nullptr) {
    DlnaLogError("Invalid parameter are being passed pulCurrentVolume = %p",
                 static_cast<void*>(pulCurrentVolume));
    return DLNA_RET_INVALID_PARAM;
  }
  // Declared here so that the text GetLevel hands back, which points into this reply, stays valid
  // until the conversion below.
  Reply reply;
  const char* text = nullptr;
  int rc = GetLevel(ulDeviceId, ulInstanceId, enChannel, "GetVolume", "CurrentVolume",
                    DLNA_DMC_RES_GET_VOLUME, &reply, &text);
  if (rc != 0) return rc;
  *pulCurrentVolume = DlnaConvAscToUInt(text);
  return 0;
}

int DlnaApiDmcGetMute(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                      uint32_t* pbCurrentMute, void*) {
  DlnaLogInfo("DeviceId %u InstanceId %u Channel %d", ulDeviceId, ulInstanceId, enChannel);
  if (pbCurrentMute == nullptr) {
    DlnaLogError("Invalid parameter are being passed pbCurrentMute = %p",
                 static_cast<void*>(pbCurrentMute));
    return DLNA_RET_INVALID_PARAM;
  }
  Reply reply;
  const char* text = nullptr;
  int rc = GetLevel(ulDeviceId, ulInstanceId, enChannel, "GetMute", "CurrentMute",
                    DLNA_DMC_RES_GET_MUTE, &reply, &text);
  if (rc != 0) return rc;
  // Renderers answer 0/1 or a boolean word.
  int mute = DlnaDmcReadBool(text);
  if (mute < 0) {
    DlnaLogError("Invalid CurrentMute value = %s", text);
    return DLNA_RET_FAILURE;
  }
  *pbCurrentMute = static_cast<uint32_t>(mute);
  return 0;
}
