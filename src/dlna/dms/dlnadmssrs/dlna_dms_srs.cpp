/*
 * Carries out the media server's ScheduledRecording actions. Each request is handed to a host
 * callback read from g_stDlnaDmsIndHdl, and the answer is turned into SOAP output arguments.
 * CreateRecordSchedule parses the Elements XML into a manual, EPG or PVR request. Create and
 * Browse render the host's answer as an srs XML document in a DlnaStrBuff, escaping every host and
 * request text. When a callback is absent it is skipped, and its zeroed answer is used as a
 * success. Host-allocated texts are freed here after rendering, and every handler returns 0 or 1.
 */
#include "dlna/dms/dlnadmssrs/dlna_dms_srs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/dlna_log.h"
#include "common/dlna_string.h"
#include "common/xml/xml_escape.h"
#include "dlna/common/dlna_strbuff.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

namespace {
// Indexed by DlnaDmsScheduleRecordType: 0 manual, 1 EPG, 2 PVR. CreateRecordSchedule also matches
// the request's class against these texts exactly, case included.
const char* const kClass[3] = {"OBJECT.RECORDSCHEDULE.DIRECT.MANUAL", "OBJECT.RECORDSCHEDULE.DIRECT.CDSEPG",
                               "OBJECT.RECORDSCHEDULE.DIRECT.PVR"};

int SrsFail(DlnaActionEvent* e, int code, const char* text) {
  e->iErrCode = code;
  e->pcErrStr = text;
  return 1;
}

template <typename Fn>
Fn Slot(int index) {
  // The caller must name the signature that belongs to the index, since the stored pointer is cast
  // to whatever type is asked for.
  return reinterpret_cast<Fn>(g_stDlnaDmsIndHdl[index]);
}

DlnaStringS Copy(const char* text) {
  // A NULL text gives the empty record {nullptr, 0}.
  DlnaStringS s{nullptr, 0};
  if (text != nullptr) DlnaStringSCopy(&s, text, std::strlen(text));
  return s;
}

void Free(DlnaStringS* s) { DlnaStringSFree(s); }

// Host and request texts go into the document as XML text, whatever they hold.
std::string Xml(const DlnaStringS& s) {
  if (s.pucBuf == nullptr) return std::string();
  const char* text = reinterpret_cast<const char*>(s.pucBuf);
  // strnlen stops at the first NUL within ulLen, so a stored length longer than the text brings in
  // no bytes beyond it.
  return xmltext::Escaped(std::string_view(text, strnlen(text, s.ulLen)), xmltext::Escape::kAnywhere);
}

void Header(DlnaStrBuff* b) {
  DlnaStrBuffAppendStr(b,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<srs xmlns=\"urn:schemas-upnp-org:av:srs\"\r\n"
                       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
                       " xsi:schemaLocation=\"urn:schemas-upnp-org:av:srs \r\n"
                       "\thttp://www.upnp.org/schemas/av/srs.xsd\">\r\n");
}

const char* StateText(int32_t state) {
  switch (state) {
    case 0: return "OPERATIONAL";
    case 1: return "COMPLETED";
    case 2: return "ERROR";
    // Any other value makes Tail fail, and with it the whole document.
    default: return nullptr;
  }
}

void Destinations(DlnaStrBuff* b, const DlnaStringS& d1, const DlnaStringS& m1, int32_t p1, const DlnaStringS& d2,
                  const DlnaStringS& m2, int32_t p2) {
  DlnaStrBuffAppendFormatStr(b, "<recordDestination mediaType=\"%s\" preference=\"%d\">%s</recordDestination>\r\n",
                             Xml(m1).c_str(), p1, Xml(d1).c_str());
  DlnaStrBuffAppendFormatStr(b, "<recordDestination mediaType=\"%s\" preference=\"%d\">%s</recordDestination>\r\n",
                             Xml(m2).c_str(), p2, Xml(d2).c_str());
}

void Manual(DlnaStrBuff* b, int32_t signal, int32_t channel, const DlnaStringS& start, const DlnaStringS& duration) {
  DlnaStrBuffAppendFormatStr(b, "<scheduledChannelID type=\"%s\">%d</scheduledChannelID>\r\n",
                             signal == 1 ? "ANALOG" : "DIGITAL", channel);
  DlnaStrBuffAppendFormatStr(b, "<scheduledStartDateTime>%s</scheduledStartDateTime>\r\n", Xml(start).c_str());
  DlnaStrBuffAppendFormatStr(b, "<scheduledDuration>%s</scheduledDuration>\r\n", Xml(duration).c_str());
}

// 0, or 1 for a state without text.
int Tail(DlnaStrBuff* b, int32_t state, int32_t abnormal, int32_t tasks) {
  const char* text = StateText(state);
  if (text == nullptr) return 1;
  DlnaStrBuffAppendFormatStr(b, "<scheduleState currentErrors=\"\">%s</scheduleState>\r\n", text);
  DlnaStrBuffAppendFormatStr(b, "<abnormalTasksExist>%d</abnormalTasksExist>\r\n", abnormal);
  DlnaStrBuffAppendFormatStr(b, "<currentRecordTaskCount>%d</currentRecordTaskCount>\r\n", tasks);
  return 0;
}

int DlnaTransformScheduleResponseInfoToXML(DlnaStrBuff* b, int type, const void* request,
                                           const DlnaDmsScheduleResponseInfo* r) {
  // For PVR (type 2) only the item id and the state tail are written, with no title, class or
  // destinations.
  if (type < 0 || type > 2) return 1;
  Header(b);
  DlnaStrBuffAppendFormatStr(b, "<item id=\"%s\">", Xml(r->stItemId).c_str());
  if (type == DLNA_SCHEDULE_MANUAL || type == DLNA_SCHEDULE_CDSEPG) {
    const DlnaStringS& title = type == DLNA_SCHEDULE_MANUAL
                                   ? static_cast<const DlnaDmsManualScheduleInfo*>(request)->stTitle
                                   : static_cast<const DlnaDmsEpgScheduleInfo*>(request)->stTitle;
    DlnaStrBuffAppendFormatStr(b, "<title>%s</title>\r\n", Xml(title).c_str());
    DlnaStrBuffAppendFormatStr(b, "<class>%s</class>\r\n", kClass[type]);
    DlnaStrBuffAppendFormatStr(b, "<priority>%s</priority>\r\n", Xml(r->stPriority).c_str());
    Destinations(b, r->stDestination1, r->stMediaType1, r->iPreference1, r->stDestination2, r->stMediaType2,
                 r->iPreference2);
    if (type == DLNA_SCHEDULE_CDSEPG) {
      DlnaStrBuffAppendFormatStr(b, "<scheduledCDSObjectID>%d</scheduledCDSObjectID>\r\n",
                                 static_cast<const DlnaDmsEpgScheduleInfo*>(request)->iScheduledCDSObjectID);
    } else {
      auto* m = static_cast<const DlnaDmsManualScheduleInfo*>(request);
      Manual(b, m->iSignalType, m->iChannelId, m->stStartDateTime, m->stDuration);
    }
  }
  // A state outside 0-2 fails after the buffer already holds part of the document; the caller
  // discards the buffer.
  if (Tail(b, r->iScheduleState, r->iAbnormalTasksExist, r->iCurrentRecordTaskCount) != 0) return 1;
  DlnaStrBuffAppendStr(b, "</item>\r\n</srs>\r\n");
  return 0;
}

int DlnaDmsFillBrowseSrsData(DlnaStrBuff* b, const DlnaDmsScheduleRecordItemInfo* items, uint32_t count) {
  // A NULL array with count 0 gives an srs document with no items.
  if (items == nullptr && count > 0) return 1;
  Header(b);
  for (uint32_t i = 0; i < count; ++i) {
    const DlnaDmsScheduleRecordItemInfo& it = items[i];
    DlnaStrBuffAppendFormatStr(b, "<item id=\"%s\">", Xml(it.stItemId).c_str());
    DlnaStrBuffAppendFormatStr(b, "<title>%s</title>\r\n", Xml(it.stTitle).c_str());
    // Browse accepts only manual and EPG items; any other type ends with 1 and leaves a partial
    // buffer.
    if (it.iType != 0 && it.iType != 1) {
      DlnaLogError("class error.");
      return 1;
    }
    DlnaStrBuffAppendFormatStr(b, "<class>%s</class>\r\n", kClass[it.iType]);
    DlnaStrBuffAppendFormatStr(b, "<priority>%s</priority>\r\n", Xml(it.stPriority).c_str());
    Destinations(b, it.stDestination1, it.stMediaType1, it.iPreference1, it.stDestination2, it.stMediaType2,
                 it.iPreference2);
    if (it.iType == 1) {
      DlnaStrBuffAppendFormatStr(b, "<scheduledCDSObjectID>%d</scheduledCDSObjectID>\r\n", it.iScheduledCDSObjectID);
    } else {
      if (it.iSignalType != 0 && it.iSignalType != 1) return 1;
      Manual(b, it.iSignalType, it.iChannelId, it.stStartDateTime, it.stDuration);
    }
    if (Tail(b, it.iScheduleState, it.iAbnormalTasksExist, it.iCurrentRecordTaskCount) != 0) return 1;
    // Unlike Create, the closing item tag here has no CRLF after it.
    DlnaStrBuffAppendStr(b, "</item>");
  }
  DlnaStrBuffAppendStr(b, "</srs>\r\n");
  return 0;
}

// Frees every text of each of the count items and then the array itself, so count must not exceed
// the array's length.
void FreeItems(DlnaDmsScheduleRecordItemInfo* items, uint32_t count) {
  if (items == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    DlnaDmsScheduleRecordItemInfo& it = items[i];
    for (DlnaStringS* s : {&it.stTitle, &it.stStartDateTime, &it.stDuration, &it.stPriority, &it.stDestination1,
                           &it.stMediaType1, &it.stDestination2, &it.stMediaType2, &it.stItemId})
      Free(s);
  }
  std::free(items);
}

const char* DocText(IXML_Document* doc, const char* tag) { return DlnaDocumentGetChildElementValue(doc, tag); }

// Shared by Enable and Disable. A missing ID gives 402, and a host failure gives 500. Success
// answers with no output arguments, and the ID text is freed before that answer.
int RecordScheduleIdAction(DlnaActionEvent* event, int slot) {
  char* id = DlnaGetStr(event->pstActionRequest, "RecordScheduleID");
  if (id == nullptr) return SrsFail(event, 402, "Invalid Args");
  int rc = 0;
  if (auto fn = Slot<DlnaDmsRecordScheduleIdFn>(slot)) rc = fn(id, 0);
  std::free(id);
  if (rc != 0) return SrsFail(event, 500, "Internal Server Error");
  return DlnaAddParamToActionResponse(event, nullptr, nullptr);
}
}  // namespace

