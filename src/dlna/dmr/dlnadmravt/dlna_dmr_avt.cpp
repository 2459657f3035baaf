/*
 * Handles the renderer's AVTransport actions and builds its LastChange events. Each state-changing
 * action checks InstanceID and its arguments, then asks the host callback from Slots() outside the
 * lock. Commit then adds the empty response and, under gDmrDataMutex, updates gstDlnaDmrHdl and
 * ORs change bits into ulAvtChangeFlags. A repeating timer job sends a changed-only event when a
 * bit in kBitsThatSend is set; otherwise it arms bImmediateEventing, so the next committed change
 * is sent at once. Each job carries a chain number and stops when that number no longer matches
 * dmr::gAvtChain. Query actions read the same handle under the lock, and some merge in a position
 * record that the host fills.
 */
#include "dlna/dmr/dlnadmravt/dlna_dmr_avt.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/xml/ixml_extra.h"

// Lookup table for Dlna_Get_SeekMode: the Unit text as the controller sends it, the unit number
// handed to the host, and how Target is read. The two time units are read as text and are first
// checked by IsSeekTime.
const DlnaDmrSeekMode pstDMRSeekModes[] = {
    {"TRACK_NR", DLNA_DMR_SEEK_TRACK_NR, DLNA_SEEK_UINT},
    {"ABS_TIME", DLNA_DMR_SEEK_ABS_TIME, DLNA_SEEK_TEXT},
    {"REL_TIME", DLNA_DMR_SEEK_REL_TIME, DLNA_SEEK_TEXT},
    {"ABS_COUNT", DLNA_DMR_SEEK_ABS_COUNT, DLNA_SEEK_UINT},
    {"REL_COUNT", DLNA_DMR_SEEK_REL_COUNT, DLNA_SEEK_INT},
    {"CHANNEL_FREQ", DLNA_DMR_SEEK_CHANNEL_FREQ, DLNA_SEEK_FLOAT},
    {"TAPE-INDEX", DLNA_DMR_SEEK_TAPE_INDEX, DLNA_SEEK_UINT},
    {"REL_TAPE-INDEX", DLNA_DMR_SEEK_REL_TAPE_INDEX, DLNA_SEEK_INT},
    {"FRAME", DLNA_DMR_SEEK_FRAME, DLNA_SEEK_UINT},
    {"REL_FRAME", DLNA_DMR_SEEK_REL_FRAME, DLNA_SEEK_INT},
    {nullptr, 0, 0}};

namespace {

using dmr::Fail;
using dmr::HostRefused;
using dmr::InvalidArgs;

// Service id under which AVTransport events are sent for the device's UDN.
const char kAvtOwnServiceId[] = "urn:upnp-org:serviceId:AVTransport";
// Value reported for every variable or argument the renderer does not support.
const char kNotImplemented[] = "NOT_IMPLEMENTED";

// Bits kept in ulAvtChangeFlags. The timer sends only when a bit in kBitsThatSend is set, so a
// play-mode or next-URI change alone waits for a later sending change or for an immediate event.
enum : uint32_t {
  kBitState = 1,
  kBitUri = 2,
  kBitMeta = 4,
  kBitDuration = 8,
  kBitPlayMode = 0x10,
  kBitNextUri = 0x20,
  kBitNextMeta = 0x40,
  kBitsThatSend = kBitState | kBitUri | kBitMeta | kBitDuration,
};

DlnaDmrCallbacks& Slots() { return gstDlnaDmrHdl.stCallbacks; }

bool NoMedia() { return gstDlnaDmrHdl.enTransportState == DLNA_DMR_NO_MEDIA_PRESENT; }
// One track whenever media is loaded, none otherwise.
const char* TrackCount() { return NoMedia() ? "0" : "1"; }
const char* PlaybackMedium() { return NoMedia() ? "NONE" : "NETWORK"; }
const char* StateName() {
  int s = gstDlnaDmrHdl.enTransportState;
  // The index into pszDMRStatus is guarded to 0..5; any other state gives an empty name.
  return s >= 0 && s <= 5 ? pszDMRStatus[s] : "";
}

// Wraps the caller's text without copying it, with a length that excludes the NUL, so the text
// must outlive the callback that receives it.
DlnaStringS Counted(const char* text) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(text)),
                     static_cast<unsigned int>(std::strlen(text))};
}

// Every value of the inner Event document is escaped twice: once for its own
// attribute, once more because the whole document travels as the text of the
// outer LastChange element.
std::string EscapeTwice(const char* value) {
  // NULL and empty input both give an empty result, so AddVar writes val="".
  if (value == nullptr || *value == '\0') return "";
  DOMString once = ixmlDoXMLEscaping(value);
  if (once == nullptr) return "";
  DOMString twice = ixmlDoXMLEscaping(once);
  // The intermediate string is freed whether or not the second escaping succeeds.
  ixmlFreeDOMString(once);
  if (twice == nullptr) return "";
  std::string out = twice;
  ixmlFreeDOMString(twice);
  return out;
}

