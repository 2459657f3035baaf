#pragma once

// The engine's face towards the stack: registration of root devices and
// control points, announcements and searches, actions, subscriptions and
// events. Every registered handle has one callback; every event reaches it as
// callback(event type, event record, cookie) on an engine thread with no
// engine lock held. Records live only for the call: the callee copies what it
// keeps. Every operation returns 0 or a negative engine code (upnp_errors.h),
// and UPNP_E_FINISH while the engine is not started.

#include <netinet/in.h>
#include <sys/socket.h>
#include "upnp/ixml/ixml.h"

#include <cstddef>

#include "upnp/api/upnp_handle.h"
#include "upnp/genlib/util/util.h"

// Event types of engine callbacks.
enum UpnpCallbackEvent {
  UPNP_EV_ACTION_REQUEST = 0,        // SoapActionRequest
  UPNP_EV_ACTION_COMPLETE = 1,       // SoapActionComplete
  UPNP_EV_QUERY_REQUEST = 2,         // SoapStateVarRequest
  UPNP_EV_QUERY_COMPLETE = 3,        // SoapStateVarComplete
  UPNP_EV_ALIVE = 4,                 // SsdpDiscovery
  UPNP_EV_BYEBYE = 5,                // SsdpDiscovery
  UPNP_EV_SEARCH_RESULT = 6,         // SsdpDiscovery
  UPNP_EV_SEARCH_TIMEOUT = 7,        // none
  UPNP_EV_SUBSCRIPTION_REQUEST = 8,  // GenaSubscriptionRequest
  UPNP_EV_EVENT_RECEIVED = 9,        // GenaEvent
  UPNP_EV_RENEWAL_COMPLETE = 10,     // GenaSubscriptionResult
  UPNP_EV_SUBSCRIBE_COMPLETE = 11,   // GenaSubscriptionResult
  UPNP_EV_UNSUBSCRIBE_COMPLETE = 12, // GenaSubscriptionResult
  UPNP_EV_AUTORENEWAL_FAILED = 13,   // GenaSubscriptionResult
};

// Description kinds of UpnpRegisterRootDevice2.
enum Upnp_DescType { UPNPREG_URL_DESC = 0, UPNPREG_FILENAME_DESC = 1, UPNPREG_BUF_DESC = 2 };

#define SID_SIZE 44

// A SOAP action for a local device. The device sets ErrCode (and ErrStr) to
// fail it, or stores its response document in ActionResult (the engine frees it).
struct SoapActionRequest {
  int ErrCode;
  int Socket;
  char ErrStr[LINE_SIZE];
  char ActionName[NAME_SIZE];
  char DevUDN[NAME_SIZE];
  char ServiceID[NAME_SIZE];
  IXML_Document* ActionRequest;  // the action element as a document; engine-owned
  IXML_Document* ActionResult;   // set by the device
  sockaddr_storage CtrlPtIPAddr;
};

// A QueryStateVariable request for a local device. CurrentVal is a malloc'd
// text set by the device, freed by the engine.
struct SoapStateVarRequest {
  int ErrCode;
  int Socket;
  char ErrStr[LINE_SIZE];
  char DevUDN[NAME_SIZE];
  char ServiceID[NAME_SIZE];
  char StateVarName[NAME_SIZE];
  sockaddr_storage CtrlPtIPAddr;
  char* CurrentVal;
};

// An asynchronous action finished. Both documents are freed after the call.
struct SoapActionComplete {
  int ErrCode;
  char CtrlUrl[NAME_SIZE];
  IXML_Document* ActionRequest;
  IXML_Document* ActionResult;
};

struct SoapStateVarComplete {
  int ErrCode;
  char CtrlUrl[NAME_SIZE];
  char StateVarName[NAME_SIZE];
  char* CurrentVal;
};

// A discovery message for a control point. Texts are empty when absent.
struct SsdpDiscovery {
  int ErrCode;
  int Expires;  // max-age seconds; -1 without CACHE-CONTROL
  char DeviceId[LINE_SIZE];
  char DeviceType[LINE_SIZE];
  char NLSId[LINE_SIZE];
  char ServiceType[LINE_SIZE];
  char ServiceVer[LINE_SIZE];
  char MakerTag[LINE_SIZE];
  char Location[LINE_SIZE];
  char Os[LINE_SIZE];
  char Date[LINE_SIZE];
  char Ext[LINE_SIZE];
  sockaddr_in DestAddr;  // the sender
};

