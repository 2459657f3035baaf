/*
 * Starts and stops the UPnP engine. UpnpInit, under gSDKInitMutex, runs the preamble (mutexes, a
 * fresh NLS UUID, an empty handle table, three thread pools, the SOAP, GENA and SSDP entries, and
 * the timer), then takes the host's IP, MAC and broadcast texts from the registered callback, and
 * last starts the miniserver. gMade records each part the preamble made, so a failed start and a
 * stop undo exactly those. A stop has two steps: UpnpPreFinish stops the threads, and UpnpFinish
 * stops them if still needed and then releases the web server, mutexes and virtual directories.
 */
#include "upnp/api/upnp_init.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_log.h"
#include "upnp/gena/gena.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/ssdp/ssdplib.h"
#include "upnp/soap/soap.h"
#include "upnp/uuid/uuid.h"

char gIF_IPV4[IPV4_TEXT_SIZE] = {};
char gIF_IP_BROADCAST_V4[IPV4_TEXT_SIZE] = {};
char g_aucMacBuf[MAC_TEXT_SIZE] = {};
char gUpnpSdkNLSuuid[64] = {};
// Filled by StartMiniServer with the ports it binds; zeroed before each start.
uint16_t LOCAL_PORT_V4[4] = {};
uint16_t LOCAL_PORT_V6[4] = {};
int g_IsDmsVisibleToDmc = 1;

ThreadPool gSendThreadPool;
ThreadPool gRecvThreadPool;
ThreadPool gMiniServerThreadPool;
TimerThread gTimerThread;
pthread_mutex_t GlobalClientSubscribeMutex;
// Milliseconds given to every pool as its idle time at each start.
int gUpnpPoolIdleTimeMs = 5000;

