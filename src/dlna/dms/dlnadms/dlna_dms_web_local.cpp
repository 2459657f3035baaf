/*
 * Resolves the web server's pushed-file, thumbnail and side-file paths to a Target holding the
 * file and its protocolInfo, then answers info and open requests from it. LocalResolve tries the
 * prefixes from most to least specific, so the local lyric and subtitle forms are matched before
 * the plain local form. A pushed entry is found by id under gPrivateFileMutex and must match the
 * current reset token and its own update id; a thumbnail comes from the database row. A large
 * photo may be replaced by the host's compressed copy, which also replaces its protocolInfo, and
 * the content type and DLNA features are cut out of the protocolInfo.
 */
#include "dlna/dms/dlnadms/dlna_dms_web_local.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/dlna_log.h"
#include "dlna/common/dlna_helpers.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_private.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"

const char g_DlnaCompressedPhotoProtocolInfo[] =
    "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01";

namespace {
constexpr char kLyricProto[] = "http-get:*:text/lrc:DLNA.ORG_OP=01";
constexpr char kSubtitleProto[] = "http-get:*:text/srt:DLNA.ORG_OP=01";
constexpr char kPhotoClass[] = "object.item.imageItem.photo";

// None leaves the path to other handlers; any other kind means the path is handled here, even when
// no file was found.
enum class LocalKind { None, Pushed, PushedLyric, PushedSubtitle, Thumbnail };

// An empty file means the path was recognised but names nothing that can be served.
struct Target {
  LocalKind kind = LocalKind::None;
  std::string file;
  std::string protocolInfo;
  bool compressed = false;
};

// rest is set only on a match.
bool Prefix(const char* path, const char* prefix, const char** rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(path, prefix, n) != 0) return false;
  *rest = path + n;
  return true;
}


// p goes to DlnaParseDecimal by reference, so successive calls read successive fields; values
// above 0x7FFFFFFF are refused so the id fits an int.
bool IdNumber(const char*& p, char end, int* out) {
  uint32_t v = 0;
  if (!DlnaParseDecimal(p, end, &v) || v > 0x7FFFFFFF) return false;
  *out = static_cast<int>(v);
  return true;
}

// -1 without the host's size slot; otherwise whatever the host returns.
int64_t LocalHostSize(const char* file) {
  DlnaIosFileSizeFn size = gstDlnaHostFiles.pFnGetDlnaIosFileSize;
  if (size == nullptr) {
    DlnaLogError("The host's file size callback is not registered");
    return -1;
  }
  return size(file);
}

// A photo is a file whose extension's MIME row has the photo upnp:class.
bool IsPhoto(const char* file) {
  const DlnaMimeTypeEntry* row = DlnaCheckMimeTypeInDms(DlnaGetExtension(file));
  return row != nullptr && row->pcUpnpClass != nullptr &&
         std::strcmp(row->pcUpnpClass, kPhotoClass) == 0;
}

// The pushed entry of "<token>/<update id>/<id>...": only the current run's
// token, the entry's own id and its update id select it.
bool PushedEntry(const char* rest, int compressSlot, Target* t) {
  // Returns false only when the text does not parse; once it parses, the kind is Pushed and the
  // file stays empty when the token is stale, the entry is missing, its update id differs or it
  // has no path.
  uint32_t token = 0, updateId = 0;
  int id = 0;
  const char* p = rest;
  if (!DlnaParseDecimal(p, '/', &token) || !DlnaParseDecimal(p, '/', &updateId)) return false;
  const char* segment = p;
  while (*p >= '0' && *p <= '9') ++p;
  // For "7/3/15.jpg": token 7, update id 3, and the id digits "15" stop at the '.', so the
  // extension is never read.
  if (p == segment || (*p != '.' && *p != '\0') || p - segment > 10) return false;
  const char* q = segment;
  uint32_t raw = 0;
  if (!DlnaParseDecimal(q, *p, &raw) || raw > 0x7FFFFFFF) return false;
  id = static_cast<int>(raw);
  t->kind = LocalKind::Pushed;
  // The token is checked before taking the lock, so a stale URL never touches the entry list.
  if (token != ulDlnaResetToken.load()) return true;
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  DlnaDmsEntry* entry = DlnaDmsFindPrivateEntry(id);
  if (entry == nullptr || entry->ulUpdateId != updateId || entry->fullpath == nullptr) return true;
  t->file = entry->fullpath;
  if (entry->pstMimeType != nullptr && entry->pstMimeType->pcProtocolInfo != nullptr)
    t->protocolInfo = entry->pstMimeType->pcProtocolInfo;
  // The compressed copy's path and protocolInfo replace the entry's own; compressed tells the web
  // handle.
  std::string copy = DlnaDmsWebCompressedPhoto(t->file.c_str(), compressSlot);
  if (!copy.empty()) {
    t->file = copy;
    t->protocolInfo = g_DlnaCompressedPhotoProtocolInfo;
    t->compressed = true;
  }
  return true;
}

