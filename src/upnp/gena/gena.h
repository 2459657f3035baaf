#pragma once

// GENA eventing of the engine: the device side (SUBSCRIBE, renewal,
// UNSUBSCRIBE, NOTIFY to subscribers) and the control point (subscribing,
// automatic renewal, NOTIFY delivery), and the request entry the miniserver
// calls for SUBSCRIBE, UNSUBSCRIBE and NOTIFY.

#include <string>

#include "upnp/ixml/ixml.h"

#include "upnp/api/UpnpString.h"

struct HttpParser;
struct HttpMessage;
struct SocketInfo;
struct GenaSubscription;
struct UrlList;

// Granted subscription time of our devices, in seconds.
#define GENA_DEFAULT_TIMEOUT 300
// Smallest time-out a control point asks for (renewal lead plus 5 s).
#define GENA_MIN_REQUESTED_TIMEOUT 35
// Delivery URLs a subscription keeps from its CALLBACK value: the first ones.
#define GENA_MAX_DELIVERY_URLS 4
// Result of one delivery that the subscriber refused with 412.
#define GENA_E_NOTIFY_UNACCEPTED_REMOVE_SUB (-9)

// Tunables; the defaults are the protocol's values, tests lower them.
extern int gGenaRenewLeadMs;         // renew this long before the granted time ends (30000)
extern int gGenaMinRenewDelayMs;     // a renewal is never due sooner than this (1000)
extern int gGenaExchangeTimeoutSecs; // SUBSCRIBE, UNSUBSCRIBE and NOTIFY exchanges (30)
// A new subscription's events wait until the subscriber has read the SUBSCRIBE
// answer and closed the connection, or this long at most (2000).
extern int gGenaAnswerReadMs;
// Events that may wait per subscriber (32); beyond it a new event is merged
// into the newest waiting one, as a moderated variable would be. 0: no bound.
extern int gGenaMaxQueuedEvents;
// Bytes of property sets that may wait per subscriber (2 MiB); beyond it new
// events merge as beyond the count. 0: no bound.
extern int gGenaMaxQueuedBytes;
// Deliveries at once to subscribers whose last delivery got no answer (16 of
// the 64 exchanges the sender runs at once; 16 more are kept for subscribers
// that answer): silent subscribers cannot take the sender from those that
// answer, nor from new ones.
extern int gGenaMaxUntrustedSends;

// Merges two property-set texts of one service: the newer values win, and a
// LastChange is merged per instance and variable. False when either cannot
// be read.
bool GenaMergePropertySets(const std::string& older, const std::string& newer, std::string* merged);

// Request entry of the miniserver.
void genaCallback(HttpParser* parser, HttpMessage* request, SocketInfo* info);
void error_respond(SocketInfo* info, int error_code, HttpMessage* hmsg);

// Device side.
void gena_process_subscription_request(SocketInfo* info, HttpMessage* request);
void gena_process_subscription_renewal_request(SocketInfo* info, HttpMessage* request);
void gena_process_unsubscribe_request(SocketInfo* info, HttpMessage* request);
int genaInitNotifyExt(int device_handle, const char* UDN, const char* servId,
                      IXML_Document* PropSet, const char* sid, int isText);
int genaNotifyAllExt(int device_handle, const char* UDN, const char* servId,
                     IXML_Document* PropSet, int isText);
int genaUnregisterDevice(int device_handle);
// The usable URLs of a CALLBACK value, the first GENA_MAX_DELIVERY_URLS of
// them: their count, 0 for none, or UPNP_E_OUTOF_MEMORY.
int create_url_list(const char* value, size_t len, UrlList* out);
// "uuid:" and 36 characters from the random device (44 bytes written).
void gena_make_sid(char out[44]);
// Forgets queued deliveries; called at every engine start.
void gena_device_reset();

// Control point.
int genaSubscribe(int client_handle, const UpnpString* PublisherURL, int* TimeOut,
                  UpnpString* out_sid);
int genaRenewSubscription(int client_handle, const UpnpString* in_sid, int* TimeOut);
int genaUnSubscribe(int client_handle, const UpnpString* in_sid);
int genaUnregisterClient(int client_handle);
int genaRemoveDeviceSID(int client_handle, const UpnpString* in_sid);
void gena_process_notification_event(SocketInfo* info, HttpMessage* event);
