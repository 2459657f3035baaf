#pragma once

// The media server's default extension table and protocolInfo list, installed
// at every start of the media server.

#include "dlna/common/dlna_mime.h"

constexpr unsigned DLNA_DMS_DEFAULT_MIME_ROWS = 102;
extern const DlnaMimeTypeRow gstDlnaDmsMimeTypeListDefault[DLNA_DMS_DEFAULT_MIME_ROWS];
extern const char g_DmsMimeStrDefault[];