namespace {

std::mutex gSDKInitMutex;
// Atomic so the host may register the callback while a start reads it.
std::atomic<DlnaGetIPAndMACFn> pFnDlnaGetIPAndMAC{nullptr};

// What the preamble has made, so a failed start and the stop undo exactly that.
struct Made {
  bool mutexes = false;
  bool send_pool = false;
  bool recv_pool = false;
  bool mserv_pool = false;
  bool timer = false;
};
Made gMade;

// Does nothing unless the mutexes were made, so a second call, or one after a failed start,
// changes nothing.
void DestroyMutexes() {
  if (!gMade.mutexes) return;
  DestroyHandleLock();
  pthread_mutex_destroy(&GlobalClientSubscribeMutex);
  gMade.mutexes = false;
}

// Stops the timer and the pools that exist; each waits for its workers.
void StopThreads() {
  // The timer goes first because it was started on gSendThreadPool, which is shut down last.
  if (gMade.timer) {
    TimerThreadShutdown(&gTimerThread);
    gMade.timer = false;
  }
  // Called whether or not the miniserver started.
  StopMiniServer();
  if (gMade.mserv_pool) {
    UpnpLogError("before ThreadPoolShutdown(&gMiniServerThreadPool) ");
    ThreadPoolShutdown(&gMiniServerThreadPool);
    UpnpLogError("after ThreadPoolShutdown(&gMiniServerThreadPool) ");
    gMade.mserv_pool = false;
  }
  if (gMade.recv_pool) {
    ThreadPoolShutdown(&gRecvThreadPool);
    UpnpLogError("after ThreadPoolShutdown(&gRecvThreadPool) ");
    gMade.recv_pool = false;
  }
  if (gMade.send_pool) {
    ThreadPoolShutdown(&gSendThreadPool);
    UpnpLogError("after ThreadPoolShutdown(&gSendThreadPool) ");
    gMade.send_pool = false;
  }
}

int UpnpInitMutexes() {
  if (InitHandleLock() != 0) {
    UpnpLogError(" Initializing Mutex failed ");
    return UPNP_E_INIT_FAILED;
  }
  // gUUIDMutex lives for the whole process: UUIDs are also made outside a start.
  if (pthread_mutex_init(&GlobalClientSubscribeMutex, nullptr) != 0) {
    // The first mutex is destroyed again, so no half-made pair stays alive while gMade.mutexes is
    // false.
    DestroyHandleLock();
    UpnpLogError(" Initializing Mutex failed ");
    return UPNP_E_INIT_FAILED;
  }
  gMade.mutexes = true;
  return 0;
}

int UpnpInitThreadPools() {
  TPAttr attr;
  TPAttrInit(&attr);
  // All three pools share these limits: 2 to 12 workers, 10 jobs per worker, at most 100 jobs,
  // stack size 0.
  TPAttrSetMaxThreads(&attr, 12);
  TPAttrSetMinThreads(&attr, 2);
  TPAttrSetStackSize(&attr, 0);
  TPAttrSetJobsPerThread(&attr, 10);
  TPAttrSetIdleTime(&attr, gUpnpPoolIdleTimeMs);
  TPAttrSetMaxJobsTotal(&attr, 100);
  // A failure jumps to fail with the pools made so far already flagged in gMade, so
  // TearDownFailedStart shuts down only those.
  if (ThreadPoolInit(&gSendThreadPool, &attr) != 0) goto fail;
  gMade.send_pool = true;
  if (ThreadPoolInit(&gRecvThreadPool, &attr) != 0) goto fail;
  gMade.recv_pool = true;
  // An upload reads its body on a miniserver worker, waiting on its sender
  // for as long as the upload limits allow: the pool has a worker more for
  // each upload it may take, so stalled uploads never hold the workers that
  // answers to control points need.
  TPAttrSetMaxThreads(&attr, 12 + (gWebServerMaxUploads > 0 ? gWebServerMaxUploads : 0));
  // Example: with gWebServerMaxUploads 3 the miniserver pool gets up to 15 workers; 0 or a
  // negative value leaves it at 12.
  if (ThreadPoolInit(&gMiniServerThreadPool, &attr) != 0) goto fail;
  gMade.mserv_pool = true;
  return 0;
fail:
  UpnpLogError(" Initializing ThreadPool failed ");
  return UPNP_E_INIT_FAILED;
}

// Installs the SOAP and GENA request entries of the miniserver.
void UpnpInstallProtocolEntries() {
  SetSoapCallback(soap_device_callback);
  SetGenaCallback(genaCallback);
  gena_device_reset();
  SetSsdpReadCallback(readFromSSDPSocket);
}

int UpnpInitPreamble() {
  UpnpLogTrace("Inside UpnpInitPreamble");
  int rc = UpnpInitMutexes();
  if (rc != 0) return rc;

  // A new NLS UUID is made at every start and kept as text in gUpnpSdkNLSuuid.
  UpnpUuid nls;
  uuid_create(&nls);
  uuid_unpack(&nls, gUpnpSdkNLSuuid);

  // This also puts the place counters back to 3 root devices and 2 control points.
  ClearHandleTable();

  rc = UpnpInitThreadPools();
  if (rc != 0) return rc;

  UpnpInstallProtocolEntries();

  // The timer is made last because it runs its jobs on gSendThreadPool, which must already exist.
  rc = TimerThreadInit(&gTimerThread, &gSendThreadPool);
  if (rc != 0) {
    UpnpLogError(" Initializing Timer Thread failed ");
    return rc;
  }
  gMade.timer = true;
  return 0;
}

int UpnpInitStartServers() {
  UpnpLogTrace("Entering UpnpInitStartServers");
  // Each start begins from zero ports, which StartMiniServer then fills.
  for (int i = 0; i < 4; ++i) {
    LOCAL_PORT_V4[i] = 0;
    LOCAL_PORT_V6[i] = 0;
  }
  int rc = StartMiniServer(LOCAL_PORT_V4, LOCAL_PORT_V6);
  if (rc != 0) {
    UpnpLogError("Miniserver failed to start");
    return rc;
  }
  UpnpLogTrace("Exiting UpnpInitStartServers");
  return 0;
}

// A start that fails after the preamble leaves nothing running.
void TearDownFailedStart() {
  // The thread-pool finish flag is raised for the teardown so the pools shut down as in a stop,
  // and afterwards it is put back to its earlier value.
  int pre = g_iTpPreFinish;
  TPSetPreFinish(1);
  StopThreads();
  DestroyMutexes();
  TPSetPreFinish(pre);
}

}  // namespace

void UpnpSetGetIPAndMACCallback(DlnaGetIPAndMACFn fn) { pFnDlnaGetIPAndMAC = fn; }
DlnaGetIPAndMACFn UpnpGetGetIPAndMACCallback() { return pFnDlnaGetIPAndMAC.load(); }

