/*
 * Sets up the UPnP web server and brings up the media server, renderer and controller modules,
 * each ending with a first announcement or search on the network. The web set-up fixes the root at
 * /upnp, installs the dlna_web file callbacks and registers the virtual directories. A device
 * announcement sends a bye-bye and then an alive with max-age 1800, then schedules one
 * re-announcement on the shared timer thread that uses gAutoNotifyDuration. The controller
 * likewise searches for media servers and renderers and schedules one repeat search. Timer jobs
 * get the device handle packed into their void* argument, and only the renderer's job id is kept.
 */
#include "dlna/common/dlnastack/dlna_bringup.h"

#include <cstdint>

#include "common/dlna_log.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_engine_extra.h"
#include "dlna/common/dlnastack/dlna_private_file.h"
#include "dlna/common/dlnastack/dlnawebserver/dlna_web.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_api.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_protoinfo.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_mime_default.h"
#include "upnp/api/upnp_common.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/net/http/webserver.h"

// Read each time a re-announcement job runs, so a change affects only jobs that run afterwards.
int gAutoNotifyDuration = 300;

namespace {
// Search targets for the controller's M-SEARCH, one for each device kind it looks for.
const char kMediaServer[] = "urn:schemas-upnp-org:device:MediaServer:1";
const char kMediaRenderer[] = "urn:schemas-upnp-org:device:MediaRenderer:1";

// Once, 0 to 9 s from now; the timer's id goes to *id when asked.
void ScheduleOnce(void* (*job)(void*), int handle, int* id = nullptr) {
  TPJob tp;
  // The handle travels as an integer packed into the pointer, so the job needs no allocation;
  // HandleOf unpacks it.
  TPJobInit(&tp, job, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
  // upnp_random() % 10 picks the random factor, 0 to 9, so repeated bring-ups do not all fire at
  // the same moment.
  int delay = (upnp_random() % 10) * 1000;
  TimerThreadSchedule(&gTimerThread, delay, REL_SEC, &tp, SHORT_TERM, id);
}

// The renderer's pending re-announcement, removed when the renderer stops so
// that no job of a stopped renderer stays queued.
int gDmrResendTimerId = -1;

// Reverses the packing in ScheduleOnce; an int round-trips through intptr_t unchanged.
int HandleOf(void* arg) { return static_cast<int>(reinterpret_cast<intptr_t>(arg)); }

// Pairs a virtual directory path with the error text logged when registering that path fails.
struct VirtualDir {
  const char* path;
  const char* message;
};
// Registered in array order; the first failure stops the loop, and the directories already added
// stay registered.
constexpr VirtualDir kVirtualDirs[] = {
    {"/upnp/service", "Cannot add virtual directory for web server"},
    {"/upnp/service/local", "Cannot add local virtual directory for web server"},
    {"/upnp/service/channel", "Cannot add channel virtual directory for web server"},
    {"/upnp/service/epg", "Cannot add epg virtual directory for web server"},
    {"/upnp/service/pvr", "Cannot add pvr virtual directory for web server"},
    {"/upnp/service/lyric", "Cannot add lyric virtual directory for web server"},
    {"/upnp/service/subtitle", "Cannot add subtitle virtual directory for web server"},
    {"/upnp/service/local/lyric", "Cannot add local lyric virtual directory for web server"},
    {"/upnp/service/local/subtitle", "Cannot add local subtitle virtual directory for web server"},
};
}  // namespace

// Each step's nonzero result maps to DLNA_RET_WEB_SETUP_FAILED, and nothing done by an earlier
// step is undone, so a retry starts from a partly set-up web server.
DlnaRetCode DlnaStackCommonUpnpInit() {
  UpnpEnableWebserver(1);
  int rc = UpnpSetWebServerRootDir("/upnp");
  if (rc != 0) {
    DlnaLogError("upnp set web server root dir fail iRet=%d", rc);
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  if (UpnpVirtualDir_set_GetInfoCallback(DlnaWebGetItemInfo) != 0) {
    DlnaLogError("Cannot set virtual directory get_info callbacks");
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  if (UpnpVirtualDir_set_OpenCallback(DlnaWebOpen) != 0) {
    DlnaLogError("Cannot set virtual directory open callbacks");
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  if (UpnpVirtualDir_set_ReadCallback(DlnaWebRead) != 0) {
    DlnaLogError("Cannot set virtual directory read callbacks");
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  if (UpnpVirtualDir_set_WriteCallback(DlnaWebWrite) != 0) {
    DlnaLogError("Cannot set virtual directory write callbacks");
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  if (UpnpVirtualDir_set_SeekCallback(DlnaWebSeek) != 0) {
    DlnaLogError("Cannot set virtual directory seek callbacks");
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  if (UpnpVirtualDir_set_CloseCallback(DlnaWebClose) != 0) {
    DlnaLogError("Cannot set virtual directory close callbacks");
    return DLNA_RET_WEB_SETUP_FAILED;
  }
  for (const VirtualDir& dir : kVirtualDirs) {
    if (UpnpAddVirtualDir(dir.path) != 0) {
      DlnaLogError("%s", dir.message);
      return DLNA_RET_WEB_SETUP_FAILED;
    }
  }
  return DLNA_RET_SUCCESS;
}

// Steps run in a fixed order and the first failure returns that step's own code; a DlnaDmsPreInit
// failure returns without a log line. The notify comes last, so the server is announced only after
// its tree, MIME list and protocol info are set.
DlnaRetCode DlnaCommonInitDms() {
  DlnaRetCode rc = DlnaDmsPreInit();
  if (rc != 0) return rc;
  rc = DlnaDmsInit();
  if (rc != 0) {
    DlnaLogError("DMS Init failure, return code --%d", rc);
    return rc;
  }
  UpnpSetUploadDMSCallback(DlnaDmsProcStartUploadMsg, DlnaDmsProcFinishUploadMsg);
  rc = DLNADMSInitialiseDefaultTreeStructure();
  if (rc != 0) {
    DlnaLogError("DMS Init failure, return code --%d", rc);
    return rc;
  }
  rc = DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, DLNA_DMS_DEFAULT_MIME_ROWS);
  if (rc != 0) {
    DlnaLogError(" Setting DMS Mime Type List Failed ");
    return rc;
  }
  rc = DlnaApiSetDmsProtocolInfo(g_DmsMimeStrDefault);
  if (rc != 0) {
    DlnaLogError(" Setting DMS Protcol Info Failed");
    return rc;
  }
  DlnaDmsScheduleEventJobs();
  rc = DlnaCommonDmsSendNotify();
  if (rc != 0) {
    DlnaLogError("Dms send notify failed, return code --%d", rc);
    return rc;
  }
  return DLNA_RET_SUCCESS;
}

// Same pattern as the media server: init, protocol info, then the first announcement, returning
// the first failing step's code.
DlnaRetCode DlnaCommonInitDmr() {
  DlnaRetCode rc = DlnaDmrInit();
  if (rc != 0) {
    DlnaLogError("DMR Init failure, return code --%d", rc);
    return rc;
  }
  rc = DlnaApiSetDmrProtocolInfo(g_DmrMimeStrDefault);
  if (rc != 0) {
    DlnaLogError(" Setting DMR Protcol Info Failed");
    return rc;
  }
  rc = DlnaCommonDmrSendNotify();
  if (rc != 0) {
    DlnaLogError("Dmr send notify failed, return code --%d", rc);
    return rc;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaCommonInitDmc() {
  // The pushed-file lookup is installed before DlnaDmcInit, so it is already in place when the
  // controller starts.
  g_pfnDlnaDmcPushedFileOfUri = DlnaDmcPrivateFileOfUri;
  DlnaRetCode rc = DlnaDmcInit();
  if (rc != 0) {
    DlnaLogError("DMC Init failure, return code --%d", rc);
    return rc;
  }
  rc = DlnaCommonDmcSendMSearch();
  if (rc != 0) {
    DlnaLogError("Dmc send m-search failed, return code --%d", rc);
    return rc;
  }
  return DLNA_RET_SUCCESS;
}

namespace {
// Sends the bye-bye (-1) before the alive (1). If either fails, its code is returned and no
// re-announcement is scheduled. On success exactly one resend job is queued, and its id is stored
// only when timerId is given.
DlnaRetCode Announce(int handle, void* (*resend)(void*), int* timerId = nullptr) {
  int rc = AdvertiseAndReply(-1, handle, 0, nullptr, nullptr, nullptr, nullptr, 1800, 0);
  if (rc != 0) {
    DlnaLogError("Failed To send Bye-Bye For UpnpDevice_Handle-%d . Return Value-%d", handle, rc);
    return rc;
  }
  rc = AdvertiseAndReply(1, handle, 0, nullptr, nullptr, nullptr, nullptr, 1800, 0);
  if (rc != 0) {
    DlnaLogError("Failed To send ssdp:alive For UpnpDevice_Handle-%d . Return Value-%d", handle, rc);
    return rc;
  }
  ScheduleOnce(resend, handle, timerId);
  return DLNA_RET_SUCCESS;
}
}  // namespace

DlnaRetCode DlnaCommonDmsSendNotify() {
  if (!DlnaDmsIsRunning()) {
    DlnaLogError("Cann't send notify because dms has not inited  ");
    return DLNA_RET_FAILURE;
  }
  // A hidden server returns success without sending anything, so DlnaCommonInitDms does not fail
  // for a server that is meant to stay invisible.
  if (g_IsDmsVisibleToDmc == 0) {
    DlnaLogInfo("Cann't send notify because dms is not visible  ");
    return DLNA_RET_SUCCESS;
  }
  return Announce(DlnaDmsDeviceHandle(), UpnpDmsResendAdvertisement);
}

DlnaRetCode DlnaCommonDmrSendNotify() {
  if (gstDlnaDmrHdl.bIsInit != 1) {
    DlnaLogError("Cann't send notify because dmr has not inited  ");
    return DLNA_RET_FAILURE;
  }
  // Removing any pending job first keeps at most one renderer re-announcement queued; Announce
  // then stores the new id.
  DlnaDmrCancelResendAdvertisement();
  return Announce(gstDlnaDmrHdl.iDevHdl, UpnpDmrResendAdvertisement, &gDmrResendTimerId);
}

void DlnaDmrCancelResendAdvertisement() {
  // The removal is attempted only while the SDK is up and the timer thread is not shutting down.
  // The id is reset in every case, so a second call does nothing.
  if (gDmrResendTimerId != -1 && UpnpSdkInit == 1 && !gTimerThread.shutdown)
    TimerThreadRemove(&gTimerThread, gDmrResendTimerId, nullptr);
  gDmrResendTimerId = -1;
}

// No id is kept for this job, so it cannot be cancelled; it runs once and schedules nothing
// further.
void* UpnpDmsResendAdvertisement(void* handle) {
  int rc = UpnpSendAdvertisement(HandleOf(handle), gAutoNotifyDuration);
  if (rc != 0) DlnaLogError("Sending Advertisements For DMS failed with return code: %d", rc);
  return nullptr;
}

void* UpnpDmrResendAdvertisement(void* handle) {
  // The job has fired, so its id is cleared before sending; a later cancel will then not try to
  // remove a timer that is gone.
  gDmrResendTimerId = -1;
  int rc = UpnpSendAdvertisement(HandleOf(handle), gAutoNotifyDuration);
  if (rc != 0) DlnaLogError("Sending Advertisements For DMR failed with return code: %d", rc);
  return nullptr;
}

namespace {
// Searches for media servers first. If that search fails, the renderer search is skipped and the
// first failure's code is returned. The 5 is the MX value.
int SearchBoth(int handle) {
  int rc = UpnpSearchAsync(handle, 5, kMediaServer, nullptr);
  if (rc != 0) {
    DlnaLogError("Sending Search request For DMS failed with return code: %d", rc);
    return rc;
  }
  rc = UpnpSearchAsync(handle, 5, kMediaRenderer, nullptr);
  if (rc != 0) {
    DlnaLogError("Sending Search request For DMR failed with return code: %d", rc);
    return rc;
  }
  return 0;
}
}  // namespace

DlnaRetCode DlnaCommonDmcSendMSearch() {
  if (!DlnaDmcIsRunning()) {
    DlnaLogError("Cann't send m-search because dmc has not inited  ");
    return DLNA_RET_FAILURE;
  }
  int handle = DlnaDmcClientHandle();
  int rc = SearchBoth(handle);
  if (rc != 0) return rc;
  // The repeat search is queued only when both searches succeeded, and its id is not kept.
  ScheduleOnce(UpnpDmcReSearchAsync, handle);
  return DLNA_RET_SUCCESS;
}

void* UpnpDmcReSearchAsync(void* handle) {
  // The result is ignored here because SearchBoth already logs failures, and no further repeat is
  // scheduled.
  SearchBoth(HandleOf(handle));
  return nullptr;
}
