#pragma once

// One browse result of a media server (a DIDL-Lite document) into catalogue
// rows of that server, stored in one transaction. The answer is the change
// mask to announce. The text comes from the network: it is parsed without
// network access, entity substitution or any DTD, and refused above a size cap.

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlRules.h"

class MediaXmlLoader {
 public:
  // Larger documents give no rows; a browse page of thousands of items is a
  // few megabytes.
  static constexpr std::size_t kMaxDocumentBytes = 16u << 20;

  explicit MediaXmlLoader(int deviceId);

  // With refresh, every row of the server goes first and the answer is 0xFFFF.
  int load(const std::string& xml, bool isRefresh);
  int load(const std::string& xml);
  // Item rows in document order, then folder rows in document order.
  std::vector<SqlObject> loadSqlObject(const std::string& xml);
  // One element against one rule node: the row without its table, or nothing.
  std::optional<SqlObject> loadSqlObject(xmlNode* element, const MediaXmlNode& node);
  static xmlNode* getFirstChildByName(xmlNode* element, const std::string& name);
  // The string value of the first child, named like elementName ignoring
  // case, of a top-level node; the last top-level node with a match decides.
  static std::optional<std::string> loalMetaDataXML(const std::string& xml, const std::string& elementName);

  int deviceID() const { return deviceID_; }
  int event() const { return event_; }

 private:
  const std::vector<std::shared_ptr<MediaXmlType>>& xmlRules_;
  DataPersistencer dataPersistencer_;
  int deviceID_;
  int event_ = 0;
};