void AddVar(DlnaStrBuff* buff, const char* name, const char* value) {
  std::string escaped = EscapeTwice(value);
  // The angle brackets are written pre-escaped because this element is part of the text of
  // LastChange, not real markup.
  DlnaStrBuffAppendFormatStr(buff, "&lt;%s val=\"%s\"/&gt;\r\n", name, escaped.c_str());
}

// When initial is set (new subscriber), every listed variable is written; otherwise only those
// whose bit is set. For example, bits = kBitState|kBitMeta (5) gives TransportState plus the two
// metadata variables.
void DlnaDmrCreateAvtOptNotifyContents(int initial, DlnaStrBuff* buff) {
  DlnaDmrHdl& h = gstDlnaDmrHdl;
  uint32_t bits = h.ulAvtChangeFlags;
  if (initial || (bits & kBitState)) AddVar(buff, "TransportState", StateName());
  if (initial || (bits & kBitUri)) {
    AddVar(buff, "NumberOfTracks", TrackCount());
    AddVar(buff, "CurrentTrack", TrackCount());
    AddVar(buff, "AVTransportURI", h.pcCurrentURI);
    // The one track's URI is the transport's: a change carries it once, so a
    // long URI does not double every event; a new subscriber gets both.
    if (initial) AddVar(buff, "CurrentTrackURI", h.pcCurrentURI);
  }
  if (initial || (bits & kBitMeta)) {
    AddVar(buff, "AVTransportURIMetaData", h.pcCurrentURIMetaData);
    AddVar(buff, "CurrentTrackMetaData", h.pcCurrentURIMetaData);
  }
  if (initial || (bits & kBitNextUri)) AddVar(buff, "NextAVTransportURI", h.pcNextURI);
  if (initial || (bits & kBitNextMeta))
    AddVar(buff, "NextAVTransportURIMetaData", h.pcNextURIMetaData);
  if (initial || (bits & kBitDuration)) AddVar(buff, "CurrentTrackDuration", kNotImplemented);
  // CurrentPlayMode appears here only by its bit; the initial form gets it from
  // DlnaDmrAddStateVarForInitialNotify.
  if (bits & kBitPlayMode) AddVar(buff, "CurrentPlayMode", h.pcPlayMode);
}

// Variables carried only by the initial event, appended after the optional ones, with fixed or
// NOT_IMPLEMENTED values.
void DlnaDmrAddStateVarForInitialNotify(DlnaStrBuff* buff) {
  DlnaDmrHdl& h = gstDlnaDmrHdl;
  AddVar(buff, "TransportStatus", "OK");
  AddVar(buff, "CurrentPlayMode", h.pcPlayMode);
  AddVar(buff, "TransportPlaySpeed", h.pcTransportPlaySpeed);
  AddVar(buff, "CurrentMediaDuration", kNotImplemented);
  AddVar(buff, "NextAVTransportURI", kNotImplemented);
  AddVar(buff, "NextAVTransportURIMetaData", kNotImplemented);
  AddVar(buff, "PlaybackStorageMedium", PlaybackMedium());
  for (const char* name : {"RecordStorageMedium", "RecordMediumWriteStatus",
                           "CurrentRecordQualityMode", "PossiblePlaybackStorageMedia",
                           "PossibleRecordStorageMedia", "PossibleRecordQualityModes",
                           "CurrentRecordQualityMode"})
    AddVar(buff, name, kNotImplemented);
}

// Sends the changed form; clears the bits when the engine took it. The
// caller holds the mutex.
void SendChanged(DlnaStrBuff* buff) {
  // Builds the changed-only form into buff before anything is sent.
  DlnaDmrCreateAvtNotifyResponse(0, buff);
  // Without a UDN nothing is sent, and the bits stay set for a later attempt.
  if (gstDlnaDmrHdl.pcUDN == nullptr) return;
  int rc = UpnpNotifyExt(gstDlnaDmrHdl.iDevHdl, gstDlnaDmrHdl.pcUDN, kAvtOwnServiceId,
                         reinterpret_cast<IXML_Document*>(DlnaStrBuffGetBuff(buff)), 1);
  // On failure the bits are kept, so the same changes go out on a later tick.
  if (rc != 0) {
    UpnpLogError("Failed to Send the Notify Msg. Return value = %d", rc);
    return;
  }
  gstDlnaDmrHdl.ulAvtChangeFlags = 0;
}

