/*
 * Writes DIDL-Lite XML into a DlnaStrBuff, either from a database result
 * (DlnaFillObjectBrowseMetadata picks a writer by RecordType) or from a DlnaDmsDidlItemInfo
 * (DlnaDmsDidlAddItem, DlnaDmsDidlAddImportItem). Each writer opens an item or container with its
 * ids, adds optional elements only when their text is present, then adds a res element when the
 * filter flags or the process-wide gulset* atomics ask for it. The filter functions set both the
 * flag bits and those atomics, and this file only ever sets the atomics to 1, so a comma filter
 * that once named res keeps res in later output too. Addresses are built from the server's current
 * IP and port, the reset token and the object id, and all text goes through DlnaDmsDidlText.
 * Callers put the fragments between DlnaDmsDidlOpen and DlnaDmsDidlClose.
 */
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dlna/common/dlna_protocol.h"
#include "dlna/common/dlna_stack_config.h"
#include "common/xml/xml_escape.h"
#include "dlna/dms/dlnadms/dlna_dms_private.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_log.h"

// Set to 1 when a comma-separated filter names "res". While it is 1, ResWanted is true for every
// later call whatever flags that call passes.
std::atomic<uint32_t> gulsetres{0};
// Set to 1 when a comma-separated filter names "res@protocolInfo"; ResWanted reads it the same way
// as gulsetres.
std::atomic<uint32_t> gulsetresprotocol{0};
// Set to 1 when a comma-separated filter names "res@size"; SizeWanted reads it, so size attributes
// then appear even when a call's flags lack DLNA_FILTER_RES_SIZE.
std::atomic<uint32_t> gulsetressize{0};

