/*
 * Holds the DLNA stack's process-wide settings and the record of which modules run on the UPnP
 * engine. The setters copy host values into engine globals after range checks; DlnaGetUDN and
 * UpnpCommonChangeDeviceDescription turn a device description template into published text with a
 * MAC-based UDN and configured names. The init and destroy calls register devices and control
 * points with the engine and track them as bits of g_ulCurrentRunningModules, with a device's
 * handle kept per bit; when a registration fails and no module is running, the engine is shut
 * down.
 */
#include "dlna/common/dlna_config.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "upnp/api/upnp_common.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/gena/gena.h"
#include "upnp/genlib/net/http/webserver.h"

// Held by DlnaApiSetLogLevel while it changes both layers' levels.
std::mutex gAPIInitMutex;
char* g_pcUpnpDeviceName = nullptr;
char* g_pcUpnpProductType = nullptr;
char* g_pcRuicName = nullptr;
int g_iCompressSize = 0;
// Host callbacks registered through DlnaApiRegisterSysCallback, both null until then.
DlnaSysHdl gstDlnaCommonSysHdl = {nullptr, nullptr};

DlnaRetCode DlnaApiSetConfig(int option, int value) {
  DlnaLogTrace("Calling  function %s", __func__);
  if (option == DLNA_CONFIG_COMPRESS_SIZE) {
    DlnaLogTrace(" iSize = %d ", value);
    // Any value below 1 is stored as 0.
    g_iCompressSize = value < 1 ? 0 : value;
    DlnaLogTrace(" g_iCompressSize = %d ", g_iCompressSize);
  } else if (option == DLNA_CONFIG_WEB_BUF_SIZE) {
    DlnaLogTrace(" iWebServiceBufSize = %d ", value);
    // Accepted from 32768 to 1048576 bytes (32 KiB to 1 MiB); other values leave the size as it
    // was.
    if (value > 1048576 || value < 32768) return DLNA_RET_INVALID_PARAM;
    giWebServiceBufSize = value;
  } else if (option >= DLNA_CONFIG_MAX_UPLOADS && option <= DLNA_CONFIG_UPLOAD_RESERVE_KB) {
    if (value < 0) return DLNA_RET_INVALID_PARAM;
    if (option == DLNA_CONFIG_MAX_UPLOADS) gWebServerMaxUploads = value;
    else if (option == DLNA_CONFIG_UPLOAD_DEADLINE_SECS) gWebServerUploadDeadlineSeconds = value;
    else if (option == DLNA_CONFIG_UPLOAD_MIN_RATE) gWebServerUploadMinRate = value;
    else gUploadReserveBytes = static_cast<int64_t>(value) * 1024;
  } else if (option == DLNA_CONFIG_EVENT_QUEUE) {
    if (value < 0) return DLNA_RET_INVALID_PARAM;
    gGenaMaxQueuedEvents = value;
  } else if (option == DLNA_CONFIG_EVENT_UNTRUSTED_SENDS) {
    if (value < 1) return DLNA_RET_INVALID_PARAM;
    gGenaMaxUntrustedSends = value;
  }
  // Options not handled above are accepted and change nothing.
  return DLNA_RET_SUCCESS;
}

void DlnaApiSetLogLevel(int level) {
  DlnaLogInfo("DlnaApiSetLogLevel is called with Param %d", level);
  std::lock_guard<std::mutex> lock(gAPIInitMutex);
  // Levels outside error to trace are rejected, and both layers keep their current level.
  if (level < DLNA_LOG_LEVEL_ERROR || level > DLNA_LOG_LEVEL_TRACE) {
    DlnaLogError("Invalid input parameter, enLevel = %d", level);
    return;
  }
  gulLogLevel = level;
  // The engine gets the same level, so one call quietens both layers together.
  DlnaUpnpSetLogLevel(level);
  DlnaLogInfo("DlnaApiSetLogLevel is Successful");
}

const char* DlnaApiGetVersion() { return DLNA_STACK_VERSION; }

DlnaRetCode DlnaApiRegisterSysCallback(int slot, void* fn) {
  DlnaLogInfo(" Register the System callback for %d", slot);
  if (fn == nullptr) {
    DlnaLogError("NULL Callback function pointer is passed as parameter ");
    return DLNA_RET_FAILURE;
  }
  // Only two slots are known; any other slot number fails without storing anything.
  if (slot == DLNA_SYS_GET_IP_AND_MAC) {
    gstDlnaCommonSysHdl.pFnDlnaGetIPAndMAC = reinterpret_cast<DlnaSysFn>(fn);
    // The engine asks the host for its address through this slot.
    UpnpSetGetIPAndMACCallback(reinterpret_cast<DlnaGetIPAndMACFn>(fn));
    return DLNA_RET_SUCCESS;
  }
  if (slot == DLNA_SYS_CALLBACK_1) {
    gstDlnaCommonSysHdl.pFnSlot1 = fn;
    return DLNA_RET_SUCCESS;
  }
  DlnaLogError("Cannot Register for Invalid Callback type");
  return DLNA_RET_FAILURE;
}

