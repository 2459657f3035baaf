/*
 * Defines the DLNA layer's log threshold, read by every DLNA_LOG call.
 */
#include "common/dlna_log.h"

std::atomic<int> gulLogLevel{3};
