/*
 * Builds a linked list of service entries from a parsed device description and keeps a singly
 * linked subscriber list for each entry. getServiceTable finds the root element and picks the URL
 * base; getAllServiceList then calls getServiceList for each device element and joins the
 * per-device lists through their end pointers, resolving every URL against that base. Lookups by
 * path parse both URLs and compare only path and query. The subscription walkers unlink and
 * destroy expired entries as they pass them, using gGenaFreeSubscriptionQueue when it is set, so
 * no pointer to a removed entry may be used afterwards.
 */
#include "upnp/genlib/service_table/service_table.h"

#include <cstdlib>
#include <cstring>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_log.h"

// This stays null until it is installed, and until then subscriptions are freed without the queue
// step.
void (*gGenaFreeSubscriptionQueue)(GenaSubscription* sub) = nullptr;

namespace {

// The record and everything it holds.
void DestroySubscription(GenaSubscription* sub) {
  // The hook runs first, while the URL list and queue pointer are still intact; freeSubscription
  // then releases the URL list, and the record itself is freed last.
  if (gGenaFreeSubscriptionQueue != nullptr) gGenaFreeSubscriptionQueue(sub);
  freeSubscription(sub);
  std::free(sub);
}

bool Expired(const GenaSubscription* sub, time_t now) {
  // The comparison is strict, so an entry whose expiry equals the current second is still live.
  return sub->expireTime != 0 && sub->expireTime < now;
}

// Unlinks `sub` (whose predecessor is prev, or none) and frees it.
void Unlink(ServiceInfo* service, GenaSubscription* prev, GenaSubscription* sub) {
  // prev must be the entry just before sub, or null when sub is the head, and TotalSubscriptions
  // drops by one for each unlinked entry.
  if (prev == nullptr)
    service->subscriptionList = sub->next;
  else
    prev->next = sub->next;
  DestroySubscription(sub);
  service->TotalSubscriptions--;
}

// Text of the direct child `name`, a malloc'd copy, or NULL.
char* ChildText(IXML_Node* node, const char* name) {
  IXML_Node* child = nullptr;
  // Only direct children are searched, so a serviceType inside a nested element is not picked up.
  if (!getSubElement(name, node, &child)) return nullptr;
  return getElementValue(child);
}

void FreeService(ServiceInfo* s) {
  std::free(s->serviceType);
  std::free(s->serviceId);
  std::free(s->SCPDURL);
  std::free(s->controlURL);
  std::free(s->eventURL);
  std::free(s->UDN);
  freeSubscriptionList(s->subscriptionList);
  std::free(s);
}

// Service path comparison: path-and-query byte for byte.
ServiceInfo* FindByPath(ServiceTable* table, const char* path, bool control) {
  if (table == nullptr || path == nullptr) return nullptr;
  ParsedUri wanted;
  if (parse_uri(path, std::strlen(path), &wanted) != HTTP_SUCCESS) return nullptr;
  for (ServiceInfo* s = table->serviceList; s != nullptr; s = s->next) {
    const char* url = control ? s->controlURL : s->eventURL;
    if (url == nullptr) continue;
    ParsedUri have;
    if (parse_uri(url, std::strlen(url), &have) != HTTP_SUCCESS) continue;
    if (token_cmp(&have.pathquery, &wanted.pathquery) == 0) return s;
  }
  return nullptr;
}

}  // namespace

char* getElementValue(IXML_Node* node) {
  if (node == nullptr) return nullptr;
  IXML_Node* child = ixmlNode_getFirstChild(node);
  // An element with no children, such as an empty URLBase, or one whose first child is another
  // element, yields NULL.
  if (child == nullptr || ixmlNode_getNodeType(child) != eTEXT_NODE) return nullptr;
  const DOMString value = ixmlNode_getNodeValue(child);
  return value == nullptr ? nullptr : strdup(value);
}

int getSubElement(const char* element_name, IXML_Node* node, IXML_Node** out) {
  *out = nullptr;
  if (node == nullptr) return 0;
  for (IXML_Node* child = ixmlNode_getFirstChild(node); child != nullptr;
       child = ixmlNode_getNextSibling(child)) {
    if (ixmlNode_getNodeType(child) != eELEMENT_NODE) continue;
    const DOMString name = ixmlNode_getNodeName(child);
    if (name != nullptr && std::strcmp(name, element_name) == 0) {
      *out = child;
      return 1;
    }
  }
  return 0;
}