namespace {
// Object and import addresses put the reset token and the object id after this path, e.g. token 7
// and object 12 give /upnp/service/7/12.
constexpr char kServicePath[] = "/upnp/service";
// Thumbnail addresses use this path with the same token/id suffix.
constexpr char kThumbPath[] = "/upnp/service/TN";

// A string counts only with a nonzero length and a buffer. Element and Attribute skip the rest, so
// empty database fields leave no empty tags.
bool Present(const DlnaStringS& s) { return s.ulLen != 0 && s.pucBuf != nullptr; }

// Escapes exactly ulLen bytes, so the buffer need not end in a null byte. attribute=true selects
// escaping for a value inside double quotes.
std::string Text(const DlnaStringS& s, bool attribute = false) {
  return DlnaDmsDidlText(reinterpret_cast<const char*>(s.pucBuf), s.ulLen, attribute);
}

// E.g. name "upnp:album" and text "Jazz" append <upnp:album>Jazz</upnp:album>. Nothing is appended
// when the string is not Present.
void Element(DlnaStrBuff* b, const char* name, const DlnaStringS& s) {
  if (!Present(s)) return;
  DlnaStrBuffAppendFormatStr(b, "<%s>%s</%s>", name, Text(s).c_str(), name);
}

// Appends with a leading space, e.g. ` duration="0:03:10"`, so calls can be chained inside an open
// start tag.
void Attribute(DlnaStrBuff* b, const char* name, const DlnaStringS& s) {
  if (!Present(s)) return;
  DlnaStrBuffAppendFormatStr(b, " %s=\"%s\"", name, Text(s, true).c_str());
}

// Title and class count when their pointer is set.
void TitleAndClass(DlnaStrBuff* b, const DlnaStringS& title, const DlnaStringS& cls) {
  // Unlike Element, a zero-length string whose buffer is set still yields an empty
  // <dc:title></dc:title>.
  if (title.pucBuf != nullptr)
    DlnaStrBuffAppendFormatStr(b, "<%s>%s</%s>", "dc:title", Text(title).c_str(), "dc:title");
  if (cls.pucBuf != nullptr)
    DlnaStrBuffAppendFormatStr(b, "<%s>%s</%s>", "upnp:class", Text(cls).c_str(), "upnp:class");
}

// The address and port that every generated http address is built from.
struct Server {
  std::string address;
  unsigned port;
};

Server ServerNow() {
  // No lock: a push writes its item while it holds gPrivateFileMutex.
  uint32_t hdl = g_ulDlnaDmsDeviceHdl.load();
  const char* ip = g_pfnDlnaDmsServerIpAddress ? g_pfnDlnaDmsServerIpAddress() : nullptr;
  int port = g_pfnDlnaDmsServerPort ? g_pfnDlnaDmsServerPort(hdl) : 0;
  return {ip ? ip : "", static_cast<uint16_t>(port)};
}

// True when the flags hold any res bit, or when an earlier comma filter set gulsetres or
// gulsetresprotocol. E.g. flags 0 after a filter "res,@childCount" still gives true.
bool ResWanted(uint32_t flags) {
  return (flags & (DLNA_FILTER_RES | DLNA_FILTER_RES_PROTOCOL | DLNA_FILTER_RES_SIZE)) != 0 ||
         gulsetres.load() == 1 || gulsetresprotocol.load() == 1;
}
// Size is wanted through the flag or through gulsetressize, independently of ResWanted.
bool SizeWanted(uint32_t flags) { return (flags & DLNA_FILTER_RES_SIZE) != 0 || gulsetressize.load() == 1; }

// Needs R to have iObjectId, iRefId, iParentId, iRestricted, stTitle and stClass. refID is left
// out when it is -1. The item stays open and the caller appends </item>. E.g. id 12, parent 3, ref
// -1, restricted 1 gives <item id="12" parentID="3" restricted="1">.
template <typename R>
void ItemStart(DlnaStrBuff* b, const R* r) {
  DlnaStrBuffAppendFormatStr(b, "<%s", "item");
  DlnaStrBuffAppendFormatStr(b, " id=\"%d\"", r->iObjectId);
  if (r->iRefId != -1) DlnaStrBuffAppendFormatStr(b, " refID=\"%d\"", r->iRefId);
  DlnaStrBuffAppendFormatStr(b, " parentID=\"%d\"", r->iParentId);
  DlnaStrBuffAppendFormatStr(b, " restricted=\"%d\"", r->iRestricted);
  DlnaStrBuffAppendStr(b, ">");
  TitleAndClass(b, r->stTitle, r->stClass);
}

// The res content: a stored URL as it is, an import address while the upload
// runs, or the server's address of the object.
template <typename R>
void ResContent(DlnaStrBuff* b, const R* r, const DlnaStringS& uri) {
  // With no stored URI the start tag is only closed, leaving an empty res; the caller still
  // appends </res>.
  if (!Present(uri)) {
    DlnaStrBuffAppendStr(b, ">");
    return;
  }
  // Copied so that find works on exactly ulLen bytes.
  std::string stored(reinterpret_cast<const char*>(uri.pucBuf), uri.ulLen);
  Server s = ServerNow();
  if (stored.find("http://") != std::string::npos) {
    DlnaStrBuffAppendFormatStr(b, ">%s", DlnaDmsDidlText(stored.data(), stored.size()).c_str());
  } else if (r->iUploadInprogress) {
    DlnaStrBuffAppendFormatStr(b, " importUri=\"http://%s:%u%s/%u/item?id=%d\">", s.address.c_str(), s.port,
                               kServicePath, ulDlnaResetToken.load(), r->iObjectId);
  } else {
    // Otherwise the content is the server's address of the object, e.g. .../upnp/service/7/12.
    DlnaStrBuffAppendFormatStr(b, ">http://%s:%u%s/%u/%d", s.address.c_str(), s.port, kServicePath,
                               ulDlnaResetToken.load(), r->iObjectId);
  }
}

// 1 JPEG, 2 PNG, 0 other, -1 no extension.
int ThumbKind(const DlnaStringS& path) {
  // The extension is everything after the last dot in the whole path, compared without case, so
  // "x.JPG" gives 1.
  std::string p(reinterpret_cast<const char*>(path.pucBuf), path.ulLen);
  size_t dot = p.rfind('.');
  if (dot == std::string::npos) return -1;
  std::string ext = p.substr(dot + 1);
  if (strcasecmp(ext.c_str(), "jpg") == 0 || strcasecmp(ext.c_str(), "jpeg") == 0 ||
      strcasecmp(ext.c_str(), "jpe") == 0)
    return 1;
  if (strcasecmp(ext.c_str(), "png") == 0) return 2;
  UpnpLogInfo("File extension = %s is not supported for thumbnail uri", ext.c_str());
  return 0;
}

void ThumbAddress(DlnaStrBuff* b, const DlnaStringS& path, int32_t objectId) {
  std::string p(reinterpret_cast<const char*>(path.pucBuf), path.ulLen);
  if (p.find("http://") != std::string::npos) {
    DlnaStrBuffAppendStr(b, DlnaDmsDidlText(p.data(), p.size()).c_str());
    return;
  }
  Server s = ServerNow();
  DlnaStrBuffAppendFormatStr(b, "http://%s:%u%s/%u/%d", s.address.c_str(), s.port, kThumbPath,
                             ulDlnaResetToken.load(), objectId);
}

// A second res for the thumbnail, written only for JPEG or PNG. Kind 0 (other extension) and -1
// (no extension) add nothing.
void ThumbRes(DlnaStrBuff* b, const DlnaStringS& path, int32_t objectId) {
  if (!Present(path)) return;
  int kind = ThumbKind(path);
  if (kind <= 0) return;
  DlnaStrBuffAppendFormatStr(b, "<res protocolInfo=\"%s\">",
                             kind == 1 ? "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN"
                                       : "http-get:*:image/png:DLNA.ORG_PN=PNG_TN");
  ThumbAddress(b, path, objectId);
  DlnaStrBuffAppendStr(b, "</res>");
}

// Returns the first entry of ResultInstances cast to R, or null when there is no result or no
// instances. Only that first record is ever written. R must match the record's real type, which
// DlnaFillObjectBrowseMetadata ensures by switching on RecordType.
template <typename R>
const R* Record(DlnaDBResult* result) {
  if (result == nullptr || result->ResultInstances == nullptr) return nullptr;
  return static_cast<const R*>(static_cast<void**>(result->ResultInstances)[0]);
}

// childCount and searchable="1" appear only when their filter bits are set. connectedPort is
// passed only by the simple-container writer. The container stays open for the caller's elements
// and </container>.
template <typename R>
void ContainerStart(DlnaStrBuff* b, const R* r, uint32_t flags, const DlnaStringS* port = nullptr) {
  DlnaStrBuffAppendFormatStr(b, "<%s", "container");
  DlnaStrBuffAppendFormatStr(b, " id=\"%d\"", r->iObjectId);
  if (r->iRefId != -1) DlnaStrBuffAppendFormatStr(b, " refID=\"%d\"", r->iRefId);
  DlnaStrBuffAppendFormatStr(b, " parentID=\"%d\"", r->iParentId);
  if (flags & DLNA_FILTER_CHILD_COUNT) DlnaStrBuffAppendFormatStr(b, " childCount=\"%d\"", r->iChildCount);
  DlnaStrBuffAppendFormatStr(b, " restricted=\"%d\"", r->iRestricted);
  if (flags & DLNA_FILTER_SEARCHABLE) DlnaStrBuffAppendStr(b, " searchable=\"1\"");
  if (port != nullptr) Attribute(b, "connectedPort", *port);
  DlnaStrBuffAppendStr(b, ">");
  TitleAndClass(b, r->stTitle, r->stClass);
}
}  // namespace

