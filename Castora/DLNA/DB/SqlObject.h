/*
 * Holds one row to insert: a table name and a map from column name to value. std::map keeps the
 * columns sorted by name, which sets their order in the INSERT built from it.
 */
#pragma once

// One catalogue row to insert: the table and its column values.

#include <map>
#include <string>

#include "Castora/DLNA/DB/SqliteDao.h"

class SqlObject {
 public:
  const std::string& tableName() const { return tableName_; }
  void setTableName(std::string v) { tableName_ = std::move(v); }
  std::map<std::string, SqlValue>& columnValues() { return columnValues_; }
  const std::map<std::string, SqlValue>& columnValues() const { return columnValues_; }
  void setColumnValues(std::map<std::string, SqlValue> v) { columnValues_ = std::move(v); }

 private:
  std::string tableName_;
  std::map<std::string, SqlValue> columnValues_;
};
