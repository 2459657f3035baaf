/*
 * Keeps the media server's extension table as private heap copies, and the two protocolInfo texts
 * of the ConnectionManager, which are replaced and freed under gMimeStrMutex. The remaining
 * helpers cut fields out of a protocolInfo or name a channel, and each returns a new copy.
 */
#include "dlna/common/dlna_mime.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "common/dlna_string.h"

DlnaMimeTypeEntry* gstDlnaDmsMimeTypeList = nullptr;
std::recursive_mutex gMimeStrMutex;
char* g_DmsMimeStr = nullptr;
char* g_DmrMimeStr = nullptr;

void DlnaDmsFreeMimeTypeList() {
  if (gstDlnaDmsMimeTypeList == nullptr) return;
  for (DlnaMimeTypeEntry* row = gstDlnaDmsMimeTypeList;
       row->pcExtension || row->pcUpnpClass || row->pcProtocolInfo; ++row) {
    std::free(row->pcExtension);
    std::free(row->pcUpnpClass);
    std::free(row->pcProtocolInfo);
  }
  std::free(gstDlnaDmsMimeTypeList);
  gstDlnaDmsMimeTypeList = nullptr;
}

int DlnaApiSetDmsMimeTypeList(const DlnaMimeTypeRow* rows, uint32_t count) {
  if (rows == nullptr || count == 0) {
    DlnaLogError(" Invalid Parameter has been passed");
    return 1;
  }
  DlnaLogTrace("DlnaApiSetDmsMimeTypeList is called with Params NoOfMimes - %d", count);
  DlnaDmsFreeMimeTypeList();
  auto* list = static_cast<DlnaMimeTypeEntry*>(std::calloc(count + 1, sizeof(DlnaMimeTypeEntry)));
  if (list == nullptr) {
    DlnaLogError(" Memory allocate fail ");
    return 1;
  }
  // The list is published before the rows are filled, so the free after a failed copy finds it;
  // any row with at least one copied text is still reached and freed.
  gstDlnaDmsMimeTypeList = list;
  for (uint32_t i = 0; i < count; ++i) {
    // A row with a missing text would end the list early; copy it as empty.
    list[i].pcExtension = strdup(rows[i].pcExtension ? rows[i].pcExtension : "");
    list[i].pcUpnpClass = strdup(rows[i].pcUpnpClass ? rows[i].pcUpnpClass : "");
    list[i].pcProtocolInfo = strdup(rows[i].pcProtocolInfo ? rows[i].pcProtocolInfo : "");
    if (!list[i].pcExtension || !list[i].pcUpnpClass || !list[i].pcProtocolInfo) {
      DlnaLogError(" Memory allocate fail ");
      DlnaDmsFreeMimeTypeList();
      return 1;
    }
  }
  return 0;
}

namespace {
int SetProtocolInfo(char** slot, const char* text, const char* who) {
  if (text == nullptr) {
    DlnaLogError(" Invalid Parameter has been passed");
    return 1;
  }
  DlnaLogInfo("DlnaApiSet%sProtocolInfo is called with Params %sProtocolInfo - %s ", who, who,
              text);
  std::lock_guard<std::recursive_mutex> lock(gMimeStrMutex);
  // The old text is freed before the copy is made, so a failed strdup leaves the slot NULL rather
  // than holding the previous text.
  std::free(*slot);
  *slot = strdup(text);
  if (*slot == nullptr) {
    DlnaLogError(" Memory allocate fail ");
    return 1;
  }
  return 0;
}
}  // namespace

int DlnaApiSetDmsProtocolInfo(const char* text) { return SetProtocolInfo(&g_DmsMimeStr, text, "Dms"); }
int DlnaApiSetDmrProtocolInfo(const char* text) { return SetProtocolInfo(&g_DmrMimeStr, text, "Dmr"); }

void DlnaDmsFreeProtocolInfo() {
  std::lock_guard<std::recursive_mutex> lock(gMimeStrMutex);
  std::free(g_DmsMimeStr);
  g_DmsMimeStr = nullptr;
}

void DlnaDmrFreeProtocolInfo() {
  std::lock_guard<std::recursive_mutex> lock(gMimeStrMutex);
  std::free(g_DmrMimeStr);
  g_DmrMimeStr = nullptr;
}

const char* DlnaCmsCollectProtoInfo(int kind) {
  // Returns the live global, not a copy; SetProtocolInfo or the free functions may release it.
  if (kind == 0) return g_DmsMimeStr;
  if (kind == 1) return g_DmrMimeStr;
  return "";
}

char* DlnaMimeGetProfileType(const DlnaMimeTypeEntry* row) {
  if (row == nullptr || row->pcProtocolInfo == nullptr) return nullptr;
  // Takes everything after the last colon, e.g. http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM gives
  // DLNA.ORG_PN=JPEG_SM.
  const char* colon = std::strrchr(row->pcProtocolInfo, ':');
  return colon ? strdup(colon + 1) : nullptr;
}

char* DlnaMimeGetProtoContentType(const DlnaMimeTypeEntry* row) {
  if (row == nullptr || row->pcProtocolInfo == nullptr) return nullptr;
  const char* text = row->pcProtocolInfo;
  const char* colon = std::strrchr(text, ':');
  // The first 11 characters are skipped without being compared, and the type runs to the last
  // colon, so http-get:*:audio/mpeg:* gives the 10 characters from index 11 to 20, audio/mpeg.
  size_t prefix = 11;  // "http-get:*:"
  if (colon == nullptr || std::strlen(text) < prefix || colon < text + prefix) return nullptr;
  return NEBStrndup(text + prefix, static_cast<int>(colon - (text + prefix)));
}

char* DlnaGetChannelString(uint32_t channel) {
  static const char* const kNames[] = {"B",  "CF", "LF", "LFC", "LFE", "LS", "Master",
                                       "RF", "RFC", "RS", "SD", "SL", "SR", "T"};
  // There are 14 names, at indices 0 to 13, in the same order as enum DlnaChannel.
  if (channel > 13) {
    DlnaLogError("Invalid channel value = %d", static_cast<int>(channel));
    return nullptr;
  }
  return strdup(kNames[channel]);
}