// After the host accepted: the empty response, then the change under the
// mutex and an immediate event when one is due. A renderer stopped meanwhile,
// or a copy that fails, fails the action without a code.
template <typename Change>
int Commit(DlnaActionEvent* event, Change change) {
  // The response is added before the lock is taken; if that fails, the handle is left untouched.
  if (DlnaAddParamToActionResponse(event, nullptr, nullptr) != 0) return 1;
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  if (gstDlnaDmrHdl.bIsInit != 1) {
    UpnpLogError("DMR is not init.");
    return 1;
  }
  // A false result from the change (such as a failed copy) leaves no new bits and sends no event.
  if (!change(gstDlnaDmrHdl)) return 1;
  // The flag is armed by a timer tick that found nothing to send, so this change is reported at
  // once instead of waiting.
  if (gstDlnaDmrHdl.bImmediateEventing == 1) DlnaDmrAvtDoImmediateEventing();
  return 0;
}

// A snapshot for precondition checks; the lock is released on return.
int CurrentState() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  return gstDlnaDmrHdl.enTransportState;
}

int TransitionNotAvailable(DlnaActionEvent* event, int state) {
  UpnpLogError("%s is not allowed in the state %d", event->pstActionRequest->ActionName, state);
  // 701 is the fault for a transition the current state does not allow.
  return Fail(event, 701, "Transition not available");
}

// Next and Previous share everything but their slot.
int StepTrack(DlnaActionEvent* event, DlnaDmrSimpleFn slot) {
  // 718 is the fault code this service uses for a bad InstanceID.
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  int state = CurrentState();
  if (state != DLNA_DMR_STOPPED && state != DLNA_DMR_PLAYING)
    return TransitionNotAvailable(event, state);
  // A missing host slot counts as acceptance.
  if (slot != nullptr && slot(0, nullptr) != 0) return HostRefused(event);
  return Commit(event, [](DlnaDmrHdl& h) {
    // STOPPED becomes PLAYING; PLAYING stays PLAYING.
    if (h.enTransportState == DLNA_DMR_STOPPED) h.enTransportState = DLNA_DMR_PLAYING;
    h.ulAvtChangeFlags |= kBitState | kBitDuration;
    return true;
  });
}

// Adds a text argument; an empty element for NULL.
int Add(DlnaActionEvent* event, const char* name, const char* value) {
  return DlnaAddParamToActionResponse(event, name, value);
}

// A time text the host gave when it is 1 to 19 bytes long, else "0:00:00".
std::string HostTime(const DlnaStringS& s) {
  // Copies exactly ulLen bytes, so the host's buffer need not be NUL-terminated. For example,
  // "0:01:30" (7 bytes) is kept, while a zero or 20-byte length gives "0:00:00".
  if (s.pucBuf == nullptr || s.ulLen < 1 || s.ulLen > 19) return "0:00:00";
  return std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen);
}

const char* HostText(const DlnaStringS& s, const char* fallback) {
  // Uses the host's text when it supplied one, else the renderer's own stored value.
  return s.pucBuf != nullptr ? reinterpret_cast<const char*>(s.pucBuf) : fallback;
}

// A seek time: H+:MM:SS with an optional fraction, ".F+" or ".F0/F1" with
// F0 < F1; minutes and seconds below 60, no sign and no blank.
bool IsSeekTime(const char* text) {
  // Trace: in "12:05:09.1/4" the hours are "12", each two-digit part starts with 0 to 5, and the
  // fraction has 1 < 4, so it is true. "1:5:00" fails because each part needs two digits, and
  // "0:00:00.3/3" fails because F0 must be below F1.
  const char* p = text;
  auto digits = [&p](int* count) {
    *count = 0;
    while (*p >= '0' && *p <= '9') ++p, ++*count;
  };
  int n = 0;
  digits(&n);
  // The hours need 1 to 9 digits followed by a colon.
  if (n < 1 || n > 9 || *p++ != ':') return false;
  for (int part = 0; part < 2; ++part) {
    // Short-circuiting stops before p[1] when p[0] is the terminating NUL.
    if (p[0] < '0' || p[0] > '5' || p[1] < '0' || p[1] > '9') return false;
    p += 2;
    if (part == 0 && *p++ != ':') return false;
  }
  if (*p == '\0') return true;
  if (*p++ != '.') return false;
  const char* f0 = p;
  digits(&n);
  if (n < 1 || n > 9) return false;
  if (*p == '\0') return true;
  if (*p++ != '/') return false;
  // strtol reads the F0 digits and stops at the '/'.
  long num = std::strtol(f0, nullptr, 10);
  const char* f1 = p;
  digits(&n);
  if (n < 1 || n > 9 || *p != '\0') return false;
  return num < std::strtol(f1, nullptr, 10);
}

}  // namespace

