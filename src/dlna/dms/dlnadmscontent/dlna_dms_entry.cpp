/*
 * Creates and frees DlnaDmsEntry records, and fills in their MIME row, title and URL from the
 * host's file-extension and file-title callbacks in gstDlnaHostFiles. Every host answer passes
 * through HostText, which copies the text and frees the returned record. Folders get the shared
 * Container_MIME_Type row and no title or URL. DlnaDmsFreeEntryMemory releases the owned strings,
 * the lyric path and the subtitle list before freeing the record itself.
 */
#include "dlna/dms/dlnadmscontent/dlna_dms_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"

const DlnaMimeTypeEntry Container_MIME_Type = {nullptr,
                                               const_cast<char*>("object.container.storageFolder"),
                                               nullptr};

namespace {
// The host's answer of slot 21 or 22 as a copy; the record is freed, never its
// text. "" when the slot is missing or answers nothing.
std::string HostText(DlnaIosFileTextFn fn, const char* path) {
  if (fn == nullptr || path == nullptr) return {};
  DlnaStringS* record = fn(path);
  if (record == nullptr) return {};
  std::string text;
  // A NULL buffer or a zero length gives "", which every caller here treats as no answer.
  if (record->pucBuf != nullptr && record->ulLen != 0)
    text.assign(reinterpret_cast<const char*>(record->pucBuf), record->ulLen);
  std::free(record);
  return text;
}
}  // namespace

DlnaDmsEntry* DlnaDmsAllocEntryMemory() {
  // calloc leaves every pointer NULL and every number zero, so a fresh entry can be passed
  // straight to DlnaDmsFreeEntryMemory.
  auto* entry = static_cast<DlnaDmsEntry*>(std::calloc(1, sizeof(DlnaDmsEntry)));
  if (entry == nullptr) DlnaLogError("Memory Allocation Failed ");
  return entry;
}

void DlnaDmsFreeEntryMemory(DlnaDmsEntry* entry) {
  if (entry == nullptr) return;
  std::free(entry->fullpath);
  std::free(entry->pcTitle);
  std::free(entry->pcUrl);
  DlnaDmsFreeLyricPath(&entry->stLyricInfo.stLyricPath);
  DlnaDmsFreeSubTitleList(entry->pstSubTitleInfoList);
  std::free(entry);
}

int DlnaDmsSetEntryMimeType(DlnaDmsEntry* entry, const char* name, int isFolder) {
  if (entry == nullptr) return 1;
  if (isFolder) {
    entry->pstMimeType = &Container_MIME_Type;
    return 0;
  }
  std::string ext = HostText(gstDlnaHostFiles.pFnGetDlnaIosFileExtension, name);
  // Without an extension the MIME row is left as it was and 1 is returned. An unknown extension
  // returns 0 with a NULL row.
  if (ext.empty()) return 1;
  entry->pstMimeType = DlnaCheckMimeTypeInDms(ext.c_str());
  return 0;
}

int DlnaDmsSetEntryTitle(DlnaDmsEntry* entry, const char* name, int isFolder) {
  if (entry == nullptr) return 1;
  if (isFolder) return 0;
  std::string title = HostText(gstDlnaHostFiles.pFnGetDlnaIosFileTitle, name);
  // An empty title fails with 1 and leaves pcTitle unchanged.
  if (title.empty()) return 1;
  entry->pcTitle = strdup(title.c_str());
  return entry->pcTitle != nullptr ? 0 : 1;
}

void DlnaDmsSetEntryUrl(DlnaDmsEntry* entry, const char* name, int isFolder, const char* fullPath) {
  if (entry == nullptr || isFolder) return;
  std::string ext = HostText(gstDlnaHostFiles.pFnGetDlnaIosFileExtension, name);
  char url[32] = {};
  // The 32-byte buffer holds "<id>.<ext>", so id 7 with "mp3" gives "7.mp3"; snprintf truncates
  // anything longer. Without an extension, url stays "".
  if (!ext.empty()) std::snprintf(url, sizeof url, "%d.%s", entry->iEntryId, ext.c_str());
  const char* chosen = fullPath != nullptr && std::strstr(fullPath, "http://") ? fullPath : url;
  std::free(entry->pcUrl);
  entry->pcUrl = strdup(chosen);
}
