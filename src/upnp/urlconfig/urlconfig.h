#pragma once

// Description documents of root devices: obtained from a URL, a file or a
// text in memory, and the description URL on the device's own listen port
// ("http://<address>:<port>/description.xml" for the stack's devices). The
// document itself is never changed.

#include <sys/socket.h>
#include "upnp/ixml/ixml.h"

#include <cstddef>
#include <ctime>

#include "upnp/genlib/util/util.h"

int UpnpDownloadXmlDoc(const char* url, IXML_Document** xmlDoc);
// The caller frees *outBuf; contentType holds LINE_SIZE bytes.
int UpnpDownloadUrlItem(const char* url, char** outBuf, char* contentType);

int GetDescDocumentAndURL(int descriptionType, const char* description, int config_baseURL,
                          int AddressFamily, IXML_Document** xmlDoc, char descURL[LINE_SIZE],
                          int listenSlot);
int GetNameForAlias(const char* name, const char** alias);
void get_server_addr(sockaddr* serverAddr, int listenSlot);
void get_server_addr6(sockaddr* serverAddr, int listenSlot);
int configure_urlbase(IXML_Document* doc, const sockaddr* serverAddr, const char* alias,
                      time_t last_modified, char docURL[LINE_SIZE]);
int addrToString(const sockaddr* addr, char ipaddr_port[LINE_SIZE]);
int config_description_doc(IXML_Document* doc, const char* ip_str, char** root_path_str);
int calc_alias(const char* alias, const char* rootPath, char** newAlias);
int calc_descURL(const char* ipPortStr, const char* alias, char descURL[LINE_SIZE]);
