/*
 * Turns catalogue rows into INSERT statements whose values are bound, not placed in the text, and
 * passes single rows or batches to the owned SqliteDao. Only table and column names enter the SQL
 * text, so each must pass plainName, and a row that fails is dropped without notice.
 */
#include "Castora/DLNA/DB/DataPersistencer.h"

#include <cctype>

namespace {
// Table and column names go into the text, so only plain names are accepted.
bool plainName(const std::string& s) {
  // Accepts 1 to 64 letters, digits or underscores, not starting with a digit: "a1_b" passes, "1a"
  // and "a-b" do not. The unsigned char cast keeps the ctype calls defined for bytes above 127.
  if (s.empty() || s.size() > 64 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}
}  // namespace

void DataPersistencer::removeDevice(int deviceId) {
  std::vector<SqlStatement> batch;
  for (const char* table : {"Image", "Audio", "Video", "Folder", "Device"}) {
    batch.push_back({std::string("DELETE FROM ") + table + " WHERE device_id = ?",
                     {static_cast<std::int64_t>(deviceId)}});
  }
  sqliteDao_.batchExexSQL(batch);
}

std::optional<SqlStatement> DataPersistencer::transSqlObject2Sql(const SqlObject& row) const {
  if (row.columnValues().empty() || !plainName(row.tableName())) return std::nullopt;
  SqlStatement s;
  std::string names, marks;
  // The map iterates in name order, which keeps names, marks and values aligned. For example,
  // {title:"x", size:3} in Image gives "INSERT INTO Image (size,title) VALUES(?,?);" with values
  // [3, "x"].
  for (const auto& [name, value] : row.columnValues()) {
    if (!plainName(name)) return std::nullopt;
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += name;
    marks += '?';
    s.values.push_back(checkString(value));
  }
  s.sql = "INSERT INTO " + row.tableName() + " (" + names + ") VALUES(" + marks + ");";
  return s;
}

void DataPersistencer::insertSqlObject(const SqlObject& row) {
  if (auto s = transSqlObject2Sql(row)) sqliteDao_.execSQL(*s);
}

void DataPersistencer::insertSqlObjectArray(const std::vector<SqlObject>& rows) {
  std::vector<SqlStatement> batch;
  for (const auto& r : rows) {
    if (auto s = transSqlObject2Sql(r)) batch.push_back(std::move(*s));
  }
  // The batch goes to the DAO even when every row was dropped and it is empty.
  sqliteDao_.batchExexSQL(batch);
}
