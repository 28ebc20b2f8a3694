/*
 * Wraps the SQLite C interface so that failures come back as Status or Result values. One object
 * holds at most one connection: Open sets it up, the other calls use it, and Close or the
 * destructor gives it up. Statements from Prepare belong to the caller and must be gone before
 * Close.
 */
#include "bench/sqlite_db.h"

#include <system_error>

namespace quor::bench {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::string();
  // The length comes from SQLite rather than from a terminator, so text with embedded null
  // characters is kept whole.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

Status SqliteDb::Open(const std::filesystem::path& path, int create_flag) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | create_flag, nullptr);
  if (rc != SQLITE_OK) {
    Error err = Error::Format("sqlite: open: %s", sqlite3_errstr(rc));
    // SQLite usually hands out a handle even when opening fails, and it must still be closed.
    closeQuietly();
    return err;
  }
  // The synchronous setting belongs to the connection, not to the file, so it is set again on each
  // open.
  return Exec("PRAGMA synchronous=FULL");
}

Status SqliteDb::Close() {
  // With a statement still alive SQLite reports busy and keeps the connection open, so db_ stays
  // set and its message can still be read.
  if (sqlite3_close(db_) != SQLITE_OK) return Failure("close");
  db_ = nullptr;
  return OkStatus();
}

// Releases the handle even while statements are alive (they end it when finalized).
void SqliteDb::closeQuietly() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Error SqliteDb::Failure(const char* step) const {
  return Error::Format("sqlite: %s: %s", step, sqlite3_errmsg(db_));
}

Status SqliteDb::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Failure(sql);
  return OkStatus();
}

Result<Statement> SqliteDb::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return Failure(sql);
  return Statement(statement);
}

Status SqliteDb::ExpectText(const char* sql, const char* want) {
  auto statement = Prepare(sql);
  if (!statement.ok()) return statement.error();
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return Failure(sql);
  const std::string got = ColumnText(statement->get(), 0);
  if (got != want) return Error::Format("sqlite: %s: got %s", sql, got.c_str());
  return OkStatus();
}

Result<int64_t> SqliteDb::QueryInt(const char* sql) {
  auto statement = Prepare(sql);
  if (!statement.ok()) return statement.error();
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return Failure(sql);
  return static_cast<int64_t>(sqlite3_column_int64(statement->get(), 0));
}

uint64_t SqliteFileBytes(const std::filesystem::path& path) {
  uint64_t bytes = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path.string() + suffix, ec);
    // A file whose size cannot be read, such as a -wal that SQLite removed on closing, adds
    // nothing.
    if (!ec) bytes += size;
  }
  return bytes;
}

}  // namespace quor::bench
