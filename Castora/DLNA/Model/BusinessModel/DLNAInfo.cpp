/*
 * Builds XML-safe text, and the DIDL-Lite item that describes a media server's media record.
 */
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"

#include "Castora/Log/Utf8.h"
#include "common/xml/xml_escape.h"

std::string DLNAXmlEscape(const std::string& text) {
  // Text that is not valid UTF-8 is converted through UTF-16 and back before filtering.
  std::string valid = castora::isValidUtf8(text) ? text : castora::toUtf8(castora::toUtf16(text));
  // Control characters other than tab and line ends are not allowed in XML 1.0.
  std::erase_if(valid, [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; });
  return xmltext::Escaped(valid, xmltext::Escape::kAnywhere);
}

std::optional<std::string> DLNAMediaInfo::getMetaData() const {
  if (metaData_) return metaData_;
  if (isLocal()) return std::nullopt;
  std::string m;
  m += "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
       "    xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
       "    xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"> ";
  // The item id is the record's numeric deviceId; the res element's text is the album-art URI, and
  // size is written in decimal.
  m += "<item id=\"" + std::to_string(deviceId()) + "\" ";
  m += "parentID=\"" + DLNAXmlEscape(parentld()) + "\" ";
  m += "restricted=\"1\"> ";
  m += "<dc:title>" + DLNAXmlEscape(title()) + "</dc:title> ";
  m += "<upnp:class>" + DLNAXmlEscape(upnpClass()) + "</upnp:class> ";
  m += "<res size=\"" + std::to_string(size()) + "\" ";
  m += "protocolInfo=\"" + DLNAXmlEscape(mimeType()) + "\">";
  m += DLNAXmlEscape(albumartUri());
  m += "</res></item></DIDL-Lite>";
  return m;
}
