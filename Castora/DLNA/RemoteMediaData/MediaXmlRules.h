#pragma once

// Mapping rules of browse results: which element starts a row, which
// attributes and child elements fill which columns, and which attribute drops
// the element. Element and attribute names are compared as written, prefix
// included.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Castora/DLNA/DB/SqlObject.h"

// An attribute whose column is this drops the element: no row.
inline constexpr const char* kMediaXmlDropColumn = "NULL";

class MediaXmlNode {
 public:
  const std::string& nodeName() const { return nodeName_; }
  void setNodeName(std::string v) { nodeName_ = std::move(v); }
  bool isGetValue() const { return isGetValue_; }
  void setIsGetValue(bool v) { isGetValue_ = v; }
  const std::optional<std::string>& columnName() const { return columnName_; }
  void setColumnName(std::optional<std::string> v) { columnName_ = std::move(v); }
  // Attribute name to column name, in rule order.
  const std::vector<std::pair<std::string, std::string>>& properties() const { return properties_; }
  void setProperties(std::vector<std::pair<std::string, std::string>> v) { properties_ = std::move(v); }
  const std::vector<std::shared_ptr<MediaXmlNode>>& childrenNodes() const { return childrenNodes_; }
  void setChildrenNodes(std::vector<std::shared_ptr<MediaXmlNode>> v) { childrenNodes_ = std::move(v); }

 private:
  std::string nodeName_;
  bool isGetValue_ = false;
  std::optional<std::string> columnName_;
  std::vector<std::pair<std::string, std::string>> properties_;
  std::vector<std::shared_ptr<MediaXmlNode>> childrenNodes_;
};

class MediaXmlType {
 public:
  // None: the table follows from each row's upnp_class.
  const std::optional<std::string>& tableName() const { return tableName_; }
  void setTableName(std::optional<std::string> v) { tableName_ = std::move(v); }
  const std::string& nodeName() const { return nodeName_; }
  void setNodeName(std::string v) { nodeName_ = std::move(v); }
  const std::shared_ptr<MediaXmlNode>& mediaXmlNode() const { return mediaXmlNode_; }
  void setMediaXmlNode(std::shared_ptr<MediaXmlNode> v) { mediaXmlNode_ = std::move(v); }

 private:
  std::optional<std::string> tableName_;
  std::string nodeName_;
  std::shared_ptr<MediaXmlNode> mediaXmlNode_;
};

class MediaXmlRules {
 public:
  // The item rule, then the container rule; built once, read-only afterwards.
  static const std::vector<std::shared_ptr<MediaXmlType>>& getRules();
  static std::shared_ptr<MediaXmlType> buildMediaXmlType();
  static std::shared_ptr<MediaXmlType> buildFolderXmlType();
  // Audio, Video or Image by the prefix of the row's upnp_class; "" otherwise.
  static std::string getTableName(const SqlObject& row);
  // Image 1, Audio 2, Video 4, Folder 8, anything else 0.
  static int getEventByTableName(const std::string& tableName);
};