// ---- helpers named by the service ----

int DlnaValidatePlayMode(const char* mode) {
  // Matching is exact and case-sensitive; NULL is rejected.
  if (mode == nullptr) return 1;
  for (const char* m :
       {"NORMAL", "SHUFFLE", "REPEAT_ONE", "REPEAT_ALL", "RANDOM", "DIRECT_1", "INTRO"})
    if (std::strcmp(m, mode) == 0) return 0;
  return 1;
}

const DlnaDmrSeekMode* Dlna_Get_SeekMode(const char* unit) {
  if (unit == nullptr) return nullptr;
  // A linear scan up to the NULL-name row with exact, case-sensitive matching, so "abs_time" gives
  // NULL.
  for (const DlnaDmrSeekMode* row = pstDMRSeekModes; row->pcName != nullptr; ++row)
    if (std::strcmp(row->pcName, unit) == 0) return row;
  return nullptr;
}

int DlnaConvSeekTarget(const char* text, int dataType, DlnaSeekTarget* target) {
  if (text == nullptr || target == nullptr) return 1;
  *target = DlnaSeekTarget{};
  switch (dataType) {
    case DLNA_SEEK_TEXT:
      // The heap copy belongs to target and is released by DlnaFreeSeekTarget with the same type.
      target->value.pcText = strdup(text);
      if (target->value.pcText == nullptr) return 1;
      target->ulLen = static_cast<uint32_t>(std::strlen(text));
      return 0;
    case DLNA_SEEK_INT: {
      int64_t v = 0;
      // The bounds passed are those of int32 and uint32. For example, "4294967295" is accepted as
      // unsigned but would be rejected here.
      if (!dmr::ReadNumber(text, true, INT32_MIN, INT32_MAX, &v)) return 1;
      target->value.iValue = static_cast<int32_t>(v);
      return 0;
    }
    case DLNA_SEEK_UINT: {
      int64_t v = 0;
      if (!dmr::ReadNumber(text, false, 0, UINT32_MAX, &v)) return 1;
      target->value.uiValue = static_cast<uint32_t>(v);
      return 0;
    }
    case DLNA_SEEK_FLOAT: {
      // Digits with at most one point, an optional leading '-', nothing else.
      const char* p = text + (*text == '-' ? 1 : 0);
      int digits = 0, points = 0;
      // "-1.5" passes. In "1.2.3" the second point finds points already at 1 and is rejected. "."
      // and "-" have no digits and fail below.
      for (; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') ++digits;
        else if (*p == '.' && points++ == 0) continue;
        else return 1;
      }
      if (digits == 0) return 1;
      target->value.fValue = std::strtof(text, nullptr);
      // A text too large for float, such as 40 digits, becomes infinity and is rejected.
      return std::isfinite(target->value.fValue) ? 0 : 1;
    }
    default:
      return 1;
  }
}

void DlnaFreeSeekTarget(DlnaSeekTarget* target, int dataType) {
  // Only text targets own memory; the numeric types have nothing to free.
  if (target == nullptr || dataType != DLNA_SEEK_TEXT) return;
  std::free(target->value.pcText);
  target->value.pcText = nullptr;
}

void DlnaDmrFreePositionInfo(DlnaTrackPosition* pos) {
  if (pos == nullptr) return;
  // Each buffer is freed and reset to empty, so a second call frees nothing twice.
  for (DlnaStringS* s : {&pos->stTrackDuration, &pos->stTrackMetaData, &pos->stTrackURI,
                         &pos->stRelTime, &pos->stAbsTime}) {
    std::free(s->pucBuf);
    *s = DlnaStringS{};
  }
}

// ---- eventing ----

int DlnaDmrCreateAvtNotifyResponse(int initial, DlnaStrBuff* buff) {
  if (buff == nullptr) return 1;
  // Holding the lock across framing and contents makes one event a single snapshot. The mutex is
  // recursive, so callers that already hold it (Commit, the timer) can re-enter.
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  DlnaStrBuffAppendStr(
      buff,
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\r\n"
      "<e:property>\r\n"
      "<LastChange>\r\n"
      "&lt;Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xsi:schemaLocation=\"urn:schemas-upnp-org:metadata-1-0/AVT/"
      " http://www.upnp.org/schemas/av/avt-event-v1-20060531.xsd\"&gt;\r\n"
      "&lt;InstanceID val=\"0\"&gt;\r\n");
  // When not initialised, the frame is still closed around an empty InstanceID and 0 is returned.
  if (gstDlnaDmrHdl.bIsInit != 1) {
    UpnpLogError("DMR is not init.");
  } else {
    DlnaDmrCreateAvtOptNotifyContents(initial, buff);
    if (initial) DlnaDmrAddStateVarForInitialNotify(buff);
  }
  DlnaStrBuffAppendStr(buff,
                       "&lt;/InstanceID&gt;\r\n"
                       "&lt;/Event&gt;\r\n"
                       "</LastChange>\r\n"
                       "</e:property>\r\n"
                       "</e:propertyset>\r\n");
  return 0;
}