ServiceInfo* getServiceList(IXML_Node* node, ServiceInfo** end, char* URLBase) {
  *end = nullptr;
  IXML_Node* udn_node = nullptr;
  IXML_Node* list_node = nullptr;
  // A device without a UDN child or a serviceList child contributes no services.
  if (!getSubElement("UDN", node, &udn_node) || !getSubElement("serviceList", node, &list_node))
    return nullptr;
  IXML_NodeList* services =
      ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(list_node), "service");
  if (services == nullptr) return nullptr;
  ServiceInfo* head = nullptr;
  ServiceInfo* tail = nullptr;
  unsigned long n = ixmlNodeList_length(services);
  for (unsigned long i = 0; i < n; ++i) {
    IXML_Node* svc = ixmlNodeList_item(services, i);
    auto* s = static_cast<ServiceInfo*>(std::calloc(1, sizeof(ServiceInfo)));
    // If an allocation fails, the entries built so far are freed and the whole device yields
    // nothing.
    if (s == nullptr) {
      freeServiceList(head);
      ixmlNodeList_free(services);
      *end = nullptr;
      return nullptr;
    }
    // Each entry gets its own copy of the device UDN, so FreeService can free it entry by entry.
    s->UDN = getElementValue(udn_node);
    s->serviceType = ChildText(svc, "serviceType");
    s->serviceId = ChildText(svc, "serviceId");
    char* scpd = ChildText(svc, "SCPDURL");
    if (scpd != nullptr) s->SCPDURL = resolve_rel_url(URLBase, scpd);
    std::free(scpd);
    char* control = ChildText(svc, "controlURL");
    if (control != nullptr) s->controlURL = resolve_rel_url(URLBase, control);
    std::free(control);
    // A missing control or event URL is only logged; the entry is kept with that URL null, and the
    // path lookups skip it.
    if (s->controlURL == nullptr) {
      UpnpLogInfo("BAD OR MISSING CONTROL URL");
      UpnpLogInfo("CONTROL URL SET TO NULL IN SERVICE INFO");
    }
    char* event = ChildText(svc, "eventSubURL");
    if (event != nullptr) s->eventURL = resolve_rel_url(URLBase, event);
    std::free(event);
    if (s->eventURL == nullptr) {
      UpnpLogInfo("BAD OR MISSING EVENT URL");
      UpnpLogInfo("EVENT URL SET TO NULL IN SERVICE INFO");
    }
    s->active = 1;
    // Entries lacking a UDN, type, id or SCPDURL are dropped, so every listed entry has these
    // fields non-null, which the strcmp calls in FindServiceId rely on.
    if (s->UDN == nullptr || s->serviceType == nullptr || s->serviceId == nullptr ||
        s->SCPDURL == nullptr) {
      FreeService(s);
      continue;
    }
    if (head == nullptr)
      head = s;
    else
      tail->next = s;
    tail = s;
  }
  ixmlNodeList_free(services);
  *end = tail;
  return head;
}

ServiceInfo* getAllServiceList(IXML_Node* node, char* URLBase, ServiceInfo** out_end) {
  *out_end = nullptr;
  IXML_NodeList* devices =
      ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(node), "device");
  if (devices == nullptr) return nullptr;
  ServiceInfo* head = nullptr;
  ServiceInfo* tail = nullptr;
  unsigned long n = ixmlNodeList_length(devices);
  for (unsigned long i = 0; i < n; ++i) {
    ServiceInfo* end = nullptr;
    ServiceInfo* first = getServiceList(ixmlNodeList_item(devices, i), &end, URLBase);
    // Devices without valid services are skipped; each non-empty list is spliced on at the current
    // tail, and its own end becomes the new tail.
    if (first == nullptr) continue;
    if (head == nullptr)
      head = first;
    else
      tail->next = first;
    tail = end;
  }
  ixmlNodeList_free(devices);
  *out_end = tail;
  return head;
}

int getServiceTable(IXML_Node* node, ServiceTable* out, const char* DefaultURLBase) {
  IXML_Node* root = nullptr;
  // node must be the document, because root is looked up as its direct child; without a root, out
  // is left untouched and 0 is returned.
  if (!getSubElement("root", node, &root)) return 0;
  IXML_Node* base = nullptr;
  if (getSubElement("URLBase", root, &base)) {
    out->URLBase = getElementValue(base);
    // An empty URLBase leaves relative URLs as written.
  } else {
    // With no URLBase element, the caller's default is used, or an empty string when there is no
    // default.
    out->URLBase = strdup(DefaultURLBase != nullptr ? DefaultURLBase : "");
  }
  out->serviceList = getAllServiceList(root, out->URLBase, &out->endServiceList);
  // URLBase is set even when no service was built, so freeServiceTable applies to that case as
  // well.
  return out->serviceList != nullptr ? 1 : 0;
}

