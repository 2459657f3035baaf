/*
 * Turns the rows of catalogue query cursors into shared DLNA record objects. All steps a cursor
 * row by row, builds a fresh record for each row and hands it to a mapping function; each public
 * reader picks which static mappers run. The base mapper must run first: MapDLNAInfo sets the name
 * and the local flag that MapDLNAMediaInfo and MapDLNAImageInfo then read. getNSDateFromString
 * turns stored date texts into Unix seconds.
 */
#include "Castora/DLNA/MediaData/MediaMapping.h"

#include <ctime>

namespace {
// A NULL column reads as an empty string, so the setters always receive text.
std::string Text(const SqlCursor& rs, const char* column) { return rs.stringForColumn(column).value_or(""); }

// Does no bounds check: callers must ensure from + n <= s.size(). getNSDateFromString ensures this
// by first rejecting texts shorter than 10 characters.
bool Digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

template <typename T, typename Map>
std::vector<std::shared_ptr<T>> All(SqlCursor* rs, Map map) {
  std::vector<std::shared_ptr<T>> out;
  if (rs == nullptr) return out;
  while (rs->next()) {
    auto info = std::make_shared<T>();
    map(*info, *rs);
    out.push_back(std::move(info));
  }
  return out;
}

void MapAV(DLNAAVInfo& info, const SqlCursor& rs) {
  MediaMapping::MapDLNAInfo(info, rs);
  MediaMapping::MapDLNAMediaInfo(info, rs);
  MediaMapping::MapDLNAAVInfo(info, rs);
}

void MapFolder(DLNAFolderInfo& info, const SqlCursor& rs) {
  MediaMapping::MapDLNAInfo(info, rs);
  info.setGroupType(Text(rs, "group_type"));
}
}  // namespace

std::optional<std::int64_t> MediaMapping::getNSDateFromString(const std::optional<std::string>& text) {
  if (!text || text->size() < 10) return std::nullopt;
  const std::string& s = *text;
  if (!Digits(s, 0, 4) || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2)) return std::nullopt;
  // Only the date is read. A time part is accepted but ignored, so every valid text maps to
  // midnight UTC of its day. An eleventh character other than 'T' or a space rejects the whole
  // text.
  if (s.size() > 10 && s[10] != 'T' && s[10] != ' ') return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(8, 2));
  // stoi cannot throw here because the digits were already checked. A month of 00 becomes -1 and a
  // day of 00 becomes 0; both are rejected.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1) return std::nullopt;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = tm.tm_year + 1900;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (tm.tm_mday > kDays[tm.tm_mon] || (tm.tm_mon == 1 && tm.tm_mday == 29 && !leap)) return std::nullopt;
  // timegm reads tm as UTC and ignores the local zone. The hour, minute and second fields are zero
  // from tm{}.
  return static_cast<std::int64_t>(timegm(&tm));
}

void MediaMapping::MapDLNAInfo(DLNAInfo& info, const SqlCursor& rs) {
  info.setDeviceId(static_cast<int>(rs.intForColumn("device_id")));
  // A record is local exactly when its device id is 0.
  info.setIsLocal(info.deviceId() == 0);
  info.setParentld(Text(rs, "parent_id"));
  info.setName(Text(rs, "title"));
  info.set_id(Text(rs, "item_id"));
}

void MediaMapping::MapDLNAMediaInfo(DLNAMediaInfo& info, const SqlCursor& rs) {
  info.setSize(static_cast<int>(rs.intForColumn("size")));
  // Copies the name that MapDLNAInfo set, so that mapper must run before this one.
  info.setTitle(info.name());
  info.setMimeType(Text(rs, "mime_type"));
  info.setUpnpClass(Text(rs, "upnp_class"));
  info.setUrl(Text(rs, "url"));
  info.setShareUrl(Text(rs, "share_url"));
  // A missing or malformed date leaves the record's date empty rather than zero.
  info.setCreateDate(getNSDateFromString(rs.stringForColumn("date_added")));
  info.setModifyDate(getNSDateFromString(rs.stringForColumn("date_modified")));
  info.setAlbumartUri(Text(rs, "albumart_uri"));
}

void MediaMapping::MapDLNAAVInfo(DLNAAVInfo& info, const SqlCursor& rs) {
  info.setDuration(Text(rs, "duration"));
  info.setArtist(Text(rs, "artist"));
  info.setAlbum(Text(rs, "album"));
}

void MediaMapping::MapDLNAImageInfo(DLNAImageInfo& info, const SqlCursor& rs) {
  info.setTitle(info.name());
  info.setUrl(Text(rs, "url"));
  info.setShareUrl(Text(rs, "share_url"));
  // Relies on isLocal() from MapDLNAInfo: phone images take no albumart_uri from the row, while
  // server images do.
  if (!info.isLocal()) info.setAlbumartUri(Text(rs, "albumart_uri"));
  info.setMimeType(Text(rs, "mime_type"));
}

std::vector<std::shared_ptr<DLNAImageInfo>> MediaMapping::getImageInfoArrayFromDataSet(SqlCursor* rs) const {
  return All<DLNAImageInfo>(rs, [](DLNAImageInfo& i, const SqlCursor& r) {
    MapDLNAInfo(i, r);
    MapDLNAImageInfo(i, r);
  });
}

std::vector<std::shared_ptr<DLNAAudioInfo>> MediaMapping::getAudioInfoArrayFromDataSet(SqlCursor* rs) const {
  return All<DLNAAudioInfo>(rs, MapAV);
}

std::vector<std::shared_ptr<DLNAVideoInfo>> MediaMapping::getVideoInfoArrayFromDataSet(SqlCursor* rs) const {
  return All<DLNAVideoInfo>(rs, MapAV);
}

std::vector<std::shared_ptr<DLNAFolderInfo>> MediaMapping::getFolderChildrenArrayFromDataSet(SqlCursor* rs) const {
  return All<DLNAFolderInfo>(rs, MapFolder);
}

std::shared_ptr<DLNAFolderInfo> MediaMapping::getFolderFromDataSet(SqlCursor* rs) const {
  // Advances the cursor by a single row. A null cursor or no row gives nullptr, and any further
  // rows stay unread.
  if (rs == nullptr || !rs->next()) return nullptr;
  auto info = std::make_shared<DLNAFolderInfo>();
  MapFolder(*info, *rs);
  return info;
}