int DlnaDmsCreateRecordSchedule(DlnaActionEvent* event) {
  char* elements = DlnaGetStr(event->pstActionRequest, "Elements");
  if (elements == nullptr) return SrsFail(event, 402, "Invalid Args");
  IXML_Document* doc = nullptr;
  // The request text is freed right after parsing; from here on only the parsed document is used.
  int parsed = ixmlParseBufferEx(elements, &doc);
  std::free(elements);
  if (parsed != IXML_SUCCESS || doc == nullptr) return 1;
  // DocOwner frees the document on every return from here on. The PVR descriptor record borrows
  // text obtained from the document, so the host call has to happen before that.
  struct DocOwner {
    IXML_Document* d;
    ~DocOwner() { ixmlDocument_free(d); }
  } owner{doc};
  const char* cls = DocText(doc, "class");
  if (cls == nullptr) return 1;
  int type = -1;
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(cls, kClass[i]) == 0) type = i;
  DlnaDmsManualScheduleInfo manual{};
  DlnaDmsEpgScheduleInfo epg{};
  DlnaDmsPvrScheduleInfo pvr{};
  void* request = nullptr;
  if (type == DLNA_SCHEDULE_MANUAL) {
    const char* title = DocText(doc, "title");
    const char* channel = DocText(doc, "scheduledChannelID");
    const char* start = DocText(doc, "scheduledStartDateTime");
    const char* duration = DocText(doc, "scheduledDuration");
    IXML_NodeList* l = ixmlDocument_getElementsByTagName(doc, "scheduledChannelID");
    // The signal comes from the "type" attribute of the first scheduledChannelID element, and the
    // node list is freed right away.
    const char* signal =
        l ? ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(l, 0)), "type") : nullptr;
    if (l) ixmlNodeList_free(l);
    if (title == nullptr || channel == nullptr || start == nullptr || duration == nullptr || signal == nullptr) return 1;
    // "DIGITAL" maps to 0 and "ANALOG" to 1, matching how Manual renders them; any other value
    // rejects the request.
    if (std::strcmp(signal, "DIGITAL") == 0) manual.iSignalType = 0;
    else if (std::strcmp(signal, "ANALOG") == 0) manual.iSignalType = 1;
    else return 1;
    manual.iChannelId = DlnaConvAscToSInt(channel);
    manual.stTitle = Copy(title);
    manual.stStartDateTime = Copy(start);
    manual.stDuration = Copy(duration);
    request = &manual;
  } else if (type == DLNA_SCHEDULE_CDSEPG) {
    const char* title = DocText(doc, "title");
    const char* object = DocText(doc, "scheduledCDSObjectID");
    if (title == nullptr || object == nullptr) return 1;
    epg.stTitle = Copy(title);
    epg.iScheduledCDSObjectID = DlnaConvAscToSInt(object);
    request = &epg;
  } else if (type == DLNA_SCHEDULE_PVR) {
    const char* descriptor = DocText(doc, "descriptor");
    if (descriptor == nullptr) return 1;
    pvr.stDescriptor = {reinterpret_cast<unsigned char*>(const_cast<char*>(descriptor)),
                        static_cast<unsigned int>(std::strlen(descriptor))};
    request = &pvr;
  } else {
    return 1;
  }
  DlnaDmsScheduleResponseInfo response{};
  int rc = 0;
  if (auto fn = Slot<DlnaDmsCreateRecordScheduleFn>(DLNA_DMS_CREATE_RECORD_SCHEDULE)) {
    // Only a return of exactly 1 counts as a host failure; any other value goes on to rendering.
    if (fn(type, request, &response, 0) == 1) rc = SrsFail(event, 500, "Internal Server Error");
  }
  if (rc == 0) {
    DlnaStrBuff* buff = DlnaAllocStrBuff();
    if (buff == nullptr) {
      rc = 1;
    } else {
      // A schedule state outside 0-2 in the host's answer is reported to the client as 402 Invalid
      // Args.
      if (DlnaTransformScheduleResponseInfoToXML(buff, type, request, &response) != 0)
        rc = SrsFail(event, 402, "Invalid Args");
      else
        rc = DlnaAddParamToActionResponse(event, "Result", DlnaStrBuffGetBuff(buff));
      DlnaFreeStrBuff(buff);
    }
  }
  // Copies made from the request and the host's response texts are released here on every path
  // past parsing; records never filled stay zero-initialised. The PVR descriptor is left out
  // because it is only borrowed.
  for (DlnaStringS* s : {&manual.stTitle, &manual.stStartDateTime, &manual.stDuration, &epg.stTitle,
                         &response.stPriority, &response.stDestination1, &response.stMediaType1,
                         &response.stDestination2, &response.stMediaType2, &response.stItemId})
    Free(s);
  return rc;
}

