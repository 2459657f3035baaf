#pragma once

// Internal invariants of the control-point code: a broken one logs
// "Assert failure" and stops the program.

#include <cstdlib>

#include "upnp/api/upnp_log.h"

#define DLNA_ASSERT(cond)                                                      \
  do {                                                                         \
    if (!(cond)) {                                                             \
      DlnaLogWrite(DLNA_LOG_ERROR, false, __func__, __LINE__, "Assert failure"); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