// A null text gives an empty string rather than a failure. Every writer in this file sends its
// text through here, with attribute choosing the escaping for quoted values.
std::string DlnaDmsDidlText(const char* text, size_t length, bool attribute) {
  if (text == nullptr) return std::string();
  // Keep entities the database already wrote.
  return xmltext::Escaped(std::string_view(text, length),
                          attribute ? xmltext::Escape::kAttribute : xmltext::Escape::kText, true);
}

// Open and Close bracket the fragments the writers below append; the writers never write the root
// element themselves.
void DlnaDmsDidlOpen(DlnaStrBuff* buff) { DlnaStrBuffAppendFormatStr(buff, "<%s %s>", kDlnaDidlElement, kDlnaDidlNamespaces); }
void DlnaDmsDidlClose(DlnaStrBuff* buff) { DlnaStrBuffAppendFormatStr(buff, "</%s>", kDlnaDidlElement); }

// Handles one value of a comma-separated filter and returns 1 when known, 0 otherwise. Here
// "res@protocolInfo" sets DLNA_FILTER_RES, not DLNA_FILTER_RES_PROTOCOL. The res values also set
// the matching global, which stays set for later calls.
int DlnaDmsValidateFilterValue(const char* value, uint32_t* flags) {
  if (std::strcmp(value, "res@size") == 0) {
    *flags |= DLNA_FILTER_RES_SIZE;
    gulsetressize = 1;
  } else if (std::strcmp(value, "res") == 0) {
    *flags |= DLNA_FILTER_RES;
    gulsetres = 1;
  } else if (std::strcmp(value, "res@protocolInfo") == 0) {
    *flags |= DLNA_FILTER_RES;
    gulsetresprotocol = 1;
  } else if (std::strcmp(value, "@childCount") == 0) {
    *flags |= DLNA_FILTER_CHILD_COUNT;
  } else if (std::strcmp(value, "@searchable") == 0) {
    *flags |= DLNA_FILTER_SEARCHABLE;
  } else if (std::strcmp(value, "*") == 0) {
    *flags |= DLNA_FILTER_ALL;
  } else {
    return 0;
  }
  return 1;
}

