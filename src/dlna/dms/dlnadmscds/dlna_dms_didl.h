#pragma once

// DIDL-Lite of the media server's objects: the document frame, the filter
// flags of a request's Filter argument and one writer per record type.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dlna/common/dlna_strbuff.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

enum : uint32_t {
  DLNA_FILTER_RES = 1,
  DLNA_FILTER_RES_PROTOCOL = 2,
  DLNA_FILTER_RES_SIZE = 4,
  DLNA_FILTER_SEARCHABLE = 8,
  DLNA_FILTER_CHILD_COUNT = 16,
  DLNA_FILTER_ALL = 29,
};

// Switched on by a comma-separated Filter naming res, res@protocolInfo or
// res@size; never switched off.
extern std::atomic<uint32_t> gulsetres;
extern std::atomic<uint32_t> gulsetresprotocol;
extern std::atomic<uint32_t> gulsetressize;

void DlnaDmsDidlOpen(DlnaStrBuff* buff);
void DlnaDmsDidlClose(DlnaStrBuff* buff);

void DlnaDmsSetFilterSupport(const char* filter, uint32_t* flags);
void DlnaDmsSetCommaFilterSupport(const char* filter, uint32_t* flags);
int DlnaDmsValidateFilterValue(const char* value, uint32_t* flags);

// Writes the object of a metadata result; 0 always.
int DlnaFillObjectBrowseMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);

void DlnaDmsDidlAddPhotoItemMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddMusicItemMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddVideoItemMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddGenreContainerMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddPersonContainerMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddMusicAlbumContainerMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddSimpleContainerMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddChannelGroupContainerMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddEpgContainerMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddEpgItemMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddChannelMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddDownloadItemMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);
void DlnaDmsDidlAddPVRItemMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags);

// An item that is no database row: a pushed file or a new upload entry.
struct DlnaDmsDidlItemInfo {
  int32_t iId;
  int32_t iParentId;
  const char* pcRestricted;
  const char* pcClass;
  const char* pcTitle;
  const char* pcProtocolInfo;
  uint64_t ullSize;
  const char* pcUrl;
  DlnaStringS stLyricPath;
  const DlnaSubTitleList* pstSubTitleList;
};

// A pushed item (the stack core passes flags 5, import 0, local 1).
void DlnaDmsDidlAddItem(DlnaStrBuff* buff, const DlnaDmsDidlItemInfo* item, uint32_t flags, int import, int local,
                        uint32_t updateId);
// The item answering CreateObject: its res names the upload address.
void DlnaDmsDidlAddImportItem(DlnaStrBuff* buff, const DlnaDmsDidlItemInfo* item, const char* res,
                              uint32_t updateId);

// Stored texts hold "&" already as "&amp;", but storage-folder titles are kept
// as the path spells them: "&" that starts no entity, "<" and ">" (and '"'
// inside attributes) are written as entities so every document stays XML.
std::string DlnaDmsDidlText(const char* text, size_t length, bool attribute = false);