int DlnaDmrAvtStartNotifyTimer() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  // NewChain stores a fresh chain number in gAvtChain, so a job left from an older chain ends at
  // its next run. The job id is kept for RemoveJob.
  dmr::ScheduleJob(DlnaDmrAVTEventNotifyTimeout, dmr::NewChain(&dmr::gAvtChain),
                   &gstDlnaDmrHdl.iAvtTimerId);
  return 0;
}

void* DlnaDmrAVTEventNotifyTimeout(void* chain) {
  // Checked before taking the lock; when the module is not running, the chain stops without
  // rescheduling.
  if (!(g_ulCurrentRunningModules & DLNA_MODULE_DMR)) {
    UpnpLogInfo("Stack is not initialzed Automatic Eventing will be stopped ");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  // A chain replaced by an immediate event or a release ends here.
  if (reinterpret_cast<uintptr_t>(chain) != dmr::gAvtChain || gstDlnaDmrHdl.bIsInit != 1)
    return nullptr;
  // For example, flags holding only kBitPlayMode (0x10) send nothing and arm immediate eventing
  // instead.
  if (gstDlnaDmrHdl.ulAvtChangeFlags & kBitsThatSend) {
    DlnaStrBuff* buff = DlnaAllocStrBuff();
    if (buff == nullptr) {
      UpnpLogError(" DlnaAllocStrBuff Failed");
    } else {
      SendChanged(buff);
      DlnaFreeStrBuff(buff);
    }
  } else {
    gstDlnaDmrHdl.bImmediateEventing = 1;
  }
  // Reschedules on the same chain, so the cadence continues until a new chain replaces it.
  dmr::ScheduleJob(DlnaDmrAVTEventNotifyTimeout, dmr::gAvtChain, &gstDlnaDmrHdl.iAvtTimerId);
  return nullptr;
}

void DlnaDmrAvtDoImmediateEventing() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) {
    UpnpLogError(" DlnaAllocStrBuff Failed");
    return;
  }
  // The flag is cleared and the pending tick removed before sending, so the timer cannot send the
  // same bits again.
  gstDlnaDmrHdl.bImmediateEventing = 0;
  dmr::RemoveJob(gstDlnaDmrHdl.iAvtTimerId);
  SendChanged(buff);
  DlnaFreeStrBuff(buff);
  // The 180 ms cadence restarts at the immediate event.
  DlnaDmrAvtStartNotifyTimer();
}

// ---- actions ----

int DlnaDmrAvtSetTransportURI(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  SoapActionRequest* req = event->pstActionRequest;
  char* uri = dmr::StrOrEmpty(req, "CurrentURI");
  char* meta = DlnaGetStr(req, "CurrentURIMetaData");
  // Missing metadata becomes an empty text, so the host and the handle both get "".
  if (meta == nullptr) {
    UpnpLogInfo("CurrentURIMetaData Attribute is not present.Sending Empty CurrentURIMetaData");
    meta = strdup("");
  }
  int rc = 1;
  if (uri != nullptr && meta != nullptr) {
    DlnaDmrSetMediaUriFn slot = Slots().pFnDlnaDmrSetMediaUri;
    // The host sees views of the request copies before any state changes; a refusal leaves the
    // handle as it was.
    if (slot != nullptr && slot(0, Counted(uri), nullptr, Counted(meta), nullptr) != 0) {
      rc = HostRefused(event);
    } else {
      rc = Commit(event, [&](DlnaDmrHdl& h) {
        // Both copies are made before the old values are freed, so a failed copy keeps the
        // previous URI and metadata.
        char* u = strdup(uri);
        char* m = strdup(meta);
        if (u == nullptr || m == nullptr) {
          std::free(u);
          std::free(m);
          return false;
        }
        std::free(h.pcCurrentURI);
        std::free(h.pcCurrentURIMetaData);
        h.pcCurrentURI = u;
        h.pcCurrentURIMetaData = m;
        // Both empty gives NO_MEDIA_PRESENT; anything else gives STOPPED whatever the state was,
        // so a new URI while PLAYING stops the transport.
        h.enTransportState =
            (*u == '\0' && *m == '\0') ? DLNA_DMR_NO_MEDIA_PRESENT : DLNA_DMR_STOPPED;
        h.ulAvtChangeFlags |= kBitState | kBitUri | kBitMeta | kBitDuration;
        return true;
      });
    }
  }
  // The request copies are freed on every path; the handle keeps its own copies.
  std::free(uri);
  std::free(meta);
  return rc;
}