// Splits on every comma with no trimming, so "res, @childCount" passes " @childCount", which is
// not known. Empty pieces count as unknown. E.g. "res,@childCount" gives known == 2, while
// "foo,bar" gives 0 and one error log.
void DlnaDmsSetCommaFilterSupport(const char* filter, uint32_t* flags) {
  std::string all(filter);
  int known = 0;
  size_t start = 0;
  while (true) {
    size_t comma = all.find(',', start);
    // For the last piece comma is npos and the whole tail is taken.
    std::string value = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    known += DlnaDmsValidateFilterValue(value.c_str(), flags);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (known == 0) UpnpLogError("Filter Value is not Valid");
}

// Only ORs bits into *flags, so the caller must start from 0. A null filter or flags does nothing.
// A single value must match exactly, sets none of the globals, and is silently ignored when
// unknown.
void DlnaDmsSetFilterSupport(const char* filter, uint32_t* flags) {
  if (filter == nullptr || flags == nullptr) return;
  if (std::strchr(filter, ',') != nullptr) {
    DlnaDmsSetCommaFilterSupport(filter, flags);
    return;
  }
  if (std::strcmp(filter, "res") == 0) *flags |= DLNA_FILTER_RES;
  else if (std::strcmp(filter, "res@protocolInfo") == 0) *flags |= DLNA_FILTER_RES_PROTOCOL;
  else if (std::strcmp(filter, "res@size") == 0) *flags |= DLNA_FILTER_RES_SIZE;
  else if (std::strcmp(filter, "@searchable") == 0) *flags |= DLNA_FILTER_SEARCHABLE;
  else if (std::strcmp(filter, "@childCount") == 0) *flags |= DLNA_FILTER_CHILD_COUNT;
  else if (std::strcmp(filter, "*") == 0) *flags |= DLNA_FILTER_ALL;
}

// Image record: date and album come first, then res with protocolInfo, resolution when both sides
// are above 0, optional size, an always-present colorDepth and the address. The thumbnail res is
// written only when res is wanted.
void DlnaDmsDidlAddPhotoItemMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaImageItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  Element(b, "dc:date", r->stDateTaken);
  Element(b, "upnp:album", r->stAlbum);
  if (ResWanted(flags)) {
    DlnaStrBuffAppendStr(b, "<res");
    Attribute(b, "protocolInfo", r->stMimeType);
    if (r->iWidth > 0 && r->iHeight > 0)
      DlnaStrBuffAppendFormatStr(b, " resolution=\"%dx%d\"", r->iWidth, r->iHeight);
    if (SizeWanted(flags)) DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(r->llSize));
    DlnaStrBuffAppendFormatStr(b, " colorDepth=\"%d\"", r->iColorDepth);
    ResContent(b, r, r->stPhotoURI);
    DlnaStrBuffAppendStr(b, "</res>");
    ThumbRes(b, r->stThumbnailsURI, r->iObjectId);
  }
  DlnaStrBuffAppendStr(b, "</item>");
}

// Audio record: dc:date comes from stDateAdded. bitrate and nrAudioChannels are written even when
// 0. The album art below does not depend on the res filter.
void DlnaDmsDidlAddMusicItemMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaAudioItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  Element(b, "dc:date", r->stDateAdded);
  Element(b, "upnp:album", r->stAlbum);
  Element(b, "upnp:lyricsURI", r->stLyricURI);
  Element(b, "upnp:artist", r->stArtist);
  Element(b, "zorvan:datamodified", r->stDateModified);
  Element(b, "upnp:genre", r->stGenre);
  if (ResWanted(flags)) {
    DlnaStrBuffAppendStr(b, "<res");
    Attribute(b, "protocolInfo", r->stMimeType);
    if (SizeWanted(flags)) DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(r->llSize));
    Attribute(b, "duration", r->stDuration);
    Attribute(b, "year", r->stYear);
    Attribute(b, "copyright", r->stCopyright);
    Attribute(b, "composer", r->stComposer);
    DlnaStrBuffAppendFormatStr(b, " bitrate=\"%d\"", r->iBitrate);
    Attribute(b, "sampleFrequency", r->stSampleRate);
    DlnaStrBuffAppendFormatStr(b, " nrAudioChannels=\"%d\"", r->iNrAudioChannels);
    Attribute(b, "entertainmentURI", r->stEntertainmentURI);
    ResContent(b, r, r->stMusicURI);
    DlnaStrBuffAppendStr(b, "</res>");
  }
  // For any extension, including unsupported ones (kind 0), the album art element is written, with
  // a profileID only for JPEG or PNG. A path without a dot adds nothing.
  if (Present(r->stThumbnailsURI)) {
    int kind = ThumbKind(r->stThumbnailsURI);
    if (kind >= 0) {
      DlnaStrBuffAppendStr(b, "<upnp:albumArtURI");
      if (kind == 1) DlnaStrBuffAppendStr(b, " dlna:profileID=\"JPEG_TN\"");
      else if (kind == 2) DlnaStrBuffAppendStr(b, " dlna:profileID=\"PNG_TN\"");
      else UpnpLogInfo("file extension is other thanjpeg and png");
      // Declares the dlna namespace on this element itself, for the profileID attribute.
      DlnaStrBuffAppendStr(b, " xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">");
      ThumbAddress(b, r->stThumbnailsURI, r->iObjectId);
      DlnaStrBuffAppendStr(b, "</upnp:albumArtURI>");
    }
  }
  DlnaStrBuffAppendStr(b, "</item>");
}

