/*
 * Resolves web-server paths under /upnp/service/ that name database objects to a file path and
 * content type, then answers the web server's info and open requests for them. Resolve accepts
 * "<head>/<digits>" with exactly one slash after the prefix: a lyric or subtitle head reads the
 * side-file URI, and a numeric head reads the item URI and protocolInfo, with a large photo
 * swapped for the host's compressed copy. Both public functions return 0 for other paths so the
 * caller can try other handlers, and 1 otherwise, with the outcome in *rc or *opened.
 */
#include "dlna/dms/dlnadms/dlna_dms_web_items.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlna_action.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_web_local.h"

namespace {
constexpr char kPrefix[] = "/upnp/service/";
constexpr char kLyricType[] = "text/lrc";
constexpr char kSubtitleType[] = "text/srt";

// Accepts 1 to 10 decimal digits: an empty range or an 11-digit one is refused, and a 10-digit
// value that overflows is left to the conversion.
bool Digits(const char* p, const char* end) {
  if (p == end || end - p > 10) return false;
  for (; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// What a database resource path names: a file and its content type, both
// heap texts. False when the path is none of the database forms
// ("<token>/<object id>", "lyric/<row id>", "subtitle/<row id>").
// compressSlot: the host's photo slot to ask for a large photo's compressed
// copy (-1: none); features, when asked for, receives the DLNA parameters.
bool Resolve(const char* path, char** file, char** type, bool* matched, int compressSlot = -1,
             char** features = nullptr, int* compressed = nullptr) {
  *matched = false;
  // The prefix is compared without its terminating nul, hence sizeof minus one.
  if (path == nullptr || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* p = path + sizeof kPrefix - 1;
  const char* slash = std::strchr(p, '/');
  // "/upnp/service/12/34" passes; "/upnp/service/12" and "/upnp/service/12/34/x" are refused.
  if (slash == nullptr || std::strchr(slash + 1, '/') != nullptr) return false;
  const char* tail = slash + 1;
  const char* end = tail + std::strlen(tail);
  if (!Digits(tail, end)) return false;
  int32_t id = DlnaConvAscToSInt(tail);
  if (id == 2147483647) return false;
  std::string head(p, static_cast<size_t>(slash - p));
  // matched is set before the lookup, so a path of the right form whose row is missing still
  // counts as handled, with a false result.
  if (head == "lyric" || head == "subtitle") {
    *matched = true;
    *file = DlnaDBGetItemSubTitleOrLyricUri(id);
    *type = strdup(head == "lyric" ? kLyricType : kSubtitleType);
  } else if (Digits(p, slash)) {
    // The reset token is not checked: a stale URL reaches what the id names now.
    *matched = true;
    *file = DlnaDBGetItemUri(id, nullptr);
    // The protocolInfo is read only when the item has a file.
    char* proto = *file ? DlnaDBGetItemMimeType(id) : nullptr;
    // A large photo goes out as the host's compressed copy.
    if (std::string copy = DlnaDmsWebCompressedPhoto(*file, compressSlot); !copy.empty()) {
      // The original path and protocolInfo are freed before the compressed copy's values take
      // their place.
      std::free(*file);
      std::free(proto);
      *file = strdup(copy.c_str());
      proto = strdup(g_DlnaCompressedPhotoProtocolInfo);
      if (compressed) *compressed = 1;
    }
    *type = proto ? DlnaDBMimeGetProtoContentType(proto) : nullptr;
    // Features are taken from the same protocolInfo as the type, and only when the caller asks for
    // them.
    if (features && proto) *features = DlnaDBMimeGetProfileType(proto);
    std::free(proto);
  } else {
    return false;
  }
  // Both texts are needed; a half result is freed here, so a caller never frees it on a false
  // return.
  if (*file == nullptr || *type == nullptr) {
    std::free(*file);
    std::free(*type);
    *file = *type = nullptr;
    return false;
  }
  return true;
}

// The host's size slot is preferred; without it stat is used, and -1 means the size is unknown.
int64_t FileSize(const char* file) {
  if (DlnaIosFileSizeFn fn = gstDlnaHostFiles.pFnGetDlnaIosFileSize) return fn(file);
  struct stat st{};
  return ::stat(file, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
}  // namespace

// Returns 0 for paths this file does not handle. For a matched path, *rc stays -1 unless the file
// was found and its size read.
int DlnaDmsWebItemInfo(const char* path, VirtualFileInfo* info, int* rc) {
  char *file = nullptr, *type = nullptr, *features = nullptr;
  bool matched = false;
  bool found = Resolve(path, &file, &type, &matched, DLNA_DMS_PHOTO_COMPRESS, &features);
  if (!matched) return 0;
  *rc = -1;
  int64_t size = found ? FileSize(file) : -1;
  if (size >= 0) {
    info->file_length = size;
    // Ownership of the type and features moves into info; the locals are cleared so the frees
    // below skip them.
    info->content_type = type;
    type = nullptr;
    info->content_features = features;
    features = nullptr;
    *rc = 0;
  } else {
    DlnaLogError("Metadata Error, unable to find complete path of the file or mime type. Reason could be wrong id or id which is not shareable.");
  }
  std::free(file);
  std::free(type);
  std::free(features);
  return 1;
}

int DlnaDmsWebItemOpen(const char* path, DlnaWebHdl* hdl, int* opened) {
  char *file = nullptr, *type = nullptr;
  bool matched = false;
  int compressed = 0;
  // Open asks the host's open-photo slot for the compressed copy, while info asks the compress
  // slot.
  bool found = Resolve(path, &file, &type, &matched, DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND, nullptr,
                       &compressed);
  // The content type is not needed to open a file, so it is freed right away.
  std::free(type);
  if (!matched) return 0;
  *opened = 0;
  DlnaIosFileOpenFn open = gstDlnaHostFiles.pFnDlnaIosFileOpen;
  if (!found || open == nullptr) {
    DlnaLogError("Metadata Error, unable to find complete path of the file ");
    std::free(file);
    return 1;
  }
  void* ios = open(file);
  if (ios == nullptr) {
    DlnaLogError("Failed to open the file %s", file);
    std::free(file);
    return 1;
  }
  hdl->iFileStorageType = DLNA_WEB_HOST_FILE;
  // The path's ownership passes to hdl, so it is not freed on success.
  hdl->pcFullPath = file;
  hdl->iosFile = ios;
  hdl->enCompressedPhoto = compressed;
  hdl->llPosition = 0;
  // The length is -1 when the size cannot be read.
  hdl->llLength = FileSize(file);
  *opened = 1;
  return 1;
}