int UpnpInit() {
  std::lock_guard<std::mutex> lock(gSDKInitMutex);
  // A second start while running returns 0 and changes nothing.
  if (UpnpSdkInit == 1) return 0;
  int rc = UpnpInitPreamble();
  if (rc != 0) {
    TearDownFailedStart();
    return rc;
  }
  // A failure to get the host addresses returns 1, not an engine code, after the preamble is
  // undone.
  if (UpnpUpdateIpAndMac() != 0) {
    UpnpSdkInit = 0;
    TearDownFailedStart();
    return 1;
  }
  // The started flags are set before the miniserver starts; a miniserver failure clears
  // UpnpSdkInit again and tears down.
  UpnpSdkInit = 1;
  UpnpSdkPreFinish = 0;
  TPSetPreFinish(0);
  rc = UpnpInitStartServers();
  if (rc != 0) {
    UpnpSdkInit = 0;
    TearDownFailedStart();
    return rc;
  }
  UpnpLogInfo("Host Ip: %s", gIF_IPV4);
  return 0;
}

int UpnpPreFinish() {
  // Runs without gSDKInitMutex. It returns 1 when the stop has already begun, or 0 when the engine
  // is not started or once its threads are stopped; UpnpSdkPreFinish stays 1 until the next start.
  if (UpnpSdkPreFinish == 1) return 1;
  if (UpnpSdkInit != 1) return 0;
  UpnpSdkPreFinish = 1;
  TPSetPreFinish(1);
  StopThreads();
  return 0;
}

int UpnpFinish() {
  std::lock_guard<std::mutex> lock(gSDKInitMutex);
  // The address texts are cleared even when the engine is not started; that case then returns
  // UPNP_E_FINISH (-116).
  std::memset(g_aucMacBuf, 0, sizeof g_aucMacBuf);
  std::memset(gIF_IPV4, 0, sizeof gIF_IPV4);
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UpnpLogTrace("Inside UpnpFinish: UpnpSdkInit is %d", UpnpSdkInit);
  UpnpLogInfo("UpnpFinish: UpnpSdkInit is ONE");
  // A stop without its first step still leaves no thread behind.
  if (UpnpSdkPreFinish != 1) {
    UpnpSdkPreFinish = 1;
    TPSetPreFinish(1);
    StopThreads();
  }
  UpnpEnableWebserver(0);
  DestroyMutexes();
  UpnpRemoveAllVirtualDirs();
  // UpnpSdkPreFinish is left at 1; only the next UpnpInit clears it.
  UpnpSdkInit = 0;
  UpnpLogTrace("Exiting UpnpFinish: UpnpSdkInit is :%d:", UpnpSdkInit);
  return 0;
}