int DlnaDmsDeleteRecordSchedule(DlnaActionEvent* event) {
  SoapActionRequest* req = event->pstActionRequest;
  char* id = DlnaGetStr(req, "RecordScheduleID");
  char* state = DlnaGetStr(req, "RecordState");
  char* types = DlnaGetStr(req, "RecordType");
  struct Texts {
    char* a[3];
    ~Texts() {
      for (char* p : a) std::free(p);
    }
  } owned{{id, state, types}};
  auto fn = Slot<DlnaDmsDeleteRecordScheduleFn>(DLNA_DMS_DELETE_RECORD_SCHEDULE);
  int rc = 0;
  // With an ID, the host gets delete type 0 and the ID. Without one, it gets delete type 1 and the
  // state and type lists.
  if (id != nullptr) {
    if (fn) rc = fn(0, id, 0);
  } else {
    if (state == nullptr) return SrsFail(event, 402, "Invalid Args");
    // "<count>:<v1>;<v2>..."; a count beyond what the text can hold is capped.
    auto split = [](char* text, std::vector<char*>* parts) -> int {
      int count = std::atoi(text);
      char* colon = std::strchr(text, ':');
      if (count <= 0 || colon == nullptr) return count < 0 ? 0 : count;
      if (count > 1024) count = 1024;
      char* p = colon + 1;
      while (p && static_cast<int>(parts->size()) < count) {
        char* semi = std::strchr(p, ';');
        if (semi) *semi = '\0';
        parts->push_back(p);
        p = semi ? semi + 1 : nullptr;
      }
      return count;
    };
    std::vector<char*> stateParts, typeParts;
    int stateCount = split(state, &stateParts);
    int typeCount = types ? split(types, &typeParts) : 0;
    // states is sized by the declared count, not by the parts found, so values that are missing
    // stay 0: "3:1" gives states 1, 0, 0. The type list carries only the parts actually found.
    std::vector<int32_t> states(static_cast<size_t>(stateCount), 0);
    for (size_t i = 0; i < stateParts.size(); ++i) states[i] = std::atoi(stateParts[i]);
    (void)typeCount;
    DlnaDmsDeleteScheduleInfo info{states.empty() ? nullptr : states.data(), static_cast<uint32_t>(states.size()),
                                   typeParts.empty() ? nullptr : typeParts.data(),
                                   static_cast<uint32_t>(typeParts.size())};
    // The host gets pointers into the request texts, which Texts owns until the function returns.
    if (fn) rc = fn(1, &info, 0);
  }
  if (rc != 0) return SrsFail(event, 500, "Internal Server Error");
  return DlnaAddParamToActionResponse(event, nullptr, nullptr);
}