int DlnaDmrAvtPlay(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  char* speed = DlnaGetStr(event->pstActionRequest, "Speed");
  if (speed == nullptr) {
    UpnpLogError("Failed to get the play speed from the received %s action request.",
                 event->pstActionRequest->ActionName);
    return InvalidArgs(event);
  }
  // Only the normal speed is published; and with nothing to play there is
  // no transition to PLAYING.
  if (std::strcmp(speed, "1") != 0) {
    UpnpLogError("Play speed %s is not supported", speed);
    std::free(speed);
    // For example, "1.0" or "2" is answered with 717.
    return Fail(event, 717, "Play speed not supported");
  }
  if (CurrentState() == DLNA_DMR_NO_MEDIA_PRESENT) {
    std::free(speed);
    return TransitionNotAvailable(event, DLNA_DMR_NO_MEDIA_PRESENT);
  }
  int rc;
  DlnaDmrPlayFn slot = Slots().pFnDlnaDmrPlayInd;
  if (slot != nullptr && slot(0, Counted(speed), nullptr) != 0) {
    rc = HostRefused(event);
  } else {
    rc = Commit(event, [&](DlnaDmrHdl& h) {
      // ReplaceText stores the accepted speed; if it fails, the state is not moved to PLAYING.
      if (!dmr::ReplaceText(&h.pcTransportPlaySpeed, speed)) return false;
      h.enTransportState = DLNA_DMR_PLAYING;
      h.ulAvtChangeFlags |= kBitState | kBitDuration;
      return true;
    });
  }
  std::free(speed);
  return rc;
}

int DlnaDmrAvtStop(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  DlnaDmrSimpleFn slot = Slots().pFnDlnaDmrStopInd;
  if (slot != nullptr && slot(0, nullptr) != 0) return HostRefused(event);
  // Stop has no state precondition, so even NO_MEDIA_PRESENT becomes STOPPED.
  return Commit(event, [](DlnaDmrHdl& h) {
    h.enTransportState = DLNA_DMR_STOPPED;
    h.ulAvtChangeFlags |= kBitState;
    return true;
  });
}

int DlnaDmrAvtPause(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  int state = CurrentState();
  if (state != DLNA_DMR_PLAYING && state != DLNA_DMR_RECORDING)
    return TransitionNotAvailable(event, state);
  DlnaDmrSimpleFn slot = Slots().pFnDlnaDmrPauseInd;
  if (slot != nullptr && slot(0, nullptr) != 0) return HostRefused(event);
  return Commit(event, [](DlnaDmrHdl& h) {
    // Re-checked under the lock. If the state is now neither PLAYING nor RECORDING, it is kept,
    // but the state bit is still set.
    if (h.enTransportState == DLNA_DMR_PLAYING) h.enTransportState = DLNA_DMR_PAUSED_PLAYBACK;
    else if (h.enTransportState == DLNA_DMR_RECORDING) h.enTransportState = DLNA_DMR_PAUSED_RECORDING;
    h.ulAvtChangeFlags |= kBitState;
    return true;
  });
}

int DlnaDmrAvtNext(DlnaActionEvent* event) { return StepTrack(event, Slots().pFnDmrNextInd); }
int DlnaDmrAvtPrevious(DlnaActionEvent* event) {
  return StepTrack(event, Slots().pFnDmrPreviousInd);
}

int DlnaDmrAvtSetPlayMode(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  char* mode = DlnaGetStr(event->pstActionRequest, "NewPlayMode");
  if (mode == nullptr) {
    UpnpLogError("Failed to get the play mode from the received %s action request.",
                 event->pstActionRequest->ActionName);
    return InvalidArgs(event);
  }
  int rc;
  if (DlnaValidatePlayMode(mode) != 0) {
    UpnpLogError("Invalid PlayMode = %s received. ", mode);
    rc = Fail(event, 712, "Play mode not supported");
  } else {
    DlnaStringS counted = Counted(mode);
    DlnaDmrSetPlayModeFn slot = Slots().pFnDmrSetPlayModeInd;
    // The host receives the address of a view over the request copy, not a copy of it.
    if (slot != nullptr && slot(0, &counted, nullptr) != 0) {
      rc = HostRefused(event);
    } else {
      rc = Commit(event, [&](DlnaDmrHdl& h) {
        if (!dmr::ReplaceText(&h.pcPlayMode, mode)) return false;
        h.ulAvtChangeFlags |= kBitPlayMode;
        return true;
      });
    }
  }
  std::free(mode);
  return rc;
}

