#pragma once

// State of the running stack that every module reads.

#include <atomic>
#include <cstdint>
#include <string>

// Module bits of g_ulCurrentRunningModules.
enum : uint32_t {
  DLNA_MODULE_DMS = 1,
  DLNA_MODULE_DMR = 2,
  DLNA_MODULE_DMC = 4,
};

struct DlnaStackConfig {
  // 0 reuse the database file, 1 new file at every open.
  int32_t dbMode = 0;
  // The stack's folder: database file, upload folder and SQLite's temporary files.
  std::string appPath;
};

// Filled from the start parameters before any module starts.
extern DlnaStackConfig g_stDlnaStackConfig;

// Bit set of the running modules; 0 means the engine is not in use.
extern std::atomic<uint32_t> g_ulCurrentRunningModules;

// Random number drawn at each stack start; part of every resource URL.
extern std::atomic<uint32_t> ulDlnaResetToken;

// Start options the modules read (set by the stack's entry before bring-up):
// the controller's automatic browse off, and its media cache with its settings.
extern int gbDmcAutoBrowseDisable;
extern int gbUseCache;
struct DlnaCacheSettings {
  uint32_t ulMaxCountK;
  char* pcDbPath;
};
extern DlnaCacheSettings g_stCacheConfig;
