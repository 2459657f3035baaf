/*
 * Turns an SSDP announcement or search reply into peer device records. It downloads the device
 * description, checks each device element's mandatory fields and type against the caller's filter,
 * builds the device's service list, and passes each result to the caller's admit function. For
 * each wanted service it resolves the control, event and SCPD URLs against URLBase (or the
 * announced Location) and reads the action and state-variable names from the SCPD. For the stack's
 * own CDS and CMS these come from built-in text. The table helpers map service ids and types to
 * row indexes. The auto-renewal handler re-subscribes with gGetContentMutex released, then
 * re-checks the peer before updating or deleting it.
 */
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/dlna_log.h"
#include "dlna/common/dlna_action.h"
#include "dlna/common/dlna_config.h"
#include "dlna/dmc/dlnactrlpoint/dlna_ctrlpoint_assert.h"
#include "dlna/common/dlna_scpd.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnpapi.h"
#include "upnp/api/upnptools.h"
#include "upnp/urlconfig/urlconfig.h"

namespace {

// One row per service index; the index a row sits at is what DlnaClientGetServiceTypeFromID
// returns and what DlnaClientIsValidServiceType expects.
struct ServiceRow {
  const char* name;        // after the serviceId's last colon
  const char* type;        // standard serviceType
  // Each length stops before the trailing ":version". For example, 45 covers
  // "urn:schemas-upnp-org:service:ContentDirectory", so any version of the type passes.
  size_t typeLen;          // compared without ":version"
  const char* ownId;       // serviceId of the stack's own SCPD
};

const ServiceRow kServices[DLNA_SERVICE_COUNT] = {
    {"ContentDirectory", "urn:schemas-upnp-org:service:ContentDirectory:1", 45,
     "urn:upnp-org:serviceId:ContentDirectory"},
    {"ConnectionManager", "urn:schemas-upnp-org:service:ConnectionManager:1", 46,
     "urn:upnp-org:serviceId:ConnectionManager"},
    {"AVTransport", "urn:schemas-upnp-org:service:AVTransport:1", 40,
     "urn:upnp-org:serviceId:AVTransport"},
    {"RenderingControl", "urn:schemas-upnp-org:service:RenderingControl:1", 45,
     "urn:upnp-org:serviceId:RenderingControl"},
    {"RemoteUIClient", "urn:schemas-upnp-org:service:RemoteUIClient:1", 43,
     "urn:upnp-org:serviceId:RemoteUIClient"},
    {"RUIRCUClient", "urn:schemas-upnp-org:service:RUIRCUClient:1", 41,
     "urn:upnp-org:serviceId:RUIRCUClient"},
    {"ScheduledRecording", "urn:schemas-upnp-org:service:ScheduledRecording:2", 47,
     "urn:upnp-org:serviceId:ScheduledRecording"},
    {"X-KXT_RemoteControl", "urn:schemas-upnp-org:service:X-KXT_RemoteControl:1", 48,
     "urn:upnp-org:serviceId:X-KXT_RemoteControl"},
};

// Looked up by name in a service-type text, in this order.
struct LookupRow {
  const char* name;
  int type;
};
// Matched with strstr anywhere in the text, and the first row that matches wins.
const LookupRow kLookup[] = {
    {"AVTransport", DLNA_SERVICE_AVT},       {"ConnectionManager", DLNA_SERVICE_CMS},
    {"RenderingControl", DLNA_SERVICE_RCS},  {"ContentDirectory", DLNA_SERVICE_CDS},
    {"RemoteUIClient", DLNA_SERVICE_RUIC},   {"RUIRCUClient", DLNA_SERVICE_RUIRCU},
    {"ScheduledRecording", DLNA_SERVICE_SRS}, {"X-KXT_RemoteControl", DLNA_SERVICE_KXT_RC},
};

const char* Value(IXML_Element* e, const char* tag) {
  return DlnaElementGetChildElementValue(e, tag);
}

// The element of the list at i, or NULL.
IXML_Element* ElementAt(IXML_NodeList* list, unsigned long i) {
  IXML_Node* n = ixmlNodeList_item(list, i);
  if (n == nullptr || ixmlNode_getNodeType(n) != eELEMENT_NODE) return nullptr;
  return reinterpret_cast<IXML_Element*>(n);
}

// A heap buffer holding base + rel resolved, or NULL (*rc says why).
char* Resolve(const char* base, const char* rel, int* rc) {
  // The two lengths plus 2 bound the resolved text, and the same size is handed to UpnpResolveURL
  // as its output limit.
  size_t size = std::strlen(base) + std::strlen(rel) + 2;
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) {
    *rc = DLNA_RET_NO_MEMORY;
    return nullptr;
  }
  *rc = UpnpResolveURL(base, rel, out, size);
  if (*rc != 0) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Walks to the tail so names keep document order; duplicates are not checked here.
int AppendName(DlnaNameNode** list, const char* name) {
  DlnaNameNode** tail = list;
  while (*tail != nullptr) tail = &(*tail)->pstNext;
  auto* node = static_cast<DlnaNameNode*>(std::calloc(1, sizeof(DlnaNameNode)));
  if (node == nullptr) return DLNA_RET_NO_MEMORY;
  node->pcName = strdup(name);
  if (node->pcName == nullptr) {
    std::free(node);
    return DLNA_RET_NO_MEMORY;
  }
  *tail = node;
  return 0;
}

int IsDuplicateName(DlnaNameNode* list, const char* name) {
  for (; list != nullptr; list = list->pstNext)
    if (std::strcmp(list->pcName, name) == 0) return 1;
  return 0;
}

// Reads the "name" of every element with the tag into the list.
int ParseNames(IXML_Document* scpd, const char* tag, DlnaNameNode** list, const char* emptyMsg) {
  IXML_NodeList* nodes = ixmlDocument_getElementsByTagName(scpd, tag);
  if (nodes == nullptr) {
    UpnpLogError("%s", emptyMsg);
    return 1;
  }
  int rc = 0;
  unsigned long n = ixmlNodeList_length(nodes);
  for (unsigned long i = 0; i < n && rc == 0; ++i) {
    IXML_Element* e = ElementAt(nodes, i);
    const char* name = e != nullptr ? Value(e, "name") : nullptr;
    if (name == nullptr) {
      rc = 1;
      break;
    }
    if (IsDuplicateName(*list, name)) continue;
    rc = AppendName(list, name);
  }
  ixmlNodeList_free(nodes);
  return rc;
}

// Marks a refused UDN invalid so its announcements stop costing downloads.
int InvalidateUdn(const char* udn) {
  // Drops a five-character "uuid:" prefix when the UDN is longer than that.
  const char* uuid = std::strlen(udn) > 5 ? udn + 5 : udn;
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  // When DlnaDevUpdateValid returns 0 the peer list is left alone and the caller's outcome becomes
  // 0; otherwise the peer is removed and 1 is returned.
  if (DlnaDevUpdateValid(&gDlnaDevList, uuid, 0) == 0) return 0;
  DlnaClientDelDevByUDNFromList(g_stDlnaDmcHdl.pstPeerList, uuid);
  return 1;
}

// Exact match only: "phone" gives 0, "stb2" gives -1; contrast DlnaClientGetProduct.
int ProductCode(const char* productType) {
  if (productType == nullptr) return -1;
  static const char* const words[] = {"phone", "stb", "pad", "pc"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(productType, words[i]) == 0) return i;
  return -1;
}

// The UDN of a local root device registered on the engine handle, copied.
void HandleUdn(int handle, char* out, size_t size) {
  // Left empty when the handle is not positive or is not a device handle, so a later SameUuid on
  // it fails.
  out[0] = '\0';
  if (handle <= 0) return;
  // The handle table is read under the engine's global handle lock.
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* info = nullptr;
  if (GetHandleInfo(handle, &info) == HND_DEVICE && info != nullptr)
    std::snprintf(out, size, "%s", info->UDN);
}

bool SameUuid(const char* udn, const char* uuid) {
  // Skips five characters without checking their text, then needs the rest to equal `uuid`
  // exactly.
  return udn != nullptr && std::strlen(udn) > 5 && std::strcmp(udn + 5, uuid) == 0;
}

}  // namespace

