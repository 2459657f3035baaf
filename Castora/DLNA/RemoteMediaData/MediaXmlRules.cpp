/*
 * Builds the two fixed mapping rules for browse results, plus the lookups from a row to its table
 * and change bit. The item rule reads id and parentID, drops items that carry refID, and fills
 * title, class, resource URL with size, duration and protocolInfo, date, album, art URI and artist
 * from child elements. The container rule fills id, parentID and title into the Folder table.
 * getRules builds both rules once and hands out the same vector afterwards.
 */
#include "Castora/DLNA/RemoteMediaData/MediaXmlRules.h"

namespace {
std::shared_ptr<MediaXmlNode> Node(std::string name, bool getValue, std::optional<std::string> column,
                                   std::vector<std::pair<std::string, std::string>> properties = {}) {
  auto n = std::make_shared<MediaXmlNode>();
  n->setNodeName(std::move(name));
  n->setIsGetValue(getValue);
  n->setColumnName(std::move(column));
  n->setProperties(std::move(properties));
  return n;
}

// rfind from position 0 can only match at 0, which makes it a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::shared_ptr<MediaXmlType> MediaXmlRules::buildMediaXmlType() {
  // No table is set on the item rule, so each row's table comes from its upnp_class.
  auto item = Node("item", false, std::nullopt,
                   {{"id", "item_id"}, {"refID", kMediaXmlDropColumn}, {"parentID", "parent_id"}});
  item->setChildrenNodes({
      Node("dc:title", true, "title"),
      Node("upnp:class", true, "upnp_class"),
      Node("res", true, "url", {{"size", "size"}, {"duration", "duration"}, {"protocolInfo", "mime_type"}}),
      Node("dc:date", true, "date_added"),
      Node("upnp:album", true, "album"),
      Node("upnp:albumArtURI", true, "albumart_uri", {{"dlna:profileID", "mime_type"}}),
      Node("upnp:artist", true, "artist"),
  });
  auto type = std::make_shared<MediaXmlType>();
  type->setNodeName("DIDL-Lite");
  type->setMediaXmlNode(item);
  return type;
}

std::shared_ptr<MediaXmlType> MediaXmlRules::buildFolderXmlType() {
  auto container = Node("container", false, std::nullopt, {{"id", "item_id"}, {"parentID", "parent_id"}});
  container->setChildrenNodes({Node("dc:title", true, "title")});
  auto type = std::make_shared<MediaXmlType>();
  type->setTableName("Folder");
  type->setNodeName("DIDL-Lite");
  type->setMediaXmlNode(container);
  return type;
}

const std::vector<std::shared_ptr<MediaXmlType>>& MediaXmlRules::getRules() {
  // A function-local static, so both rules are built on the first call, once, even when first
  // calls race.
  static const std::vector<std::shared_ptr<MediaXmlType>> rules{buildMediaXmlType(), buildFolderXmlType()};
  return rules;
}

std::string MediaXmlRules::getTableName(const SqlObject& row) {
  // A missing upnp_class column, or one that holds a non-string value, gives "".
  auto it = row.columnValues().find("upnp_class");
  if (it == row.columnValues().end()) return "";
  const auto* cls = std::get_if<std::string>(&it->second);
  if (cls == nullptr) return "";
  // For example, "object.item.audioItem.musicTrack" starts with the audio prefix and gives Audio.
  if (StartsWith(*cls, "object.item.audioItem")) return "Audio";
  if (StartsWith(*cls, "object.item.videoItem")) return "Video";
  if (StartsWith(*cls, "object.item.imageItem")) return "Image";
  return "";
}

int MediaXmlRules::getEventByTableName(const std::string& t) {
  // Each table has its own bit so the loader can OR them: a page with audio and folders gives 2 |
  // 8 = 10.
  if (t == "Audio") return 2;
  if (t == "Image") return 1;
  if (t == "Video") return 4;
  if (t == "Folder") return 8;
  return 0;
}
