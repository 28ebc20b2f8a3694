// The typed database: the handle an application opens its file with. It wraps the
// engine's database (quor/core/db.h) and adds its own options and the "quor: "
// wording of its open error; typed tables are opened on it with UseTable
// (quor/table.h).
//
//   Result<quor::DB> db = quor::DB::Open("app.db");
//   if (!db.ok()) return db.error();
//   ... UseTable, Insert, Find, Count ...
//   QUOR_RETURN_IF_ERROR(db->Commit());
//   QUOR_RETURN_IF_ERROR(db->Close());
//
// Thread-safety: the engine's rules (quor/core/db.h): every operation of the
// database and of its tables runs under the database's lock, one at a time. While
// a RunInTransaction body runs, its thread holds that lock for the whole body:
// other threads' operations, Commit, Close and the auto-commit timer wait until the
// body has ended (they see the database as before the body or after it, never in
// between), while the body's own calls on its thread run at once.
// Typed tables refer to the database's tables: they work while the database is
// open, fail with ErrDatabaseClosed after Close, and must not be used once the DB
// is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "quor/errors.h"

namespace quor {

namespace core {
class DB;
class FileSystem;
}  // namespace core

// Where a database's file lives: the engine's file system interface
// (quor/core/storage/os_file.h), for an application that brings its own.
using FileSystem = core::FileSystem;

// Newly dirtied pages at which a commit becomes due, unless Options say otherwise.
inline constexpr int DefaultDirtyThreshold = 2000;
// Pages the buffer pool has room for before its map grows, unless Options say
// otherwise.
inline constexpr size_t DefaultBufferPoolCapacity = 50000;
// Bytes of page images the cache keeps, unless Options say otherwise.
inline constexpr size_t DefaultCacheBudgetBytes = size_t{64} << 20;

// Settings of DB::Open; the defaults are what Open(path) uses.
struct Options {
  // The file system that holds the file; the operating system's when null. Must
  // outlive the database.
  FileSystem* file_system = nullptr;
  // Newly dirtied pages at which a commit becomes due; 0 or less: never.
  int dirty_threshold = DefaultDirtyThreshold;
  // Pages the buffer pool has room for before its map grows (no limit).
  size_t buffer_pool_capacity = DefaultBufferPoolCapacity;
  // Opens the file for reading only, under a shared lock: any number of
  // read-only databases may have the file open together, and none while a
  // database that writes has it (nor the other way round: ErrFileLocked). Nothing
  // is written to the file: Insert, a UseTable that would create a table or its
  // key index, Commit and a positive auto-commit delay fail with ErrReadOnly. The
  // file must exist and must not hold a pending write-ahead log (open it once
  // without read_only to settle that).
  bool read_only = false;
  // Whether commits store a checksum in every page they write and in the
  // header, so that a damaged page is reported as corruption when it is read.
  // Costs a CRC-32 of each page a commit writes. Reads verify stored checksums
  // whether this is set or not, so files written either way read alike.
  bool page_checksums = false;
  // Packed rows: a row whose key is above every key of its table joins the
  // table's newest data page while it fits, instead of taking a 16 KiB page of its
  // own. Tables filled in ascending key order then take a small fraction of the
  // space and insert far faster. Off by default, which keeps the one-row-per-page
  // layout. Files written either way (or alternately) read alike through quor;
  // other readers of the format that walk a table's data pages instead of its
  // primary index may see packed rows out of key order after out-of-order inserts.
  bool pack_rows = false;
  // Bytes of page images the cache keeps, clean and dirty together, before it
  // drops clean ones. Also the size rule of transactions: the pages one
  // RunInTransaction body changes must fit in it (ErrTransactionTooLarge).
  size_t cache_budget_bytes = DefaultCacheBudgetBytes;
};

class DB {
 public:
  // Opens the database file `path`, creating it when absent (core::DB::Open). An
  // engine error comes back as "quor: " + the engine's message, which names the
  // step and the path ("quor: open <path>: lock <path>: ..."), the cause reachable
  // through Is(). `options` choose the file system, the dirty-page threshold, the
  // buffer pool's room and a read-only open.
  static Result<DB> Open(const std::string& path);
  static Result<DB> Open(const std::string& path, const Options& options);

  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;
  // Closes the database if it is still open, ignoring the result.
  ~DB();

  // Stops the auto-commit timer, commits and closes the file (core::DB::Close);
  // its error unchanged. A read-only database only closes its file.
  Status Close();
  // Makes every change since the last commit durable (core::DB::Commit); its error
  // unchanged (ErrReadOnly for a read-only database).
  Status Commit();
  // Prints the two "[DEBUG]" lines of the engine's state to standard output.
  void DebugDBState();
  // Sets the auto-commit delay after the last write; 0 or less turns it off. A
  // read-only database never commits: a positive delay fails with ErrReadOnly.
  Status SetAutoCommitDelay(std::chrono::nanoseconds delay);
  // Whether the database was opened read-only.
  bool ReadOnly() const;

  // Runs `body` as one transaction: every write it makes through any table of this
  // database becomes durable together when it returns success (one commit at its
  // end, as durable as Commit; that commit's error is returned, the changes then
  // staying pending as after a failed Commit), or is undone completely when it
  // returns an error (which comes back unchanged) or throws (undone, then the
  // exception goes on). Undone means the database behaves, now and after a
  // reopen, as if the body never ran: rows, indexes, columns and tables it made
  // are gone, and a table handle UseTable returned inside it fails from then on.
  //
  // Inside the body: reads (Find, Count, queries) see its writes; a write that
  // fails undoes only itself and returns its error, and the body decides whether
  // to go on; nothing becomes durable early (neither the dirty-page threshold, the
  // auto-commit timer nor an index fill commits before the body's end); Commit,
  // Close and SetAutoCommitDelay fail with ErrInTransaction; a nested
  // RunInTransaction is a part of this one (its success hands its writes to this
  // body, its failure undoes only its own). The pages the body changes must fit
  // Options::cache_budget_bytes: the write that would pass it fails with
  // ErrTransactionTooLarge, so does every later write of the body, and
  // RunInTransaction then rolls back and returns that error even when the body
  // returns success. On a read-only database the body runs and its writes fail
  // with ErrReadOnly.
  //
  // Threads: the body's thread holds the database's lock from the body's start to
  // its end (see above). Writes made outside any transaction are each atomic on
  // their own: a failed Insert, index creation or column change leaves nothing.
  //
  //   Status moved = db->RunInTransaction([&]() -> Status {
  //     QUOR_RETURN_IF_ERROR(accounts->Insert(debit));
  //     return accounts->Insert(credit);
  //   });
  Status RunInTransaction(const std::function<Status()>& body);

 private:
  friend class TableCore;      // opens the engine's tables
  friend struct EngineAccess;  // quor/engine_access.h

  explicit DB(std::unique_ptr<core::DB> db);

  std::unique_ptr<core::DB> coreDB;  // never null except in a moved-from handle
};

}  // namespace quor
