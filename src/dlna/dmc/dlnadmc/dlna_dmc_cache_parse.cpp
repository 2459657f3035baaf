// Reads what media servers send the media cache: the DIDL-Lite Result of a
// Search, turned into one page of records, and the printed document of a
// SystemUpdateID event, turned into a change record.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dlna_log.h"
#include "common/dlna_string.h"
#include "dlna/common/dlna_action.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"

// Turns what media servers send into cache records: a DIDL-Lite Search result becomes one page of
// entries, and a SystemUpdateID event document becomes a change record of deleted ids and classes.
// A page parse checks the root, sizes one entry array for all containers and items, and fills each
// entry through the per-class readers. Those readers share Copy, Number32 and FirstRes, so every
// text field goes through the same length cap. On any failure the partly built page or change
// record is handed to its free function, which relies on the counts set so far. The text cap is
// compared to the event's length, so a value of 0 rejects every non-empty event.
uint32_t gDlnaDmcCacheMaxTextBytes = 4u * 1024 * 1024;
// Cap on a single copied field in bytes; 0 turns cutting off in Copy.
uint32_t gDlnaDmcCacheMaxFieldBytes = 4096;

namespace {

// One row of the class table: a media type and the exact upnp:class string that selects it.
struct ClassRow {
  int type;
  const char* cls;
};

// Matched by exact strcmp in table order, so a subclass not listed here (say
// object.item.audioItem.audioBook) is unknown rather than falling back to its parent; the last row
// only ends the scan through its null class.
const ClassRow g_DlnaClassType[] = {
    {DLNA_CLASS_AUDIO, "object.item.audioItem.musicTrack"},
    {DLNA_CLASS_AUDIO, "object.item.audioItem"},
    {DLNA_CLASS_VIDEO, "object.item.videoItem"},
    {DLNA_CLASS_IMAGE, "object.item.imageItem.photo"},
    {DLNA_CLASS_IMAGE, "object.item.imageItem"},
    {DLNA_CLASS_EPG, "object.item.epgItem"},
    {DLNA_CLASS_PVR, "object.item.pvr"},
    {DLNA_CLASS_DOWNLOAD, "object.item.download"},
    {DLNA_CLASS_VIDEO_BROADCAST, "object.item.videoItem.videoBroadcast"},
    {DLNA_CLASS_VIDEO, "object.item.videoItem.movie"},
    {0xfffffff, nullptr},
};

// Numbers are read from the start of the text; anything else reads 0.
int64_t Number64(const char* text) {
  // A missing attribute or element reads as 0, the same as text with no leading digits.
  if (text == nullptr) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  return v;  // strtoll saturates on overflow
}

// Clamps rather than wraps: "3000000000" reads INT_MAX, and "true" reads 0.
int Number32(const char* text) {
  int64_t v = Number64(text);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Copies a text into a record field; false when memory runs out.
bool Copy(DlnaStringS* out, const char* text) {
  // The field is cleared first, so an absent or empty text leaves a null, zero-length field and
  // still counts as success.
  out->pucBuf = nullptr;
  out->ulLen = 0;
  if (text == nullptr || text[0] == '\0') return true;
  size_t n = std::strlen(text);
  // A field past the cap is cut, never at the middle of a UTF-8 character.
  if (gDlnaDmcCacheMaxFieldBytes != 0 && n > gDlnaDmcCacheMaxFieldBytes) {
    // With a cap of 4 and "abc" followed by a two-byte character, text[4] is a continuation byte,
    // so n drops to 3 and only "abc" is kept.
    n = gDlnaDmcCacheMaxFieldBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return DlnaStringSCopy(out, text, n);
}

IXML_Element* FirstRes(IXML_Element* e) {
  // Takes the first res anywhere under the element; every res attribute of an item is read from
  // this one.
  IXML_NodeList* list = ixmlElement_getElementsByTagName(e, "res");
  auto* res = list ? reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, 0)) : nullptr;
  // Only the list is freed; the element belongs to the document and stays valid while it lives.
  ixmlNodeList_free(list);
  return res;
}

const char* ResAttr(IXML_Element* res, const char* name) {
  return res != nullptr ? ixmlElement_getAttribute(res, name) : nullptr;
}

// Fills the head every item record shares.
bool Base(IXML_Element* e, DlnaDmcBaseInfo* b, bool size32) {
  IXML_Element* res = FirstRes(e);
  int64_t size = Number64(ResAttr(res, "size"));
  // Callers passing true get the size clamped into int range, so a 5 GB file reads INT_MAX.
  if (size32) size = size > INT_MAX ? INT_MAX : size < INT_MIN ? INT_MIN : size;
  b->Size = size;
  // The copies run in this order and stop at the first failure; fields after it keep the zero they
  // got from calloc.
  return Copy(&b->ObjectId, ixmlElement_getAttribute(e, "id")) &&
         Copy(&b->ReferenceId, ixmlElement_getAttribute(e, "refID")) &&
         Copy(&b->ParentId, ixmlElement_getAttribute(e, "parentID")) &&
         Copy(&b->Title, DlnaDmcCacheGetChildElementValue(e, "dc:title")) &&
         Copy(&b->Class, DlnaDmcCacheGetChildElementValue(e, "upnp:class")) &&
         Copy(&b->ResUri, DlnaDmcCacheGetChildElementValue(e, "res")) &&
         Copy(&b->ProtocolInfo, ResAttr(res, "protocolInfo"));
}

template <typename T>
T* Zeroed() {
  // calloc leaves every pointer null and every count zero, which is what lets a half-filled record
  // be handed to its free function.
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// A record of one item class, filled; NULL when it cannot be made.
void* MakeItem(int type, IXML_Element* e) {
  // Only five classes become records; EPG, video broadcast and any other type give NULL.
  switch (type) {
    case DLNA_CLASS_AUDIO: {
      auto* r = Zeroed<DlnaDmcAudio>();
      if (r && DlnaDmcCacheGetAudioInfo(e, r) == 0) return r;
      DlnaDmcFreeAudio(r);
      return nullptr;
    }
    case DLNA_CLASS_VIDEO: {
      auto* r = Zeroed<DlnaDmcVideo>();
      if (r && DlnaDmcCacheGetVideoInfo(e, r) == 0) return r;
      DlnaDmcFreeVideo(r);
      return nullptr;
    }
    case DLNA_CLASS_IMAGE: {
      auto* r = Zeroed<DlnaDmcImage>();
      if (r && DlnaDmcCacheGetImageInfo(e, r) == 0) return r;
      DlnaDmcFreeImage(r);
      return nullptr;
    }
    case DLNA_CLASS_PVR: {
      auto* r = Zeroed<DlnaDmcPVR>();
      if (r && DlnaDmcCacheGetPVRInfo(e, r) == 0) return r;
      DlnaDmcFreePVR(r);
      return nullptr;
    }
    case DLNA_CLASS_DOWNLOAD: {
      auto* r = Zeroed<DlnaDmcDownLoad>();
      if (r && DlnaDmcCacheGetDownloadInfo(e, r) == 0) return r;
      DlnaDmcFreeDownLoad(r);
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// The objIDList/class-list text of an event, wrapped and parsed; the value of
// `attr` of every `tag` element, in order (NULL where it is missing).
bool ReadList(const char* text, const char* tag, const char* attr, char*** out, uint32_t* count) {
  // The event value can hold several sibling elements, so it is wrapped in one root to parse as a
  // document.
  std::string wrapped = std::string("<objIDList>") + text + "</objIDList>";
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(wrapped.c_str(), &doc) != IXML_SUCCESS || doc == nullptr) {
    DlnaLogError("ixmlParseBuffer pcLastDel fail");
    return false;
  }
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, tag);
  unsigned long n = list ? ixmlNodeList_length(list) : 0;
  bool ok = true;
  if (n > 0) {
    *out = static_cast<char**>(std::calloc(n, sizeof(char*)));
    ok = *out != nullptr;
    for (unsigned long i = 0; ok && i < n; ++i) {
      const char* v =
          ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, i)), attr);
      // An element without the attribute leaves a NULL slot that still counts, so slots line up
      // with element order.
      if (v != nullptr && ((*out)[i] = strdup(v)) == nullptr) ok = false;
      *count = static_cast<uint32_t>(i + 1);
    }
  }
  ixmlNodeList_free(list);
  ixmlDocument_free(doc);
  return ok;
}

}  // namespace

