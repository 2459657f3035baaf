#pragma once

// The web server's side of pushed files ("/upnp/service/local/<token>/
// <update id>/<id>.<ext>", with "/upnp/service/local/lyric/<id>" and
// "/upnp/service/local/subtitle/<id>/<index>") and of the database items'
// side files ("/upnp/service/TN/<token>/<id>", "/upnp/service/lyric/<row>",
// "/upnp/service/subtitle/<row>"). Files are found only through the pushed
// entry or the database row the path names, never from the path's text, and
// read through the host's file-access slots.

#include <string>

#include "dlna/common/dlnastack/dlnawebserver/dlna_web.h"

// 1 when the path has one of these forms (then 0 or -1 is in *rc), else 0.
int DlnaDmsWebLocalInfo(const char* path, VirtualFileInfo* info, int* rc);
// 1 when the path has one of these forms; *opened tells whether hdl serves it.
int DlnaDmsWebLocalOpen(const char* path, DlnaWebHdl* hdl, int* opened);

// A photo above g_iCompressSize: the path of the host's compressed copy from
// media-server slot 23 (get-info) or 24 (open) when it gives a different,
// non-empty one; "" otherwise.
std::string DlnaDmsWebCompressedPhoto(const char* path, int slot);
// The compressed copy's protocolInfo.
extern const char g_DlnaCompressedPhotoProtocolInfo[];
