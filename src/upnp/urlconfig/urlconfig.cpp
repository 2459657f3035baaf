/*
 * Loads a device description into an IXML document from a URL, a file or an in-memory buffer, and
 * works out its description URL. GetDescDocumentAndURL picks the loader by descriptionType. With
 * config_baseURL set, it derives an alias from the name, builds the server address for the listen
 * slot and calls configure_urlbase. configure_urlbase chains config_description_doc, calc_alias
 * and calc_descURL, then publishes the printed document under the alias. Without config_baseURL,
 * the description string itself becomes descURL.
 */
#include "upnp/urlconfig/urlconfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/http/webserver.h"


namespace {

int ParseText(const char* text, IXML_Document** doc) {
  int rc = ixmlParseBufferEx(text, doc);
  // ixml's out-of-memory result maps to UPNP_E_OUTOF_MEMORY, and every other parse failure maps to
  // UPNP_E_INVALID_DESC. *doc is cleared, so the caller is left holding null.
  if (rc == IXML_SUCCESS) return 0;
  *doc = nullptr;
  return rc == IXML_INSUFFICIENT_MEMORY ? UPNP_E_OUTOF_MEMORY : UPNP_E_INVALID_DESC;
}

// Reads a description file, refusing a file swapped between the check and the open.
int ReadFileDoc(const char* name, IXML_Document** doc, time_t* modified) {
  struct stat before;
  if (stat(name, &before) != 0) return UPNP_E_FILE_NOT_FOUND;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UPNP_E_FILE_NOT_FOUND;
  struct stat after;
  if (fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
      after.st_mode != before.st_mode) {
    close(fd);
    UpnpLogError("Time-of-check Time-of-use Race condition detected. ");
    return UPNP_E_FILE_NOT_FOUND;
  }
  size_t size = static_cast<size_t>(after.st_size);
  // One extra byte holds the terminator the parser needs. The size comes from fstat of the opened
  // file, not from the earlier stat.
  char* buf = static_cast<char*>(std::malloc(size + 1));
  if (buf == nullptr) {
    close(fd);
    UpnpLogError("Memory Allocation Failure");
    return UPNP_E_OUTOF_MEMORY;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    // The loop stops at end of file or on a read error. A file that shrank after fstat leaves got
    // short and is rejected below, and bytes past the fstat size are never read.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != size) {
    std::free(buf);
    return UPNP_E_FILE_READ_ERROR;
  }
  buf[size] = '\0';
  *modified = after.st_mtime;
  int rc = ParseText(buf, doc);
  std::free(buf);
  return rc;
}

}  // namespace

int UpnpDownloadUrlItem(const char* url, char** outBuf, char* contentType) {
  if (url == nullptr || outBuf == nullptr || contentType == nullptr) return UPNP_E_INVALID_PARAM;
  size_t len = 0;
  int rc = http_Download(url, 30, outBuf, &len, contentType);
  // Any positive result of http_Download is reported as UPNP_E_INVALID_URL; zero and negative
  // codes pass through unchanged.
  if (rc > 0) rc = UPNP_E_INVALID_URL;
  return rc;
}

int UpnpDownloadXmlDoc(const char* url, IXML_Document** xmlDoc) {
  if (url == nullptr || xmlDoc == nullptr) return UPNP_E_INVALID_PARAM;
  char* text = nullptr;
  char content_type[LINE_SIZE] = {};
  int rc = UpnpDownloadUrlItem(url, &text, content_type);
  if (rc != 0) {
    UpnpLogWarning("Error downloading document, retCode: %d %s", rc, url);
    return rc;
  }
  // Only the first eight characters are compared, ignoring case. A mismatch is only logged, and
  // the body is parsed either way.
  if (strncasecmp(content_type, "text/xml", 8) != 0) UpnpLogInfo("Not text/xml");
  int prc = ixmlParseBufferEx(text, xmlDoc);
  std::free(text);
  if (prc == IXML_SUCCESS) return 0;
  *xmlDoc = nullptr;
  if (prc == IXML_INSUFFICIENT_MEMORY) {
    UpnpLogError("Out of memory, ixml error code: %d", prc);
    return UPNP_E_OUTOF_MEMORY;
  }
  UpnpLogError("Invalid Description, ixml error code: %d", prc);
  return UPNP_E_INVALID_DESC;
}

