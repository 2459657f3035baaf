/*
 * Drives the stack's life. DlnaApiStackInit maps an option to a bit set of modules and starts them
 * under gAPIInitMutex, and DlnaApiStackDestroy stops them in the order controller, server,
 * renderer. DlnaApiInitModule brings the UPnP engine up when no module runs, and
 * DlnaApiDestroyModule finishes it once the last module bit is gone. A controller with no media
 * server starts a hidden one (g_IsDmsVisibleToDmc 0) and stops it with itself. Changes to the name
 * or product type re-register the running devices.
 */
#include "dlna/common/dlnastack/dlna_api.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "common/dlna_string.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlnastack/dlna_bringup.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_common.h"
#include "upnp/api/upnp_init.h"
#include "upnp/genlib/net/http/webserver.h"

// Set only for the span of DlnaApiStackDestroy, so that the first module stop calls UpnpPreFinish
// even while other modules still run; it is cleared right after, so this happens once.
uint8_t gIsAllModulesNeedDestory = 0;

namespace {
void StopEngine() {
  UpnpPreFinish();
  UpnpFinish();
}
}  // namespace

DlnaRetCode DlnaMapInitEnum(uint32_t option, uint32_t* mask) {
  // Each entry is a bit set of DMS 1, DMR 2 and DMC 4: option 0 gives 7, all three, and option 1
  // gives 3, server and renderer. Option 11 holds no modules and is refused.
  static const uint32_t kMasks[] = {7, 3, 5, 1, 4, 2, 6, 5, 6, 4, 7, 0, 5};
  if (mask == nullptr || option > 12 || option == 11) return DLNA_RET_UNSUPPORTED;
  *mask = kMasks[option];
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaApiSetStackInitParams(DlnaStackInitParams* params) {
  // Type 0 fills g_stDlnaStackConfig and type 1 the controller's cache settings; any other type up
  // to 268435454 succeeds without effect.
  if (params == nullptr || params->config == nullptr || params->type < 0 ||
      params->type >= 268435455) {
    DlnaLogError("Invalid Input for  pstStackInitParams During INIT!!! ");
    return DLNA_RET_FAILURE;
  }
  if (params->type == 0) {
    auto* cfg = static_cast<DlnaStackInitConfig*>(params->config);
    if (cfg->appPath == nullptr) {
      DlnaLogError("Invalid Input for  pstStackInitParams During INIT!!! ");
      return DLNA_RET_FAILURE;
    }
    // std::string assignment may throw bad_alloc; the exception is turned into a failure code
    // instead of leaving this C-style entry point.
    try {
      g_stDlnaStackConfig.appPath = cfg->appPath;
    } catch (...) {
      DlnaLogError("Cannot Allocate Memory During StackInit !!! ");
      return DLNA_RET_FAILURE;
    }
    g_stDlnaStackConfig.dbMode = cfg->dbMode;
    DlnaLogInfo("APP Path is : %s and DBMode is : %d  ", cfg->appPath, cfg->dbMode);
    return DLNA_RET_SUCCESS;
  }
  if (params->type == 1) {
    auto* cfg = static_cast<DlnaCacheConfig*>(params->config);
    // The cache path can be set only while gbUseCache is 0, so a second type-1 call fails; the
    // previous path is freed before the new one is stored.
    if (gbUseCache) return DLNA_RET_FAILURE;
    if (cfg->stDbPath.pucBuf == nullptr) return DLNA_RET_FAILURE;
    char* path = NEBStrndup(reinterpret_cast<const char*>(cfg->stDbPath.pucBuf),
                            static_cast<int>(cfg->stDbPath.ulLen));
    if (path == nullptr) {
      DlnaLogError("Cannot Allocate Memory for cache db file path !!! ");
      return DLNA_RET_FAILURE;
    }
    std::free(g_stCacheConfig.pcDbPath);
    g_stCacheConfig.pcDbPath = path;
    g_stCacheConfig.ulMaxCountK = cfg->ulMaxCountK;
    gbUseCache = 1;
    return DLNA_RET_SUCCESS;
  }
  DlnaLogInfo("current not support config");
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaApiInitModule(int mode, DlnaStackInitParams* params) {
  // Only the first module brings up the engine; on any failure, StopEngine releases whatever part
  // came up before returning.
  if (g_ulCurrentRunningModules == 0) {
    int rc = UpnpInit();
    if (rc != 0 || DlnaStackCommonUpnpInit() != 0) {
      DlnaLogError(" Init upnp failed ");
      StopEngine();
      return DLNA_RET_FAILURE;
    }
    if (UpnpSetMaxContentLength(0) != 0) {
      DlnaLogError("Could not set Max content UPnP");
      StopEngine();
      return DLNA_RET_FAILURE;
    }
  }
  switch (mode) {
    case DLNA_MODULE_DMS: {
      if (DlnaDmcIsRunning() && g_IsDmsVisibleToDmc == 0) {
        // A media server asked for explicitly replaces the hidden one.
        DlnaApiDestroyModule(DLNA_MODULE_DMS);
        g_IsDmsVisibleToDmc = 1;
        // Stopping the hidden server may have left no module bit and finished the engine, so the
        // call starts again from the top to bring the engine back up first.
        if (g_ulCurrentRunningModules == 0) return DlnaApiInitModule(mode, params);
      }
      if (DlnaDmsIsRunning()) {
        DlnaLogInfo("DMS is already running, do not need init again");
        return DLNA_RET_SUCCESS;
      }
      DlnaRetCode rc;
      if (params == nullptr) {
        DlnaLogError("Invalid Parameters, ");
        rc = DLNA_RET_FAILURE;
      } else if ((rc = DlnaApiSetStackInitParams(params)) != 0) {
        DlnaLogError("DlnaApiSetStackInitParams failure, ");
      } else if ((rc = DlnaCommonInitDms()) != 0) {
        DlnaLogError("DMS Init failure, ");
      }
      // A failed start, whether from bad params or from the server's own init, is undone by
      // DlnaApiDestroyModule so that no half-made server remains.
      if (rc != 0) {
        DlnaApiDestroyModule(DLNA_MODULE_DMS);
        return rc;
      }
      return DLNA_RET_SUCCESS;
    }
    case DLNA_MODULE_DMR: {
      if (gstDlnaDmrHdl.bIsInit == 1) {
        DlnaLogInfo("DMR is already running, do not need init again");
        return DLNA_RET_SUCCESS;
      }
      DlnaRetCode rc = DlnaCommonInitDmr();
      if (rc != 0) {
        DlnaLogError("DMR Init failure, ");
        DlnaApiDestroyModule(DLNA_MODULE_DMR);
        return rc;
      }
      return DLNA_RET_SUCCESS;
    }
    case DLNA_MODULE_DMC: {
      // The controller needs a media server: when no handle exists, a hidden one is started first
      // with the same params, and a failure sets g_IsDmsVisibleToDmc back to 1.
      if (!DlnaDmsHandleExists()) {
        g_IsDmsVisibleToDmc = 0;
        DlnaRetCode rc = DlnaApiInitModule(DLNA_MODULE_DMS, params);
        if (rc != 0) {
          DlnaLogError("DMS init failed");
          g_IsDmsVisibleToDmc = 1;
          return rc;
        }
      }
      if (DlnaDmcIsRunning()) {
        DlnaLogInfo("DMC is already running, do not need init again");
        return DLNA_RET_SUCCESS;
      }
      DlnaRetCode rc = DlnaCommonInitDmc();
      if (rc != 0) {
        DlnaLogError("DMC Init failure, ");
        DlnaApiDestroyModule(DLNA_MODULE_DMC);
        return rc;
      }
      return DLNA_RET_SUCCESS;
    }
    default:
      DlnaLogError("Invalid enInitMode: %d", mode);
      return DLNA_RET_FAILURE;
  }
}

DlnaRetCode DlnaApiDestroyModule(int mode) {
  DlnaLogError(" in  DlnaApiDestroyModule, enInitMode=%d", mode);
  // The bits are read before this stop changes them. UpnpPreFinish runs when this module is the
  // only one running, when nothing runs, or once during a full stack destroy.
  uint32_t running = g_ulCurrentRunningModules;
  if (mode == DLNA_MODULE_DMC && g_IsDmsVisibleToDmc == 0) {
    // For a controller with a hidden server, exactly the pair DMC and DMS running counts as the
    // last module.
    if (running == (DLNA_MODULE_DMC | DLNA_MODULE_DMS)) UpnpPreFinish();
  } else if (running == static_cast<uint32_t>(mode) || running == 0) {
    UpnpPreFinish();
  } else if (gIsAllModulesNeedDestory) {
    UpnpPreFinish();
    gIsAllModulesNeedDestory = 0;
  }
  switch (mode) {
    case DLNA_MODULE_DMS:
      if (g_IsDmsVisibleToDmc == 1 && DlnaDmcIsRunning()) {
        // The controller keeps it as its hidden server: no byebye, bit stays.
        g_IsDmsVisibleToDmc = 0;
      } else if (DlnaDmsHandleExists()) {
        // A start that failed after the handle was made is released too.
        int device = 0;
        {
          // State and handle are read under gMetaDataMutex, so threads that take that lock see the
          // server stopped before its device goes away.
          std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
          if (pgstDlnaDmsHdl) {
            pgstDlnaDmsHdl->ulDmsState = 0;
            device = static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl);
          }
        }
        // A start that set the DMS bit but left handle 0 still goes through
        // UpnpCommonDestroyDevice.
        if (device != 0 || (g_ulCurrentRunningModules & DLNA_MODULE_DMS))
          UpnpCommonDestroyDevice(DLNA_MODULE_DMS, device);
        DlnaDmsDeInit();
        UpnpSetUploadDMSCallback(nullptr, nullptr);
        g_stDlnaStackConfig.dbMode = 0;
        g_stDlnaStackConfig.appPath.clear();
        g_iCompressSize = 0;
      }
      break;
    case DLNA_MODULE_DMR:
      if (gstDlnaDmrHdl.bIsInit != 0) {
        {
          std::lock_guard<std::recursive_mutex> dmr(gDmrDataMutex);
          // bIsInit drops under gDmrDataMutex before the renderer's data is freed, so code that
          // checks it under that lock stops using the handle first.
          gstDlnaDmrHdl.bIsInit = 0;
        }
        DlnaDmrHandleDataFree();
        DlnaDmrCancelResendAdvertisement();
        UpnpCommonDestroyDevice(DLNA_MODULE_DMR, gstDlnaDmrHdl.iDevHdl);
        // The renderer's stop zeroes its whole handle, the host's slots included.
        DlnaDmrClearHandle();
        DlnaDmrFreeProtocolInfo();
      }
      break;
    case DLNA_MODULE_DMC:
      // A controller that owns a hidden server stops it first; the flag then returns to 1 for a
      // server started later on its own.
      if (g_IsDmsVisibleToDmc == 0) {
        DlnaApiDestroyModule(DLNA_MODULE_DMS);
        g_IsDmsVisibleToDmc = 1;
      }
      if (DlnaDmcIsRunning()) DlnaDmcDeInit();
      break;
    default:
      DlnaLogError("Invalid enInitMode: %d", mode);
      break;
  }
  // With no module bit left, the engine finishes and the friendly name is freed; the product type
  // is kept.
  if (g_ulCurrentRunningModules == 0) {
    UpnpFinish();
    std::free(g_pcUpnpDeviceName);
    g_pcUpnpDeviceName = nullptr;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaApiStackInit(int option, DlnaStackInitParams* params, int /*reserved*/) {
  DlnaLogInfo("DlnaApiStackInit is called with Params %d and DLNA_STACK_VERSION: %s", option,
              DLNA_STACK_VERSION);
  // The token is drawn before the lock on every call, including calls that then fail.
  ulDlnaResetToken = static_cast<uint32_t>(static_cast<uint32_t>(upnp_random()) % 4294967295u);
  std::lock_guard<std::mutex> lock(gAPIInitMutex);
  gIsAllModulesNeedDestory = 0;
  uint32_t mask = 0;
  if (DlnaMapInitEnum(static_cast<uint32_t>(option), &mask) != 0) {
    DlnaLogError("Invalid Init Option");
    DlnaLogError("Invalid Parameters, ");
    return DLNA_RET_UNSUPPORTED;
  }
  if (option == DLNA_INIT_DMS_DMC_NO_AUTO_BROWSE) gbDmcAutoBrowseDisable = 1;
  DlnaRetCode rc = DLNA_RET_SUCCESS;
  // Modules start in the order renderer, server, controller, and each one starts only if the
  // previous one succeeded.
  if (mask & DLNA_MODULE_DMR) {
    rc = DlnaApiInitModule(DLNA_MODULE_DMR, params);
    if (rc != 0) DlnaLogError("DlnaCommonInitDmr failure, ");
  }
  if (rc == 0 && (mask & DLNA_MODULE_DMS)) {
    rc = DlnaApiInitModule(DLNA_MODULE_DMS, params);
    if (rc != 0) DlnaLogError("DlnaCommonInitDms failure, ");
  }
  if (rc == 0 && (mask & DLNA_MODULE_DMC)) {
    rc = DlnaApiInitModule(DLNA_MODULE_DMC, params);
    if (rc != 0) DlnaLogError("DlnaCommonInitDmc failure, ");
  }
  // On failure, each module in the mask is stopped, whether this call started it or it was already
  // running.
  if (rc != 0) {
    if (mask & DLNA_MODULE_DMS) DlnaApiDestroyModule(DLNA_MODULE_DMS);
    if (mask & DLNA_MODULE_DMR) DlnaApiDestroyModule(DLNA_MODULE_DMR);
    if (mask & DLNA_MODULE_DMC) DlnaApiDestroyModule(DLNA_MODULE_DMC);
    return rc;
  }
  return DLNA_RET_SUCCESS;
}

void DlnaApiStackDestroy() {
  DlnaLogInfo("DlnaApiStackDestroy is Invoked ");
  std::lock_guard<std::mutex> lock(gAPIInitMutex);
  gIsAllModulesNeedDestory = 1;
  // The controller goes first so that its hidden server is stopped with it before the server check
  // runs.
  if (DlnaDmcIsRunning()) DlnaApiDestroyModule(DLNA_MODULE_DMC);
  if (DlnaDmsHandleExists()) DlnaApiDestroyModule(DLNA_MODULE_DMS);
  if (gstDlnaDmrHdl.bIsInit == 1) DlnaApiDestroyModule(DLNA_MODULE_DMR);
  gIsAllModulesNeedDestory = 0;
}

DlnaRetCode DlnaAdvtNewDeviceInfo() {
  if (DlnaDmsIsRunning() && g_IsDmsVisibleToDmc == 1) {
    int device = DlnaDmsDeviceHandle();
    UpnpCommonDestroyDevice(DLNA_MODULE_DMS, device);
    {
      std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
      if (pgstDlnaDmsHdl) {
        std::free(pgstDlnaDmsHdl->pcUDN);
        pgstDlnaDmsHdl->pcUDN = nullptr;
      }
    }
    DlnaRetCode rc = DlnaDmsInit();
    if (rc != 0) {
      DlnaLogError("DMS Init failure, stack will be destroy. --%d", rc);
      // Each failure here returns DLNA_RET_WEB_SETUP_FAILED, which makes both callers destroy the
      // whole stack.
      return DLNA_RET_WEB_SETUP_FAILED;
    }
    rc = DlnaCommonDmsSendNotify();
    if (rc != 0) {
      DlnaLogError("Dms send notify failed, stack will be destroy. --%d", rc);
      return DLNA_RET_WEB_SETUP_FAILED;
    }
  }
  if (gstDlnaDmrHdl.bIsInit == 1) {
    DlnaDmrHandleDataFree();
    UpnpCommonDestroyDevice(DLNA_MODULE_DMR, gstDlnaDmrHdl.iDevHdl);
    DlnaRetCode rc = DlnaDmrInit();
    if (rc != 0) {
      DlnaLogError("Dmr Init failure, stack will be destroy. --%d", rc);
      return DLNA_RET_WEB_SETUP_FAILED;
    }
    rc = DlnaCommonDmrSendNotify();
    if (rc != 0) {
      DlnaLogError("DMR send notify failed, stack will be destroy. --%d", rc);
      return DLNA_RET_WEB_SETUP_FAILED;
    }
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaApiSetDeviceName(const char* name) {
  if (name == nullptr) {
    DlnaLogError(" Invalid Parameter has been passed");
    return DLNA_RET_FAILURE;
  }
  DlnaRetCode rc;
  {
    std::lock_guard<std::mutex> lock(gAPIInitMutex);
    // An unchanged name returns at once, without re-registering any device.
    if (g_pcUpnpDeviceName != nullptr && std::strcmp(g_pcUpnpDeviceName, name) == 0)
      return DLNA_RET_SUCCESS;
    std::free(g_pcUpnpDeviceName);
    g_pcUpnpDeviceName = strdup(name);
    if (g_pcUpnpDeviceName == nullptr) {
      DlnaLogError(" Memory Allocation Failed in strdup ");
      return DLNA_RET_FAILURE;
    }
    rc = DlnaAdvtNewDeviceInfo();
  }
  // The destroy runs after the lock is released because DlnaApiStackDestroy takes gAPIInitMutex, a
  // non-recursive std::mutex.
  if (rc != 0) DlnaApiStackDestroy();
  return rc;
}

DlnaRetCode DlnaApiSetProductType(int type) {
  static const char* const kWords[] = {"other", "phone", "stb", "pad", "pc"};
  if (type < 0 || type > 4) {
    DlnaLogError(" Invalid product type has been passed - %d", type);
    return DLNA_RET_FAILURE;
  }
  DlnaRetCode rc;
  {
    std::lock_guard<std::mutex> lock(gAPIInitMutex);
    // The new word is copied before the old one is freed, so a failed strdup keeps the previous
    // type; the devices are re-registered even when the type is unchanged.
    char* word = strdup(kWords[type]);
    if (word == nullptr) {
      DlnaLogError(" Memory Allocation Failed in strdup ");
      return DLNA_RET_FAILURE;
    }
    std::free(g_pcUpnpProductType);
    g_pcUpnpProductType = word;
    rc = DlnaAdvtNewDeviceInfo();
  }
  if (rc != 0) DlnaApiStackDestroy();
  return rc;
}