int DlnaClientGetDeviceTypeID(const char* deviceType) {
  if (deviceType == nullptr) return DLNA_PEER_UNKNOWN;
  static const struct {
    const char* text;
    int type;
  } rows[] = {{"urn:schemas-upnp-org:device:MediaServer", DLNA_PEER_DMS},
              {"urn:schemas-upnp-org:device:MediaRenderer", DLNA_PEER_DMR},
              {"urn:schemas-upnp-org:device:RemoteUIClientDevice", DLNA_PEER_RUIC}};
  // Prefix match, so "urn:schemas-upnp-org:device:MediaServer:1" maps to DLNA_PEER_DMS.
  for (const auto& r : rows)
    if (std::strncmp(deviceType, r.text, std::strlen(r.text)) == 0) return r.type;
  return DLNA_PEER_UNKNOWN;
}

int DlnaClientGetProduct(const char* productType) {
  if (productType == nullptr) return -1;
  static const char* const words[] = {"phone", "stb", "pad", "pc"};
  for (int i = 0; i < 4; ++i)
    if (std::strncmp(productType, words[i], std::strlen(words[i])) == 0) return i + 1;
  return 0;
}

const char* DlnaClientParsebaseURL(IXML_Document* doc) {
  return doc != nullptr ? DlnaDocumentGetChildElementValue(doc, "URLBase") : nullptr;
}

