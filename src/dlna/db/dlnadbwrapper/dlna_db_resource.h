#pragma once

// Where the web server finds an item's bytes and how it labels them. Every
// lookup answers a new text that the caller frees with free(), or NULL.

#include <cstdint>

struct DlnaWebHdl;

// Resource path of a shared item.
char* DlnaDBGetItemUri(int32_t objectId, DlnaWebHdl* webHdl);
// ProtocolInfo of an item (shared or not).
char* DlnaDBGetItemMimeType(int32_t objectId);
// MIME type of a protocolInfo: between "http-get:*:" and its last ':'.
char* DlnaDBMimeGetProtoContentType(const char* protocolInfo);
// The text after a protocolInfo's last ':'.
char* DlnaDBMimeGetProfileType(const char* protocolInfo);
// Thumbnail path of a shared item.
char* DlnaDBGetItemThumbnailUri(int32_t objectId);
// File path of a lyric or subtitle row (by the row's Id) of a shared object.
char* DlnaDBGetItemSubTitleOrLyricUri(int32_t extendId);
