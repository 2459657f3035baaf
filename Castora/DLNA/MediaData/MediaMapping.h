#pragma once

// Catalogue rows to media records. Every operation reads the cursor's
// remaining rows; a null cursor (a query that failed) reads as no rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"

class MediaMapping {
 public:
  std::vector<std::shared_ptr<DLNAImageInfo>> getImageInfoArrayFromDataSet(SqlCursor* rs) const;
  std::vector<std::shared_ptr<DLNAAudioInfo>> getAudioInfoArrayFromDataSet(SqlCursor* rs) const;
  std::vector<std::shared_ptr<DLNAVideoInfo>> getVideoInfoArrayFromDataSet(SqlCursor* rs) const;
  std::vector<std::shared_ptr<DLNAFolderInfo>> getFolderChildrenArrayFromDataSet(SqlCursor* rs) const;
  std::shared_ptr<DLNAFolderInfo> getFolderFromDataSet(SqlCursor* rs) const;

  // "yyyy-MM-dd", optionally followed by a time part after 'T' or ' ', as
  // seconds since 1970 at midnight UTC; nothing for any other text.
  static std::optional<std::int64_t> getNSDateFromString(const std::optional<std::string>& text);

  static void MapDLNAInfo(DLNAInfo& info, const SqlCursor& rs);
  static void MapDLNAMediaInfo(DLNAMediaInfo& info, const SqlCursor& rs);
  static void MapDLNAAVInfo(DLNAAVInfo& info, const SqlCursor& rs);
  static void MapDLNAImageInfo(DLNAImageInfo& info, const SqlCursor& rs);
};