int DlnaDmsBrowseRecordSchedule(DlnaActionEvent* event) {
  SoapActionRequest* req = event->pstActionRequest;
  char* filter = DlnaGetStr(req, "Filter");
  // A missing Filter returns 1 without setting an error code.
  if (filter == nullptr) return 1;
  uint32_t start = DlnaGetUInt(req, "StartingIndex");
  uint32_t count = DlnaGetUInt(req, "RequestedCount");
  char* sort = DlnaGetStr(req, "SortCriteria");
  DlnaDmsScheduleRecordItemInfo* items = nullptr;
  uint32_t itemCount = 0, total = 0;
  int rc = 0;
  if (auto fn = Slot<DlnaDmsBrowseRecordScheduleFn>(DLNA_DMS_BROWSE_SCHEDULE_RECORD_IND))
    rc = fn(filter, start, count, sort ? sort : "", &items, &itemCount, &total, 0);
  std::free(filter);
  std::free(sort);
  if (rc != 0) {
    // On a host failure, any array the host did return is still freed.
    FreeItems(items, itemCount);
    return 1;
  }
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) {
    FreeItems(items, itemCount);
    return SrsFail(event, 500, "Internal Server Error");
  }
  // A missing array is no answer at all; an array of zero items is an empty list.
  int written = items == nullptr ? 1 : DlnaDmsFillBrowseSrsData(buff, items, itemCount);
  FreeItems(items, itemCount);
  if (written != 0) {
    DlnaFreeStrBuff(buff);
    return 1;
  }
  uint32_t updateId;
  {
    // The system update ID is read under gMetaDataMutex. If the handle is gone, the action ends
    // with 1 and the rendered result is dropped.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr) {
      DlnaFreeStrBuff(buff);
      return 1;
    }
    updateId = pgstDlnaDmsHdl->ulSystemUpdateId;
  }
  char n[16], t[16], u[16];
  // The counts are printed as signed ints.
  std::snprintf(n, sizeof n, "%d", static_cast<int>(itemCount));
  std::snprintf(t, sizeof t, "%d", static_cast<int>(total));
  std::snprintf(u, sizeof u, "%u", updateId);
  // Result is added first, and each later argument is added only if the previous one succeeded.
  rc = DlnaAddParamToActionResponse(event, "Result", DlnaStrBuffGetBuff(buff));
  DlnaFreeStrBuff(buff);
  if (rc == 0) rc = DlnaAddParamToActionResponse(event, "NumberReturned", n);
  if (rc == 0) rc = DlnaAddParamToActionResponse(event, "TotalMatches", t);
  if (rc == 0) rc = DlnaAddParamToActionResponse(event, "UpdateID", u);
  return rc;
}

