#pragma once

// Types every module of the DLNA stack shares across the host boundary.

#include <cstdint>

// Result of every stack call.
typedef int32_t DlnaRetCode;
enum : int32_t {
  DLNA_RET_SUCCESS = 0,
  DLNA_RET_FAILURE = 1,
  DLNA_RET_INVALID_PARAM = 1000,
  DLNA_RET_NO_MEMORY = 1001,
  DLNA_RET_WEB_SETUP_FAILED = 1002,
  DLNA_RET_UNSUPPORTED = 1003,
  DLNA_RET_MODULE_NOT_STARTED = 1004,
  DLNA_RET_DB_OBJECT_EXISTS = 2001,
  DLNA_RET_DB_RECREATED = 2004,
};

// Counted text of the host boundary (the engine owns its definition, so both
// layers name one type): the bytes need not be terminated; an empty text has length 0.
#include "upnp/api/dlna_string.h"
