#pragma once

// Extension lookups and the lyric and subtitle files found beside a media
// file that is added to the content database.

#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

extern const char* const g_pcSubTitleSuffixList[2];

// The extension of a host name: the text after its last "=" (the phone's
// library URLs end in "ext=JPG"); a name without "=" falls back to the text
// after the last "." of its last path component. NULL when it has neither.
const char* DlnaGetExtension(const char* text);
// The first row of the active table whose extension equals ext in any case.
const DlnaMimeTypeEntry* DlnaCheckMimeTypeInDms(const char* ext);
// 1 when the path exists.
int DlnaDmsCheckFileExist(const char* path);

// The ".lrc" beside the file: an owned copy in lyric, or an empty record. 0/1.
int DlnaDmsGetShareFileLyricInfo(const char* path, DlnaStringS* lyric);
void DlnaDmsFreeLyricPath(DlnaStringS* lyric);

DlnaSubTitleList* CreateSubTitleList();
void AddSubTitleItemToList(DlnaSubTitleList* list, DlnaSubTitleNode* node);
DlnaSubTitleList* DlnaDmsFreeSubTitleList(DlnaSubTitleList* list);
// Appends "<base>_<suffix>.srt" files beside the video, in suffix order. 0/1.
int DlnaDmsGetShareFileSubTitleInfo(const char* path, const char* const* suffixes, uint32_t count,
                                    DlnaSubTitleList* list);
