#pragma once

// Search over the view DLNASearchItemsObjectView: the container check, the
// match count and one sorted page of object ids.
//
// The condition is a fragment with '?' placeholders and the values bound to
// them. Column names and operators come from fixed lists, so no text from a
// request ever becomes SQL.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/dlna_type.h"

// The view's columns.
enum class DlnaSearchColumn {
  ObjectId,
  ReferenceID,
  Title,
  Class,
  ObjectUpdateId,
  DlnaDay,
  ChannelNr,
  ScheduledStartTime,
  ResPlayState,
  MediaType,
  ScheduledEndTime,
  State,
  ParentScheduleId,
  ScheduleId,
  ContentId,
  RecordType,
};

enum class DlnaSearchOp { Eq, Ne, Lt, Le, Gt, Ge, Like };

using DlnaSearchValue = std::variant<int64_t, std::string>;

class DlnaDBSearchCondition {
 public:
  // column op ?
  DlnaDBSearchCondition& Compare(DlnaSearchColumn column, DlnaSearchOp op, DlnaSearchValue value);
  // upper(column) op upper(?), or upper(column) op ? when upperValue is false
  DlnaDBSearchCondition& CompareUpper(DlnaSearchColumn column, DlnaSearchOp op, std::string value,
                                      bool upperValue = true);
  // column in (?, ?, ...); an empty list matches nothing
  DlnaDBSearchCondition& In(DlnaSearchColumn column, const std::vector<DlnaSearchValue>& values);
  // upper(column) like upper(?) escape '\', or like ? escape '\' when
  // upperValue is false: the caller escapes '%', '_' and '\' in the literal part.
  DlnaDBSearchCondition& LikeEscaped(DlnaSearchColumn column, std::string pattern, bool upperValue = true);
  DlnaDBSearchCondition& Open();
  DlnaDBSearchCondition& Close();
  DlnaDBSearchCondition& And();
  DlnaDBSearchCondition& Or();

  const std::string& Sql() const { return sql_; }
  // False when a class test at the top level of the condition (joined to the
  // rest by "and" only) rules out every row whose class passes the given test
  // ("like" or "=" against text); true whenever that is not certain.
  bool MayMatchClass(bool like, const std::string& text) const;
  const std::vector<DlnaSearchValue>& Values() const { return values_; }
  bool Empty() const { return sql_.empty(); }

  static const char* ColumnName(DlnaSearchColumn column);

 private:
  std::string sql_;
  std::vector<DlnaSearchValue> values_;
  int depth_ = 0;
  bool topOr_ = false;
  std::vector<std::pair<bool, std::string>> topClass_;  // like?, text
};

// The one sort key of a Search and its direction.
struct DlnaDmsSortInfo {
  uint32_t bSortByDate;
  uint32_t bSortByTitle;
  uint32_t bSortByChannelNr;
  uint32_t bAscending;  // 1 ascending, 0 descending
};

// 0 when the id names an object of class exactly "object.container", else 1.
DlnaRetCode DlnaDmsCheckForObjectExist(int32_t containerId);
// 0 with the number of view rows matching the condition; 1 on failure (total 0).
DlnaRetCode DlnaDmsDBSearchTotalMatch(const DlnaDBSearchCondition* condition, uint32_t* total);
// 0 with a heap array of at most 100 ids (freed by the caller with free()) of
// one sorted page; 1 on failure (array NULL, count 0).
DlnaRetCode DlnaDmsDBSearchNSortData(int32_t** ids, uint32_t* count, const DlnaDmsSortInfo* sort,
                                     const DlnaDBSearchCondition* condition, uint32_t startingIndex,
                                     uint32_t requestedCount);

// The statement texts the count and the page run (for query plans); the page's
// is empty for a sort without a key.
std::string DlnaDBSearchCountSql(const DlnaDBSearchCondition& condition);
std::string DlnaDBSearchPageSql(const DlnaDBSearchCondition& condition, const DlnaDmsSortInfo& sort);
