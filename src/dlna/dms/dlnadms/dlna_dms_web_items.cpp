#include "dlna/dms/dlnadms/dlna_dms_web_items.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlna_action.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_web_local.h"

namespace {
constexpr char kPrefix[] = "/upnp/service/";

// "<token>/<id>" with the current token; the id in *id.
bool ItemPath(const char* path, int32_t* id) {
  if (path == nullptr || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* p = path + sizeof kPrefix - 1;
  const char* slash = std::strchr(p, '/');
  if (slash == nullptr || slash == p || slash[1] == '\0') return false;
  for (const char* q = p; q < slash; ++q)
    if (*q < '0' || *q > '9') return false;
  for (const char* q = slash + 1; *q; ++q)
    if (*q < '0' || *q > '9') return false;
  if (slash - p > 10 || std::strlen(slash + 1) > 10) return false;
  if (std::strtoul(p, nullptr, 10) != ulDlnaResetToken.load()) return false;
  int32_t v = DlnaConvAscToSInt(slash + 1);
  if (v == 2147483647) return false;
  *id = v;
  return true;
}

int64_t FileSize(const char* file) {
  if (DlnaIosFileSizeFn fn = gstDlnaDmrHdl.stCallbacks.pFnGetDlnaIosFileSize) return fn(file);
  struct stat st{};
  return ::stat(file, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
}  // namespace

int DlnaDmsWebItemInfo(const char* path, VirtualFileInfo* info, int* rc) {
  int32_t id = 0;
  if (!ItemPath(path, &id)) return 0;
  *rc = -1;
  char* file = DlnaDBGetItemUri(id, nullptr);
  char* proto = file ? DlnaDBGetItemMimeType(id) : nullptr;
  // A large photo goes out as the host's compressed copy.
  if (std::string copy = DlnaDmsWebCompressedPhoto(file, DLNA_DMS_PHOTO_COMPRESS); !copy.empty()) {
    std::free(file);
    std::free(proto);
    file = strdup(copy.c_str());
    proto = strdup(g_DlnaCompressedPhotoProtocolInfo);
  }
  char* type = proto ? DlnaDBMimeGetProtoContentType(proto) : nullptr;
  int64_t size = file ? FileSize(file) : -1;
  if (file != nullptr && type != nullptr && size >= 0) {
    info->file_length = size;
    info->content_type = type;
    type = nullptr;
    info->content_features = DlnaDBMimeGetProfileType(proto);
    *rc = 0;
  } else {
    DlnaLogError("Metadata Error, unable to find complete path of the file or mime type. Reason could be wrong id or id which is not shareable.");
  }
  std::free(file);
  std::free(proto);
  std::free(type);
  return 1;
}

int DlnaDmsWebItemOpen(const char* path, DlnaWebHdl* hdl, int* opened) {
  int32_t id = 0;
  if (!ItemPath(path, &id)) return 0;
  *opened = 0;
  DlnaIosFileOpenFn open = gstDlnaDmrHdl.stCallbacks.pFnDlnaIosFileOpen;
  char* file = DlnaDBGetItemUri(id, hdl);
  if (file == nullptr || open == nullptr) {
    DlnaLogError("Metadata Error, unable to find complete path of the file ");
    std::free(file);
    return 1;
  }
  std::string copy = DlnaDmsWebCompressedPhoto(file, DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND);
  if (!copy.empty()) {
    std::free(file);
    file = strdup(copy.c_str());
    if (file == nullptr) return 1;
    hdl->enCompressedPhoto = 1;
  }
  void* ios = open(file);
  if (ios == nullptr) {
    DlnaLogError("Failed to open the file %s", file);
    std::free(file);
    return 1;
  }
  hdl->iFileStorageType = DLNA_WEB_HOST_FILE;
  hdl->pcFullPath = file;
  hdl->iosFile = ios;
  hdl->llPosition = 0;
  hdl->llLength = FileSize(file);
  *opened = 1;
  return 1;
}
