#pragma once

// The media server's extension table and the protocolInfo texts that each
// device's ConnectionManager reports.

#include <cstdint>
#include <mutex>

// One extension row: {extension without the dot, upnp:class, protocolInfo}.
struct DlnaMimeTypeEntry {
  char* pcExtension;
  char* pcUpnpClass;
  char* pcProtocolInfo;
};

// Rows as the defaults are written (texts not owned).
struct DlnaMimeTypeRow {
  const char* pcExtension;
  const char* pcUpnpClass;
  const char* pcProtocolInfo;
};

// Private copies ended by an all-NULL row; NULL when not set. Set only while
// the media server starts.
extern DlnaMimeTypeEntry* gstDlnaDmsMimeTypeList;

// Guards g_DmsMimeStr and g_DmrMimeStr; callers of DlnaCmsCollectProtoInfo
// hold it while they use the text.
extern std::recursive_mutex gMimeStrMutex;
extern char* g_DmsMimeStr;
extern char* g_DmrMimeStr;

int DlnaApiSetDmsMimeTypeList(const DlnaMimeTypeRow* rows, uint32_t count);
void DlnaDmsFreeMimeTypeList();
int DlnaApiSetDmsProtocolInfo(const char* text);
int DlnaApiSetDmrProtocolInfo(const char* text);
void DlnaDmsFreeProtocolInfo();
void DlnaDmrFreeProtocolInfo();
// 0 the media server's text, 1 the renderer's (either may be NULL), else "".
const char* DlnaCmsCollectProtoInfo(int kind);

// New copies of the protocolInfo's fourth field and of its content type.
char* DlnaMimeGetProfileType(const DlnaMimeTypeEntry* row);
char* DlnaMimeGetProtoContentType(const DlnaMimeTypeEntry* row);

// RenderingControl channel names, 0 "B" to 13 "T".
enum DlnaChannel {
  DLNA_CHANNEL_B = 0, DLNA_CHANNEL_CF, DLNA_CHANNEL_LF, DLNA_CHANNEL_LFC, DLNA_CHANNEL_LFE,
  DLNA_CHANNEL_LS, DLNA_CHANNEL_MASTER, DLNA_CHANNEL_RF, DLNA_CHANNEL_RFC, DLNA_CHANNEL_RS,
  DLNA_CHANNEL_SD, DLNA_CHANNEL_SL, DLNA_CHANNEL_SR, DLNA_CHANNEL_T,
};
// A new copy of the channel's name, NULL above 13; the caller frees it.
char* DlnaGetChannelString(uint32_t channel);
