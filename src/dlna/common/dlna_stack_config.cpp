/*
 * Defines the shared running-stack state, which starts with no modules running and no cache.
 */
#include "dlna/common/dlna_stack_config.h"

DlnaStackConfig g_stDlnaStackConfig;
std::atomic<uint32_t> g_ulCurrentRunningModules{0};
std::atomic<uint32_t> ulDlnaResetToken{0};
int gbDmcAutoBrowseDisable = 0;
int gbUseCache = 0;
DlnaCacheSettings g_stCacheConfig = {0, nullptr};
