#pragma once

// Settings of the stack (friendly name, product type, integer options, log
// level), the system callback table, the UDNs of local devices, description
// patching and the registration wrappers, the only places that change
// g_ulCurrentRunningModules.

#include <cstdint>
#include <mutex>

#include "common/dlna_type.h"
#include "upnp/api/upnp_handle.h"

// The stack's API lock: start, stop, log level, friendly name, product type.
extern std::mutex gAPIInitMutex;

extern char* g_pcUpnpDeviceName;   // freed when the last module stops
extern char* g_pcUpnpProductType;  // "other", "phone", "stb", "pad" or "pc"; kept across stops
extern char* g_pcRuicName;
extern int g_iCompressSize;        // photo size above which a compressed copy is served

// System callback slots.
enum DlnaSysCallbackType { DLNA_SYS_GET_IP_AND_MAC = 0, DLNA_SYS_CALLBACK_1 = 1 };
using DlnaSysFn = int (*)(int* ipCategory, DlnaStringS* ip, DlnaStringS* mac,
                          DlnaStringS* broadcast);
struct DlnaSysHdl {
  DlnaSysFn pFnDlnaGetIPAndMAC;
  void* pFnSlot1;
};
extern DlnaSysHdl gstDlnaCommonSysHdl;

enum DlnaConfigOption {
  DLNA_CONFIG_WEB_BUF_SIZE = 0,
  DLNA_CONFIG_COMPRESS_SIZE = 1,
  // Limits of the media server's uploads (defaults in brackets).
  DLNA_CONFIG_MAX_UPLOADS = 20,           // POST bodies at once; 0 no cap [4]
  DLNA_CONFIG_UPLOAD_DEADLINE_SECS = 21,  // whole body; 0 none [3600]
  DLNA_CONFIG_UPLOAD_MIN_RATE = 22,       // bytes/s over 10 s windows; 0 none [1024]
  DLNA_CONFIG_UPLOAD_RESERVE_KB = 23,     // free space uploads and imports leave [32768]
  // Event delivery to subscribers of local devices.
  DLNA_CONFIG_EVENT_QUEUE = 24,           // events waiting per subscriber before they merge; 0 no bound [32]
  DLNA_CONFIG_EVENT_UNTRUSTED_SENDS = 25, // deliveries at once to subscribers not answering [16]
};
enum DlnaLogLevel { DLNA_LOG_LEVEL_ERROR = 0, DLNA_LOG_LEVEL_WARNING, DLNA_LOG_LEVEL_INFO,
                    DLNA_LOG_LEVEL_TRACE };
enum DlnaProductType { DLNA_PRODUCT_OTHER = 0, DLNA_PRODUCT_PHONE, DLNA_PRODUCT_STB,
                       DLNA_PRODUCT_PAD, DLNA_PRODUCT_PC };

#define DLNA_STACK_VERSION "Vesk R4.2.8b159 20130927"

DlnaRetCode DlnaApiSetConfig(int option, int value);
void DlnaApiSetLogLevel(int level);
const char* DlnaApiGetVersion();
DlnaRetCode DlnaApiRegisterSysCallback(int slot, void* fn);

// UDN kind codes.
#define DLNA_UDN_KIND_DMR "1111"
#define DLNA_UDN_KIND_DMS "2222"
#define DLNA_UDN_KIND_RUIC "3333"
// Description kinds of UpnpCommonChangeDeviceDescription.
enum { DLNA_DESC_DMS = 0, DLNA_DESC_DMR = 1, DLNA_DESC_RUIC = 101 };

// A new UDN text (freed by the caller), or NULL.
char* DlnaGetUDN(const char* kind);
int UpnpCommonChangeDeviceDescription(const char* templ, char** udn, char** printed,
                                      const char* kind, int deviceKind);
int UpnpCommonChangeDeviceFriendlyName(IXML_Document* doc, const char* name);
int UpnpCommonChangeDeviceProductType(IXML_Document* doc, const char* word);

int UpnpCommonInitDevice(uint32_t mode, const char* description, size_t length, Upnp_FunPtr fn,
                         void* cookie, int* handle);
int UpnpCommonInitCP(uint32_t mode, Upnp_FunPtr fn, void* cookie, int* handle);
int UpnpCommonDestroyDevice(uint32_t mode, int handle);
// The engine handle of the device that the module of `mode` (one module bit)
// registered through UpnpCommonInitDevice; 0 while none is registered. The
// controller reads it to tell our own devices from peers.
int UpnpCommonDeviceHandle(uint32_t mode);
int UpnpCommonDestroyCP(uint32_t mode, int handle);