// Video record: an optional subtitle list comes before res. Resolution is written when both sides
// are nonzero, and a thumbnail res follows when res is wanted.
void DlnaDmsDidlAddVideoItemMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaVideoItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  Element(b, "dc:date", r->stDateTaken);
  Element(b, "upnp:album", r->stAlbum);
  if (r->pstSubTitleList != nullptr && r->ulSubTitleCount > 0) {
    DlnaStrBuffAppendStr(b, "<upnp:subtitleList>");
    for (uint32_t i = 0; i < r->ulSubTitleCount; ++i) {
      const DlnaDmsSubTitleInfo& s = r->pstSubTitleList[i];
      DlnaStrBuffAppendStr(b, "<upnp:subtitleuri");
      Attribute(b, "language", s.stLanguage);
      // The temporary string from Text lives until the end of the full expression, so its c_str
      // stays valid for the call. A subtitle without a URI gives an empty element.
      DlnaStrBuffAppendFormatStr(b, ">%s</upnp:subtitleuri>", Present(s.stSubTitleUri) ? Text(s.stSubTitleUri).c_str() : "");
    }
    DlnaStrBuffAppendStr(b, "</upnp:subtitleList>");
  }
  if (ResWanted(flags)) {
    DlnaStrBuffAppendStr(b, "<res");
    Attribute(b, "protocolInfo", r->stMimeType);
    if (r->iWidth != 0 && r->iHeight != 0)
      DlnaStrBuffAppendFormatStr(b, " resolution=\"%dx%d\"", r->iWidth, r->iHeight);
    if (SizeWanted(flags)) DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(r->llSize));
    Attribute(b, "duration", r->stDuration);
    DlnaStrBuffAppendFormatStr(b, " bitrate=\"%d\" colorDepth=\"%d\" nrAudioChannels=\"%d\"", r->iBitrate,
                               r->iColorDepth, r->iNrAudioChannels);
    ResContent(b, r, r->stVideoURI);
    DlnaStrBuffAppendStr(b, "</res>");
    ThumbRes(b, r->stThumbnailsURI, r->iObjectId);
  }
  DlnaStrBuffAppendStr(b, "</item>");
}

// The genre and description elements are written only when present.
void DlnaDmsDidlAddGenreContainerMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaGenreContainerMetaData>(result);
  if (r == nullptr) return;
  ContainerStart(b, r, flags);
  Element(b, "Genre", r->stGenre);
  Element(b, "Description", r->stDescription);
  DlnaStrBuffAppendStr(b, "</container>");
}

void DlnaDmsDidlAddPersonContainerMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaPersonContainerMetaData>(result);
  if (r == nullptr) return;
  ContainerStart(b, r, flags);
  Element(b, "Language", r->stLanguage);
  Element(b, "Genre", r->stGenre);
  DlnaStrBuffAppendStr(b, "</container>");
}

void DlnaDmsDidlAddMusicAlbumContainerMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaAlbumContainerMetaData>(result);
  if (r == nullptr) return;
  ContainerStart(b, r, flags);
  DlnaStrBuffAppendStr(b, "</container>");
}

void DlnaDmsDidlAddSimpleContainerMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaSimpleContainerMetaData>(result);
  if (r == nullptr) return;
  // Only simple containers carry connectedPort, taken from the record.
  ContainerStart(b, r, flags, &r->stConnectedPort);
  DlnaStrBuffAppendStr(b, "</container>");
}

void DlnaDmsDidlAddChannelGroupContainerMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaChannelGroupContainerMetaData>(result);
  if (r == nullptr) return;
  ContainerStart(b, r, flags);
  // The name is checked by pointer only, so a zero-length name with a buffer still writes an empty
  // element. The id attribute is optional.
  if (r->stChannelGroupName.pucBuf != nullptr) {
    DlnaStrBuffAppendStr(b, "<upnp:channelGroupName");
    Attribute(b, "id", r->stChannelGroupNameId);
    DlnaStrBuffAppendFormatStr(b, ">%s</upnp:channelGroupName>", Text(r->stChannelGroupName).c_str());
  }
  Element(b, "dlna:containerType", r->stDlnaContainerType);
  DlnaStrBuffAppendStr(b, "</container>");
}

void DlnaDmsDidlAddEpgContainerMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaEpgContainerMetaData>(result);
  if (r == nullptr) return;
  ContainerStart(b, r, flags);
  // channelNr is always written, 0 included.
  DlnaStrBuffAppendFormatStr(b, "<upnp:channelNr>%d</upnp:channelNr>", r->iChannelNr);
  Element(b, "upnp:channelName", r->stChannelName);
  if (Present(r->stChannelId) && Present(r->stChannelIdType)) {
    DlnaStrBuffAppendStr(b, "<upnp:channelID");
    Attribute(b, "type", r->stChannelIdType);
    DlnaStrBuffAppendFormatStr(b, ">%s</upnp:channelID>", Text(r->stChannelId).c_str());
  }
  DlnaStrBuffAppendStr(b, "</container>");
}

namespace {
// Builds the start from plain C strings, each skipped when null. There is no refID, and restricted
// is copied as text.
void PlainItemStart(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item) {
  DlnaStrBuffAppendFormatStr(b, "<item id=\"%d\" parentID=\"%d\"", item->iId, item->iParentId);
  if (item->pcRestricted)
    DlnaStrBuffAppendFormatStr(b, " restricted=\"%s\"",
                               DlnaDmsDidlText(item->pcRestricted, std::strlen(item->pcRestricted), true).c_str());
  DlnaStrBuffAppendStr(b, ">");
  if (item->pcTitle)
    DlnaStrBuffAppendFormatStr(b, "<dc:title>%s</dc:title>",
                               DlnaDmsDidlText(item->pcTitle, std::strlen(item->pcTitle)).c_str());
  if (item->pcClass)
    DlnaStrBuffAppendFormatStr(b, "<upnp:class>%s</upnp:class>",
                               DlnaDmsDidlText(item->pcClass, std::strlen(item->pcClass)).c_str());
}

void ProtocolAttribute(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item) {
  if (item->pcProtocolInfo)
    DlnaStrBuffAppendFormatStr(b, " protocolInfo=\"%s\"",
                               DlnaDmsDidlText(item->pcProtocolInfo, std::strlen(item->pcProtocolInfo), true).c_str());
}
}  // namespace