int DlnaClientGetServiceTypeFromID(const char* serviceId) {
  if (serviceId == nullptr) return -1;
  // Takes the text after the last colon, or after the last hyphen when there is no colon. For
  // example, "urn:upnp-org:serviceId:AVTransport" yields "AVTransport" and row 2.
  const char* name = std::strrchr(serviceId, ':');
  if (name == nullptr) name = std::strrchr(serviceId, '-');
  if (name == nullptr) {
    UpnpLogInfo("The Service Type is not valid. Received service ID-%s", serviceId);
    return -1;
  }
  ++name;
  for (int i = 0; i < DLNA_SERVICE_COUNT; ++i)
    if (std::strncmp(name, kServices[i].name, std::strlen(kServices[i].name)) == 0) return i;
  return -1;
}

int DlnaClientIsValidServiceType(const char* serviceType, int type) {
  // An out-of-range index is refused before it can index kServices.
  if (serviceType == nullptr || type < 0 || type >= DLNA_SERVICE_COUNT) return 0;
  return std::strncmp(serviceType, kServices[type].type, kServices[type].typeLen) == 0;
}

int DlnaClientIsDuplicateAction(DlnaNameNode* list, const char* name) {
  return IsDuplicateName(list, name);
}
int DlnaClientIsDuplicateStateVar(DlnaNameNode* list, const char* name) {
  return IsDuplicateName(list, name);
}

int DlnaClientIsDuplicateService(DlnaServiceInfo* list, int serviceType) {
  for (; list != nullptr; list = list->pstNext)
    if (list->enServiceType == serviceType) return 1;
  return 0;
}

int DlnaCtrlPointProcAdvrOrSearchResponse(SsdpDiscovery* record, DlnaPeerFilter* filter,
                                          DlnaAdmitFn admit) {
  IXML_Document* doc = nullptr;
  // Any download failure is reported as 1, and the engine's code is only logged.
  int rc = UpnpDownloadXmlDoc(record->Location, &doc);
  if (rc != 0) {
    UpnpLogWarning("Could not download devicedescription! ret = %d , %s", rc, record->Location);
    return 1;
  }
  rc = DlnaClientParseDevDescription(doc, record, filter, admit);
  ixmlDocument_free(doc);
  return rc;
}