int DlnaDmsGetRecordScheduleCapabilities(DlnaActionEvent* event) {
  int32_t allow = 0;
  DlnaDmsRecordScheduleCaps caps{};
  if (auto fn = Slot<DlnaDmsGetRecordScheduleCapsFn>(DLNA_DMS_GET_RECORD_SCHEDULE_CAPABILITIES)) {
    if (fn(&allow, &caps, 0) != 0) return SrsFail(event, 500, "Internal Server Error");
  }
  // Any answer other than 1 gives only AllowPVR "0". That includes an absent callback, which
  // leaves allow at 0.
  if (allow != 1) return DlnaAddParamToActionResponse(event, "AllowPVR", "0");
  char a[16], q[64];
  std::snprintf(a, sizeof a, "%u", caps.ulAllowConcurrent);
  // "%f" prints six decimals, so 2.5 becomes "2.500000".
  std::snprintf(q, sizeof q, "%f", static_cast<double>(caps.fDiskQuota));
  if (DlnaAddParamToActionResponse(event, "AllowPVR", "1") != 0 ||
      DlnaAddParamToActionResponse(event, "AllowConcurrent", a) != 0 ||
      DlnaAddParamToActionResponse(event, "DiskQuta", q) != 0)
    return 1;
  return 0;
}