int GetNameForAlias(const char* name, const char** alias) {
  // For example, "/a/b/dev.xml" gives the alias "/dev.xml", "dev.XML" gives itself, and "x.json"
  // is refused. The alias points into name, so it lives only as long as name does.
  const char* ext = std::strrchr(name, '.');
  if (ext == nullptr || strcasecmp(ext, ".xml") != 0) return UPNP_E_EXT_NOT_XML;
  const char* slash = std::strrchr(name, '/');
  *alias = slash != nullptr ? slash : name;
  return 0;
}

void get_server_addr(sockaddr* serverAddr, int listenSlot) {
  auto* sa4 = reinterpret_cast<sockaddr_in*>(serverAddr);
  // A whole sockaddr_storage is zeroed, so serverAddr must point to one. A listenSlot outside 0 to
  // 3 leaves the port at 0.
  std::memset(serverAddr, 0, sizeof(sockaddr_storage));
  sa4->sin_family = AF_INET;
  inet_pton(AF_INET, gIF_IPV4, &sa4->sin_addr);
  if (listenSlot >= 0 && listenSlot < 4) sa4->sin_port = htons(LOCAL_PORT_V4[listenSlot]);
}

void get_server_addr6(sockaddr* serverAddr, int listenSlot) {
  auto* sa6 = reinterpret_cast<sockaddr_in6*>(serverAddr);
  std::memset(serverAddr, 0, sizeof(sockaddr_storage));
  sa6->sin6_family = AF_INET6;
  if (listenSlot >= 0 && listenSlot < 4) sa6->sin6_port = htons(LOCAL_PORT_V6[listenSlot]);
}

int addrToString(const sockaddr* addr, char ipaddr_port[LINE_SIZE]) {
  char buf[INET6_ADDRSTRLEN] = {};
  int n = 0;
  // Anything that is not AF_INET is formatted as IPv6, in brackets so the colon before the port
  // stays clear.
  if (addr->sa_family == AF_INET) {
    const auto* sa4 = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &sa4->sin_addr, buf, sizeof buf);
    n = std::snprintf(ipaddr_port, LINE_SIZE, "%s:%d", buf, ntohs(sa4->sin_port));
  } else {
    const auto* sa6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &sa6->sin6_addr, buf, sizeof buf);
    n = std::snprintf(ipaddr_port, LINE_SIZE, "[%s]:%d", buf, ntohs(sa6->sin6_port));
  }
  if (n < 0 || n >= LINE_SIZE) return UPNP_E_BUFFER_TOO_SMALL;
  return 0;
}

int config_description_doc(IXML_Document* /*doc*/, const char* /*ip_str*/, char** root_path_str) {
  *root_path_str = strdup("/");
  return *root_path_str != nullptr ? 0 : UPNP_E_OUTOF_MEMORY;
}

int calc_alias(const char* alias, const char* rootPath, char** newAlias) {
  std::string out = rootPath;
  // Joins the two parts with exactly one slash: root "/" with alias "/dev.xml" gives "/dev.xml",
  // and root "/r" with "d.xml" gives "/r/d.xml". The caller frees the result.
  if (out.empty() || out.back() != '/') out += '/';
  out += alias[0] == '/' ? alias + 1 : alias;
  *newAlias = strdup(out.c_str());
  if (*newAlias == nullptr) {
    UpnpLogError("Memory Allocation Failure");
    return UPNP_E_OUTOF_MEMORY;
  }
  return 0;
}

int calc_descURL(const char* ipPortStr, const char* alias, char descURL[LINE_SIZE]) {
  assert(ipPortStr != nullptr && ipPortStr[0] != '\0' && alias != nullptr && alias[0] != '\0');
  // Requiring strictly less than LINE_SIZE leaves room for the terminator. For example, "h:80"
  // with "/d.xml" needs 7 + 4 + 6 = 17 characters.
  if (std::strlen("http://") + std::strlen(ipPortStr) + std::strlen(alias) >= LINE_SIZE)
    return UPNP_E_URL_TOO_BIG;
  std::snprintf(descURL, LINE_SIZE, "http://%s%s", ipPortStr, alias);
  UpnpLogInfo("desc url: %s", descURL);
  return 0;
}