int DlnaClientParseDevDescription(IXML_Document* doc, SsdpDiscovery* record,
                                  DlnaPeerFilter* filter, DlnaAdmitFn admit) {
  // The returned text lives in `doc`, so it and every device pointer taken from it are valid only
  // until the caller frees the document.
  const char* baseURL = DlnaClientParsebaseURL(doc);
  if (baseURL == nullptr) {
    UpnpLogInfo("Base Url Not Found In Device Description. Using Location value .");
    baseURL = record->Location;
  }
  IXML_NodeList* devices = ixmlDocument_getElementsByTagName(doc, "device");
  if (devices == nullptr) {
    UpnpLogError(
        "Invalid Device Description has been Received from peer device no device information "
        "present");
    return 1;
  }
  // Overwritten for each device, so the return reports the last device element examined; a list
  // holding no elements returns 1.
  int outcome = 1;
  unsigned long count = ixmlNodeList_length(devices);
  for (unsigned long i = 0; i < count; ++i) {
    IXML_Element* e = ElementAt(devices, i);
    if (e == nullptr) continue;
    const char* deviceType = Value(e, "deviceType");
    const char* udn = Value(e, "UDN");
    const char* name = Value(e, "friendlyName");
    const char* manufacturer = Value(e, "manufacturer");
    const char* productType = Value(e, "productType");
    const char* version = Value(e, "productVersionNumber");
    // Records are keyed by the text after "uuid:": a UDN without it is as bad as none.
    bool udnOk = udn != nullptr && std::strncmp(udn, "uuid:", 5) == 0 && udn[5] != '\0';
    if (deviceType == nullptr || !udnOk || name == nullptr || manufacturer == nullptr) {
      UpnpLogError(
          "Invalid Device Description hasbeen Received from peer device, Mandatory Elements are "
          "absent.");
      // A refused device with a usable UDN goes through InvalidateUdn, and its result becomes the
      // outcome.
      outcome = udnOk ? InvalidateUdn(udn) : 1;
      continue;
    }
    int type = DlnaClientGetDeviceTypeID(deviceType);
    // Each supported type needs its own bit in ulDevTypeMask: 1 for DMS, 2 for DMR and 16 for
    // RUIC. An unknown type gives 0 and is always refused.
    uint32_t bit = type == DLNA_PEER_DMS ? 1u : type == DLNA_PEER_DMR ? 2u
                 : type == DLNA_PEER_RUIC ? 16u : 0u;
    if (type == DLNA_PEER_UNKNOWN || (filter->ulDevTypeMask & bit) == 0) {
      UpnpLogInfo("DeviceType not supported devicetype = %d", type);
      outcome = InvalidateUdn(udn);
      continue;
    }
    int versionNumber = version != nullptr ? std::atoi(version) : 0;
    DlnaPeerDev* dev =
        DlnaClientProcessPeerDevice(e, udn, name, baseURL, type, filter, manufacturer);
    if (dev == nullptr) {
      UpnpLogError("Processing Peer Device Failed.");
      outcome = 1;
      continue;
    }
    dev->iProductCode = ProductCode(productType);
    dev->iCacheStatus = 0;
    dev->iMaxAge = record->Expires;
    int relation = 0;
    // Only the hundreds of the two versions are compared. A peer in a lower hundred gives 1, a
    // higher one gives -1, and a missing or zero version gives 0.
    if (versionNumber != 0 && versionNumber / 100 != DLNA_STACK_PRODUCT_VERSION / 100)
      relation = versionNumber / 100 < DLNA_STACK_PRODUCT_VERSION / 100 ? 1 : -1;
    int owner = 0;
    // Owner stays 0 unless the manufacturer text contains this name. With no productType the owner
    // becomes -1, an unrecognised one 5, and otherwise DlnaClientGetProduct's 1 to 4.
    if (std::strstr(manufacturer, "Zorvan") != nullptr) {
      if (productType == nullptr) {
        owner = -1;
      } else {
        owner = DlnaClientGetProduct(productType);
        if (owner == 0) {
          UpnpLogInfo(
              "Zorvan device but product type isdifferent(%s) for udn %s, So setting as zorvan "
              "other",
              productType, udn);
          owner = 5;
        }
      }
    }
    auto* base = static_cast<DlnaStringS*>(std::calloc(1, sizeof(DlnaStringS)));
    auto* udnText = static_cast<DlnaStringS*>(std::calloc(1, sizeof(DlnaStringS)));
    // Devices admitted earlier in this loop stay admitted; only the current record is freed.
    if (base == nullptr || udnText == nullptr) {
      std::free(base);
      std::free(udnText);
      DlnaClientFreeDeviceContent(dev);
      UpnpLogError("- Memory allocation failed");
      ixmlNodeList_free(devices);
      return 1;
    }
    // The buffers point into `doc` or the discovery record rather than copies, so only the two
    // wrappers are freed after admit returns.
    base->pucBuf = reinterpret_cast<unsigned char*>(const_cast<char*>(baseURL));
    base->ulLen = static_cast<unsigned int>(std::strlen(baseURL));
    udnText->pucBuf = reinterpret_cast<unsigned char*>(const_cast<char*>(udn));
    udnText->ulLen = static_cast<unsigned int>(std::strlen(udn));
    DlnaDmpDeviceUploadS upload{base, udnText, nullptr, owner, relation};
    outcome = admit(udn, dev, filter, &upload);
    if (outcome != 0) UpnpLogInfo("Failed To Add the device udn: %s", udn);
    std::free(base);
    std::free(udnText);
  }
  ixmlNodeList_free(devices);
  return outcome;
}