char* DlnaGetUDN(const char* kind) {
  if (kind == nullptr) return nullptr;
  // The address is fetched only while the MAC buffer is still empty, so later calls reuse the
  // first MAC.
  if (g_aucMacBuf[0] == '\0' && UpnpUpdateIpAndMac() != 0) {
    DlnaLogError("Get Ip And Mac Failed");
    return nullptr;
  }
  char* udn = static_cast<char*>(std::malloc(64));
  if (udn == nullptr) {
    DlnaLogError("In DlnaGetUDN Malloc failed for Creating UDN");
    return nullptr;
  }
  // Builds "uuid:" followed by the two fixed groups, the kind and the MAC, joined by dashes, in at
  // most 63 characters.
  int n = std::snprintf(udn, 64, "uuid:%s-%s-%s-%s", UPNP_STACK_UDN_GROUP1, kind,
                        UPNP_STACK_UDN_GROUP2, g_aucMacBuf);
  // snprintf returns the length it wanted, so 64 or more means the UDN was cut, and it is dropped.
  if (n < 0 || n >= 64) {
    DlnaLogError("input buffer is not enough or output error is encountered, ret val = %d", n);
    std::free(udn);
    return nullptr;
  }
  return udn;
}

namespace {
// Sets the text of the first element of that name; 1 when there is none.
int ReplaceFirstText(IXML_Document* doc, const char* tag, const char* text) {
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, tag);
  if (list == nullptr) return 1;
  IXML_Node* element = ixmlNodeList_item(list, 0);
  ixmlNodeList_free(list);
  if (element == nullptr) return 1;
  char* copy = strdup(text);
  if (copy == nullptr) {
    DlnaLogError("Memory Allocation Failed");
    return 1;
  }
  IXML_Node* child = ixmlNode_getFirstChild(element);
  int rc;
  // An existing first child is taken as the text node and given the new value.
  if (child != nullptr) {
    rc = ixmlNode_setNodeValue(child, copy);
  } else {
    // An empty element has no text node yet.
    IXML_Node* textNode = nullptr;
    rc = ixmlDocument_createTextNodeEx(doc, copy, &textNode);
    if (rc == IXML_SUCCESS) rc = ixmlNode_appendChild(element, textNode);
  }
  std::free(copy);
  // Any ixml failure is passed on as its own code, so callers see 0 only on success.
  return rc == IXML_SUCCESS ? 0 : rc;
}
}  // namespace

int UpnpCommonChangeDeviceFriendlyName(IXML_Document* doc, const char* name) {
  return ReplaceFirstText(doc, "friendlyName", name);
}

int UpnpCommonChangeDeviceProductType(IXML_Document* doc, const char* word) {
  return ReplaceFirstText(doc, "productType", word);
}

int UpnpCommonChangeDeviceDescription(const char* templ, char** udn, char** printed,
                                      const char* kind, int deviceKind) {
  // Outputs are cleared first, so a null *printed tells the caller the change failed.
  if (printed) *printed = nullptr;
  if (udn) *udn = nullptr;
  if (templ == nullptr || udn == nullptr || printed == nullptr) return 1;
  IXML_Document* doc = nullptr;
  int rc = ixmlParseBufferEx(templ, &doc);
  if (rc != IXML_SUCCESS) {
    DlnaLogError("In DlnaChangeDeviceDescription Parsing of XMLDoc Failed with error code-:%d", rc);
    return rc;
  }
  int result = 1;
  // The do-while(false) lets each failed step break out to the single ixmlDocument_free, with
  // result still 1.
  do {
    IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, "UDN");
    if (list == nullptr) break;
    IXML_Node* element = ixmlNodeList_item(list, 0);
    ixmlNodeList_free(list);
    // A UDN element with no child, or no UDN element at all, fails the whole change after the UDN
    // has been made.
    IXML_Node* textNode = element ? ixmlNode_getFirstChild(element) : nullptr;
    *udn = DlnaGetUDN(kind);
    if (*udn == nullptr || textNode == nullptr ||
        ixmlNode_setNodeValue(textNode, *udn) != IXML_SUCCESS)
      break;
    const char* name = nullptr;
    // Media server and renderer share the device name and the RUIC has its own; any other kind
    // fails, and a name left unset keeps the template's friendly name.
    if (deviceKind == DLNA_DESC_DMS || deviceKind == DLNA_DESC_DMR) name = g_pcUpnpDeviceName;
    else if (deviceKind == DLNA_DESC_RUIC) name = g_pcRuicName;
    else break;
    if (name != nullptr) {
      int r = UpnpCommonChangeDeviceFriendlyName(doc, name);
      if (r != 0) {
        DlnaLogError("In DlnaChangeDeviceDescription Parsing of XMLDoc Failed with error code-:%d", r);
        break;
      }
    }
    if (g_pcUpnpProductType != nullptr) {
      // Checked first because ReplaceFirstText returns 1 when the tag is missing, which would fail
      // the description; a template without productType is kept as it is.
      IXML_NodeList* pt = ixmlDocument_getElementsByTagName(doc, "productType");
      if (pt == nullptr) {
        DlnaLogInfo("productType tag is not available in Device description. Since its not mandetory, So stack willreturn success without setting product type");
      } else {
        ixmlNodeList_free(pt);
        int r = UpnpCommonChangeDeviceProductType(doc, g_pcUpnpProductType);
        if (r != 0) {
          DlnaLogError("In DlnaChangeDescriptionProductType Parsing of XMLDoc Failed with error code-:%d", r);
          break;
        }
      }
    }
    *printed = ixmlPrintDocument(doc);
    if (*printed == nullptr) break;
    result = 0;
  } while (false);
  ixmlDocument_free(doc);
  return result;
}