int DlnaDmsGetDiskSpace(DlnaActionEvent* event) {
  DlnaDmsDiskSpaceInfo info{};
  // Without a callback, the zeroed info is reported as "0", "0.000000" and "0.000000".
  if (auto fn = Slot<DlnaDmsGetDiskSpaceFn>(DLNA_DMS_GET_DISK_SPACE)) {
    if (fn(&info, 0) != 0) return SrsFail(event, 500, "Internal Server Error");
  }
  char k[16], t[64], a[64];
  std::snprintf(k, sizeof k, "%u", info.ulDiskSpaceType);
  std::snprintf(t, sizeof t, "%f", static_cast<double>(info.fTotalSpace));
  std::snprintf(a, sizeof a, "%f", static_cast<double>(info.fAvailableSpace));
  if (DlnaAddParamToActionResponse(event, "DiskSpaceType", k) != 0 ||
      DlnaAddParamToActionResponse(event, "TotalSpace", t) != 0 ||
      DlnaAddParamToActionResponse(event, "AvailableSpace", a) != 0)
    return 1;
  return 0;
}

int DlnaDmsDisableRecordSchedule(DlnaActionEvent* event) {
  return RecordScheduleIdAction(event, DLNA_DMS_DISABLE_RECORD_SCHEDULE);
}

int DlnaDmsEnableRecordSchedule(DlnaActionEvent* event) {
  return RecordScheduleIdAction(event, DLNA_DMS_ENABLE_RECORD_SCHEDULE);
}
