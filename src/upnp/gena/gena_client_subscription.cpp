/*
 * Allocates, copies, reads and frees control-point subscription records, and searches and edits
 * the singly linked list a handle keeps of them. Each record owns three UpnpStrings and may own a
 * pending renewal job in gTimerThread through RenewEventId. free_client_subscription cancels that
 * job and empties the strings, and UpnpClientSubscription_delete then releases the memory; the
 * list helpers call the two in that order. Lookups go either by the local SID or by the
 * publisher's ActualSID.
 */
#include "upnp/gena/gena_client_subscription.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "upnp/api/upnp_init.h"
#include "upnp/genlib/util/util.h"
#include "upnp/threadutil/TimerThread.h"

UpnpClientSubscription* UpnpClientSubscription_new() {
  // calloc zeroes every field, so RenewEventId starts at 0 rather than -1; genaSubscribe and the
  // assign copy set -1 themselves.
  auto* p = static_cast<UpnpClientSubscription*>(std::calloc(1, sizeof(UpnpClientSubscription)));
  if (p == nullptr) return nullptr;
  p->SID = UpnpString_new();
  p->ActualSID = UpnpString_new();
  p->EventURL = UpnpString_new();
  if (p->SID == nullptr || p->ActualSID == nullptr || p->EventURL == nullptr) {
    // A partial allocation is undone through the normal delete path.
    UpnpClientSubscription_delete(p);
    return nullptr;
  }
  return p;
}

void UpnpClientSubscription_delete(UpnpClientSubscription* p) {
  if (p == nullptr) return;
  UpnpString_delete(p->SID);
  UpnpString_delete(p->ActualSID);
  UpnpString_delete(p->EventURL);
  std::free(p);
}

int UpnpClientSubscription_assign(UpnpClientSubscription* p, const UpnpClientSubscription* q) {
  assert(p != nullptr && q != nullptr);
  // Self-assignment reports success and leaves RenewEventId and Next as they are.
  if (p == q) return 1;
  // The && chain stops at the first failed copy, leaving the later strings with their old text;
  // the result is then 0.
  int ok = UpnpString_assign(p->SID, q->SID) && UpnpString_assign(p->ActualSID, q->ActualSID) &&
           UpnpString_assign(p->EventURL, q->EventURL);
  // A copy never owns the original's timer job or list link, so freeing a copy cannot cancel the
  // renewal or walk into the list.
  p->RenewEventId = -1;
  p->Next = nullptr;
  return ok;
}

int UpnpClientSubscription_get_RenewEventId(const UpnpClientSubscription* p) {
  assert(p != nullptr);
  return p->RenewEventId;
}
void UpnpClientSubscription_set_RenewEventId(UpnpClientSubscription* p, int n) {
  assert(p != nullptr);
  p->RenewEventId = n;
}
const UpnpString* UpnpClientSubscription_get_SID(const UpnpClientSubscription* p) {
  assert(p != nullptr);
  return p->SID;
}
const char* UpnpClientSubscription_get_SID_cstr(const UpnpClientSubscription* p) {
  return UpnpString_get_String(UpnpClientSubscription_get_SID(p));
}
int UpnpClientSubscription_set_SID(UpnpClientSubscription* p, const UpnpString* s) {
  assert(p != nullptr && s != nullptr);
  return UpnpString_assign(p->SID, s);
}
const UpnpString* UpnpClientSubscription_get_ActualSID(const UpnpClientSubscription* p) {
  assert(p != nullptr);
  return p->ActualSID;
}
const char* UpnpClientSubscription_get_ActualSID_cstr(const UpnpClientSubscription* p) {
  return UpnpString_get_String(UpnpClientSubscription_get_ActualSID(p));
}
int UpnpClientSubscription_set_ActualSID(UpnpClientSubscription* p, const UpnpString* s) {
  assert(p != nullptr && s != nullptr);
  return UpnpString_assign(p->ActualSID, s);
}
int UpnpClientSubscription_strcpy_ActualSID(UpnpClientSubscription* p, const char* s) {
  assert(p != nullptr && s != nullptr);
  return UpnpString_set_String(p->ActualSID, s);
}
const UpnpString* UpnpClientSubscription_get_EventURL(const UpnpClientSubscription* p) {
  assert(p != nullptr);
  return p->EventURL;
}
int UpnpClientSubscription_set_EventURL(UpnpClientSubscription* p, const UpnpString* s) {
  assert(p != nullptr && s != nullptr);
  return UpnpString_assign(p->EventURL, s);
}
int UpnpClientSubscription_strcpy_EventURL(UpnpClientSubscription* p, const char* s) {
  assert(p != nullptr && s != nullptr);
  return UpnpString_set_String(p->EventURL, s);
}
UpnpClientSubscription* UpnpClientSubscription_get_Next(const UpnpClientSubscription* p) {
  assert(p != nullptr);
  return p->Next;
}
void UpnpClientSubscription_set_Next(UpnpClientSubscription* p, UpnpClientSubscription* n) {
  assert(p != nullptr);
  p->Next = n;
}

void free_client_subscription(UpnpClientSubscription* sub) {
  if (sub == nullptr) return;
  // SID keeps its text; only ActualSID and EventURL are emptied, and the record stays allocated
  // for UpnpClientSubscription_delete.
  UpnpString_clear(sub->ActualSID);
  UpnpString_clear(sub->EventURL);
  if (sub->RenewEventId != -1) {
    TPJob removed;
    // A 0 from TimerThreadRemove hands back the job the timer still held, so its upnp_timeout is
    // freed here; otherwise the job has already been taken and frees its own record.
    if (TimerThreadRemove(&gTimerThread, sub->RenewEventId, &removed) == 0)
      free_upnp_timeout(static_cast<upnp_timeout*>(removed.arg));
  }
  sub->RenewEventId = -1;
}

void freeClientSubList(UpnpClientSubscription* list) {
  while (list != nullptr) {
    // Next is read before the node is freed.
    UpnpClientSubscription* next = list->Next;
    free_client_subscription(list);
    UpnpClientSubscription_delete(list);
    list = next;
  }
}

int RemoveClientSubClientSID(UpnpClientSubscription** head, const UpnpString* sid) {
  UpnpClientSubscription* prev = nullptr;
  for (UpnpClientSubscription* s = *head; s != nullptr; prev = s, s = s->Next) {
    // The match is by text; the loop stops at the first hit, so a duplicate SID leaves later
    // records in place, and a missing SID changes nothing while still returning 0.
    if (std::strcmp(UpnpString_get_String(s->SID), UpnpString_get_String(sid)) != 0) continue;
    if (prev == nullptr)
      *head = s->Next;
    else
      prev->Next = s->Next;
    free_client_subscription(s);
    UpnpClientSubscription_delete(s);
    break;
  }
  return 0;
}

// Linear search by local SID; null when no record matches.
UpnpClientSubscription* GetClientSubClientSID(UpnpClientSubscription* head, const UpnpString* sid) {
  for (UpnpClientSubscription* s = head; s != nullptr; s = s->Next)
    if (std::strcmp(UpnpString_get_String(s->SID), UpnpString_get_String(sid)) == 0) return s;
  return nullptr;
}

UpnpClientSubscription* GetClientSubActualSID(UpnpClientSubscription* head, const char* sid,
                                              size_t len) {
  // The whole SID must match: a prefix would let a short SID hit another subscription.
  for (UpnpClientSubscription* s = head; s != nullptr; s = s->Next)
    if (UpnpString_get_Length(s->ActualSID) == len &&
        std::memcmp(UpnpString_get_String(s->ActualSID), sid, len) == 0)
      return s;
  return nullptr;
}