DlnaPeerDev* DlnaClientProcessPeerDevice(IXML_Element* device, const char* udn,
                                         const char* friendlyName, const char* baseURL,
                                         int devType, DlnaPeerFilter* filter,
                                         const char* manufacturer) {
  // Every failure below frees the node, so on NULL nothing is left for the caller to free.
  DlnaPeerDev* dev = DlnaClientAllocServerNode(udn, friendlyName, devType, manufacturer);
  if (dev == nullptr) {
    UpnpLogError("Alloc Server Node Failure.");
    return nullptr;
  }
  IXML_NodeList* services = ixmlElement_getElementsByTagName(device, "service");
  if (services == nullptr) {
    UpnpLogError("Device doesn't have any services to offer");
    DlnaClientFreeDeviceContent(dev);
    return nullptr;
  }
  int rc = DlnaClientParseServiceDescription(dev, services, baseURL, filter);
  ixmlNodeList_free(services);
  if (rc != 0) {
    UpnpLogError("Could not parse service description! ret = %d", rc);
    DlnaClientFreeDeviceContent(dev);
    return nullptr;
  }
  return dev;
}

int DlnaClientParseServiceDescription(DlnaPeerDev* dev, IXML_NodeList* services,
                                      const char* baseURL, DlnaPeerFilter* filter) {
  // Services already added before an early return stay on `dev`; the caller frees them with it.
  unsigned long count = ixmlNodeList_length(services);
  for (unsigned long i = 0; i < count; ++i) {
    IXML_Element* e = ElementAt(services, i);
    // A non-element node ends the whole parse with 1, unlike a missing field, which only skips
    // that service.
    if (e == nullptr) {
      UpnpLogError("Failed to get the service Node");
      return 1;
    }
    const char* serviceId = Value(e, "serviceId");
    if (serviceId == nullptr) {
      UpnpLogError(
          "Mandatory Field serviceId is Missing from the service details present in device "
          "description");
      continue;
    }
    int type = DlnaClientGetServiceTypeFromID(serviceId);
    // The row index picks a bit in ulServiceMask; row 2 (AVTransport), for example, needs bit 4.
    if (type < 0 || (filter->ulServiceMask & (1u << type)) == 0) continue;
    const char* serviceType = Value(e, "serviceType");
    if (serviceType == nullptr) {
      UpnpLogError(
          "Mandatory Field serviceType is Missing from the service details present in device "
          "description");
      continue;
    }
    if (!DlnaClientIsValidServiceType(serviceType, type)) {
      UpnpLogError(
          "Mandatory Field ServiceType is Not a valid one. The ServiceType present in device "
          "description is :%s",
          serviceType);
      continue;
    }
    // The element must be there; its text may be empty.
    IXML_NodeList* eventNodes = ixmlElement_getElementsByTagName(e, "eventSubURL");
    if (eventNodes == nullptr) {
      UpnpLogError(
          "Mandatory Field eventSubURL is Missing from the service details present in device "
          "description");
      continue;
    }
    ixmlNodeList_free(eventNodes);
    // May be NULL when the element is empty; then no event URL is resolved.
    const char* eventURL = Value(e, "eventSubURL");
    const char* controlURL = Value(e, "controlURL");
    if (controlURL == nullptr) {
      UpnpLogError("Empty control URL for serviceType = %s", serviceType);
      continue;
    }
    // The first service of a type wins; later ones with the same type are skipped.
    if (DlnaClientIsDuplicateService(dev->pstServiceList, type)) {
      UpnpLogInfo("Duplicate Service, Present ServiceType = %s", serviceType);
      continue;
    }
    auto* service = static_cast<DlnaServiceInfo*>(std::calloc(1, sizeof(DlnaServiceInfo)));
    // Nothing is allocated yet, so nothing needs freeing here.
    if (service == nullptr) return DLNA_RET_NO_MEMORY;
    service->enServiceType = type;
    service->pcServiceId = strdup(serviceId);
    service->pcServiceType = strdup(serviceType);
    if (service->pcServiceId == nullptr || service->pcServiceType == nullptr ||
        DlnaClientFillServiceInfo(service, baseURL, eventURL, controlURL) != 0) {
      UpnpLogError("Filling ServiceInfo failed");
      // Frees the node together with whatever URLs and strings were already set in it.
      DlnaClientFreeServiceInfoList(service);
      return 1;
    }
    const char* scpd = Value(e, "SCPDURL");
    if (scpd == nullptr) {
      UpnpLogError(
          "Mandatory Field SCPDURL is Missing from the service details present in device "
          "description");
      DlnaClientFreeServiceInfoList(service);
      continue;
    }
    int rc = 0;
    char* scpdURL = Resolve(baseURL, scpd, &rc);
    if (scpdURL == nullptr) {
      DlnaClientFreeServiceInfoList(service);
      // A memory failure is passed up as DLNA_RET_NO_MEMORY; any other resolve error ends the
      // parse with 1.
      if (rc == DLNA_RET_NO_MEMORY) return DLNA_RET_NO_MEMORY;
      UpnpLogError("Resolve of the SCPDURL URL %sfailed with return value = %d", scpd, rc);
      return 1;
    }
    rc = DlnaClientDownloadParseServiceDesc(isMyStatckDevice(dev), service, scpdURL);
    std::free(scpdURL);
    if (rc != 0) {
      UpnpLogError("Downloading and parsing service Description Failed");
      DlnaClientFreeServiceInfoList(service);
      // A peer whose SCPD cannot be fetched or read loses only this service.
      continue;
    }
    // Appended at the tail so services keep document order.
    DlnaServiceInfo** tail = &dev->pstServiceList;
    while (*tail != nullptr) tail = &(*tail)->pstNext;
    *tail = service;
  }
  return 0;
}

