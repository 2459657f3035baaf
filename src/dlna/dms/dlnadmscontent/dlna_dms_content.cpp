/*
 * Finds a media file's extension and its row in the server's MIME table, and looks beside the file
 * for a same-named ".lrc" lyric and "<base>_<suffix>.srt" subtitles. A lyric path goes into a
 * DlnaStringS owned by the caller and released with DlnaDmsFreeLyricPath. Subtitle nodes are
 * calloc'd and appended in suffix order to a list from CreateSubTitleList. DlnaDmsFreeSubTitleList
 * then releases the nodes, their texts and the list itself together. Existence checks use stat, so
 * any path that stat accepts counts as present.
 */
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "common/dlna_string.h"

const char* const g_pcSubTitleSuffixList[2] = {"en_US", "zh_CN"};

namespace {
// The callers treat a false result as a failed copy.
bool Own(DlnaStringS* s, const std::string& text) { return DlnaStringSCopy(s, text.data(), text.size()); }
}  // namespace

const char* DlnaGetExtension(const char* text) {
  if (text == nullptr) return nullptr;
  // A "=" takes precedence over path and dot: "a/b.mp4?ext=JPG" gives "JPG", and "x=" gives an
  // empty string rather than NULL.
  if (const char* eq = std::strrchr(text, '=')) return eq + 1;
  const char* slash = std::strrchr(text, '/');
  const char* name = slash ? slash + 1 : text;
  const char* dot = std::strrchr(name, '.');
  // Only the last path component is searched, so "dir.d/file" gives NULL. A leading dot
  // (".hidden") or a trailing dot ("a.") also gives NULL.
  return dot != nullptr && dot != name && dot[1] != '\0' ? dot + 1 : nullptr;
}

const DlnaMimeTypeEntry* DlnaCheckMimeTypeInDms(const char* ext) {
  if (ext == nullptr || gstDlnaDmsMimeTypeList == nullptr) return nullptr;
  // The table ends at the first row whose extension is NULL. The comparison ignores case, so "JPG"
  // matches a "jpg" row, and the first match wins.
  for (const DlnaMimeTypeEntry* row = gstDlnaDmsMimeTypeList; row->pcExtension != nullptr; ++row)
    if (strcasecmp(row->pcExtension, ext) == 0) return row;
  return nullptr;
}

int DlnaDmsCheckFileExist(const char* path) {
  struct stat st{};
  return path != nullptr && ::stat(path, &st) == 0 ? 1 : 0;
}

int DlnaDmsGetShareFileLyricInfo(const char* path, DlnaStringS* lyric) {
  if (path == nullptr || lyric == nullptr) return 1;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) {
    DlnaLogError("Did not find the last '.' in pcFilePath : %s   ", path);
    return 1;
  }
  // Everything after the last dot is replaced: "/m/song.mp3" becomes "/m/song.lrc".
  std::string candidate(path, static_cast<size_t>(dot - path));
  candidate += ".lrc";
  // A candidate longer than 1023 characters is skipped with success, and lyric is left untouched.
  if (candidate.size() > 1023) return 0;
  // A missing lyric file is not an error: lyric stays as it was passed in and 0 is returned.
  if (DlnaDmsCheckFileExist(candidate.c_str()) && !Own(lyric, candidate)) return 1;
  return 0;
}

void DlnaDmsFreeLyricPath(DlnaStringS* lyric) {
  if (lyric == nullptr) return;
  std::free(lyric->pucBuf);
  // Resetting the buffer and the length means a second call frees only NULL.
  lyric->pucBuf = nullptr;
  lyric->ulLen = 0;
}

DlnaSubTitleList* CreateSubTitleList() {
  auto* list = static_cast<DlnaSubTitleList*>(std::calloc(1, sizeof(DlnaSubTitleList)));
  if (list == nullptr) DlnaLogError("CreateSubTitleList failed");
  return list;
}

void AddSubTitleItemToList(DlnaSubTitleList* list, DlnaSubTitleNode* node) {
  if (list == nullptr || node == nullptr) return;
  // The node's link is cleared first, so a node that already had a next pointer cannot drag an old
  // chain into the list.
  node->pstNext = nullptr;
  if (list->pstTail) list->pstTail->pstNext = node;
  else list->pstHead = node;
  list->pstTail = node;
  ++list->ulCount;
}

// Returning NULL lets callers write list = DlnaDmsFreeSubTitleList(list).
DlnaSubTitleList* DlnaDmsFreeSubTitleList(DlnaSubTitleList* list) {
  if (list == nullptr) return nullptr;
  for (DlnaSubTitleNode* n = list->pstHead; n != nullptr;) {
    DlnaSubTitleNode* next = n->pstNext;
    std::free(n->stLanguage.pucBuf);
    std::free(n->stSubTitlePath.pucBuf);
    std::free(n);
    n = next;
  }
  std::free(list);
  return nullptr;
}

int DlnaDmsGetShareFileSubTitleInfo(const char* path, const char* const* suffixes, uint32_t count,
                                    DlnaSubTitleList* list) {
  if (path == nullptr || list == nullptr) return 1;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    DlnaLogError("Did not find the last '/' in pcFilePath : %s   ", path);
    return 1;
  }
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) {
    DlnaLogError("Did not find the last '.' in pcFilePath : %s   ", path);
    return 1;
  }
  // A dot in a folder name leaves the file without a base name: no subtitles.
  if (dot < slash) return 0;
  // The folder keeps its trailing slash: "/v/movie.mkv" gives folder "/v/" and base "movie".
  std::string folder(path, static_cast<size_t>(slash - path) + 1);
  std::string base(slash + 1, static_cast<size_t>(dot - slash - 1));
  if (base.size() > 255) return 0;
  for (uint32_t k = 0; k < count; ++k) {
    // With suffix "en_US", the candidate becomes "/v/movie_en_US.srt".
    std::string name = base + "_" + suffixes[k] + ".srt";
    std::string candidate = folder + name;
    // Over-long names or paths and missing files are skipped without being reported.
    if (name.size() > 255 || candidate.size() > 1023 || !DlnaDmsCheckFileExist(candidate.c_str())) continue;
    auto* node = static_cast<DlnaSubTitleNode*>(std::calloc(1, sizeof(DlnaSubTitleNode)));
    if (node == nullptr) {
      DlnaLogError("DLNA_MALLOC fail. ");
      // An allocation failure stops the scan but still returns 0, and the nodes already appended
      // stay in the list.
      return 0;
    }
    // Only these two suffixes get a language text; any other suffix still records the path but
    // leaves stLanguage empty.
    bool known = std::strcmp(suffixes[k], "en_US") == 0 || std::strcmp(suffixes[k], "zh_CN") == 0;
    if ((known && !Own(&node->stLanguage, suffixes[k])) || !Own(&node->stSubTitlePath, candidate)) {
      DlnaLogError("strdup fail. ");
      // stLanguage may already hold a copy when the path copy fails, so it is freed along with the
      // node.
      std::free(node->stLanguage.pucBuf);
      std::free(node);
      return 0;
    }
    AddSubTitleItemToList(list, node);
  }
  return 0;
}