// Returns the text of the first descendant with this tag, or NULL when the tag is absent, has no
// child, or its text is empty; the string belongs to the element's document.
const char* DlnaDmcCacheGetChildElementValue(IXML_Element* e, const char* tag) {
  if (e == nullptr || tag == nullptr) return nullptr;
  IXML_NodeList* list = ixmlElement_getElementsByTagName(e, tag);
  IXML_Node* node = list ? ixmlNodeList_item(list, 0) : nullptr;
  ixmlNodeList_free(list);
  IXML_Node* child = node ? ixmlNode_getFirstChild(node) : nullptr;
  const char* value = child ? ixmlNode_getNodeValue(child) : nullptr;
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Succeeds only on an exact table match; any other class, including a known prefix with extra
// text, gives DLNA_RET_FAILURE.
DlnaRetCode DlnaDmcCacheGetMediaTypeByClass(const char* cls, int* type) {
  if (cls == nullptr || type == nullptr) return DLNA_RET_INVALID_PARAM;
  for (const ClassRow* row = g_DlnaClassType; row->cls != nullptr; ++row) {
    if (std::strcmp(row->cls, cls) == 0) {
      *type = row->type;
      return DLNA_RET_SUCCESS;
    }
  }
  return DLNA_RET_FAILURE;
}

DlnaRetCode DlnaDmcCacheGetContainerInfo(IXML_Element* e, DlnaDmcContainer* c) {
  if (e == nullptr || c == nullptr) return DLNA_RET_INVALID_PARAM;
  c->ChildCount = Number32(ixmlElement_getAttribute(e, "childCount"));
  // Read as a number, so a server sending "true" or "false" gives 0 and "1" gives 1.
  c->Restricted = Number32(ixmlElement_getAttribute(e, "restricted"));
  bool ok = Copy(&c->ObjectId, ixmlElement_getAttribute(e, "id")) &&
            Copy(&c->ParentId, ixmlElement_getAttribute(e, "parentID")) &&
            Copy(&c->ConnectedPort, ixmlElement_getAttribute(e, "connectedPort")) &&
            Copy(&c->Title, DlnaDmcCacheGetChildElementValue(e, "dc:title")) &&
            Copy(&c->Class, DlnaDmcCacheGetChildElementValue(e, "upnp:class"));
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

DlnaRetCode DlnaDmcCacheGetAudioInfo(IXML_Element* e, DlnaDmcAudio* a) {
  if (e == nullptr || a == nullptr) return DLNA_RET_INVALID_PARAM;
  IXML_Element* res = FirstRes(e);
  // The numeric fields are set before any copy, so they hold their values even when the call ends
  // with DLNA_RET_NO_MEMORY.
  a->Bitrate = Number32(ResAttr(res, "bitrate"));
  a->SampleRate = Number32(ResAttr(res, "sampleFrequency"));
  a->AudioChannel = Number32(ResAttr(res, "nrAudioChannels"));
  bool ok = Base(e, &a->stBase, true) && Copy(&a->Duration, ResAttr(res, "duration")) &&
            Copy(&a->Artist, DlnaDmcCacheGetChildElementValue(e, "upnp:artist")) &&
            Copy(&a->Album, DlnaDmcCacheGetChildElementValue(e, "upnp:album")) &&
            Copy(&a->Genre, DlnaDmcCacheGetChildElementValue(e, "upnp:genre")) &&
            Copy(&a->LyricUri, DlnaDmcCacheGetChildElementValue(e, "upnp:lyricsURI")) &&
            Copy(&a->Composer, ResAttr(res, "composer")) &&
            Copy(&a->DateAdd, DlnaDmcCacheGetChildElementValue(e, "dc:date")) &&
            Copy(&a->Year, ResAttr(res, "year")) &&
            Copy(&a->Copyright, ResAttr(res, "copyright")) &&
            Copy(&a->EntertainmentURI, ResAttr(res, "entertainmentURI"));
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

DlnaRetCode DlnaDmcCacheGetVideoInfo(IXML_Element* e, DlnaDmcVideo* v) {
  if (e == nullptr || v == nullptr) return DLNA_RET_INVALID_PARAM;
  IXML_Element* res = FirstRes(e);
  v->Bitrate = Number32(ResAttr(res, "bitrate"));
  v->ColorDepth = Number32(ResAttr(res, "colorDepth"));
  v->NrAudioChannels = Number32(ResAttr(res, "nrAudioChannels"));
  bool ok = Base(e, &v->stBase, false) && Copy(&v->Resolution, ResAttr(res, "resolution")) &&
            Copy(&v->Duration, ResAttr(res, "duration")) &&
            Copy(&v->Album, DlnaDmcCacheGetChildElementValue(e, "upnp:album")) &&
            Copy(&v->DateToken, DlnaDmcCacheGetChildElementValue(e, "dc:date"));
  if (!ok) return DLNA_RET_NO_MEMORY;
  // Subtitle elements are searched anywhere under the item, not only its direct children.
  IXML_NodeList* subs = ixmlElement_getElementsByTagName(e, "upnp:subtitleuri");
  unsigned long n = subs ? ixmlNodeList_length(subs) : 0;
  if (n > 0) {
    v->pstSubtitleList = Zeroed<DlnaDmcSubtitleList>();
    if (v->pstSubtitleList != nullptr)
      v->pstSubtitleList->pstSubtitles =
          static_cast<DlnaDmcSubtitle*>(std::calloc(n, sizeof(DlnaDmcSubtitle)));
    // If the list is made but its array is not, the list stays attached with a null array and a
    // count of 0.
    ok = v->pstSubtitleList != nullptr && v->pstSubtitleList->pstSubtitles != nullptr;
    for (unsigned long i = 0; ok && i < n; ++i) {
      auto* s = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(subs, i));
      IXML_Node* child = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(s));
      DlnaDmcSubtitle& out = v->pstSubtitleList->pstSubtitles[i];
      // The count is raised before the copy, so an entry whose copy failed is still covered when
      // the record is freed.
      v->pstSubtitleList->ulCount = static_cast<uint32_t>(i + 1);
      ok = Copy(&out.Language, ixmlElement_getAttribute(s, "language")) &&
           Copy(&out.Uri, child ? ixmlNode_getNodeValue(child) : nullptr);
    }
  }
  ixmlNodeList_free(subs);
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

DlnaRetCode DlnaDmcCacheGetImageInfo(IXML_Element* e, DlnaDmcImage* i) {
  if (e == nullptr || i == nullptr) return DLNA_RET_INVALID_PARAM;
  IXML_Element* res = FirstRes(e);
  i->ColorDepth = Number32(ResAttr(res, "colorDepth"));
  bool ok = Base(e, &i->stBase, false) && Copy(&i->Resolution, ResAttr(res, "resolution")) &&
            Copy(&i->DateToken, DlnaDmcCacheGetChildElementValue(e, "dc:date")) &&
            Copy(&i->Album, DlnaDmcCacheGetChildElementValue(e, "upnp:album"));
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

DlnaRetCode DlnaDmcCacheGetPVRInfo(IXML_Element* e, DlnaDmcPVR* p) {
  if (e == nullptr || p == nullptr) return DLNA_RET_INVALID_PARAM;
  IXML_Element* res = FirstRes(e);
  // State is read from element text, the other numbers from res attributes.
  p->State = Number32(DlnaDmcCacheGetChildElementValue(e, "upnp:state"));
  p->Bitrate = Number32(ResAttr(res, "bitrate"));
  p->ContentSource = Number32(ResAttr(res, "contentSource"));
  p->ContentType = Number32(ResAttr(res, "contentType"));
  auto text = [e](const char* tag) { return DlnaDmcCacheGetChildElementValue(e, tag); };
  bool ok = Base(e, &p->stBase, false) && Copy(&p->ScheduleId, text("upnp:scheduleId")) &&
            Copy(&p->ParentScheId, text("upnp:parentScheduledId")) &&
            Copy(&p->RecordType, text("upnp:recordType")) &&
            Copy(&p->ChannelKey, text("upnp:channelKey")) &&
            Copy(&p->CreateTime, text("upnp:createTime")) &&
            Copy(&p->StartTime, text("upnp:startTime")) &&
            Copy(&p->EndTime, text("upnp:endTime")) &&
            Copy(&p->ExtendInfo, text("upnp:extendInfo")) &&
            Copy(&p->Duration, ResAttr(res, "duration")) &&
            Copy(&p->XContentID, ResAttr(res, "iptvContentID")) &&
            Copy(&p->XUserID, ResAttr(res, "iptvUserID")) &&
            Copy(&p->ProgramRating, ResAttr(res, "programRating"));
  if (!ok) return DLNA_RET_NO_MEMORY;
  // Each description's three fields are looked up inside that description element, not the whole
  // item.
  IXML_NodeList* list = ixmlElement_getElementsByTagName(e, "description");
  unsigned long n = list ? ixmlNodeList_length(list) : 0;
  if (n > 0) {
    p->pstDescriptions =
        static_cast<DlnaDmcPVRDescription*>(std::calloc(n, sizeof(DlnaDmcPVRDescription)));
    ok = p->pstDescriptions != nullptr;
    for (unsigned long i = 0; ok && i < n; ++i) {
      auto* d = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, i));
      DlnaDmcPVRDescription& out = p->pstDescriptions[i];
      // Counted before copying, as with subtitles, so a half-filled description is still released.
      p->ulDescriptionCount = static_cast<uint32_t>(i + 1);
      ok = Copy(&out.ProgramLanguageCode, DlnaDmcCacheGetChildElementValue(d, "ProgramLanguageCode")) &&
           Copy(&out.ProgramTitle, DlnaDmcCacheGetChildElementValue(d, "ProgramTitle")) &&
           Copy(&out.ProgramDes, DlnaDmcCacheGetChildElementValue(d, "ProgramDes"));
    }
  }
  ixmlNodeList_free(list);
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

DlnaRetCode DlnaDmcCacheGetDownloadInfo(IXML_Element* e, DlnaDmcDownLoad* d) {
  if (e == nullptr || d == nullptr) return DLNA_RET_INVALID_PARAM;
  IXML_Element* res = FirstRes(e);
  d->Bitrate = Number32(ResAttr(res, "bitrate"));
  // Size is clamped to int range here too, as for audio.
  bool ok = Base(e, &d->stBase, true) &&
            Copy(&d->ProgramTitle, DlnaDmcCacheGetChildElementValue(e, "upnp:programTitle")) &&
            Copy(&d->XDRMType, ResAttr(res, "upnp:DMRType")) &&
            Copy(&d->MetaData, DlnaDmcCacheGetChildElementValue(e, "upnp:appMetadata")) &&
            Copy(&d->Duration, ResAttr(res, "duration")) &&
            Copy(&d->XContentId, ResAttr(res, "iptvContentID")) &&
            Copy(&d->DateTime, DlnaDmcCacheGetChildElementValue(e, "upnp:dateTime"));
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

DlnaRetCode DlnaDmcCacheParseActionResponse(IXML_Document* didl, DlnaCacheMediaInfoResult** page) {
  if (didl == nullptr || page == nullptr) return DLNA_RET_INVALID_PARAM;
  // A tolerant parse makes a document of almost any text; a page is only one
  // whose root is DIDL-Lite (else a broken page would read as an empty one).
  IXML_Node* root = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(didl));
  const char* rootName = root != nullptr ? ixmlNode_getLocalName(root) : nullptr;
  if (rootName == nullptr || std::strcmp(rootName, "DIDL-Lite") != 0) {
    DlnaLogError("Result is not a DIDL-Lite document");
    return DLNA_RET_FAILURE;
  }
  auto* result = Zeroed<DlnaCacheMediaInfoResult>();
  if (result == nullptr) {
    DlnaLogError("malloc for media info result");
    return DLNA_RET_NO_MEMORY;
  }
  IXML_NodeList* containers = ixmlDocument_getElementsByTagName(didl, "container");
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(didl, "item");
  unsigned long nc = containers ? ixmlNodeList_length(containers) : 0;
  unsigned long ni = items ? ixmlNodeList_length(items) : 0;
  bool ok = true;
  // A page holding both kinds keeps both, containers first.
  if (nc + ni > 0) {
    result->pstEntries =
        static_cast<DlnaCacheMediaInfo*>(std::calloc(nc + ni, sizeof(DlnaCacheMediaInfo)));
    ok = result->pstEntries != nullptr;
  }
  for (unsigned long i = 0; ok && i < nc; ++i) {
    auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(containers, i));
    auto* c = Zeroed<DlnaDmcContainer>();
    // ulCount grows before the entry is filled, so a failed entry is still inside the count the
    // free function walks.
    DlnaCacheMediaInfo& entry = result->pstEntries[result->ulCount++];
    entry.enMediaType = DLNA_CLASS_CONTAINER;
    entry.pvInfo = c;
    // A container entry is typed before its record is checked, so a failed one may carry the type
    // with a null record.
    ok = c != nullptr && DlnaDmcCacheGetContainerInfo(e, c) == 0;
  }
  for (unsigned long i = 0; ok && i < ni; ++i) {
    auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, i));
    DlnaCacheMediaInfo& entry = result->pstEntries[result->ulCount++];
    const char* cls = DlnaDmcCacheGetChildElementValue(e, "upnp:class");
    int type = 0;
    // An item without a class fails the whole page, not just that entry.
    if (cls == nullptr) {
      ok = false;
    } else if (DlnaDmcCacheGetMediaTypeByClass(cls, &type) != 0) {
      DlnaLogError("not cache meida = %s", cls);
      ok = false;
    } else if (type == DLNA_CLASS_EPG || type == DLNA_CLASS_VIDEO_BROADCAST) {
      // These items keep a slot with type 0 and no record, and the page still succeeds.
      DlnaLogInfo("current not supperot cache type = %d", type);
    } else {
      entry.pvInfo = MakeItem(type, e);
      // A failed record leaves the entry as type 0, so it is not taken for a filled one.
      entry.enMediaType = entry.pvInfo != nullptr ? type : 0;
      ok = entry.pvInfo != nullptr;
    }
  }
  ixmlNodeList_free(containers);
  ixmlNodeList_free(items);
  if (!ok) {
    // Frees the entries built so far; *page is written only on success.
    DlnaDmcCacheFreeMediaInfoResult(&result);
    return DLNA_RET_FAILURE;
  }
  *page = result;
  return DLNA_RET_SUCCESS;
}