int DlnaClientFillServiceInfo(DlnaServiceInfo* service, const char* baseURL,
                              const char* eventURL, const char* controlURL) {
  int rc = 0;
  service->pcControlURL = Resolve(baseURL, controlURL, &rc);
  // If the event URL fails after this, the control URL is already set and the caller's
  // FreeServiceInfoList releases both.
  if (service->pcControlURL == nullptr) return rc == DLNA_RET_NO_MEMORY ? rc : 1;
  if (eventURL != nullptr) {
    service->pcEventURL = Resolve(baseURL, eventURL, &rc);
    if (service->pcEventURL == nullptr) return rc == DLNA_RET_NO_MEMORY ? rc : 1;
  }
  return 0;
}

int DlnaParseServiceDescFromLocalXmlDoc(const char* serviceId, IXML_Document** doc) {
  const char* text = nullptr;
  // Only the stack's own CDS and CMS ids map to built-in text; any other id returns 1 so the
  // caller downloads it instead.
  if (std::strcmp(serviceId, kServices[DLNA_SERVICE_CDS].ownId) == 0) text = g_DlnaCdsScpd;
  else if (std::strcmp(serviceId, kServices[DLNA_SERVICE_CMS].ownId) == 0) text = g_DlnaCmsScpd;
  if (text == nullptr) return 1;
  return ixmlParseBufferEx(text, doc) == IXML_SUCCESS ? 0 : 1;
}

