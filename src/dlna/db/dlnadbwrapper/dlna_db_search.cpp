// Search count, sorted paging and container check.

#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_schema.h"

namespace {
// Conditions whose SQL text is longer than this are refused by ConditionUsable, which logs an
// error and makes the search calls fail.
constexpr size_t kConditionMax = 1023;
// Upper bound on ids in one page: a larger requestedCount is cut down to this many before anything
// is read.
constexpr uint32_t kPageMax = 100;

// The operator text has a space on each side so it fits straight between a column name and its
// "?". An enum value outside the listed cases falls back to " = ".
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

// Each value takes exactly one parameter, so n values fill parameters first..first+n-1 in their
// stored order. Integers bind as integers and strings as text.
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
// same row twice), without first building all of the view. Branches whose own
// class test the condition's class test rules out give no row and are left
// out. `columns` are the columns each branch hands on to `outer`; *branches is
// the number of branches read.
std::string OverBranches(const DlnaDBSearchCondition& condition, const char* outer, const char* columns,
                         int* branches) {
  // Receives N, the number of branches k0..kN-1 the WITH clause defines.
  int all = 0;
  // The text starts as the WITH clause, and the SELECT over the chosen branches is appended to it.
  std::string sql = DlnaDBSearchViewBranches(&all);
  const auto& classes = DlnaDBSearchViewBranchClasses();
  std::vector<int> read;
  for (int k = 0; k < all; ++k)
    if (static_cast<size_t>(k) >= classes.size() || condition.MayMatchClass(classes[k].first, classes[k].second))
      read.push_back(k);
  if (read.empty()) read.push_back(0);  // the count still needs one branch; it gives no row
  sql += " SELECT ";
  sql += outer;
  sql += " FROM (";
  // Example: condition "Title = ? " with branches 0 and 2 read for a count gives "WITH ... SELECT
  // SUM(n) FROM (SELECT COUNT(*) AS n FROM k0 WHERE Title = ? UNION ALL SELECT COUNT(*) AS n FROM
  // k2 WHERE Title = ? )". The condition's placeholders repeat once per branch, which is why
  // BindPerBranch exists.
  for (size_t i = 0; i < read.size(); ++i) {
    if (i) sql += " UNION ALL ";
    sql += "SELECT ";
    sql += columns;
    sql += " FROM k" + std::to_string(read[i]) + " WHERE " + condition.Sql();
  }
  sql += ")";
  *branches = static_cast<int>(read.size());
  return sql;
}

// The condition's values once for every branch, from parameter 1 on: the next free parameter.
int BindPerBranch(DlnaDBStmt& st, const std::vector<DlnaSearchValue>& values, int branches) {
  // Example: 2 values over 3 branches bind to parameters 1-2, 3-4 and 5-6, and the function
  // returns 7.
  for (int k = 0; k < branches; ++k) BindValues(st, values, 1 + k * static_cast<int>(values.size()));
  return 1 + branches * static_cast<int>(values.size());
}

// Equal keys keep the object order the view always gave them.
const char* SortOrder(const DlnaDmsSortInfo& sort) {
  // Only one key is used: date wins over title, and title wins over channel number. With no flag
  // set the result is nullptr, and callers treat that as a failed request.
  if (sort.bSortByDate) return sort.bAscending ? " ORDER BY DlnaDay ASC, ObjectId" : " ORDER BY DlnaDay DESC, ObjectId";
  if (sort.bSortByTitle) return sort.bAscending ? " ORDER BY Title ASC, ObjectId" : " ORDER BY Title DESC, ObjectId";
  if (sort.bSortByChannelNr)
    return sort.bAscending ? " ORDER BY ChannelNr ASC, ObjectId" : " ORDER BY ChannelNr DESC, ObjectId";
  return nullptr;
}

std::string CountSql(const DlnaDBSearchCondition& condition, int* branches) {
  // Each branch counts its own matches and the outer query sums them. Because at least one branch
  // is always read, the sum comes from a non-empty set of rows.
  return OverBranches(condition, "SUM(n)", "COUNT(*) AS n", branches);
}

// One page, or every match in order when `all`.
std::string PageSql(const DlnaDBSearchCondition& condition, const DlnaDmsSortInfo& sort, int* branches,
                    bool all = false) {
  // The sort columns are carried out of each branch so that the outer ORDER BY can use them.
  std::string sql = OverBranches(condition, "ObjectId", "ObjectId, Title, DlnaDay, ChannelNr", branches);
  sql += SortOrder(sort);
  // SQLite's "LIMIT offset, count" form: these two placeholders are bound after all the per-branch
  // condition values.
  if (!all) sql += " LIMIT ?, ?";
  return sql;
}

// What names one answer in the answer cache: the statement and its values.
std::string AnswerKey(const std::string& sql, const std::vector<DlnaSearchValue>& values) {
  // Example: values {5, "ab"} give sql, NUL, "i5", NUL, "s2:ab". The type tag and length prefix
  // keep an integer apart from its text form and mark where each text ends.
  std::string key = sql;
  for (const auto& v : values) {
    key += '\0';
    if (const auto* n = std::get_if<int64_t>(&v)) {
      key += 'i';
      key += std::to_string(*n);
    } else {
      const std::string& text = std::get<std::string>(v);
      key += 's';
      key += std::to_string(text.size());
      key += ':';
      key += text;
    }
  }
  return key;
}

// A class test reduced to what two tests can share: the text (ASCII-lowered
// for LIKE, which ignores ASCII case), and whether it is a prefix ("like 'x%'"),
// an exact text ("like 'x'", "= 'x'") or anything else.
struct ClassTest {
  // The kind is Prefix for a trailing '%', Exact for no wildcard, and Unknown when any other
  // wildcard or a backslash appears.
  enum { Prefix, Exact, Unknown } kind;
  bool folded;  // LIKE: compared without ASCII case
  std::string text;
};

std::string AsciiLower(std::string s) {
  // Only the bytes A-Z change; every other byte, including non-ASCII ones, is kept as it is.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Examples: "= 'Object.Item'" gives an Exact, case-kept test; "like 'object.item%'" gives a Prefix
// "object.item"; "like 'Object.Item'" gives an Exact test with text "object.item".
ClassTest Reduce(bool like, const std::string& text) {
  if (!like) return {ClassTest::Exact, false, text};
  std::string body = text;
  // Only one trailing '%' is removed; a second '%' before it makes the test Unknown below.
  bool prefix = !body.empty() && body.back() == '%';
  if (prefix) body.pop_back();
  // Any other wildcard or escape makes the test one this check does not read.
  if (body.find_first_of("%_\\") != std::string::npos) return {ClassTest::Unknown, true, text};
  return {prefix ? ClassTest::Prefix : ClassTest::Exact, true, AsciiLower(body)};
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// True when no class text can pass both tests.
bool Disjoint(const ClassTest& a, const ClassTest& b) {
  // An Unknown test never proves two tests apart, so the branch stays in the query.
  if (a.kind == ClassTest::Unknown || b.kind == ClassTest::Unknown) return false;
  // Compare as LIKE would when either side folds case.
  const bool fold = a.folded || b.folded;
  const std::string x = fold ? AsciiLower(a.text) : a.text, y = fold ? AsciiLower(b.text) : b.text;
  // Two prefixes overlap when one extends the other. "object.item" and "object.item.audio" share
  // texts; "object.item" and "object.container" do not.
  if (a.kind == ClassTest::Prefix && b.kind == ClassTest::Prefix) return !StartsWith(x, y) && !StartsWith(y, x);
  // A prefix and an exact text are apart unless the exact text begins with the prefix.
  if (a.kind == ClassTest::Prefix) return !StartsWith(y, x);
  if (b.kind == ClassTest::Prefix) return !StartsWith(x, y);
  // Two "=" tests compare case-sensitively; when either side is a LIKE test, both texts are
  // lowered first.
  if (!a.folded && !b.folded) return a.text != b.text;
  return x != y;
}

bool ConditionUsable(const DlnaDBSearchCondition* c) {
  // A null or empty condition is refused without a log message.
  if (c == nullptr || c->Empty()) return false;
  if (c->Sql().size() > kConditionMax) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return false;
  }
  return true;
}
}  // namespace

bool DlnaDBSearchCondition::MayMatchClass(bool like, const std::string& text) const {
  // A top-level "or" means the collected class tests may not all be required, and an unclosed Open
  // leaves the top level unclear. Either way no branch can be ruled out.
  if (topOr_ || depth_ != 0) return true;
  const ClassTest branch = Reduce(like, text);
  // Every recorded top-level class test is joined to the rest by "and", so one that is disjoint
  // from the branch's own test is enough to rule the branch out. Example: like
  // 'object.item.audio%' against = 'object.container' gives false.
  for (const auto& [ownLike, ownText] : topClass_)
    if (Disjoint(Reduce(ownLike, ownText), branch)) return false;
  return true;
}

const char* DlnaDBSearchCondition::ColumnName(DlnaSearchColumn column) {
  // Indexed by the enum's numeric value, so this list must keep the same order as
  // DlnaSearchColumn.
  static const char* const kNames[] = {"ObjectId",     "ReferenceID",        "Title",         "class",
                                       "ObjectUpdateId", "DlnaDay",          "ChannelNr",     "ScheduledStartTime",
                                       "ResPlayState", "MediaType",          "ScheduledEndTime", "State",
                                       "ParentScheduleId", "ScheduleId",     "ContentId",     "RecordType"};
  return kNames[static_cast<int>(column)];
}

DlnaDBSearchCondition& DlnaDBSearchCondition::Compare(DlnaSearchColumn column, DlnaSearchOp op,
                                                      DlnaSearchValue value) {
  // Only class tests outside parentheses that use like or = against a text value are recorded for
  // MayMatchClass. Any other test still goes into the SQL but is not recorded.
  if (column == DlnaSearchColumn::Class && depth_ == 0 && (op == DlnaSearchOp::Like || op == DlnaSearchOp::Eq))
    if (const auto* text = std::get_if<std::string>(&value)) topClass_.emplace_back(op == DlnaSearchOp::Like, *text);
  // Each builder appends a fragment ending in a space. Joining comparisons with And or Or is left
  // to the caller.
  sql_ += ColumnName(column);
  sql_ += OpText(op);
  sql_ += "? ";
  // Values are kept in placeholder order, which BindValues depends on.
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

// Each listed value gets its own placeholder, so an empty list yields "in () ".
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
  // Inside the SQL text, "escape '\\'" makes the backslash the escape character of the pattern.
  sql_ += upperValue ? ") like upper(?) escape '\\' " : ") like ? escape '\\' ";
  values_.emplace_back(std::move(pattern));
  return *this;
}

DlnaDBSearchCondition& DlnaDBSearchCondition::Open() {
  // depth_ counts open parentheses; Compare and Or look at it to decide whether they stand at the
  // top level.
  ++depth_;
  sql_ += "(";
  return *this;
}
DlnaDBSearchCondition& DlnaDBSearchCondition::Close() {
  --depth_;
  sql_ += ") ";
  return *this;
}
DlnaDBSearchCondition& DlnaDBSearchCondition::And() {
  sql_ += "and ";
  return *this;
}
DlnaDBSearchCondition& DlnaDBSearchCondition::Or() {
  // An "or" inside parentheses leaves the top-level conjunction as it is, so only an "or" at depth
  // 0 sets the flag.
  if (depth_ <= 0) topOr_ = true;
  sql_ += "or ";
  return *this;
}

DlnaRetCode DlnaDmsCheckForObjectExist(int32_t containerId) {
  // The read lock is held for the whole call, including the check of the connection.
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st("SELECT Class FROM DLNAObjectBasePropertiesTable WHERE ObjectId = ?");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  st.BindAll(containerId);
  // No row, or a step error, is reported as the object being absent.
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Object with id %d is Not Present in the %s Table Returned !!", containerId,
                 "DLNAObjectBasePropertiesTable");
    return DLNA_RET_FAILURE;
  }
  // Only the exact class counts: a text such as "object.container.album" fails here.
  if (st.TextCut(0, 255) != "object.container") {
    DlnaLogError("Input CDS id is not container  !!");
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsDBSearchTotalMatch(const DlnaDBSearchCondition* condition, uint32_t* total) {
  if (total == nullptr) return DLNA_RET_FAILURE;
  *total = 0;
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr || !ConditionUsable(condition)) return DLNA_RET_FAILURE;
  int branches = 0;
  const std::string sql = CountSql(*condition, &branches);
  DlnaLogInfo("The DlnaDmsDBSearchTotalMatchQuery is %s", sql.c_str());
  // A Search paged through counts once for the state of the file.
  DlnaDBAnswers answers;
  // The key is built only when the cache is usable; otherwise it stays empty and is never used.
  const std::string key = answers.Usable() ? AnswerKey(sql, condition->Values()) : std::string();
  int64_t kept = 0;
  if (answers.Usable() && answers.FindCount(key, &kept)) {
    *total = static_cast<uint32_t>(kept);
    return DLNA_RET_SUCCESS;
  }
  DlnaDBStmt st(sql.c_str(), false);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", sql.c_str(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  // The count statement has no parameters after the condition's values, so the returned next index
  // is not needed.
  BindPerBranch(st, condition->Values(), branches);
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Failed to Get the Count of Items Matching Search Criteria from Table");
    return DLNA_RET_FAILURE;
  }
  *total = static_cast<uint32_t>(st.Int64(0));
  // Only a count that was read successfully is stored for later calls.
  answers.KeepCount(key, st.Int64(0));
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsDBSearchNSortData(int32_t** ids, uint32_t* count, const DlnaDmsSortInfo* sort,
                                     const DlnaDBSearchCondition* condition, uint32_t startingIndex,
                                     uint32_t requestedCount) {
  if (ids == nullptr || count == nullptr) return DLNA_RET_FAILURE;
  *ids = nullptr;
  *count = 0;
  if (sort == nullptr) return DLNA_RET_FAILURE;
  // requestedCount 0 is allowed and gives an empty page.
  const uint32_t want = requestedCount > kPageMax ? kPageMax : requestedCount;
  // A sort with no key is refused before the lock is taken.
  if (!SortOrder(*sort)) return DLNA_RET_FAILURE;
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr || !ConditionUsable(condition)) return DLNA_RET_FAILURE;
  int branches = 0;
  // At least one element is allocated, so a zero-sized page still returns a non-null array, with
  // count 0.
  auto* out = static_cast<int32_t*>(std::calloc(want ? want : 1, sizeof(int32_t)));
  if (out == nullptr) {
    DlnaLogError("malloc fialed");
    return DLNA_RET_FAILURE;
  }
  // In a read session every match is read in order once for the state of the
  // file, and the pages are cut from that list.
  DlnaDBAnswers answers;
  if (answers.Usable()) {
    // The full ordered list has no LIMIT, so its key leaves out startingIndex and every page of
    // the same search reuses one stored list.
    const std::string all = PageSql(*condition, *sort, &branches, true);
    const std::string key = AnswerKey(all, condition->Values());
    std::shared_ptr<const std::vector<int32_t>> list = answers.FindList(key);
    if (list == nullptr) {
      DlnaDBStmt st(all.c_str(), false);
      if (!st.Ok()) {
        DlnaLogError("Failed to Execute Query:%s - Error Code: %d", all.c_str(), st.PrepareError());
        std::free(out);
        return DLNA_RET_FAILURE;
      }
      BindPerBranch(st, condition->Values(), branches);
      auto read = std::make_shared<std::vector<int32_t>>();
      int rc;
      while ((rc = st.Step()) == SQLITE_ROW) read->push_back(st.Int(0));
      if (rc != SQLITE_DONE) {
        DlnaLogError("Failed to Get the obj id  from table");
        std::free(out);
        return DLNA_RET_FAILURE;
      }
      answers.KeepList(key, read);
      list = std::move(read);
    }
    uint32_t held = 0;
    // Example: with 250 stored ids, start 200 and want 100, ids 200..249 are copied and count is
    // 50. A start past the end gives success with count 0.
    for (size_t k = startingIndex; k < list->size() && held < want; ++k) out[held++] = (*list)[k];
    *ids = out;
    *count = held;
    return DLNA_RET_SUCCESS;
  }
  // Without the cache, the database cuts the page itself through the LIMIT placeholders.
  const std::string sql = PageSql(*condition, *sort, &branches);
  DlnaDBStmt st(sql.c_str(), false);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", sql.c_str(), st.PrepareError());
    std::free(out);
    return DLNA_RET_FAILURE;
  }
  // next is the first parameter after the per-branch values; the offset and the count bind there
  // in that order.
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

std::string DlnaDBSearchCountSql(const DlnaDBSearchCondition& condition) {
  // The branch count is not needed for the text and is discarded; the statement is the same one
  // DlnaDmsDBSearchTotalMatch runs.
  int branches = 0;
  return CountSql(condition, &branches);
}

std::string DlnaDBSearchPageSql(const DlnaDBSearchCondition& condition, const DlnaDmsSortInfo& sort) {
  int branches = 0;
  // The page text keeps its two LIMIT placeholders, and it is empty when the sort has no key.
  return SortOrder(sort) ? PageSql(condition, sort, &branches) : std::string();
}