// Takes ownership of a heap text; null gives an empty string.
std::string Take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// Which resource the path names and, when it exists, its file.
Target LocalResolve(const char* path, int compressSlot) {
  // Paths under /upnp/service/ that match none of these prefixes keep kind None.
  Target t;
  const char* rest = nullptr;
  if (Prefix(path, "/upnp/service/local/lyric/", &rest)) {
    int id = 0;
    t.kind = LocalKind::PushedLyric;
    if (IdNumber(rest, '\0', &id)) t.file = Take(DlnaDmsLocalGetLyricPath(id));
    t.protocolInfo = kLyricProto;
  } else if (Prefix(path, "/upnp/service/local/subtitle/", &rest)) {
    int id = 0, index = 0;
    t.kind = LocalKind::PushedSubtitle;
    if (IdNumber(rest, '/', &id) && IdNumber(rest, '\0', &index))
      t.file = Take(DlnaDmsLocalGetSubTitlePath(id, index));
    t.protocolInfo = kSubtitleProto;
  } else if (Prefix(path, "/upnp/service/local/", &rest)) {
    // A local path that fails to parse is still claimed as Pushed, so it is answered with an error
    // rather than passed on.
    if (!PushedEntry(rest, compressSlot, &t)) t.kind = LocalKind::Pushed;
  } else if (Prefix(path, "/upnp/service/TN/", &rest)) {
    uint32_t token = 0;
    int id = 0;
    // The kind is set before parsing, so a malformed thumbnail path is also claimed and answered
    // with an error.
    t.kind = LocalKind::Thumbnail;
    // As for database items, the token does not select: the id does.
    if (DlnaParseDecimal(rest, '/', &token) && IdNumber(rest, '\0', &id)) {
      // The protocolInfo comes from the item's MIME entry and is read only when a thumbnail path
      // exists.
      t.file = Take(DlnaDBGetItemThumbnailUri(id));
      if (!t.file.empty()) t.protocolInfo = Take(DlnaDBGetItemMimeType(id));
    }
  }
  return t;
}

// Content type: between "http-get:*:" and the last ':'; profile: after it.
void Split(const std::string& proto, std::string* type, std::string* profile) {
  // 11 is the length of "http-get:*:". With
  // "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01", the type is "image/jpeg" and the
  // profile is everything after the last ':'. A short or empty protocolInfo leaves both outputs
  // empty.
  size_t last = proto.rfind(':');
  if (proto.size() < 11 || last == std::string::npos || last < 11) return;
  *type = proto.substr(11, last - 11);
  *profile = proto.substr(last + 1);
}
}  // namespace

