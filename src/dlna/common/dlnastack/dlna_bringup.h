#pragma once

// Bring-up of each module, the web set-up of the first module, the first
// announcements of visible devices and the controller's searches.

#include "common/dlna_type.h"

// Max-age of every announcement after the first (the first uses 1800).
extern int gAutoNotifyDuration;

DlnaRetCode DlnaStackCommonUpnpInit();
DlnaRetCode DlnaCommonInitDms();
DlnaRetCode DlnaCommonInitDmr();
DlnaRetCode DlnaCommonInitDmc();
DlnaRetCode DlnaCommonDmsSendNotify();
DlnaRetCode DlnaCommonDmrSendNotify();
DlnaRetCode DlnaCommonDmcSendMSearch();

// Timer jobs (argument: the handle as an integer).
void* UpnpDmsResendAdvertisement(void* handle);
void* UpnpDmrResendAdvertisement(void* handle);
// Removes the renderer's pending re-announcement (its stop).
void DlnaDmrCancelResendAdvertisement();
void* UpnpDmcReSearchAsync(void* handle);
