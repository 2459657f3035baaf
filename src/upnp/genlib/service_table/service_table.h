#pragma once

// Service table of a registered root device: one entry per service of the
// device and its embedded devices, built from the description at
// registration. The SOAP server finds a service by control URL, the GENA
// device side by event URL or by service id and UDN; each entry holds its
// service's subscriber list. No operation here locks: callers hold
// GlobalHndRWLock, and even lookups change lists (expired entries are dropped
// when met).

#include "upnp/ixml/ixml.h"

#include <ctime>

#include "upnp/genlib/net/uri/uri.h"

#define SID_TEXT_SIZE 44

struct GenaSubscription {
  char sid[SID_TEXT_SIZE];
  int ToSendEventKey;  // SEQ of the next event
  time_t expireTime;   // 0: no expiry
  int active;          // accepted by the device
  UrlList DeliveryURLs;
  GenaSubscription* next;
  // Events wait here so that one subscriber gets one delivery at a time,
  // in the order the events were queued.
  int busy;            // a delivery job for it is running
  void* pending;       // queued deliveries (owned by the GENA device side)
  int trusted;         // 0 no delivery yet, 1 its last one was answered, 2 it was not
};

struct ServiceInfo {
  char* serviceType;
  char* serviceId;
  char* SCPDURL;
  char* controlURL;
  char* eventURL;
  char* UDN;
  int active;
  int TotalSubscriptions;
  GenaSubscription* subscriptionList;
  ServiceInfo* next;
};

struct ServiceTable {
  char* URLBase;                // URLBase of the description, else the description URL
  ServiceInfo* serviceList;     // first entry
  ServiceInfo* endServiceList;  // append point
};

// 1 when at least one service was built.
int getServiceTable(IXML_Node* node, ServiceTable* out, const char* DefaultURLBase);
ServiceInfo* getAllServiceList(IXML_Node* node, char* URLBase, ServiceInfo** out_end);
ServiceInfo* getServiceList(IXML_Node* node, ServiceInfo** end, char* URLBase);
void freeServiceTable(ServiceTable* table);
void freeServiceList(ServiceInfo* head);
// A malloc'd copy of the element's text when its first child is text, else NULL.
char* getElementValue(IXML_Node* node);
// 1 and the first direct child element named exactly `element_name`.
int getSubElement(const char* element_name, IXML_Node* node, IXML_Node** out);

ServiceInfo* FindServiceId(ServiceTable* table, const char* serviceId, const char* UDN);
ServiceInfo* FindServiceEventURLPath(ServiceTable* table, const char* eventURLPath);
ServiceInfo* FindServiceControlURLPath(ServiceTable* table, const char* controlURLPath);

GenaSubscription* GetSubscriptionSID(const char* sid, ServiceInfo* service);
GenaSubscription* GetFirstSubscription(ServiceInfo* service);
GenaSubscription* GetNextSubscription(ServiceInfo* service, GenaSubscription* current);
void RemoveSubscriptionSID(const char* sid, ServiceInfo* service);
// 1, or UPNP_E_OUTOF_MEMORY. The copy has no next and no queue.
int copy_subscription(GenaSubscription* in, GenaSubscription* out);
// Frees the URL list (not the record).
void freeSubscription(GenaSubscription* sub);
void freeSubscriptionList(GenaSubscription* head);

// Frees the record, its URL list and anything queued for it. The GENA device
// side installs this so queued deliveries go with their subscription.
extern void (*gGenaFreeSubscriptionQueue)(GenaSubscription* sub);
