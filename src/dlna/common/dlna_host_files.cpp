/*
 * A zero-initialised table of host file callbacks; each slot stays NULL until registration.
 */
#include "dlna/common/dlna_host_files.h"

DlnaHostFileSlots gstDlnaHostFiles = {};