// The length argument is ignored; size comes from strlen. The record's pointers and counts must
// start null and zero, since only found lists are written and the free path walks the counts.
DlnaRetCode DlnaDmcCacheParseMeidaChange(const char* text, int /*length*/, DlnaCacheChangeInfo* out) {
  if (text == nullptr || out == nullptr) return DLNA_RET_FAILURE;
  if (std::strlen(text) > gDlnaDmcCacheMaxTextBytes) {
    DlnaLogError("event text too long");
    return DLNA_RET_FAILURE;
  }
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(text, &doc) != IXML_SUCCESS || doc == nullptr) {
    DlnaLogError("OUT %s ixmlParseBuffer fail", __func__);
    return DLNA_RET_FAILURE;
  }
  const char* id = DlnaDocumentGetChildElementValue(doc, "SystemUpdateID");
  // Wraps to 32 bits: "4294967297" gives 1, and "4294967295" passes through as the bit pattern of
  // -1.
  out->iSystemUpdateId = static_cast<int>(static_cast<uint32_t>(Number64(id)));
  bool ok = true;
  const char* del = DlnaDocumentGetChildElementValue(doc, "LastDel");
  if (del != nullptr && del[0] != '\0')
    ok = ReadList(del, "objDel", "objID", &out->ppcDelIds, &out->ulDelCount);
  // Classes are read only after the delete list succeeded.
  const char* classes = ok ? DlnaDocumentGetChildElementValue(doc, "ChangedClass") : nullptr;
  // The changed classes are read but not used: a list that does not parse costs nothing.
  if (classes != nullptr && classes[0] != '\0' &&
      !ReadList(classes, "objClass", "class", &out->ppcClasses, &out->ulClassCount)) {
    // A class list that fails is dropped on its own while the delete ids stay, and the call still
    // succeeds.
    for (uint32_t i = 0; i < out->ulClassCount; ++i) std::free(out->ppcClasses[i]);
    std::free(out->ppcClasses);
    out->ppcClasses = nullptr;
    out->ulClassCount = 0;
  }
  ixmlDocument_free(doc);
  if (!ok) {
    // A failed delete list clears the whole record, so the caller never sees a partial one.
    DlnaDmcCacheFreeLastChange(out);
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

void DlnaDmcCacheFreeLastChange(DlnaCacheChangeInfo* info) {
  if (info == nullptr) return;
  // Slots may be NULL where an element lacked its attribute; free ignores those.
  for (uint32_t i = 0; i < info->ulDelCount; ++i) std::free(info->ppcDelIds[i]);
  for (uint32_t i = 0; i < info->ulClassCount; ++i) std::free(info->ppcClasses[i]);
  std::free(info->ppcDelIds);
  std::free(info->ppcClasses);
  // Pointers and counts are reset, so calling this twice, or again after a failed parse, frees
  // nothing twice.
  info->ppcDelIds = nullptr;
  info->ppcClasses = nullptr;
  info->ulDelCount = 0;
  info->ulClassCount = 0;
}