// Asks the host callback for the addresses in scratch buffers sized like the caller's outputs,
// checks them, and writes ip, mac and, with broadcast support, broadcast as terminated texts;
// returns 0 on success and 1 on any failure.
int getlocalhostfromApp(char* ip, size_t ip_size, char* mac, size_t mac_size, char* broadcast,
                        size_t broadcast_size) {
  DlnaGetIPAndMACFn fn = pFnDlnaGetIPAndMAC.load();
  if (fn == nullptr) {
    UpnpLogError("pFnDlnaGetIPAndMAC is not registered. Can not get IP and MAC address.");
    return 1;
  }
  unsigned char* ip_buf = static_cast<unsigned char*>(std::calloc(ip_size, 1));
  unsigned char* mac_buf = static_cast<unsigned char*>(std::calloc(mac_size, 1));
  unsigned char* bc_buf = static_cast<unsigned char*>(std::calloc(broadcast_size, 1));
  // Frees all three buffers on every return; free ignores NULL, so a partial allocation is
  // released as well.
  struct Free {
    unsigned char *a, *b, *c;
    ~Free() {
      std::free(a);
      std::free(b);
      std::free(c);
    }
  } release{ip_buf, mac_buf, bc_buf};
  if (ip_buf == nullptr) {
    UpnpLogError(" Memory Allocation Failed for stIpAddr.pucBuf");
    return 1;
  }
  if (mac_buf == nullptr) {
    UpnpLogError(" Memory Allocation Failed stMacAddr.pucBuf");
    return 1;
  }
  if (bc_buf == nullptr) return 1;

  int category = -1;
  DlnaStringS s_ip{ip_buf, 0}, s_mac{mac_buf, 0}, s_bc{bc_buf, 0};
  int rc = fn(&category, &s_ip, &s_mac, &s_bc);
  if (rc != 0) {
    UpnpLogError("pFnDlnaGetIPAndMAC callback fail, With an error Code--:%d", rc);
    return 1;
  }
  // Category 0 (IPv4) is the only one accepted.
  if (category != 0) {
    UpnpLogError("IP category return is: %d, But Current DLNA stack support only IPv4", category);
    return 1;
  }
  if (s_ip.ulLen == 0 || s_mac.ulLen == 0) {
    UpnpLogError(" Invalid IP address OR MAC Length");
    return 1;
  }
  // The buffers are ours: a host that claims more than it was given is refused
  // before anything is read past them.
  if (s_ip.ulLen >= ip_size || s_ip.pucBuf != ip_buf) {
    UpnpLogError(" Invalid IP address: %.*s", static_cast<int>(ip_size - 1), ip_buf);
    return 1;
  }
  if (s_mac.ulLen >= mac_size || s_mac.pucBuf != mac_buf) {
    UpnpLogError(" Invalid MAC address: %.*s", static_cast<int>(mac_size - 1), mac_buf);
    return 1;
  }
  char ip_text[IPV4_TEXT_SIZE + 1] = {};
  std::memcpy(ip_text, ip_buf, s_ip.ulLen);
  char bc_text[IPV4_TEXT_SIZE + 8] = {};
  size_t bc_len = s_bc.ulLen;
  // With broadcast support and no broadcast text from the host, the last part of the IP is
  // replaced by 255, so a.b.c.d becomes a.b.c.255; an IP without a dot fails.
  if (gBroadcastSupport == 1 && bc_len == 0) {
    char* dot = std::strrchr(ip_text, '.');
    if (dot == nullptr) return 1;
    size_t head = static_cast<size_t>(dot - ip_text) + 1;
    std::memcpy(bc_text, ip_text, head);
    std::memcpy(bc_text + head, "255", 4);
    bc_len = std::strlen(bc_text);
    UpnpLogTrace(" stIpBroadcastAddr is null  ------- new Value =%s", bc_text);
  } else if (bc_len < broadcast_size && s_bc.pucBuf == bc_buf) {
    std::memcpy(bc_text, bc_buf, bc_len);
  }
  if (gBroadcastSupport == 1 && (bc_len >= broadcast_size || s_bc.pucBuf != bc_buf)) {
    UpnpLogError(" Invalid Broadcast address: %.*s", static_cast<int>(broadcast_size - 1), bc_buf);
    return 1;
  }
  // The outputs are written only after every check passes, so a failure leaves the caller's
  // buffers as they were.
  std::memcpy(ip, ip_buf, s_ip.ulLen);
  ip[s_ip.ulLen] = '\0';
  std::memcpy(mac, mac_buf, s_mac.ulLen);
  mac[s_mac.ulLen] = '\0';
  if (gBroadcastSupport == 1) {
    std::memcpy(broadcast, bc_text, bc_len);
    broadcast[bc_len] = '\0';
  }
  return 0;
}

// Fetches the addresses into the engine globals, then removes every colon from the MAC text, so
// six colon-separated pairs become twelve characters. The filter runs even when the fetch failed,
// and the fetch result is returned.
int UpnpUpdateIpAndMac() {
  int rc = getlocalhostfromApp(gIF_IPV4, sizeof gIF_IPV4, g_aucMacBuf, sizeof g_aucMacBuf,
                               gIF_IP_BROADCAST_V4, sizeof gIF_IP_BROADCAST_V4);
  char filtered[MAC_TEXT_SIZE] = {};
  size_t out = 0;
  for (size_t i = 0; g_aucMacBuf[i] != '\0' && i < sizeof g_aucMacBuf && out < MAC_TEXT_SIZE - 1; ++i)
    if (g_aucMacBuf[i] != ':') filtered[out++] = g_aucMacBuf[i];
  std::memcpy(g_aucMacBuf, filtered, sizeof g_aucMacBuf);
  UpnpLogError(" Get Mac after filt mac=%s ", g_aucMacBuf);
  return rc;
}

// NULL while the engine is stopped.
const char* UpnpGetServerIpAddress() { return UpnpSdkInit == 1 ? gIF_IPV4 : nullptr; }

const char* GetMacAddress() { return g_aucMacBuf; }

// Returns 0 when the engine is stopped or the handle is not a registered device; the handle lock
// is held for the lookup.
uint16_t UpnpGetServerPort(int handle) {
  if (UpnpSdkInit != 1) return 0;
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* info = nullptr;
  if (GetHandleInfo(handle, &info) != HND_DEVICE || info == nullptr) return 0;
  return info->DevicePort;
}
