// Search count, sorted paging and container check.

#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

#include <cstdlib>

#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_schema.h"

namespace {
constexpr size_t kConditionMax = 1023;
constexpr uint32_t kPageMax = 100;

const char* OpText(DlnaSearchOp op) {
  switch (op) {
    case DlnaSearchOp::Eq: return " = ";
    case DlnaSearchOp::Ne: return " != ";
    case DlnaSearchOp::Lt: return " < ";
    case DlnaSearchOp::Le: return " <= ";
    case DlnaSearchOp::Gt: return " > ";
    case DlnaSearchOp::Ge: return " >= ";
    case DlnaSearchOp::Like: return " like ";
  }
  return " = ";
}

void BindValues(DlnaDBStmt& st, const std::vector<DlnaSearchValue>& values, int first) {
  int i = first;
  for (const auto& v : values) {
    if (const auto* n = std::get_if<int64_t>(&v))
      st.Bind(i++, *n);
    else
      st.Bind(i++, DlnaDBText(std::get<std::string>(v)));
  }
}

// The condition applied to every branch of the search view on its own and the
// matches put together: the same rows as the view (its branches never give the
// same row twice), without first building all of the view. `columns` are the
// columns each branch hands on to `outer`.
std::string OverBranches(const DlnaDBSearchCondition& condition, const char* outer, const char* columns,
                         int* branches) {
  std::string sql = DlnaDBSearchViewBranches(branches);
  sql += " SELECT ";
  sql += outer;
  sql += " FROM (";
  for (int k = 0; k < *branches; ++k) {
    if (k) sql += " UNION ALL ";
    sql += "SELECT ";
    sql += columns;
    sql += " FROM k" + std::to_string(k) + " WHERE " + condition.Sql();
  }
  sql += ")";
  return sql;
}

// The condition's values once for every branch, from parameter 1 on: the next free parameter.
int BindPerBranch(DlnaDBStmt& st, const std::vector<DlnaSearchValue>& values, int branches) {
  for (int k = 0; k < branches; ++k) BindValues(st, values, 1 + k * static_cast<int>(values.size()));
  return 1 + branches * static_cast<int>(values.size());
}

bool ConditionUsable(const DlnaDBSearchCondition* c) {
  if (c == nullptr || c->Empty()) return false;
  if (c->Sql().size() > kConditionMax) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return false;
  }
  return true;
}
}  // namespace

const char* DlnaDBSearchCondition::ColumnName(DlnaSearchColumn column) {
  static const char* const kNames[] = {"ObjectId",     "ReferenceID",        "Title",         "class",
                                       "ObjectUpdateId", "DlnaDay",          "ChannelNr",     "ScheduledStartTime",
                                       "ResPlayState", "MediaType",          "ScheduledEndTime", "State",
                                       "ParentScheduleId", "ScheduleId",     "ContentId",     "RecordType"};
  return kNames[static_cast<int>(column)];
}

DlnaDBSearchCondition& DlnaDBSearchCondition::Compare(DlnaSearchColumn column, DlnaSearchOp op,
                                                      DlnaSearchValue value) {
  sql_ += ColumnName(column);
  sql_ += OpText(op);
  sql_ += "? ";
  values_.push_back(std::move(value));
  return *this;
}

DlnaDBSearchCondition& DlnaDBSearchCondition::CompareUpper(DlnaSearchColumn column, DlnaSearchOp op,
                                                           std::string value, bool upperValue) {
  sql_ += "upper(";
  sql_ += ColumnName(column);
  sql_ += ")";
  sql_ += OpText(op);
  sql_ += upperValue ? "upper(?) " : "? ";
  values_.emplace_back(std::move(value));
  return *this;
}

DlnaDBSearchCondition& DlnaDBSearchCondition::In(DlnaSearchColumn column, const std::vector<DlnaSearchValue>& values) {
  sql_ += ColumnName(column);
  sql_ += " in (";
  for (size_t i = 0; i < values.size(); ++i) {
    sql_ += i ? ", ?" : "?";
    values_.push_back(values[i]);
  }
  sql_ += ") ";
  return *this;
}

DlnaDBSearchCondition& DlnaDBSearchCondition::LikeEscaped(DlnaSearchColumn column, std::string pattern,
                                                          bool upperValue) {
  sql_ += "upper(";
  sql_ += ColumnName(column);
  sql_ += upperValue ? ") like upper(?) escape '\\' " : ") like ? escape '\\' ";
  values_.emplace_back(std::move(pattern));
  return *this;
}