// A control point subscribed to a local device's service. The pointers are
// the service entry's texts, valid during the call only.
struct GenaSubscriptionRequest {
  const char* ServiceId;
  const char* UDN;
  char Sid[SID_SIZE];
};

// An event for a control point: its local SID, the SEQ and the property set.
struct GenaEvent {
  char Sid[SID_SIZE];
  int EventKey;
  IXML_Document* ChangedVariables;  // freed by the engine after the call
};

struct GenaSubscriptionResult {
  char Sid[SID_SIZE];
  int ErrCode;
  char PublisherUrl[NAME_SIZE];
  int TimeOut;
};

// Asynchronous requests, run on the send pool by UpnpThreadDistribution.
enum UpnpAsyncKind {
  UPNP_JOB_SUBSCRIBE = 0,
  UPNP_JOB_UNSUBSCRIBE = 1,
  UPNP_JOB_ACTION = 4,
  UPNP_JOB_QUERY = 5,
  UPNP_JOB_RENEW = 9,
};

struct UpnpAsyncJob {
  int FunName;  // UpnpAsyncKind
  int Handle;
  int TimeOut;
  char VarName[NAME_SIZE];
  char ServiceType[NAME_SIZE];
  char Url[NAME_SIZE];
  char SubsId[SID_SIZE];
  void* Cookie;
  Upnp_FunPtr Fun;
  IXML_Document* Action;  // owned by the job
};

// Devices.
int UpnpRegisterRootDevice2(int descriptionType, const char* description, size_t bufferLen,
                            int config_baseURL, Upnp_FunPtr Fun, void* Cookie, int* Hnd);
int UpnpUnRegisterRootDevice(int Hnd);
int UpnpSendAdvertisement(int Hnd, int Exp);
int UpnpNotifyExt(int Hnd, const char* DevID, const char* ServName, IXML_Document* PropSet,
                  int isText);
int UpnpAcceptSubscriptionExt(int Hnd, const char* DevID, const char* ServName,
                              IXML_Document* PropSet, const char* SubsId, int isText);

// Control points.
int UpnpRegisterClient(Upnp_FunPtr Fun, void* Cookie, int* Hnd);
int UpnpUnRegisterClient(int Hnd);
int UpnpSearchAsync(int Hnd, int Mx, const char* Target, void* Cookie);
int UpnpSubscribe(int Hnd, const char* EvtUrl, int* TimeOut, char SubsId[SID_SIZE]);
int UpnpSendAction(int Hnd, const char* ActionURL, const char* ServiceType, const char* DevUDN,
                   IXML_Document* Action, IXML_Document** RespNode);
int UpnpSendActionAsync(int Hnd, const char* ActionURL, const char* ServiceType,
                        const char* DevUDN, IXML_Document* Action, Upnp_FunPtr Fun,
                        void* Cookie);
// Beyond what the stack calls: unsubscribe one subscription, or forget it
// locally without any message (the device is gone).
int UpnpUnSubscribe(int Hnd, const char* SubsId);
int UpnpRemoveDeviceSID(int Hnd, const char* SubsId);

// The send-pool job that runs one UpnpAsyncJob (and frees it).
void UpnpThreadDistribution(void* job);

// Re-announcement: the record the timer carries, and its job. The record is
// an upnp_timeout whose Event is a heap int holding the max-age.
void AutoAdvertise(void* input);

// The stack's mark in the UDNs of its own devices: "uuid:" GROUP1 "-" kind
// "-" GROUP2 "-" MAC text. The stack core builds its UDNs from these.
#define UPNP_STACK_UDN_GROUP1 "5ca7c0de"
#define UPNP_STACK_UDN_GROUP2 "c057-0a1d"

// Device kind read from a UDN: DEVICE_KIND_DMR for the stack's mark with
// "1111", DEVICE_KIND_DMS with "2222", DEVICE_KIND_RUI with "3333", else
// DEVICE_KIND_OTHER.
int UpnpDeviceKindFromUDN(const char* udn);