void DlnaDmsDidlAddItem(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item, uint32_t flags, int import, int local,
                        uint32_t updateId) {
  if (b == nullptr || item == nullptr) return;
  Server s = ServerNow();
  PlainItemStart(b, item);
  // The lyric address uses the item id only, with no token or updateId.
  if (item->stLyricPath.ulLen != 0)
    DlnaStrBuffAppendFormatStr(b, "<upnp:lyricsURI>http://%s:%u%s/%d</upnp:lyricsURI>", s.address.c_str(), s.port,
                               "/upnp/service/local/lyric", item->iId);
  if (item->pstSubTitleList != nullptr && item->pstSubTitleList->ulCount > 0) {
    DlnaStrBuffAppendStr(b, "<upnp:subtitleList>");
    int n = 0;
    // n is increased in the loop header, so skipped nodes still use up an index. Nodes [no path,
    // "en"] give the second one .../subtitle/<id>/1, matching its position in the list.
    for (const DlnaSubTitleNode* node = item->pstSubTitleList->pstHead; node != nullptr; node = node->pstNext, ++n) {
      if (node->stSubTitlePath.ulLen == 0) continue;
      DlnaStrBuffAppendStr(b, "<upnp:subtitleuri");
      Attribute(b, "language", node->stLanguage);
      DlnaStrBuffAppendFormatStr(b, ">http://%s:%u%s/%d/%d</upnp:subtitleuri>", s.address.c_str(), s.port,
                                 "/upnp/service/local/subtitle", item->iId, n);
    }
    DlnaStrBuffAppendStr(b, "</upnp:subtitleList>");
  }
  if (ResWanted(flags)) {
    DlnaStrBuffAppendStr(b, "<res");
    ProtocolAttribute(b, item);
    if (SizeWanted(flags)) DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(item->ullSize));
    if (import) {
      DlnaStrBuffAppendFormatStr(b, " importUri=\"http://%s:%u%s/%u/%u/item?id=%d\">", s.address.c_str(), s.port,
                                 kServicePath, ulDlnaResetToken.load(), updateId, item->iId);
    } else {
      DlnaStrBuffAppendStr(b, ">");
      if (item->pcUrl != nullptr) {
        std::string url = DlnaDmsDidlText(item->pcUrl, std::strlen(item->pcUrl));
        if (url.find("http://") != std::string::npos)
          DlnaStrBuffAppendStr(b, url.c_str());
        else
          DlnaStrBuffAppendFormatStr(b, "http://%s:%u%s/%u/%u/%s", s.address.c_str(), s.port,
                                     local ? "/upnp/service/local" : kServicePath, ulDlnaResetToken.load(), updateId,
                                     url.c_str());
      }
    }
    DlnaStrBuffAppendStr(b, "</res>");
  }
  DlnaStrBuffAppendStr(b, "</item>");
}

// The res is written whatever the filter says. Its content is res, preceded by a space, after the
// importUri attribute, with the token, updateId and id in the address.
void DlnaDmsDidlAddImportItem(DlnaStrBuff* b, const DlnaDmsDidlItemInfo* item, const char* res, uint32_t updateId) {
  if (b == nullptr || item == nullptr) return;
  Server s = ServerNow();
  PlainItemStart(b, item);
  DlnaStrBuffAppendStr(b, "<res");
  ProtocolAttribute(b, item);
  DlnaStrBuffAppendFormatStr(b, " importUri=\"http://%s:%u%s/%u/%u/item?id=%d\">", s.address.c_str(), s.port,
                             kServicePath, ulDlnaResetToken.load(), updateId, item->iId);
  if (res != nullptr) DlnaStrBuffAppendFormatStr(b, " %s", DlnaDmsDidlText(res, std::strlen(res)).c_str());
  DlnaStrBuffAppendStr(b, "</res></item>");
}

