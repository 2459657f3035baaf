#pragma once

// What the renderer's services share beyond the public header: error answers,
// the InstanceID check, and the eventing jobs' bookkeeping.

#include <cstdint>

#include "dlna/common/dlna_action.h"
#include "dlna/common/dlna_strbuff.h"

struct TPJob;

namespace dmr {

// Sets the event's fault and returns 1, so handlers can `return Fail(...)`.
int Fail(DlnaActionEvent* event, int code, const char* text);
int InvalidArgs(DlnaActionEvent* event);
int HostRefused(DlnaActionEvent* event);

// A whole argument as a decimal number: digits only, with a leading '-' only
// when `allowMinus`; no blank, no '+', nothing after the digits, within
// [min, max]. Every numeric argument of the renderer is read this way, so
// " 5", "+5" and "-5" for an unsigned value are refused alike.
bool ReadNumber(const char* text, bool allowMinus, int64_t min, int64_t max, int64_t* out);

// InstanceID (an unsigned number): 0 when it is 0; otherwise the fault is
// set (402 when absent or no number, `wrongCode` "Invalid InstanceID" else).
int CheckInstanceId(DlnaActionEvent* event, int wrongCode);

// A copy of an argument, "" when it is absent (never NULL unless memory ran out).
char* StrOrEmpty(SoapActionRequest* request, const char* name);

// Replaces *field by a copy of text; false when the copy fails (field kept).
bool ReplaceText(char** field, const char* text);

// Eventing job chains. Each chain carries a token; scheduling a new chain or
// releasing the renderer bumps the token, so a job of an older chain that was
// already running ends instead of re-scheduling beside the new one. The
// caller holds gDmrDataMutex.
uintptr_t NewChain(uintptr_t* token);
void ScheduleJob(void* (*job)(void*), uintptr_t token, int* timerId);
void RemoveJob(int timerId);
extern uintptr_t gAvtChain;
extern uintptr_t gRcsChain;

}  // namespace dmr

// AVTransport eventing (dlnadmravt).
int DlnaDmrCreateAvtNotifyResponse(int initial, DlnaStrBuff* buff);
void* DlnaDmrAVTEventNotifyTimeout(void* chain);
int DlnaDmrAvtStartNotifyTimer();
void DlnaDmrAvtDoImmediateEventing();

// RenderingControl eventing (dlnadmrrcs).
int DlnaDmrCreateRcsNotifyResponse(int initial, char** text);
void* DlnaDmrRcsEventNotifyTimeout(void* chain);

// Action handlers.
int DlnaDmrAvtSetTransportURI(DlnaActionEvent* event);
int DlnaDmrAvtPlay(DlnaActionEvent* event);
int DlnaDmrAvtStop(DlnaActionEvent* event);
int DlnaDmrAvtPause(DlnaActionEvent* event);
int DlnaDmrAvtSetPlayMode(DlnaActionEvent* event);
int DlnaDmrAvtSetNextTransportURI(DlnaActionEvent* event);
int DlnaDmrAvtSeek(DlnaActionEvent* event);
int DlnaDmrAvtGetPositionInfo(DlnaActionEvent* event);
int DlnaDmrAvtGetTransportInfo(DlnaActionEvent* event);
int DlnaDmrAvtGetTransportSettings(DlnaActionEvent* event);
int DlnaDmrAvtGetMediaInfo(DlnaActionEvent* event);
int DlnaDmrAvtGetDeviceCapabilities(DlnaActionEvent* event);
int DlnaDmrAvtNext(DlnaActionEvent* event);
int DlnaDmrAvtPrevious(DlnaActionEvent* event);
int DlnaDmrAvtGetZorvanId(DlnaActionEvent* event);

int DlnaDmrRcsGetMute(DlnaActionEvent* event);
int DlnaDmrRcsSetMute(DlnaActionEvent* event);
int DlnaDmrRcsGetVolume(DlnaActionEvent* event);
int DlnaDmrRcsSetVolume(DlnaActionEvent* event);
int DlnaDmrRcsListPresets(DlnaActionEvent* event);
int DlnaDmrRcsSelectPreset(DlnaActionEvent* event);
int DlnaDmrRcsSetTransforms(DlnaActionEvent* event);

int DlnaDmrCmsGetProtocolInfo(DlnaActionEvent* event);
int DlnaDmrCmsGetCurrentConnectionIDs(DlnaActionEvent* event);
int DlnaDmrCmsGetCurrentConnectionInfo(DlnaActionEvent* event);

int DlnaDmrXcrcsSetRemoteKey(DlnaActionEvent* event);
