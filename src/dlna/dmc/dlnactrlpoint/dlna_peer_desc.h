#pragma once

// Turning a discovered device's description into peer records: each wanted
// device element becomes a DlnaPeerDev with its usable services (absolute
// URLs, action and state-variable names), handed to the caller's admit
// function. Also the filters for routers and this stack's own devices, the
// service lookup by type, and the handling of a failed subscription renewal.

#include "upnp/ixml/ixml.h"

#include <cstdint>

#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"

struct SsdpDiscovery;
struct GenaSubscriptionResult;
struct DlnaDmpDeviceUploadS;

// The caller's wish list: device-type mask (1 MediaServer, 2 MediaRenderer,
// 16 RemoteUIClientDevice) and service mask (1 << DlnaServiceType).
struct DlnaPeerFilter {
  uint32_t ulDevTypeMask;
  uint32_t ulServiceMask;
};

// (full UDN, new peer record, filter, upload record): 0 when admitted; owns
// the record from the call on.
using DlnaAdmitFn = int (*)(const char* udn, DlnaPeerDev* dev, DlnaPeerFilter* filter,
                            DlnaDmpDeviceUploadS* record);

int DlnaCtrlPointProcAdvrOrSearchResponse(SsdpDiscovery* record, DlnaPeerFilter* filter,
                                          DlnaAdmitFn admit);
int DlnaClientParseDevDescription(IXML_Document* doc, SsdpDiscovery* record,
                                  DlnaPeerFilter* filter, DlnaAdmitFn admit);
DlnaPeerDev* DlnaClientProcessPeerDevice(IXML_Element* device, const char* udn,
                                         const char* friendlyName, const char* baseURL,
                                         int devType, DlnaPeerFilter* filter,
                                         const char* manufacturer);
int DlnaClientParseServiceDescription(DlnaPeerDev* dev, IXML_NodeList* services,
                                      const char* baseURL, DlnaPeerFilter* filter);
int DlnaClientFillServiceInfo(DlnaServiceInfo* service, const char* baseURL,
                              const char* eventURL, const char* controlURL);
int DlnaClientDownloadParseServiceDesc(int ownStack, DlnaServiceInfo* service,
                                       const char* scpdURL);
int DlnaParseServiceDescFromLocalXmlDoc(const char* serviceId, IXML_Document** doc);
int DlnaClientParseServiceActions(DlnaServiceInfo* service, IXML_Document* scpd);
int DlnaClientParseStateVars(DlnaServiceInfo* service, IXML_Document* scpd);
int DlnaClientIsDuplicateAction(DlnaNameNode* list, const char* name);
int DlnaClientIsDuplicateStateVar(DlnaNameNode* list, const char* name);
int DlnaClientIsDuplicateService(DlnaServiceInfo* list, int serviceType);
int DlnaClientIsValidServiceType(const char* serviceType, int type);
int DlnaClientGetServiceTypeFromID(const char* serviceId);
int DlnaClientGetDeviceTypeID(const char* deviceType);
int DlnaClientGetProduct(const char* productType);
const char* DlnaClientParsebaseURL(IXML_Document* doc);
int isMyStatckDevice(DlnaPeerDev* dev);
DlnaServiceInfo* DlnaClientGetServiceInfo(DlnaPeerDev* dev, const char* serviceType);
DlnaServiceInfo* DlnaClientGetCdsServiceInfo(DlnaPeerDev* dev);
int DlnaCtrlPointIsLocalDevice(const char* uuid);
// Client type 1 is the controller; the caller holds gGetContentMutex exactly once
// (it is released around the new subscription).
void DlnaClientProcessAutoRenewalFail(GenaSubscriptionResult* event, int clientType);
int DlnaFreeTimerJobArg(void* arg);

// The stack's own product version, compared by hundreds.
constexpr int DLNA_STACK_PRODUCT_VERSION = 100;
