/*
 * Serves the web server's virtual files through the callbacks installed at UPnP set-up. A path is
 * tried first against the in-memory service descriptions, then against the media server's local
 * and item lookups. Opening allocates a DlnaWebHdl that holds either its own copy of a description
 * (memory storage) or a host file reached through the gstDlnaHostFiles function pointers. Read,
 * seek and close dispatch on iFileStorageType. Close frees the handle, so each opened handle must
 * be closed exactly once.
 */
#include "dlna/common/dlnastack/dlnawebserver/dlna_web.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/common/dlna_scpd.h"
#include "dlna/common/dlnastack/dlnawebserver/dlna_scpd_renderer.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_web_items.h"
#include "dlna/dms/dlnadms/dlna_dms_web_local.h"

namespace {
constexpr char kXmlType[] = "text/xml; charset=\"utf-8\"";

// The in-memory service descriptions; the renderer's join with the renderer.
const char* ScpdText(const char* path) {
  // The whole path must match exactly and case-sensitively; any other path, including one with a
  // query part, gives nullptr.
  if (std::strcmp(path, "/upnp/service/cds.xml") == 0) return g_DlnaCdsScpd;
  if (std::strcmp(path, "/upnp/service/cms.xml") == 0) return g_DlnaCmsScpd;
  if (std::strcmp(path, "/upnp/service/avt.xml") == 0) return g_DlnaAvtScpd;
  if (std::strcmp(path, "/upnp/service/rcs.xml") == 0) return g_DlnaRcsScpd;
  if (std::strcmp(path, "/upnp/service/RemoteControlSCPD.xml") == 0) return g_DlnaRemoteControlScpd;
  if (std::strcmp(path, "/upnp/service/ruic.xml") == 0) return g_DlnaRuicScpd;
  if (std::strcmp(path, "/upnp/service/ruircuc.xml") == 0) return g_DlnaRuircucScpd;
  return nullptr;
}
}  // namespace

// Returns 0 when the path is a description and its content type was copied, and 1 otherwise.
// *matched separates "not a description" from "a description whose content-type copy failed".
int DlnaWebGetMemItemInfo(const char* path, VirtualFileInfo* info, int* matched) {
  if (matched) *matched = 0;
  const char* text = path ? ScpdText(path) : nullptr;
  if (text == nullptr) return 1;
  if (matched) *matched = 1;
  info->file_length = static_cast<int64_t>(std::strlen(text));
  info->content_type = strdup(kXmlType);
  info->content_features = nullptr;
  return info->content_type ? 0 : 1;
}

int DlnaWebGetItemInfo(const char* path, VirtualFileInfo* info) {
  if (path == nullptr || info == nullptr) {
    DlnaLogError("Invalid Paremeters (NULL) has been passed pcFileName=%s, pstFileInfo=%p",
                 path ? path : "(null)", static_cast<void*>(info));
    return -1;
  }
  // Defaults are set before the lookups, which may overwrite them.
  info->last_modified = 0;
  info->is_directory = 0;
  info->is_readable = 1;
  int matched = 0;
  if (DlnaWebGetMemItemInfo(path, info, &matched) == 0) return 0;
  // A description whose info could not be filled fails at once instead of being tried as a media
  // file.
  if (matched) return -1;
  int itemRc = -1;
  // Each lookup returns true when it claims the path, and its itemRc is then the result. The local
  // lookup claims first.
  if (DlnaDmsWebLocalInfo(path, info, &itemRc)) return itemRc;
  if (DlnaDmsWebItemInfo(path, info, &itemRc)) return itemRc;
  // Thumbnails and pushed files are served once they join.
  DlnaLogError("Metadata Error, unable to find complete path of the file or mime type. Reason could be wrong id or id which is not shareable.");
  return -1;
}

