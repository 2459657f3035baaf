#pragma once

// The web server's virtual files: every byte the stack serves over HTTP apart
// from the device descriptions goes through these six operations.

#include <cstddef>
#include <cstdint>

#include "upnp/genlib/net/http/webserver.h"

enum DlnaWebStorageType { DLNA_WEB_HOST_FILE = 0, DLNA_WEB_MEMORY = 1, DLNA_WEB_STREAM = 2 };

struct DlnaWebHdl {
  int iFileStorageType;
  char* pcFullPath;
  int64_t llPosition;
  int64_t llLength;
  char* pcMemBuf;
  int iInstanceId;
  int enCompressedPhoto;
  void* iosFile;
};

int DlnaWebGetItemInfo(const char* path, VirtualFileInfo* info);
// 0 when the path is one of the in-memory service descriptions.
int DlnaWebGetMemItemInfo(const char* path, VirtualFileInfo* info, int* matched);
UpnpWebFileHandle DlnaWebOpen(const char* path, int mode);
int DlnaWebFillFileInfo(DlnaWebHdl* hdl, const char* name, const char* text, size_t length);
int DlnaWebRead(UpnpWebFileHandle handle, char* buf, size_t length);
int DlnaWebWrite(UpnpWebFileHandle handle, char* buf, size_t length);
int64_t DlnaWebSeek(UpnpWebFileHandle handle, int64_t offset, int origin);
int DlnaWebClose(UpnpWebFileHandle handle);
