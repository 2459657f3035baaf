#pragma once

// The renderer: a MediaRenderer:1 device with ConnectionManager, AVTransport,
// RenderingControl and the private remote-key service. It keeps no media
// pipeline: every request that changes playback goes to the host through a
// callback slot first, and the state changes only when the host accepts.
//
// Threads: actions and subscriptions arrive on the engine's workers, the two
// 180 ms eventing jobs run on the engine's timer, start and stop on the
// thread calling the stack's API. gDmrDataMutex guards the handle's state.

#include "common/dlna_type.h"
#include "dlna/common/dlna_action.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"

struct SoapActionRequest;
struct GenaSubscriptionRequest;

// Names of DlnaDmrTransportState, answered and evented as they stand.
extern const char* const pszDMRStatus[6];

// The service table (AVTransport, RenderingControl, ConnectionManager,
// X-KXT_RemoteControl), ended by a row of NULLs.
extern const DlnaServiceTblEntry gDlnaDmrServiceTbl[];

// The description template registered at start (UDN, friendlyName and
// productType are patched in).
extern const char g_DlnaDmrDescriptionTemplate[];

// Period of both eventing jobs, 180 ms.
extern int gDlnaDmrEventPeriodMs;
// A subscription is accepted (and gets its initial event) this long after the
// engine answered it, 30 ms.
extern int gDlnaDmrAcceptDelayMs;

// Patches the description, registers the device and resets the state; 0 or
// the failing code.
DlnaRetCode DlnaDmrInit();
// Frees the handle's texts and removes the eventing jobs; the state, mute,
// volume, change bits and slots stay.
void DlnaDmrHandleDataFree();

// The engine callback: actions (0) and subscriptions (8); always 0.
int DlnaDmrHandleCallback(int eventType, void* event, void* cookie);
void DlnaDmrHandleActionRequest(SoapActionRequest* request);
// Checks the UDN and service, then accepts the subscription from a timer job
// gDlnaDmrAcceptDelayMs later; 0, or 1 when that job cannot be queued.
int DlnaDmrHandleSubRequest(GenaSubscriptionRequest* request);
// Sends the private id to the AVTransport subscribers (nothing when unset).
void DlnaDmrSendZorvanIdChangedNotify();
