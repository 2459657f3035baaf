#pragma once

// Engine calls the stack core uses beyond upnpapi.h: action and property-set
// building, and the SSDP announcement call for byebye and alive.

#include <netinet/in.h>

#include "upnp/api/upnptools.h"
#include "upnp/ssdp/ssdplib.h"