namespace {
// Always written, even for 0.
void IntElement(DlnaStrBuff* b, const char* name, int32_t v) { DlnaStrBuffAppendFormatStr(b, "<%s>%d</%s>", name, v, name); }

// Written only with an id; the type attribute is optional.
void ChannelId(DlnaStrBuff* b, const DlnaStringS& id, const DlnaStringS& type) {
  if (!Present(id)) return;
  DlnaStrBuffAppendStr(b, "<upnp:channelID");
  Attribute(b, "type", type);
  DlnaStrBuffAppendFormatStr(b, ">%s</upnp:channelID>", Text(id).c_str());
}

// Written only when both the price and its currency are present.
void Price(DlnaStrBuff* b, const DlnaStringS& price, const DlnaStringS& currency) {
  if (!Present(price) || !Present(currency)) return;
  DlnaStrBuffAppendFormatStr(b, "<upnp:price currency=\"%s\">%s</upnp:price>", Text(currency, true).c_str(),
                             Text(price).c_str());
}

// A stored http URL as it is, else the server's address of the object under dir.
void FileResContent(DlnaStrBuff* b, const DlnaStringS& path, const char* dir, int32_t id) {
  if (Present(path) && Text(path).find("http://") != std::string::npos) {
    DlnaStrBuffAppendFormatStr(b, ">%s</res>", Text(path).c_str());
    return;
  }
  Server s = ServerNow();
  DlnaStrBuffAppendFormatStr(b, ">http://%s:%u%s/%d</res>", s.address.c_str(), s.port, dir, id);
}
}  // namespace

// EPG item: the flags are ignored, so res and all its attributes always appear. The res content is
// the stored video URI escaped, never a server address.
void DlnaDmsDidlAddEpgItemMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t) {
  const auto* r = Record<DlnaEpgItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  Element(b, "upnp:programTitle", r->stProgramTitle);
  Element(b, "upnp:programID", r->stProgramId);
  IntElement(b, "upnp:channelNr", r->iChannelNr);
  Element(b, "upnp:channelName", r->stChannelName);
  ChannelId(b, r->stChannelId, r->stChannelIdType);
  IntElement(b, "upnp:recordable", r->iRecordable);
  Element(b, "upnp:scheduledStartTime", r->stScheduledStartTime);
  Element(b, "upnp:scheduledEndTime", r->stScheduledEndTime);
  Element(b, "dc:description", r->stDescription);
  Element(b, "upnp:epgProviderName", r->stEpgProviderName);
  Element(b, "upnp:genre", r->stGenre);
  Element(b, "upnp:actor", r->stActor);
  Element(b, "upnp:director", r->stDirector);
  Element(b, "dc:publisher", r->stPublisher);
  Element(b, "dc:language", r->stLanguage);
  Price(b, r->stPrice, r->stPriceCurrency);
  DlnaStrBuffAppendStr(b, "<res");
  Attribute(b, "protocolInfo", r->stMimeType);
  DlnaStrBuffAppendFormatStr(b, " contentSource=\"%d\" programRating=\"%d\" playstate=\"%d\"", r->iResContentSource,
                             r->iResProgramRating, r->iResPlayState);
  Attribute(b, "iptvContentID", r->stResIPTVContentId);
  Attribute(b, "iptvUserID", r->stResIPTVUserId);
  DlnaStrBuffAppendFormatStr(b, ">%s</res></item>", Present(r->stVideoUri) ? Text(r->stVideoUri).c_str() : "");
}

// Like the EPG item without the programme fields and playstate; res is always written and the
// flags are ignored.
void DlnaDmsDidlAddChannelMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t) {
  const auto* r = Record<DlnaChannelItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  IntElement(b, "upnp:channelNr", r->iChannelNr);
  Element(b, "upnp:channelName", r->stChannelName);
  Element(b, "upnp:icon", r->stChannelIcon);
  ChannelId(b, r->stChannelId, r->stChannelIdType);
  IntElement(b, "upnp:recordable", r->iRecordable);
  Price(b, r->stPrice, r->stPriceCurrency);
  DlnaStrBuffAppendStr(b, "<res");
  Attribute(b, "protocolInfo", r->stMimeType);
  DlnaStrBuffAppendFormatStr(b, " contentSource=\"%d\" programRating=\"%d\"", r->iResContentSource,
                             r->iResProgramRating);
  Attribute(b, "iptvContentID", r->stResIPTVContentId);
  Attribute(b, "iptvUserID", r->stResIPTVUserId);
  DlnaStrBuffAppendFormatStr(b, ">%s</res></item>", Present(r->stVideoUri) ? Text(r->stVideoUri).c_str() : "");
}

// res is always written; only the size attribute follows the filter. FileResContent writes the
// content and closes </res>.
void DlnaDmsDidlAddDownloadItemMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaDownloadItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  Element(b, "upnp:programTitle", r->stProgramTitle);
  Element(b, "upnp:appMetadata", r->stAppMetadata);
  Element(b, "upnp:dateTime", r->stXDatetime);
  DlnaStrBuffAppendStr(b, "<res");
  if (SizeWanted(flags)) DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(r->llSize));
  Attribute(b, "protocolInfo", r->stMimeType);
  DlnaStrBuffAppendFormatStr(b, " bitrate=\"%d\"", r->iBitrate);
  Attribute(b, "duration", r->stDuration);
  Attribute(b, "upnp:DMRType", r->stXDMRType);
  Attribute(b, "iptvContentID", r->stXContentId);
  Attribute(b, "iptvUserID", r->stXUserId);
  Attribute(b, "programRating", r->stXProgramRating);
  FileResContent(b, r->stFilePath, "/upnp/service/download", r->iObjectId);
  DlnaStrBuffAppendStr(b, "</item>");
}

