// Prints SQLite's query plan of every statement Browse and Search run, as the
// content database builds them, against a database file the media server made:
//   dlna_cds_plan DBFILE CRITERIA
// CRITERIA is one SearchCriteria text (the benchmark's); the page is sorted the
// way a Search without SortCriteria sorts.

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds.h"

namespace {
// Collapses the statement's white space for a one-line heading.
std::string OneLine(const std::string& sql, size_t max) {
  std::string out;
  for (char c : sql) {
    if (c == '\n' || c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (out.size() > max) out = out.substr(0, max) + "...";
  return out;
}

bool Explain(sqlite3* db, const char* label, const std::string& sql) {
  std::printf("plan %s: %s\n", label, OneLine(sql, 160).c_str());
  sqlite3_stmt* st = nullptr;
  const std::string text = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::printf("  error: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return false;
  }
  // Rows are (id, parent, notused, detail); the depth follows the parents.
  std::vector<std::pair<int, int>> depth;  // id, depth
  while (sqlite3_step(st) == SQLITE_ROW) {
    int id = sqlite3_column_int(st, 0), parent = sqlite3_column_int(st, 1), d = 0;
    for (const auto& [pid, pd] : depth)
      if (pid == parent) d = pd + 1;
    depth.emplace_back(id, d);
    std::printf("  %*s%s\n", 2 * d, "", reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
  }
  sqlite3_finalize(st);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DBFILE CRITERIA\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return 1;
  }
  bool ok = true;
  int n = 0;
  for (const std::string& sql : DlnaDBObjectReadStatements()) {
    const std::string label = "browse-" + std::to_string(++n);
    ok = Explain(db, label.c_str(), sql) && ok;
  }
  DlnaDBSearchCondition condition;
  DlnaDmsSortInfo sort;
  if (DlnaDmsParseSearchCriteria(argv[2], &condition) != 0 || DlnaDmsParseSortCriteria("", &sort) != 0) {
    std::fprintf(stderr, "criteria not understood: %s\n", argv[2]);
    sqlite3_close(db);
    return 1;
  }
  ok = Explain(db, "search-count", DlnaDBSearchCountSql(condition)) && ok;
  ok = Explain(db, "search-page", DlnaDBSearchPageSql(condition, sort)) && ok;
  sqlite3_close(db);
  return ok ? 0 : 1;
}