int DlnaDmrAvtSetNextTransportURI(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  char* uri = DlnaGetStr(event->pstActionRequest, "NextURI");
  if (uri == nullptr) return 1;  // no code: answered 401 "Invalid Action"
  char* meta = dmr::StrOrEmpty(event->pstActionRequest, "NextURIMetaData");
  int rc = 1;
  if (meta != nullptr) {
    DlnaStringS u = Counted(uri), m = Counted(meta);
    DlnaDmrSetNextMediaUriFn slot = Slots().pFnDmrSetNextMediaUri;
    if (slot != nullptr && slot(0, &u, nullptr, &m, nullptr) != 0) {
      rc = HostRefused(event);
    } else {
      // Same copy-then-swap as SetTransportURI; the transport state is not touched.
      rc = Commit(event, [&](DlnaDmrHdl& h) {
        char* nu = strdup(uri);
        char* nm = strdup(meta);
        if (nu == nullptr || nm == nullptr) {
          std::free(nu);
          std::free(nm);
          return false;
        }
        std::free(h.pcNextURI);
        std::free(h.pcNextURIMetaData);
        h.pcNextURI = nu;
        h.pcNextURIMetaData = nm;
        h.ulAvtChangeFlags |= kBitNextUri | kBitNextMeta;
        return true;
      });
    }
  }
  std::free(uri);
  std::free(meta);
  return rc;
}

int DlnaDmrAvtSeek(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  SoapActionRequest* req = event->pstActionRequest;
  char* unit = DlnaGetStr(req, "Unit");
  if (unit == nullptr) return InvalidArgs(event);
  const DlnaDmrSeekMode* mode = Dlna_Get_SeekMode(unit);
  std::free(unit);
  // The faults come in a fixed order: a missing Unit gives InvalidArgs, an unknown Unit 710, and a
  // missing Target 711.
  if (mode == nullptr) return Fail(event, 710, "Seek mode not supported");
  char* text = DlnaGetStr(req, "Target");
  if (text == nullptr) return Fail(event, 711, "Illegal seek target");
  DlnaSeekTarget target{};
  bool isTime = mode->enUnit == DLNA_DMR_SEEK_ABS_TIME || mode->enUnit == DLNA_DMR_SEEK_REL_TIME;
  // Time units are checked by IsSeekTime before conversion. For example, REL_TIME "90" fails with
  // 711, while TRACK_NR "90" reads as the unsigned value 90.
  int conv = isTime && !IsSeekTime(text) ? 1 : DlnaConvSeekTarget(text, mode->enDataType, &target);
  std::free(text);
  if (conv != 0) return Fail(event, 711, "Illegal seek target");
  // As for Play: with nothing loaded there is nothing to seek in.
  if (CurrentState() == DLNA_DMR_NO_MEDIA_PRESENT) {
    DlnaFreeSeekTarget(&target, mode->enDataType);
    return TransitionNotAvailable(event, DLNA_DMR_NO_MEDIA_PRESENT);
  }
  int rc = 0;
  DlnaDmrSeekFn slot = Slots().pFnDlnaDmrSeekInd;
  if (slot != nullptr && slot(0, mode->enUnit, mode->enDataType, &target, nullptr) != 0)
    rc = HostRefused(event);
  // The target is freed on both the accepted and the refused path.
  DlnaFreeSeekTarget(&target, mode->enDataType);
  if (rc != 0) return rc;
  // Seek stores nothing and sets no change bit; only the empty response is added.
  return DlnaAddParamToActionResponse(event, nullptr, nullptr) != 0 ? 1 : 0;
}

int DlnaDmrAvtGetPositionInfo(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  DlnaTrackPosition pos{};
  std::string duration, relTime;
  int rc = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    DlnaDmrHdl& h = gstDlnaDmrHdl;
    if (h.bIsInit != 1) {
      UpnpLogError("DMR is not init.");
      return 1;
    }
    DlnaDmrGetPositionInfoFn slot = h.stCallbacks.pFnDlnaDmrGetPositionInfo;
    // The host is asked only when media is present. With no media, pos stays zeroed, so
    // TrackDuration and RelTime become "0:00:00" and metadata and URI come from the handle.
    if (!NoMedia() && slot != nullptr && slot(0, &pos, nullptr) != 0) {
      DlnaDmrFreePositionInfo(&pos);
      return HostRefused(event);
    }
    duration = HostTime(pos.stTrackDuration);
    // Built under the lock because HostText may return the handle's own strings.
    if (Add(event, "Track", TrackCount()) != 0 || Add(event, "TrackDuration", duration.c_str()) != 0 ||
        Add(event, "TrackMetaData", HostText(pos.stTrackMetaData, h.pcCurrentURIMetaData)) != 0 ||
        Add(event, "TrackURI", HostText(pos.stTrackURI, h.pcCurrentURI)) != 0)
      rc = 1;
  }
  // RelTime is copied before pos is freed; the remaining arguments use no handle data, so they are
  // added outside the lock.
  relTime = HostTime(pos.stRelTime);
  DlnaDmrFreePositionInfo(&pos);
  if (rc != 0) return 1;
  // AbsTime is not supported, and both counts are fixed texts.
  if (Add(event, "RelTime", relTime.c_str()) != 0 || Add(event, "AbsTime", kNotImplemented) != 0 ||
      Add(event, "RelCount", "2147483647") != 0 || Add(event, "AbsCount", "2147483647") != 0)
    return 1;
  return 0;
}

