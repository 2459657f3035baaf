/*
 * Writes DIDL-Lite item elements for objects that are not database rows: a pushed file with its
 * lyric, subtitle and content addresses, and the item answering an upload entry with an importUri.
 * Both writers read the server address and port once per call through ServerNow. They open the
 * element with StartTag, add title and class with TitleAndClass, then write the res element. Every
 * text taken from the item goes through DlnaDmsDidlEscape. Each address joins the server address
 * and port, a path under "/upnp/service", and for content and import the reset token, the caller's
 * updateId and the item id.
 */
#include "dlna/dms/dlnadmscds/dlna_dms_didl_item.h"

#include <cstring>
#include <string>

#include "dlna/common/dlna_stack_config.h"
#include "dlna/dms/dlnadms/dlna_dms_private.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"

namespace {
// Roots of the paths written into res, importUri, lyricsURI and subtitleuri; the lyric and
// subtitle roots lie under kLocalPath.
constexpr char kServicePath[] = "/upnp/service";
constexpr char kLocalPath[] = "/upnp/service/local";
constexpr char kLocalLyric[] = "/upnp/service/local/lyric";
constexpr char kLocalSubtitle[] = "/upnp/service/local/subtitle";

// The address and port put into every URL of one element; the address is empty and the port 0 when
// the callbacks or the device handle are absent.
struct Server {
  std::string address;
  int port;
};

// No media-server lock here: a push writes its item under gPrivateFileMutex.
Server ServerNow() {
  Server s{"", 0};
  if (g_pfnDlnaDmsServerIpAddress) {
    const char* ip = g_pfnDlnaDmsServerIpAddress();
    s.address = ip ? ip : "";
  }
  uint32_t hdl = g_ulDlnaDmsPrivateDeviceHdl.load();
  // A handle of 0 means there is no device to ask, so the port stays 0.
  if (g_pfnDlnaDmsServerPort && hdl != 0) s.port = g_pfnDlnaDmsServerPort(hdl);
  return s;
}

// A null title or class leaves that element out entirely.
void TitleAndClass(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item) {
  if (item->pcTitle)
    DlnaStrBuffAppendFormatStr(b, "<%s>%s</%s>", "dc:title", DlnaDmsDidlEscape(item->pcTitle).c_str(),
                               "dc:title");
  if (item->pcUpnpClass)
    DlnaStrBuffAppendFormatStr(b, "<%s>%s</%s>", "upnp:class",
                               DlnaDmsDidlEscape(item->pcUpnpClass).c_str(), "upnp:class");
}

// Writes only the open tag; restricted appears only when given, and the caller must close the
// element with "</item>".
void StartTag(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item) {
  DlnaStrBuffAppendFormatStr(b, "<item id=\"%d\" parentID=\"%d\"", item->iId, item->iParentId);
  if (item->pcRestricted)
    DlnaStrBuffAppendFormatStr(b, " restricted=\"%s\"", DlnaDmsDidlEscape(item->pcRestricted).c_str());
  DlnaStrBuffAppendStr(b, ">");
}
}  // namespace

// Each byte is copied or replaced on its own, so text that is already escaped is escaped again:
// "&amp;" becomes "&amp;amp;". A null pointer gives an empty string.
std::string DlnaDmsDidlEscape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