int DlnaClientDownloadParseServiceDesc(int ownStack, DlnaServiceInfo* service,
                                       const char* scpdURL) {
  IXML_Document* scpd = nullptr;
  int rc = 1;
  // This build holds only some of the stack's own SCPD texts; the others are
  // fetched like any peer's.
  if (ownStack) rc = DlnaParseServiceDescFromLocalXmlDoc(service->pcServiceId, &scpd);
  // Reached both for peers of other stacks and when no built-in text matched or parsing it failed.
  if (rc != 0) rc = UpnpDownloadXmlDoc(scpdURL, &scpd);
  if (rc != 0) {
    UpnpLogError("Could not download service description %s ! ret = %d", scpdURL, rc);
    return 1;
  }
  rc = DlnaClientParseServiceActions(service, scpd);
  // State variables are read only when the actions parsed; the document is freed in either case.
  if (rc == 0) rc = DlnaClientParseStateVars(service, scpd);
  ixmlDocument_free(scpd);
  return rc;
}

int DlnaClientParseServiceActions(DlnaServiceInfo* service, IXML_Document* scpd) {
  return ParseNames(scpd, "action", &service->pstActionList,
                    "Action list in Service Description is NULL");
}

int DlnaClientParseStateVars(DlnaServiceInfo* service, IXML_Document* scpd) {
  return ParseNames(scpd, "stateVariable", &service->pstStateVarList,
                    "StateVariable list in Service Description is NULL");
}

int isMyStatckDevice(DlnaPeerDev* dev) {
  if (dev == nullptr || dev->pcUDN == nullptr) return 0;
  static const char* const kinds[] = {DLNA_UDN_KIND_DMR, DLNA_UDN_KIND_DMS, DLNA_UDN_KIND_RUIC};
  for (const char* kind : kinds) {
    char prefix[64];
    // Built as "uuid:<group1>-<kind>-<group2>" and cut to 63 characters by snprintf; a UDN
    // starting with any of the three prefixes counts as this stack's device.
    std::snprintf(prefix, sizeof prefix, "uuid:%s-%s-%s", UPNP_STACK_UDN_GROUP1, kind,
                  UPNP_STACK_UDN_GROUP2);
    if (std::strncmp(dev->pcUDN, prefix, std::strlen(prefix)) == 0) return 1;
  }
  return 0;
}

DlnaServiceInfo* DlnaClientGetServiceInfo(DlnaPeerDev* dev, const char* serviceType) {
  if (dev == nullptr || serviceType == nullptr) return nullptr;
  int type = -1;
  for (const auto& row : kLookup) {
    if (std::strstr(serviceType, row.name) != nullptr) {
      type = row.type;
      break;
    }
  }
  // A service type naming none of the lookup rows never matches, even if the device lists it.
  if (type < 0) return nullptr;
  for (DlnaServiceInfo* s = dev->pstServiceList; s != nullptr; s = s->pstNext)
    if (s->enServiceType == type) return s;
  return nullptr;
}

DlnaServiceInfo* DlnaClientGetCdsServiceInfo(DlnaPeerDev* dev) {
  if (dev == nullptr) return nullptr;
  for (DlnaServiceInfo* s = dev->pstServiceList; s != nullptr; s = s->pstNext)
    if (s->enServiceType == DLNA_SERVICE_CDS) return s;
  return nullptr;
}