int DlnaDmrAvtGetTransportInfo(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  DlnaDmrHdl& h = gstDlnaDmrHdl;
  if (h.bIsInit != 1) {
    UpnpLogError("DMR is not init.");
    return 1;
  }
  // All three values are read under one lock, so they describe the same moment.
  if (Add(event, "CurrentTransportState", StateName()) != 0 ||
      Add(event, "CurrentTransportStatus", h.pcTransportStatus) != 0 ||
      Add(event, "CurrentSpeed", h.pcTransportPlaySpeed) != 0)
    return 1;
  return 0;
}

int DlnaDmrAvtGetTransportSettings(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    if (gstDlnaDmrHdl.bIsInit != 1) {
      UpnpLogError("DMR is not init.");
      return 1;
    }
    // Only the play mode needs the lock; RecQualityMode is a fixed text.
    if (Add(event, "PlayMode", gstDlnaDmrHdl.pcPlayMode) != 0) return 1;
  }
  return Add(event, "RecQualityMode", kNotImplemented) != 0 ? 1 : 0;
}

int DlnaDmrAvtGetMediaInfo(DlnaActionEvent* event) {
  DlnaTrackPosition pos{};
  bool haveDuration = false;
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    DlnaDmrHdl& h = gstDlnaDmrHdl;
    if (h.bIsInit != 1) {
      UpnpLogError("DMR is not init.");
      return 1;
    }
    // This check runs before InstanceID; a state outside 0..5 is answered as a host refusal.
    if (h.enTransportState < 0 || h.enTransportState > 5) return HostRefused(event);
    if (dmr::CheckInstanceId(event, 718) != 0) return 1;
    DlnaDmrGetPositionInfoFn slot = h.stCallbacks.pFnDlnaDmrGetPositionInfo;
    if (!NoMedia() && slot != nullptr) {
      if (slot(0, &pos, nullptr) != 0) {
        DlnaDmrFreePositionInfo(&pos);
        return HostRefused(event);
      }
      haveDuration = true;
    }
  }
  // The host's duration is copied by its exact length; it is "" when the host left it NULL, and
  // NOT_IMPLEMENTED when no media is loaded or no callback is set.
  std::string duration =
      haveDuration ? std::string(HostText(pos.stTrackDuration, ""),
                                 pos.stTrackDuration.pucBuf ? pos.stTrackDuration.ulLen : 0)
                   : kNotImplemented;
  DlnaDmrFreePositionInfo(&pos);
  if (Add(event, "MediaDuration", duration.c_str()) != 0) return 1;
  // The lock is taken again, so these values may be newer than the duration read above.
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  DlnaDmrHdl& h = gstDlnaDmrHdl;
  if (Add(event, "NrTracks", TrackCount()) != 0 || Add(event, "CurrentURI", h.pcCurrentURI) != 0 ||
      Add(event, "CurrentURIMetaData", h.pcCurrentURIMetaData) != 0 ||
      Add(event, "NextURI", h.pcNextURI) != 0 ||
      Add(event, "NextURIMetaData", h.pcNextURIMetaData) != 0 ||
      Add(event, "PlayMedium", PlaybackMedium()) != 0 ||
      Add(event, "RecordMedium", kNotImplemented) != 0 ||
      Add(event, "WriteStatus", kNotImplemented) != 0)
    return HostRefused(event);
  return 0;
}

int DlnaDmrAvtGetDeviceCapabilities(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  // Fixed answers: playback from the network only, and no recording.
  if (Add(event, "PlayMedia", "NONE,NETWORK") != 0 || Add(event, "RecMedia", kNotImplemented) != 0 ||
      Add(event, "RecQualityModes", kNotImplemented) != 0)
    return 1;
  return 0;
}

int DlnaDmrAvtGetZorvanId(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  if (gstDlnaDmrHdl.bIsInit != 1) {
    UpnpLogError("DMR is not init.");
    return 1;
  }
  const char* id = gstDlnaDmrHdl.pcZorvanId;
  // An unset id is answered with an empty text.
  return Add(event, "ZorvanId", id != nullptr ? id : "") != 0 ? 1 : 0;
}