// The description list comes after </res>, inside the item, and only when the list pointer is set
// and its count is above 0.
void DlnaDmsDidlAddPVRItemMetadata(DlnaStrBuff* b, DlnaDBResult* result, uint32_t flags) {
  const auto* r = Record<DlnaPVRItemMetaData>(result);
  if (r == nullptr) return;
  ItemStart(b, r);
  Element(b, "upnp:scheduleId", r->stScheduleId);
  Element(b, "upnp:recordType", r->stRecordType);
  Element(b, "upnp:channelKey", r->stChannelKey);
  Element(b, "upnp:parentScheduledId", r->stParentScheduleId);
  Element(b, "upnp:createTime", r->stCreateTime);
  Element(b, "upnp:startTime", r->stStartTime);
  Element(b, "upnp:endTime", r->stEndTime);
  Element(b, "upnp:extendInfo", r->stExtendInfo);
  IntElement(b, "upnp:state", r->iState);
  DlnaStrBuffAppendStr(b, "<res");
  if (SizeWanted(flags)) DlnaStrBuffAppendFormatStr(b, " size=\"%lld\"", static_cast<long long>(r->llSize));
  Attribute(b, "protocolInfo", r->stMimeType);
  DlnaStrBuffAppendFormatStr(b, " bitrate=\"%d\" contentSource=\"%d\"", r->iBitrate, r->iContentSource);
  Attribute(b, "duration", r->stDuration);
  Attribute(b, "iptvContentID", r->stContentId);
  Attribute(b, "iptvUserID", r->stUserId);
  Attribute(b, "programRating", r->stProgramRating);
  DlnaStrBuffAppendFormatStr(b, " contentType=\"%d\"", r->iContentType);
  FileResContent(b, r->stFilePath, "/upnp/service/pvr", r->iObjectId);
  if (r->pstDescriptionList != nullptr && r->ulDescriptionCount > 0) {
    DlnaStrBuffAppendStr(b, "<descriptionList>");
    for (uint32_t i = 0; i < r->ulDescriptionCount; ++i) {
      const DlnaPvrDescription& d = r->pstDescriptionList[i];
      DlnaStrBuffAppendStr(b, "<description>");
      Element(b, "ProgramLanguageCode", d.stProgramLanguageCode);
      Element(b, "ProgramTitle", d.stProgramTitle);
      Element(b, "ProgramDes", d.stProgramDes);
      DlnaStrBuffAppendStr(b, "</description>");
    }
    DlnaStrBuffAppendStr(b, "</descriptionList>");
  }
  DlnaStrBuffAppendStr(b, "</item>");
}

// Returns 0 in every case: null input, an unknown type (which is logged) and success alike. The
// writers use only the first record of the result.
int DlnaFillObjectBrowseMetadata(DlnaStrBuff* buff, DlnaDBResult* result, uint32_t flags) {
  if (buff == nullptr || result == nullptr) return 0;
  switch (result->RecordType) {
    case DLNA_RECORD_IMAGE_ITEM: DlnaDmsDidlAddPhotoItemMetadata(buff, result, flags); break;
    case DLNA_RECORD_AUDIO_ITEM: DlnaDmsDidlAddMusicItemMetadata(buff, result, flags); break;
    case DLNA_RECORD_VIDEO_ITEM: DlnaDmsDidlAddVideoItemMetadata(buff, result, flags); break;
    case DLNA_RECORD_CHANNEL_GROUP_CONTAINER: DlnaDmsDidlAddChannelGroupContainerMetadata(buff, result, flags); break;
    case DLNA_RECORD_EPG_CONTAINER: DlnaDmsDidlAddEpgContainerMetadata(buff, result, flags); break;
    case DLNA_RECORD_GENRE_CONTAINER: DlnaDmsDidlAddGenreContainerMetadata(buff, result, flags); break;
    case DLNA_RECORD_PERSON_CONTAINER: DlnaDmsDidlAddPersonContainerMetadata(buff, result, flags); break;
    case DLNA_RECORD_ALBUM_CONTAINER: DlnaDmsDidlAddMusicAlbumContainerMetadata(buff, result, flags); break;
    case DLNA_RECORD_SIMPLE_CONTAINER: DlnaDmsDidlAddSimpleContainerMetadata(buff, result, flags); break;
    case DLNA_RECORD_EPG_ITEM: DlnaDmsDidlAddEpgItemMetadata(buff, result, flags); break;
    case DLNA_RECORD_CHANNEL_ITEM: DlnaDmsDidlAddChannelMetadata(buff, result, flags); break;
    case DLNA_RECORD_DOWNLOAD_ITEM: DlnaDmsDidlAddDownloadItemMetadata(buff, result, flags); break;
    case DLNA_RECORD_PVR_ITEM: DlnaDmsDidlAddPVRItemMetadata(buff, result, flags); break;
    default:
      UpnpLogError("Non Supported type or Invalid Input  type given: %d", result->RecordType);
      break;
  }
  return 0;
}