DlnaDBSearchCondition& DlnaDBSearchCondition::Open() {
  sql_ += "(";
  return *this;
}
DlnaDBSearchCondition& DlnaDBSearchCondition::Close() {
  sql_ += ") ";
  return *this;
}
DlnaDBSearchCondition& DlnaDBSearchCondition::And() {
  sql_ += "and ";
  return *this;
}
DlnaDBSearchCondition& DlnaDBSearchCondition::Or() {
  sql_ += "or ";
  return *this;
}

DlnaRetCode DlnaDmsCheckForObjectExist(int32_t containerId) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st("SELECT Class FROM DLNAObjectBasePropertiesTable WHERE ObjectId = ?");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  st.BindAll(containerId);
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Object with id %d is Not Present in the %s Table Returned !!", containerId,
                 "DLNAObjectBasePropertiesTable");
    return DLNA_RET_FAILURE;
  }
  if (st.TextCut(0, 255) != "object.container") {
    DlnaLogError("Input CDS id is not container  !!");
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsDBSearchTotalMatch(const DlnaDBSearchCondition* condition, uint32_t* total) {
  if (total == nullptr) return DLNA_RET_FAILURE;
  *total = 0;
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr || !ConditionUsable(condition)) return DLNA_RET_FAILURE;
  int branches = 0;
  const std::string sql = OverBranches(*condition, "SUM(n)", "COUNT(*) AS n", &branches);
  DlnaLogInfo("The DlnaDmsDBSearchTotalMatchQuery is %s", sql.c_str());
  DlnaDBStmt st(sql.c_str(), false);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", sql.c_str(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  BindPerBranch(st, condition->Values(), branches);
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Failed to Get the Count of Items Matching Search Criteria from Table");
    return DLNA_RET_FAILURE;
  }
  *total = static_cast<uint32_t>(st.Int64(0));
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsDBSearchNSortData(int32_t** ids, uint32_t* count, const DlnaDmsSortInfo* sort,
                                     const DlnaDBSearchCondition* condition, uint32_t startingIndex,
                                     uint32_t requestedCount) {
  if (ids == nullptr || count == nullptr) return DLNA_RET_FAILURE;
  *ids = nullptr;
  *count = 0;
  if (sort == nullptr) return DLNA_RET_FAILURE;
  const uint32_t want = requestedCount > kPageMax ? kPageMax : requestedCount;
  // Equal keys keep the object order the view always gave them.
  const char* order;
  if (sort->bSortByDate)
    order = sort->bAscending ? " ORDER BY DlnaDay ASC, ObjectId" : " ORDER BY DlnaDay DESC, ObjectId";
  else if (sort->bSortByTitle)
    order = sort->bAscending ? " ORDER BY Title ASC, ObjectId" : " ORDER BY Title DESC, ObjectId";
  else if (sort->bSortByChannelNr)
    order = sort->bAscending ? " ORDER BY ChannelNr ASC, ObjectId" : " ORDER BY ChannelNr DESC, ObjectId";
  else
    return DLNA_RET_FAILURE;
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr || !ConditionUsable(condition)) return DLNA_RET_FAILURE;
  int branches = 0;
  std::string sql = OverBranches(*condition, "ObjectId", "ObjectId, Title, DlnaDay, ChannelNr", &branches);
  sql += order;
  sql += " LIMIT ?, ?";
  auto* out = static_cast<int32_t*>(std::calloc(want ? want : 1, sizeof(int32_t)));
  if (out == nullptr) {
    DlnaLogError("malloc fialed");
    return DLNA_RET_FAILURE;
  }
  DlnaDBStmt st(sql.c_str(), false);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", sql.c_str(), st.PrepareError());
    std::free(out);
    return DLNA_RET_FAILURE;
  }
  const int next = BindPerBranch(st, condition->Values(), branches);
  st.Bind(next, static_cast<int64_t>(startingIndex));
  st.Bind(next + 1, static_cast<int64_t>(want));
  uint32_t held = 0;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW && held < want) out[held++] = st.Int(0);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    DlnaLogError("Failed to Get the obj id  from table");
    std::free(out);
    return DLNA_RET_FAILURE;
  }
  DlnaLogInfo("Query execution finished");
  *ids = out;
  *count = held;
  return DLNA_RET_SUCCESS;
}
