#pragma once

// The web server's side of shared database items: "/upnp/service/<token>/<id>"
// names an item's file, "/upnp/service/lyric/<n>" and "/upnp/service/subtitle/<n>"
// its side files; all are read through the host's file-access slots.

#include "dlna/common/dlnastack/dlnawebserver/dlna_web.h"

// 1 when the path has the item form (then 0 or -1 is in *rc), 0 otherwise.
int DlnaDmsWebItemInfo(const char* path, VirtualFileInfo* info, int* rc);
// 1 when the path has the item form; *opened tells whether hdl now serves it.
int DlnaDmsWebItemOpen(const char* path, DlnaWebHdl* hdl, int* opened);
