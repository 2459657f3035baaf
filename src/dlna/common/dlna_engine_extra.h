#pragma once

// Engine calls the stack core uses whose engine headers are still being
// written on the engine's side; the declarations match those headers exactly.

#include <sys/socket.h>
#include <upnp/ixml.h>

int UpnpAddToAction(IXML_Document** ActionDoc, const char* ActionName, const char* ServType,
                    const char* ArgName, const char* ArgVal);
int UpnpAddToActionResponse(IXML_Document** ActionResponse, const char* ActionName,
                            const char* ServType, const char* ArgName, const char* ArgVal);
int UpnpAddToPropertySet(IXML_Document** PropSet, const char* ArgName, const char* ArgVal);
// Mode 1 ssdp:alive, 0 search replies, any other ssdp:byebye.
int AdvertiseAndReply(int AdFlag, int Hnd, int SearchType, sockaddr* DestAddr,
                      const char* DeviceType, const char* DeviceUDN, const char* ServiceType,
                      int Exp, unsigned generation);
