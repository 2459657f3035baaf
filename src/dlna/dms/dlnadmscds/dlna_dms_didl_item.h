#pragma once

// DIDL-Lite items that are not content-database rows: a pushed file (with its
// lyric and subtitle addresses) and the answer to a new upload entry.

#include <cstdint>
#include <string>

#include "common/dlna_type.h"
#include "dlna/common/dlna_strbuff.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

struct DlnaDmsDidlItemInfo {
  int32_t iId;
  int32_t iParentId;
  const char* pcRestricted;
  const char* pcUpnpClass;
  const char* pcTitle;
  const char* pcProtocolInfo;
  uint64_t ullSize;
  const char* pcUrl;
  uint32_t ulReserved;
  DlnaStringS stLyricPath;  // only its length is looked at
  DlnaSubTitleList* pstSubTitleList;
};

// One whole item element. flags: res bits as a Filter sets them (5 for a
// pushed file); importFlag: an importUri instead of content; localFlag: the
// URL lies under "/upnp/service/local". Texts are escaped here, once.
void DlnaDmsDidlAddItem(DlnaStrBuff* buff, const DlnaDmsDidlItemInfo* item, uint32_t flags,
                        int importFlag, int localFlag, uint32_t updateId);
void DlnaDmsDidlAddImportItem(DlnaStrBuff* buff, const DlnaDmsDidlItemInfo* item,
                              const char* resText, uint32_t updateId);

// Text as XML character data or attribute value: every "&", "<", ">", '"'
// and "'" becomes its entity.
std::string DlnaDmsDidlEscape(const char* text);
