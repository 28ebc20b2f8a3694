// A SQLite connection for the comparisons: opened with synchronous=FULL, with
// statements that finalize themselves and errors that name the failing step.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "quor/core/base/errors.h"

namespace quor::bench {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The text of column `column` of the current row ("" for NULL).
std::string ColumnText(sqlite3_stmt* statement, int column);

class SqliteDb {
 public:
  SqliteDb() = default;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb() { closeQuietly(); }

  // Opens `path` for reading and writing (SQLITE_OPEN_CREATE in `create_flag`
  // creates it) and sets synchronous=FULL.
  core::Status Open(const std::filesystem::path& path, int create_flag);
  // Closes the connection; an error while statements are still alive.
  core::Status Close();
  bool IsOpen() const { return db_ != nullptr; }

  core::Status Exec(const char* sql);
  core::Result<Statement> Prepare(const char* sql);
  // Runs a statement that answers with one text and checks the answer.
  core::Status ExpectText(const char* sql, const char* want);
  // Runs a statement that answers with one integer.
  core::Result<int64_t> QueryInt(const char* sql);
  // An error naming `step` and SQLite's last message.
  core::Error Failure(const char* step) const;

 private:
  void closeQuietly();
  sqlite3* db_ = nullptr;
};

// The bytes the database at `path` takes with its -wal and -shm files.
uint64_t SqliteFileBytes(const std::filesystem::path& path);

}  // namespace quor::bench