int configure_urlbase(IXML_Document* doc, const sockaddr* serverAddr, const char* alias,
                      time_t last_modified, char docURL[LINE_SIZE]) {
  char ipaddr_port[LINE_SIZE] = {};
  addrToString(serverAddr, ipaddr_port);
  char* root_path = nullptr;
  char* new_alias = nullptr;
  int rc = config_description_doc(doc, ipaddr_port, &root_path);
  if (rc == 0) rc = calc_alias(alias, root_path, &new_alias);
  if (rc == 0) rc = calc_descURL(ipaddr_port, new_alias, docURL);
  if (rc == 0) {
    DOMString text = ixmlPrintDocument(doc);
    if (text != nullptr) {
      UpnpLogInfo("desc url: %s", docURL);
      UpnpLogInfo("doc = %s", text);
      size_t len = std::strlen(text);
      // The printed text is copied into malloc memory, which is freed here only when
      // web_server_set_alias returns nonzero. The ixml string is released in every case.
      char* copy = static_cast<char*>(std::malloc(len + 1));
      if (copy != nullptr) {
        std::memcpy(copy, text, len + 1);
        rc = web_server_set_alias(new_alias, copy, len, last_modified);
        if (rc != 0) std::free(copy);
      }
      ixmlFreeDOMString(text);
    }
  }
  std::free(root_path);
  std::free(new_alias);
  return rc;
}

int GetDescDocumentAndURL(int descriptionType, const char* description, int config_baseURL,
                          int AddressFamily, IXML_Document** xmlDoc, char descURL[LINE_SIZE],
                          int listenSlot) {
  if (description == nullptr) return UPNP_E_INVALID_PARAM;
  // Without config_baseURL, only a URL description is accepted, because descURL is then the
  // description string itself.
  if (descriptionType != UPNPREG_URL_DESC && !config_baseURL) return UPNP_E_INVALID_PARAM;
  // This serves as the modification time, and ReadFileDoc replaces it with the file's mtime.
  time_t modified = time(nullptr);
  int rc = 0;
  switch (descriptionType) {
    case UPNPREG_URL_DESC:
      rc = UpnpDownloadXmlDoc(description, xmlDoc);
      break;
    case UPNPREG_FILENAME_DESC:
      rc = ReadFileDoc(description, xmlDoc, &modified);
      break;
    case UPNPREG_BUF_DESC:
      rc = ParseText(description, xmlDoc);
      break;
    default:
      return UPNP_E_INVALID_PARAM;
  }
  if (rc != 0) return rc;
  if (config_baseURL) {
    // A buffer has no name to take an alias from, so a fixed alias is used, and calc_alias adds
    // the leading slash.
    const char* alias = "description.xml";
    if (descriptionType != UPNPREG_BUF_DESC) {
      rc = GetNameForAlias(description, &alias);
      if (rc != 0) {
        // Each failure after a successful parse frees the document and clears *xmlDoc, so the
        // caller has nothing left to free.
        ixmlDocument_free(*xmlDoc);
        *xmlDoc = nullptr;
        return rc;
      }
    }
    if (std::strlen(alias) >= LINE_SIZE) {
      ixmlDocument_free(*xmlDoc);
      *xmlDoc = nullptr;
      return UPNP_E_URL_TOO_BIG;
    }
    sockaddr_storage server{};
    if (AddressFamily == AF_INET6)
      get_server_addr6(reinterpret_cast<sockaddr*>(&server), listenSlot);
    else
      get_server_addr(reinterpret_cast<sockaddr*>(&server), listenSlot);
    rc = configure_urlbase(*xmlDoc, reinterpret_cast<sockaddr*>(&server), alias, modified, descURL);
    if (rc != 0) {
      ixmlDocument_free(*xmlDoc);
      *xmlDoc = nullptr;
      return rc;
    }
  } else {
    // The caller's URL must fit in LINE_SIZE, terminator included, before it is copied into
    // descURL.
    if (std::strlen(description) >= LINE_SIZE) {
      ixmlDocument_free(*xmlDoc);
      *xmlDoc = nullptr;
      return UPNP_E_URL_TOO_BIG;
    }
    linecopy(descURL, description);
  }
  return 0;
}