int DlnaCtrlPointIsLocalDevice(const char* uuid) {
  if (uuid == nullptr) return 0;
  {
    // The media server's UDN is read under gMetaDataMutex; the renderer check below runs only
    // while that module is running.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl != nullptr && SameUuid(pgstDlnaDmsHdl->pcUDN, uuid)) return 1;
  }
  char udn[LINE_SIZE];
  if (g_ulCurrentRunningModules.load() & DLNA_MODULE_DMR) {
    HandleUdn(UpnpCommonDeviceHandle(DLNA_MODULE_DMR), udn, sizeof udn);
    if (SameUuid(udn, uuid)) return 1;
  }
  return 0;
}

void DlnaClientProcessAutoRenewalFail(GenaSubscriptionResult* event, int clientType) {
  if (event == nullptr) {
    UpnpLogError("Event is NULL");
    return;
  }
  if (clientType != 1) {
    // The media-player control point is never started in this stack.
    UpnpLogError("Not a Valid Client Type");
    return;
  }
  DlnaPeerDev* dev = DlnaClientGetDevBySid(g_stDlnaDmcHdl.pstPeerList, event->Sid);
  if (dev == nullptr) {
    UpnpLogError("Failed to get device by Sid :%s", event->Sid);
    return;
  }
  UpnpLogInfo("AutoRenewal of Subscription to CDS failed. Removing the Device and Searching again");
  // The UDN, id and event URL are copied now because `dev` may be freed while the mutex is
  // released below.
  char* udn = strdup(dev->pcUDN);
  if (udn == nullptr) return;
  uint32_t id = dev->ulDeviceId;
  int handle = g_stDlnaDmcHdl.iCtrlPtHdl;
  char eventURL[NAME_SIZE];
  std::snprintf(eventURL, sizeof eventURL, "%s", event->PublisherUrl);

  int timeOut = 300;
  // Zeroed so the SID is terminated even if the engine writes nothing.
  char sid[SID_SIZE + 1] = {};
  // The caller holds the lock once; a slow publisher must not block the
  // controller's other handlers.
  gGetContentMutex.unlock();
  int rc = UpnpSubscribe(handle, eventURL, &timeOut, sid);
  // One retry; the result of the second attempt decides what happens below.
  if (rc != 0) rc = UpnpSubscribe(handle, eventURL, &timeOut, sid);
  gGetContentMutex.lock();

  // Looked up again by UDN after relocking. A differing ulDeviceId shows the peer was removed and
  // re-added while unlocked, and that newer record is left alone.
  DlnaPeerDev* again = DlnaClientGetDevByUDN(g_stDlnaDmcHdl.pstPeerList, udn + 5);
  if (again == nullptr) {
    UpnpLogInfo("Device info is deleted by another thread, UDN :%s", udn);
  } else if (again->ulDeviceId != id) {
    UpnpLogInfo("1. Device had got deleted and added again by another thread, UDN :%s", udn);
  } else {
    DlnaServiceInfo* s = again->pstServiceList;
    // The service is found by the event URL it was subscribed on.
    while (s != nullptr && (s->pcEventURL == nullptr || std::strcmp(s->pcEventURL, eventURL) != 0))
      s = s->pstNext;
    if (s == nullptr) {
      UpnpLogInfo("service is not found.");
    } else if (rc != 0) {
      UpnpLogError("Subscription failed, del dev from List");
      // A peer that cannot be re-subscribed is dropped from both the global device list and the
      // controller's peer list.
      DlnaDevDel(&gDlnaDevList, udn + 5);
      DlnaClientDelDevByUDNFromList(g_stDlnaDmcHdl.pstPeerList, udn + 5);
    } else {
      s->iTimeOut = timeOut;
      std::memcpy(s->acSID, sid, DLNA_SID_SIZE);
      UpnpLogInfo("Renewal failed and Subscribe again success");
    }
  }
  std::free(udn);
}

int DlnaFreeTimerJobArg(void* arg) {
  DLNA_ASSERT(arg != nullptr);
  // The argument is an array of pointers whose first slot owns a heap block; that block is freed
  // first, then the array itself.
  void** record = static_cast<void**>(arg);
  std::free(record[0]);
  std::free(record);
  return 0;
}
