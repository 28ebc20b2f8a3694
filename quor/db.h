// The typed database: the handle an application opens its file with. It wraps the
// engine's database (quor/core/db.h) and adds nothing but the "quor: " wording of
// its open error; typed tables are opened on it with UseTable (quor/table.h).
//
//   Result<quor::DB> db = quor::DB::Open("app.db");
//   if (!db.ok()) return db.error();
//   ... UseTable, Insert, Find, Count ...
//   QUOR_RETURN_IF_ERROR(db->Commit());
//   QUOR_RETURN_IF_ERROR(db->Close());
//
// Thread-safety: the engine's rules (quor/core/db.h): every operation of the
// database and of its tables runs under the database's lock, one at a time.
// Typed tables refer to the database's tables: they work while the database is
// open, fail with ErrDatabaseClosed after Close, and must not be used once the DB
// is destroyed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "quor/core/base/errors.h"
#include "quor/core/db.h"

namespace quor {

using core::Error;
using core::Result;
using core::Status;

class DB {
 public:
  // Opens the database file `path`, creating it when absent (core::DB::Open). An
  // engine error comes back as "quor: open <path>: <cause>", the cause reachable
  // through Is(). `options` choose the file system and the dirty-page threshold.
  static Result<DB> Open(const std::string& path);
  static Result<DB> Open(const std::string& path, const core::DBOptions& options);

  DB(DB&&) noexcept = default;
  DB& operator=(DB&&) noexcept = default;
  // Closes the database if it is still open, ignoring the result.
  ~DB() = default;

  // Stops the auto-commit timer, commits and closes the file (core::DB::Close);
  // its error unchanged.
  Status Close();
  // Makes every change since the last commit durable (core::DB::Commit); its error
  // unchanged.
  Status Commit();
  // Prints the two "[DEBUG]" lines of the engine's state to standard output.
  void DebugDBState();
  // Sets the auto-commit delay after the last write; 0 or less turns it off.
  void SetAutoCommitDelay(std::chrono::nanoseconds delay);

  // The engine's database, owned by this handle.
  core::DB& Core() { return *coreDB; }

 private:
  explicit DB(std::unique_ptr<core::DB> db) : coreDB(std::move(db)) {}

  std::unique_ptr<core::DB> coreDB;  // never null except in a moved-from handle
};

}  // namespace quor