void freeServiceList(ServiceInfo* head) {
  while (head != nullptr) {
    ServiceInfo* next = head->next;
    FreeService(head);
    head = next;
  }
}

void freeServiceTable(ServiceTable* table) {
  std::free(table->URLBase);
  freeServiceList(table->serviceList);
  // The fields are reset so that a second call frees nothing twice.
  table->URLBase = nullptr;
  table->serviceList = nullptr;
  table->endServiceList = nullptr;
}

ServiceInfo* FindServiceId(ServiceTable* table, const char* serviceId, const char* UDN) {
  if (table == nullptr || serviceId == nullptr || UDN == nullptr) return nullptr;
  for (ServiceInfo* s = table->serviceList; s != nullptr; s = s->next)
    if (std::strcmp(s->serviceId, serviceId) == 0 && std::strcmp(s->UDN, UDN) == 0) return s;
  return nullptr;
}

ServiceInfo* FindServiceEventURLPath(ServiceTable* table, const char* eventURLPath) {
  return FindByPath(table, eventURLPath, false);
}

ServiceInfo* FindServiceControlURLPath(ServiceTable* table, const char* controlURLPath) {
  return FindByPath(table, controlURLPath, true);
}

GenaSubscription* GetSubscriptionSID(const char* sid, ServiceInfo* service) {
  GenaSubscription* prev = nullptr;
  // The matching entry is returned even when it is inactive, but if it has expired it is removed
  // and NULL is returned.
  for (GenaSubscription* s = service->subscriptionList; s != nullptr; prev = s, s = s->next) {
    if (std::strcmp(s->sid, sid) != 0) continue;
    if (Expired(s, time(nullptr))) {
      Unlink(service, prev, s);
      return nullptr;
    }
    return s;
  }
  return nullptr;
}

// current must still be linked in the service's list. Starting prev at current lets an expired
// successor be unlinked by rewriting current->next, and inactive entries are skipped but kept.
GenaSubscription* GetNextSubscription(ServiceInfo* service, GenaSubscription* current) {
  time_t now = time(nullptr);
  GenaSubscription* prev = current;
  GenaSubscription* s = current->next;
  while (s != nullptr) {
    if (Expired(s, now)) {
      GenaSubscription* next = s->next;
      Unlink(service, prev, s);
      s = next;
      continue;
    }
    if (s->active) return s;
    prev = s;
    s = s->next;
  }
  return nullptr;
}

// This is the same walk as GetNextSubscription but started from the head, with prev null, so an
// expired head is removed by moving subscriptionList.
GenaSubscription* GetFirstSubscription(ServiceInfo* service) {
  time_t now = time(nullptr);
  GenaSubscription* prev = nullptr;
  GenaSubscription* s = service->subscriptionList;
  while (s != nullptr) {
    if (Expired(s, now)) {
      GenaSubscription* next = s->next;
      Unlink(service, prev, s);
      s = next;
      continue;
    }
    if (s->active) return s;
    prev = s;
    s = s->next;
  }
  return nullptr;
}

// Only the first entry with that sid is removed, and an unknown sid changes nothing.
void RemoveSubscriptionSID(const char* sid, ServiceInfo* service) {
  GenaSubscription* prev = nullptr;
  for (GenaSubscription* s = service->subscriptionList; s != nullptr; prev = s, s = s->next) {
    if (std::strcmp(s->sid, sid) == 0) {
      Unlink(service, prev, s);
      return;
    }
  }
}

int copy_subscription(GenaSubscription* in, GenaSubscription* out) {
  // Zeroing first leaves next, busy, pending and trusted at 0 in the copy.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->sid, in->sid, 41);
  out->sid[41] = '\0';
  out->ToSendEventKey = in->ToSendEventKey;
  out->expireTime = in->expireTime;
  out->active = in->active;
  // On failure the URL list of out is left empty, so calling freeSubscription on it is harmless.
  if (copy_URL_list(&in->DeliveryURLs, &out->DeliveryURLs) != HTTP_SUCCESS) return UPNP_E_OUTOF_MEMORY;
  return 1;
}

void freeSubscription(GenaSubscription* sub) {
  if (sub != nullptr) free_URL_list(&sub->DeliveryURLs);
}

void freeSubscriptionList(GenaSubscription* head) {
  while (head != nullptr) {
    GenaSubscription* next = head->next;
    // Each entry goes through the hook here, unlike freeSubscription, which frees only the URL
    // list.
    DestroySubscription(head);
    head = next;
  }
}
