#pragma once

// The DLNA stack's entry for its host. The host registers its callback slots
// (system, controller, renderer with the file access, media server), then
// starts the stack with an init option; DlnaApiStackDestroy stops everything.
// One stack per process.

#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"  // start options the modules read

// Init options, each selecting a set of modules (media server 1, renderer 2,
// controller 4); 9 is the controller alone, with a hidden media server.
enum DlnaInitOption {
  DLNA_INIT_ALL = 0,
  DLNA_INIT_DMS_DMR = 1,
  DLNA_INIT_DMS_DMC = 2,
  DLNA_INIT_DMS = 3,
  DLNA_INIT_DMC = 4,
  DLNA_INIT_DMR = 5,
  DLNA_INIT_DMR_DMC = 6,
  DLNA_INIT_DMS_DMC_2 = 7,
  DLNA_INIT_DMR_DMC_2 = 8,
  DLNA_INIT_DMC_ONLY = 9,
  DLNA_INIT_ALL_2 = 10,
  DLNA_INIT_NONE = 11,
  DLNA_INIT_DMS_DMC_NO_AUTO_BROWSE = 12,
};

// What the host passes for type 0: the database mode (1 new file at every
// start) and the stack's folder. The stack copies both.
struct DlnaStackInitConfig {
  int dbMode;
  char* appPath;
};

// Type 1: the controller's media cache.
struct DlnaCacheConfig {
  uint32_t ulMaxCountK;  // maximum count of cached items in thousands
  DlnaStringS stDbPath;
};

struct DlnaStackInitParams {
  int type;      // 0 DlnaStackInitConfig, 1 DlnaCacheConfig
  void* config;
};

DlnaRetCode DlnaApiStackInit(int option, DlnaStackInitParams* params, int reserved);
void DlnaApiStackDestroy();
DlnaRetCode DlnaApiSetDeviceName(const char* name);
DlnaRetCode DlnaApiSetProductType(int type);
DlnaRetCode DlnaAdvtNewDeviceInfo();

// Internal steps of the lifecycle.
DlnaRetCode DlnaMapInitEnum(uint32_t option, uint32_t* mask);
DlnaRetCode DlnaApiInitModule(int mode, DlnaStackInitParams* params);
DlnaRetCode DlnaApiDestroyModule(int mode);
DlnaRetCode DlnaApiSetStackInitParams(DlnaStackInitParams* params);

extern uint8_t gIsAllModulesNeedDestory;
