/*
 * Holds the engine-wide state words; each starts at zero.
 */
#include "upnp/api/upnp_globals.h"

int UpnpSdkInit = 0;
int UpnpSdkPreFinish = 0;
unsigned gIF_INDEX = 0;
