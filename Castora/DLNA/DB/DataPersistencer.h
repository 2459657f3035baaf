#pragma once

// The catalogue's writer: rows become INSERT statements with bound values,
// many rows go in one transaction, and a departed device's rows go at once.

#include <optional>
#include <vector>

#include "Castora/DLNA/DB/SqlObject.h"
#include "Castora/DLNA/DB/SqliteDao.h"

class DataPersistencer {
 public:
  DataPersistencer() = default;

  // Every row of the device, in one transaction (Image, Audio, Video, Folder,
  // Device).
  void removeDevice(int deviceId);
  // "INSERT INTO T (a,b) VALUES(?,?);" with the row's values; nothing for a
  // row without columns, or whose table or column names are not plain names.
  std::optional<SqlStatement> transSqlObject2Sql(const SqlObject& row) const;
  // The value as it is stored: values are bound, so nothing needs removing.
  static const SqlValue& checkString(const SqlValue& value) { return value; }
  void insertSqlObject(const SqlObject& row);
  void insertSqlObjectArray(const std::vector<SqlObject>& rows);

  SqliteDao& sqliteDao() { return sqliteDao_; }

 private:
  SqliteDao sqliteDao_;
};