void DlnaDmsDidlAddItem(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item, uint32_t flags,
                        int importFlag, int localFlag, uint32_t updateId) {
  // A null buffer or item writes nothing.
  if (b == nullptr || item == nullptr) return;
  Server server = ServerNow();
  StartTag(b, item);
  TitleAndClass(b, item);
  // Only the length of stLyricPath is checked; the URL names the item id, so id 7 gives
  // ".../upnp/service/local/lyric/7".
  if (item->stLyricPath.ulLen != 0)
    DlnaStrBuffAppendFormatStr(b, "<upnp:lyricsURI>http://%s:%d%s/%d</upnp:lyricsURI>",
                               server.address.c_str(), server.port, kLocalLyric, item->iId);
  if (item->pstSubTitleList != nullptr && item->pstSubTitleList->ulCount != 0) {
    DlnaStrBuffAppendStr(b, "<upnp:subtitleList>");
    // n counts every node, skipped ones too, so an entry's URL index is its list position. With
    // node 0 having no path and nodes 1 and 2 having paths, the URLs end in /7/1 and /7/2 for item
    // 7.
    int n = 0;
    for (DlnaSubTitleNode* node = item->pstSubTitleList->pstHead; node != nullptr;
         node = node->pstNext, ++n) {
      if (node->stSubTitlePath.pucBuf == nullptr || node->stSubTitlePath.ulLen == 0) continue;
      DlnaStrBuffAppendStr(b, "<upnp:subtitleuri");
      if (node->stLanguage.pucBuf != nullptr && node->stLanguage.ulLen != 0) {
        std::string lang(reinterpret_cast<const char*>(node->stLanguage.pucBuf), node->stLanguage.ulLen);
        DlnaStrBuffAppendFormatStr(b, " language=\"%s\"", DlnaDmsDidlEscape(lang.c_str()).c_str());
      }
      DlnaStrBuffAppendFormatStr(b, ">http://%s:%d%s/%d/%d</upnp:subtitleuri>",
                                 server.address.c_str(), server.port, kLocalSubtitle, item->iId, n);
    }
    DlnaStrBuffAppendStr(b, "</upnp:subtitleList>");
  }
  // res is written when the flags carry any res bit, or when a Filter has switched res or
  // res@protocolInfo on process-wide; size has its own test below. A pushed file's flags 5 (res
  // and size) write both.
  bool res = (flags & (DLNA_FILTER_RES | DLNA_FILTER_RES_PROTOCOL | DLNA_FILTER_RES_SIZE)) != 0 ||
             gulsetres.load() != 0 || gulsetresprotocol.load() != 0;
  if (res) {
    DlnaStrBuffAppendStr(b, "<res");
    if (item->pcProtocolInfo)
      DlnaStrBuffAppendFormatStr(b, " protocolInfo=\"%s\"",
                                 DlnaDmsDidlEscape(item->pcProtocolInfo).c_str());
    if ((flags & DLNA_FILTER_RES_SIZE) != 0 || gulsetressize.load() != 0)
      DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(item->ullSize));
    // With importFlag the open tag ends after the importUri attribute and no content follows, so
    // the res element is empty.
    if (importFlag) {
      DlnaStrBuffAppendFormatStr(b, " importUri=\"http://%s:%d%s/%u/%u/item?id=%d\">",
                                 server.address.c_str(), server.port, kServicePath,
                                 ulDlnaResetToken.load(), updateId, item->iId);
    } else {
      DlnaStrBuffAppendStr(b, ">");
      if (item->pcUrl != nullptr) {
        if (std::strstr(item->pcUrl, "http://") != nullptr)
          DlnaStrBuffAppendStr(b, DlnaDmsDidlEscape(item->pcUrl).c_str());
        else
          DlnaStrBuffAppendFormatStr(b, "http://%s:%d%s/%u/%u/%s", server.address.c_str(),
                                     server.port, localFlag ? kLocalPath : kServicePath,
                                     ulDlnaResetToken.load(), updateId,
                                     DlnaDmsDidlEscape(item->pcUrl).c_str());
      }
    }
    DlnaStrBuffAppendStr(b, "</res>");
  }
  DlnaStrBuffAppendStr(b, "</item>");
}

// Unlike DlnaDmsDidlAddItem, res is written whatever the filter and always carries importUri;
// resText, when given, follows the open tag after one space as escaped content.
void DlnaDmsDidlAddImportItem(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item, const char* resText,
                              uint32_t updateId) {
  if (b == nullptr || item == nullptr) return;
  Server server = ServerNow();
  StartTag(b, item);
  TitleAndClass(b, item);
  DlnaStrBuffAppendStr(b, "<res");
  if (item->pcProtocolInfo)
    DlnaStrBuffAppendFormatStr(b, " protocolInfo=\"%s\"", DlnaDmsDidlEscape(item->pcProtocolInfo).c_str());
  DlnaStrBuffAppendFormatStr(b, " importUri=\"http://%s:%d%s/%u/%u/item?id=%d\">",
                             server.address.c_str(), server.port, kServicePath,
                             ulDlnaResetToken.load(), updateId, item->iId);
  if (resText != nullptr) DlnaStrBuffAppendFormatStr(b, " %s", DlnaDmsDidlEscape(resText).c_str());
  DlnaStrBuffAppendStr(b, "</res></item>");
}
