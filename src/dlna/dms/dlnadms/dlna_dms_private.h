#pragma once

// Pushed (private) files: the ten-slot table of entries the controller
// registers before it hands a file's URL to a renderer, and the lookups the
// web server and GetPositionInfo make in it. Everything here that touches the
// table runs under gPrivateFileMutex, taken after gMetaDataMutex when both are
// needed.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/dlna_type.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_entry.h"

constexpr int DLNA_PRIVATE_FILE_SLOTS = 10;
// A file reference must be shorter than this.
constexpr uint32_t DLNA_PRIVATE_FILE_PATH_MAX = 1024;

extern std::recursive_mutex gPrivateFileMutex;
// The ten slots; NULL while the media server is down.
extern DlnaDmsEntry** gstPrivateFileList;
// The next entry id: 0 at load, back to 0 once it has passed 100000.
extern int giDlnaEntryID;

// The media server's engine device handle while it runs (0 when down), for
// the DIDL-Lite writers' port: they read it without a lock, since a push
// writes its item while it holds gPrivateFileMutex.
extern std::atomic<uint32_t> g_ulDlnaDmsDeviceHdl;

// Creates the empty table (media server start); 0, or 1001 without memory.
DlnaRetCode DlnaDmsCreatePrivateList(uint32_t deviceHdl);
// Frees every entry and the table (media server stop).
void DlnaDmsFreeAllPrivateList();

// 0 when present, non-empty and shorter than 1024 bytes; else 1.
int DlnaValidatePrivateFile(const DlnaStringS* path);
// Registers the file (or reuses its entry when the size is unchanged).
DlnaDmsEntry* DlnaDmsAddPrivateFile(const char* fullPath, uint32_t updateId);
DlnaDmsEntry* DlnaCreateNewPrivateEntry(const char* fileName, const char* fullPath,
                                        uint32_t updateId);
void GetSubTitleOrLyricInfo(const char* fullPath, DlnaDmsEntry* entry);

// The entry in slot id mod 10, whatever its own id (NULL when empty).
DlnaDmsEntry* DlnaDmsGetPrivateEntry(int id);
// The entry whose own id is `id` (an older URL whose slot was reused finds
// nothing).
DlnaDmsEntry* DlnaDmsFindPrivateEntry(int id);
// Owned copies, NULL when there is no such entry or file.
char* DlnaDmsLocalGetLyricPath(int id);
char* DlnaDmsLocalGetSubTitlePath(int id, int index);
// The entry id of a subtitle URL path ".../<id>/<index>"; 0/1.
int DlnaDmsGetVideoId(const char* urlPath, int* id);
