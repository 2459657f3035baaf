#pragma once

// Names the response element of a SOAP reply the controller received, so a
// synchronous action can check that the reply answers what it sent.

#include "upnp/ixml/ixml.h"

enum DlnaDmcResponseType : int {
  DLNA_DMC_RES_BROWSE = 0,
  DLNA_DMC_RES_SET_AVT_URI = 2,
  DLNA_DMC_RES_PLAY = 3,
  DLNA_DMC_RES_STOP = 4,
  DLNA_DMC_RES_GET_TRANSPORT_INFO = 5,
  DLNA_DMC_RES_PAUSE = 6,
  DLNA_DMC_RES_GET_PROTOCOL_INFO = 7,
  DLNA_DMC_RES_SET_VOLUME = 8,
  DLNA_DMC_RES_SET_MUTE = 9,
  DLNA_DMC_RES_GET_VOLUME = 10,
  DLNA_DMC_RES_GET_MUTE = 11,
  DLNA_DMC_RES_SEEK = 12,
  DLNA_DMC_RES_GET_POSITION_INFO = 13,
  DLNA_DMC_RES_SET_NEXT_AVT_URI = 14,
  DLNA_DMC_RES_UNKNOWN = 268435455,
};

// The code of the first table row whose element occurs in the reply with a
// namespace agreeing with the service type; DLNA_DMC_RES_UNKNOWN otherwise.
int DlnaDmcGetActionResType(IXML_Document* reply, const char* serviceType);
