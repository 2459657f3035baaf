#pragma once

// One GENA subscription of a control point; each control-point handle keeps a
// singly linked list of them, guarded by GlobalHndRWLock. SID is the local
// SID handed to the caller; ActualSID the publisher's, which NOTIFYs carry.

#include "upnp/api/UpnpString.h"

struct UpnpClientSubscription {
  int RenewEventId;  // pending renewal's timer event id; -1 none
  UpnpString* SID;
  UpnpString* ActualSID;
  UpnpString* EventURL;
  UpnpClientSubscription* Next;
};

UpnpClientSubscription* UpnpClientSubscription_new();
void UpnpClientSubscription_delete(UpnpClientSubscription* p);
// Copies the three strings; the copy has no renewal (-1) and no next.
int UpnpClientSubscription_assign(UpnpClientSubscription* p, const UpnpClientSubscription* q);
int UpnpClientSubscription_get_RenewEventId(const UpnpClientSubscription* p);
void UpnpClientSubscription_set_RenewEventId(UpnpClientSubscription* p, int n);
const UpnpString* UpnpClientSubscription_get_SID(const UpnpClientSubscription* p);
const char* UpnpClientSubscription_get_SID_cstr(const UpnpClientSubscription* p);
int UpnpClientSubscription_set_SID(UpnpClientSubscription* p, const UpnpString* s);
const UpnpString* UpnpClientSubscription_get_ActualSID(const UpnpClientSubscription* p);
const char* UpnpClientSubscription_get_ActualSID_cstr(const UpnpClientSubscription* p);
int UpnpClientSubscription_set_ActualSID(UpnpClientSubscription* p, const UpnpString* s);
int UpnpClientSubscription_strcpy_ActualSID(UpnpClientSubscription* p, const char* s);
const UpnpString* UpnpClientSubscription_get_EventURL(const UpnpClientSubscription* p);
int UpnpClientSubscription_set_EventURL(UpnpClientSubscription* p, const UpnpString* s);
int UpnpClientSubscription_strcpy_EventURL(UpnpClientSubscription* p, const char* s);
UpnpClientSubscription* UpnpClientSubscription_get_Next(const UpnpClientSubscription* p);
void UpnpClientSubscription_set_Next(UpnpClientSubscription* p, UpnpClientSubscription* n);

// Empties it and cancels its pending renewal (a copy never touches the timer).
void free_client_subscription(UpnpClientSubscription* sub);
void freeClientSubList(UpnpClientSubscription* list);
// Unlinks and frees the first record with that local SID. Always 0.
int RemoveClientSubClientSID(UpnpClientSubscription** head, const UpnpString* sid);
UpnpClientSubscription* GetClientSubClientSID(UpnpClientSubscription* head, const UpnpString* sid);
// The record whose publisher SID equals the text exactly.
UpnpClientSubscription* GetClientSubActualSID(UpnpClientSubscription* head, const char* sid,
                                              size_t len);