// Takes its own NUL-terminated copy of the text so reads never touch the shared description. If
// either allocation fails, both copies are freed and nulled and 1 is returned.
int DlnaWebFillFileInfo(DlnaWebHdl* hdl, const char* name, const char* text, size_t length) {
  if (hdl == nullptr || name == nullptr || text == nullptr) return 1;
  hdl->pcFullPath = strdup(name);
  hdl->pcMemBuf = static_cast<char*>(std::malloc(length + 1));
  if (hdl->pcFullPath == nullptr || hdl->pcMemBuf == nullptr) {
    std::free(hdl->pcFullPath);
    std::free(hdl->pcMemBuf);
    hdl->pcFullPath = hdl->pcMemBuf = nullptr;
    return 1;
  }
  std::memcpy(hdl->pcMemBuf, text, length);
  hdl->pcMemBuf[length] = '\0';
  hdl->iFileStorageType = DLNA_WEB_MEMORY;
  hdl->llPosition = 0;
  hdl->llLength = static_cast<int64_t>(length);
  return 0;
}

UpnpWebFileHandle DlnaWebOpen(const char* path, int mode) {
  // Only reading is served; any other mode is refused before anything is allocated.
  if (path == nullptr || mode != UPNP_READ) {
    DlnaLogError("Invalid Parameters hasbeen passed pcFileName=%p, enMode=%d ",
                 static_cast<const void*>(path), mode);
    return nullptr;
  }
  // calloc zeroes the handle, so fields a lookup does not set read as null or zero in later calls,
  // including DlnaWebClose.
  auto* hdl = static_cast<DlnaWebHdl*>(std::calloc(1, sizeof(DlnaWebHdl)));
  if (hdl == nullptr) {
    DlnaLogError("Memory allocation Failed for Hdl!!! ");
    return nullptr;
  }
  if (const char* text = ScpdText(path)) {
    if (DlnaWebFillFileInfo(hdl, path, text, std::strlen(text)) != 0) {
      DlnaLogError("Fail To Fill the file information !!! ");
      std::free(hdl);
      return nullptr;
    }
    return hdl;
  }
  int opened = 0;
  // A lookup that claims the path but does not open it frees the handle and fails, and the item
  // lookup is not tried. The item lookup runs only when the local one does not claim the path.
  if (DlnaDmsWebLocalOpen(path, hdl, &opened) || DlnaDmsWebItemOpen(path, hdl, &opened)) {
    if (opened) return hdl;
    std::free(hdl);
    return nullptr;
  }
  DlnaLogError("Metadata Error, unable to find complete path of the file ");
  std::free(hdl);
  return nullptr;
}

int DlnaWebRead(UpnpWebFileHandle handle, char* buf, size_t length) {
  auto* hdl = static_cast<DlnaWebHdl*>(handle);
  if (hdl == nullptr || buf == nullptr || length == 0) {
    DlnaLogError("Invalid Parameters hasbeen passed pvHdl=%p, cBuf=%p, ulBufLen=%d ", handle,
                 static_cast<void*>(buf), static_cast<int>(length));
    return -1;
  }
  switch (hdl->iFileStorageType) {
    case DLNA_WEB_MEMORY: {
      int64_t left = hdl->llLength - hdl->llPosition;
      if (left <= 0) return 0;
      // Copies the smaller of the bytes left and the buffer size, capped to fit the int result.
      // With length 100, position 90 and a 64-byte buffer, 10 bytes are copied and the next read
      // returns 0.
      size_t n = static_cast<size_t>(left) < length ? static_cast<size_t>(left) : length;
      if (n > INT32_MAX) n = INT32_MAX;
      std::memcpy(buf, hdl->pcMemBuf + hdl->llPosition, n);
      hdl->llPosition += static_cast<int64_t>(n);
      return static_cast<int>(n);
    }
    case DLNA_WEB_HOST_FILE: {
      auto read = gstDlnaHostFiles.pFnDlnaIosFileRead;
      if (read == nullptr) return -1;
      // The request is capped at UINT32_MAX for the host's read, and the host's result is returned
      // unchanged.
      return read(hdl->iosFile, buf, static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length));
    }
    default:
      DlnaLogError("Invalid Storage type %d!!!", hdl->iFileStorageType);
      return -1;
  }
}