// Empty unless compression is on (g_iCompressSize above 0), the slot is one of the two photo
// slots, the host registered it, the file is a photo and its size exceeds the threshold. With a
// threshold of 1000000, a photo of exactly 1000000 bytes is served as it is, and one of 1000001
// bytes is compressed.
std::string DlnaDmsWebCompressedPhoto(const char* path, int slot) {
  if (path == nullptr || g_iCompressSize <= 0 ||
      (slot != DLNA_DMS_PHOTO_COMPRESS && slot != DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND))
    return {};
  // The slot number indexes the media server's host-callback table directly.
  auto compress = reinterpret_cast<DlnaDmsPhotoCompressFn>(g_stDlnaDmsIndHdl[slot]);
  if (compress == nullptr || !IsPhoto(path)) return {};
  int64_t size = LocalHostSize(path);
  if (size <= g_iCompressSize) return {};
  // The host writes the copy's path into this buffer; the last byte is forced to nul, and an empty
  // answer or the same path means there is no copy.
  char copy[1024] = {};
  compress(path, copy);
  copy[sizeof copy - 1] = '\0';
  if (copy[0] == '\0' || std::strcmp(copy, path) == 0) return {};
  return copy;
}

int DlnaDmsWebLocalInfo(const char* path, VirtualFileInfo* info, int* rc) {
  if (path == nullptr || info == nullptr) return 0;
  Target t = LocalResolve(path, DLNA_DMS_PHOTO_COMPRESS);
  if (t.kind == LocalKind::None) return 0;
  *rc = -1;
  // The running check comes after resolving, so a matched path is answered with -1 while the
  // server is down.
  if (t.file.empty() || !DlnaDmsIsRunning()) {
    DlnaLogError("Metadata Error, unable to find complete path of the file or mime type. Reason could be wrong id or id which is not shareable.");
    return 1;
  }
  // Without the host's open and size slots the file cannot be served at all.
  if (gstDlnaHostFiles.pFnDlnaIosFileOpen == nullptr ||
      gstDlnaHostFiles.pFnGetDlnaIosFileSize == nullptr) {
    DlnaLogError("The host's file access callbacks are not registered");
    return 1;
  }
  int64_t size = LocalHostSize(t.file.c_str());
  // -1 from the host falls back to stat, which also supplies last_modified; any other negative
  // size fails.
  if (size == -1) {
    struct stat st{};
    if (::stat(t.file.c_str(), &st) != 0) {
      DlnaLogError("stat() call failed for file: %s  ", t.file.c_str());
      return 1;
    }
    size = st.st_size;
    info->last_modified = st.st_mtime;
  } else if (size < 0) {
    return 1;
  }
  std::string type, profile;
  Split(t.protocolInfo, &type, &profile);
  info->file_length = size;
  info->is_directory = 0;
  // The content type may be an empty string when the protocolInfo could not be split; empty
  // features become null.
  info->content_type = strdup(type.c_str());
  info->content_features = profile.empty() ? nullptr : strdup(profile.c_str());
  if (info->content_type == nullptr) {
    DlnaLogError("ixmlCloneDOMString failed because of strdup failure ");
    std::free(info->content_features);
    info->content_features = nullptr;
    return 1;
  }
  *rc = 0;
  return 1;
}

int DlnaDmsWebLocalOpen(const char* path, DlnaWebHdl* hdl, int* opened) {
  if (path == nullptr || hdl == nullptr) return 0;
  Target t = LocalResolve(path, DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND);
  if (t.kind == LocalKind::None) return 0;
  *opened = 0;
  if (t.file.empty() || !DlnaDmsIsRunning()) {
    DlnaLogError("Metadata Error, unable to find complete path of the file ");
    return 1;
  }
  DlnaIosFileOpenFn open = gstDlnaHostFiles.pFnDlnaIosFileOpen;
  if (open == nullptr) {
    DlnaLogError("The host's file open callback is not registered");
    return 1;
  }
  void* file = open(t.file.c_str());
  if (file == nullptr) return 1;
  // The path is copied because the Target's string goes away when this function returns.
  hdl->pcFullPath = strdup(t.file.c_str());
  if (hdl->pcFullPath == nullptr) {
    // The host file is closed again so a failed copy does not leave it open.
    if (gstDlnaHostFiles.pFnDlnaIosFileClose) gstDlnaHostFiles.pFnDlnaIosFileClose(file);
    return 1;
  }
  hdl->iFileStorageType = DLNA_WEB_HOST_FILE;
  hdl->iosFile = file;
  hdl->enCompressedPhoto = t.compressed ? 1 : 0;
  *opened = 1;
  return 1;
}
