#pragma once

// Pushing a host file to a renderer: the file is registered as a pushed entry
// of the hidden media server, and its URL and one-item DIDL-Lite go out with
// SetAVTransportURI (or SetNextAVTransportURI).

#include <cstdint>

#include "common/dlna_type.h"

struct DlnaDmsEntry;

// urlOut: NULL, or at least 1025 bytes; receives the URL when it fits.
int DlnaApiDmcSetPrivateAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                       const DlnaStringS* pstFilePath, char* urlOut);
int DlnaApiDmcSetNextPrivateAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                           const DlnaStringS* pstFilePath, char* urlOut);

// Heap texts the caller frees; NULL on failure. The caller holds
// gPrivateFileMutex while it uses the entry.
char* DlnaGeneratePrivateFileURI(const DlnaDmsEntry* entry, uint32_t deviceHdl);
char* DlnaGeneratePrivateFileMetadata(const DlnaDmsEntry* entry);

// The file reference behind a TrackURI, as a heap copy, when the URI is one
// of our own pushed-file URLs of this run (our address and port, the current
// reset token, an entry with that id and update id); else NULL.
char* DlnaDmcPrivateFileOfUri(const char* uri);