// Writes are accepted and ignored; 0 bytes are reported.
int DlnaWebWrite(UpnpWebFileHandle, char*, size_t) {
  DlnaLogInfo("DlnaWebWrite is currently not supported!!!! ");
  return 0;
}

int64_t DlnaWebSeek(UpnpWebFileHandle handle, int64_t offset, int origin) {
  auto* hdl = static_cast<DlnaWebHdl*>(handle);
  if (hdl == nullptr) {
    DlnaLogError("UpnpWeb File Handle hasbeen passed as NULL");
    return -1;
  }
  switch (hdl->iFileStorageType) {
    case DLNA_WEB_MEMORY:
      // Origins 0, 1 and 2 are start, current and end. The target may equal the length, for end of
      // file, but not go past it. With length 100 and position 40, origin 1 with offset -50 gives
      // -10 and is refused.
      if (origin == 0) {
        if (offset < 0 || offset > hdl->llLength) {
          DlnaLogError("Seek failure for file:%s: Error:%s", hdl->pcFullPath, "out of range");
          return -1;
        }
        hdl->llPosition = offset;
      } else if (origin == 1) {
        int64_t to = hdl->llPosition + offset;
        if (to < 0 || to > hdl->llLength) {
          DlnaLogError("Seek failure for file:%s Error:%s", hdl->pcFullPath, "out of range");
          return -1;
        }
        hdl->llPosition = to;
      } else if (origin == 2) {
        if (offset != 0) {
          DlnaLogError("Cannot seek to end of File:%s Error:%s", hdl->pcFullPath, "offset");
          return -1;
        }
        hdl->llPosition = hdl->llLength;
      } else {
        DlnaLogError("Seek Mode %d is invalid one", origin);
        return -1;
      }
      return hdl->llPosition;
    case DLNA_WEB_HOST_FILE: {
      auto seek = gstDlnaHostFiles.pFnDlnaIosFileSeek;
      // Host files pass the origin and offset through unchanged; with no seek function the result
      // is -1.
      return seek ? seek(hdl->iosFile, offset, origin) : -1;
    }
    default:
      DlnaLogError("Invalid Storage type %d!!!", hdl->iFileStorageType);
      return -1;
  }
}

int DlnaWebClose(UpnpWebFileHandle handle) {
  auto* hdl = static_cast<DlnaWebHdl*>(handle);
  if (hdl == nullptr) return -1;
  DlnaLogInfo("DlnaWebClose has invoked with pvHdl:%p pstWebHdl->iFileStorageType=%d pstWebHdl->iosFile=%p pstWebHdl->enCompressedPhoto=%d, pstWebHdl->pcFullPath=%s",
              handle, hdl->iFileStorageType, hdl->iosFile, hdl->enCompressedPhoto,
              hdl->pcFullPath ? hdl->pcFullPath : "");
  switch (hdl->iFileStorageType) {
    case DLNA_WEB_MEMORY:
      std::free(hdl->pcMemBuf);
      break;
    case DLNA_WEB_HOST_FILE:
      if (gstDlnaHostFiles.pFnDlnaIosFileClose)
        gstDlnaHostFiles.pFnDlnaIosFileClose(hdl->iosFile);
      // The host may now release its compressed copy.
      if (hdl->enCompressedPhoto == 1) {
        auto closed = reinterpret_cast<DlnaDmsCompressedCloseFn>(
            g_stDlnaDmsIndHdl[DLNA_DMS_NOTIFY_COMPRESSED_PHOTO_CLOSE]);
        if (closed != nullptr) closed(hdl->pcFullPath);
      }
      break;
    default:
      DlnaLogError("Invalid Storage type %d!", hdl->iFileStorageType);
      break;
  }
  // The path copy and the handle are freed after every storage type, including an unknown one.
  std::free(hdl->pcFullPath);
  std::free(hdl);
  return 0;
}