namespace {
void StopEngineCompletely() {
  UpnpPreFinish();
  UpnpFinish();
}

// One entry per module bit.
std::atomic<int> gDeviceHandles[3];

// Maps a mode with exactly one of the three low bits to its slot: 1, 2 and 4 give slots 0, 1 and
// 2, while 3, 8 or 0 give null.
std::atomic<int>* DeviceHandleOf(uint32_t mode) {
  for (unsigned bit = 0; bit < 3; ++bit)
    if (mode == (1u << bit)) return &gDeviceHandles[bit];
  return nullptr;
}
}  // namespace

int UpnpCommonDeviceHandle(uint32_t mode) {
  std::atomic<int>* slot = DeviceHandleOf(mode);
  return slot != nullptr ? slot->load() : 0;
}

int UpnpCommonInitDevice(uint32_t mode, const char* description, size_t length, Upnp_FunPtr fn,
                         void* cookie, int* handle) {
  if (mode == 0) {
    DlnaLogError("Invalid device type ");
    return 1;
  }
  // Any overlap with a running module counts as running; the call then returns 0 without
  // registering or touching *handle.
  if (g_ulCurrentRunningModules & mode) {
    DlnaLogError("Device is already running, device type is %d", static_cast<int>(mode));
    return 0;
  }
  int rc = UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, description, length, 1, fn, cookie, handle);
  if (rc != 0) {
    DlnaLogError("Register device failed, device type is %d", static_cast<int>(mode));
    // A failed registration stops the engine only when no other module is using it.
    if (g_ulCurrentRunningModules == 0) StopEngineCompletely();
    return rc;
  }
  // Only single-bit modes keep a handle for UpnpCommonDeviceHandle.
  if (std::atomic<int>* slot = DeviceHandleOf(mode)) slot->store(*handle);
  g_ulCurrentRunningModules |= mode;
  return 0;
}

int UpnpCommonInitCP(uint32_t mode, Upnp_FunPtr fn, void* cookie, int* handle) {
  if (mode == 0) {
    DlnaLogError("Invalid control point type ");
    return 1;
  }
  if (g_ulCurrentRunningModules & mode) {
    DlnaLogError("Control point is already running, control point type is %d",
                 static_cast<int>(mode));
    return 0;
  }
  int rc = UpnpRegisterClient(fn, cookie, handle);
  if (rc != 0) {
    DlnaLogError("Register control point failed, control point type is %d", static_cast<int>(mode));
    if (g_ulCurrentRunningModules == 0) StopEngineCompletely();
    return rc;
  }
  g_ulCurrentRunningModules |= mode;
  return 0;
}

int UpnpCommonDestroyDevice(uint32_t mode, int handle) {
  if (mode == 0) {
    DlnaLogError("Invalid device type ");
    return 1;
  }
  if (!(g_ulCurrentRunningModules & mode)) {
    DlnaLogError("Device is not running, device type is %d", static_cast<int>(mode));
    return 1;
  }
  // The engine registration is undone before the slot and the running bit are cleared.
  UpnpUnRegisterRootDevice(handle);
  if (std::atomic<int>* slot = DeviceHandleOf(mode)) slot->store(0);
  g_ulCurrentRunningModules &= ~mode;
  return 0;
}

int UpnpCommonDestroyCP(uint32_t mode, int handle) {
  if (mode == 0) {
    DlnaLogError("Invalid control point type ");
    return 1;
  }
  if (!(g_ulCurrentRunningModules & mode)) {
    DlnaLogError("Control point is not running, device type is %d", static_cast<int>(mode));
    return 1;
  }
  UpnpUnRegisterClient(handle);
  g_ulCurrentRunningModules &= ~mode;
  return 0;
}
