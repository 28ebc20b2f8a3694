// DB: an open database file. It owns, from Open to destruction, the file with its
// buffer pool, the in-memory header, the table directory with every table, and
// the auto-commit timer. Tables change pages only in the buffer pool; a commit
// makes the changes durable through the write-ahead log. Commits happen on
// request (Commit), at Close, when DefaultDirtyThreshold pages have become dirty
// since the last commit, and one auto-commit delay after the last table write.
//
// Threads and the database lock. One lock serialises every public operation of
// the database and of its tables (Table::InsertRow, SearchByIndex, CreateIndex,
// DropIndex, AddField, DropField, and the scans of Query) and every commit,
// whatever started it. The dirty-page
// threshold only marks a commit as due; the commit runs once the operation that
// reached the threshold has finished, never in its middle, except where the
// operation says that what it has written may become durable as it stands (between
// the rows of an index fill, see Table::CreateIndex). The timer commits on
// its own thread under the same lock. An error of a commit the caller did not
// start (threshold, timer) is kept and returned by the next public operation,
// Commit or Close, once. Operations may come from several threads; they run one
// at a time. An operation may start another on its own thread (a scan callback
// that inserts); Close must not be called from inside an operation.
//
// Undo. Every write operation (CreateTable, Table::InsertRow, InsertStoredRow,
// CreateIndex, DropIndex, AddField, DropField) is atomic: one that fails leaves
// every page, allocation, row count and cache as it found them, and returns its
// error; the writes before it, committed or not, stay. The buffer pool keeps the
// image each write replaces (pool/kept_images.h) while the operation runs, so the
// undo needs neither a commit nor a copy of the file. Pages a failed operation
// would free stay in use; pages it allocated are handed out again.
//
// Transactions. BeginTransaction takes the database lock for the calling thread
// and holds it until CommitTransaction or RollbackTransaction, so that other
// threads' operations, Commit, Close and the timer wait for the transaction's end,
// while the calling thread's own operations run inside it. Inside a transaction
// no commit runs (the dirty-page threshold and the timer only mark one due, and
// an index fill does not commit between rows); CommitTransaction ends it with one
// commit, RollbackTransaction undoes everything written since BeginTransaction,
// as a failed operation is undone. A transaction begun inside another is a part of
// it: its commit only hands its changes to the outer one, its rollback undoes only
// its own. The pages a transaction makes dirty are bounded by the cache budget
// (DBOptions::cache_budget_bytes): the write that would pass it fails with
// ErrTransactionTooLarge and dooms the transaction: its later writes fail too, and
// CommitTransaction rolls it back and returns that error. Commit and Close fail
// with ErrInTransaction on the thread that has a transaction open.
//
// A database holds an exclusive lock on its file from Open to Close: a second
// Open of the same file, in this process or another, is refused.
//
// Read-only (DBOptions::read_only): the file is opened for reading only under a
// shared lock, which any number of read-only databases hold together and which
// excludes a database that writes (either open fails with ErrFileLocked while
// the other holds the file). Nothing is ever written to the file: every change
// (CreateTable, Table::InsertRow, CreateIndex, AddField, DropField, Commit)
// fails with ErrReadOnly, the auto-commit timer never runs, and Close only closes.
//
// After Close every operation fails with ErrDatabaseClosed, and FindTable finds
// nothing; the Table objects stay allocated (and refuse their operations) until
// the DB is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quor/core/auto_commit.h"
#include "quor/core/base/errors.h"
#include "quor/core/base/operation_gate.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/pool/buffer_pool.h"
#include "quor/core/pooled_page_store.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/os_file.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"
#include "quor/core/types/field_type.h"

namespace quor::core {

using pool::DefaultBufferPoolCapacity;
using pool::DefaultDirtyThreshold;

// Settings of Open; the defaults are what Open(path) uses.
struct DBOptions {
  // The file system that holds the file; the operating system's when null. Must
  // outlive the database.
  FileSystem* file_system = nullptr;
  // Newly dirtied pages at which a commit becomes due; 0 or less: never.
  int dirty_threshold = DefaultDirtyThreshold;
  // Pages the buffer pool has room for before its map grows (no limit).
  size_t buffer_pool_capacity = DefaultBufferPoolCapacity;
  // Opens the file for reading only (see above); the file must exist and hold a
  // database whose last commit is settled (no pending write-ahead log).
  bool read_only = false;
  // Creates the file exclusively (FileSystem::CreateNew): Open fails with
  // ErrFileExists, changing nothing, when anything is at the path already, and
  // removes the file it created when it fails later (unless another opener took
  // its lock first). Excludes read_only.
  bool create_new = false;
  // Whether commits store a checksum in every page they write and in the header
  // (page_checksum.h); reads verify stored checksums either way.
  bool page_checksums = false;
  // Bytes of page images the buffer pool keeps, clean and dirty together, before
  // it evicts clean ones; also the most that the pages one transaction makes dirty
  // may take (ErrTransactionTooLarge beyond).
  size_t cache_budget_bytes = pool::DefaultCacheBudget;
  // Whether the primary index appends a row whose key is above every key of its
  // tree to the table's newest data page while it fits (PrimaryOptions::PackRows),
  // instead of giving it a data page of its own. Either layout reads alike.
  bool pack_rows = false;
};

class DB final : private OperationGate {
 public:
  // Opens the database file `path`, creating it when absent. An empty file, or
  // one of zeros no longer than a header (a creation cut short), is a new
  // database: it gets a header (forced, with the directory entry of the file)
  // and a first table directory page. An existing file must have a sound header
  // (magic "QUOR", version 1, page size 16384, page fields below NextFreePage); a
  // pending write-ahead log is settled; a first directory page that never reached
  // the file (past its end, or zeros while the header counts no table) is made
  // again, empty. A new first directory page is forced to the file before Open
  // returns. Fails, with the file closed, when the file cannot be opened or locked
  // (ErrFileLocked: another opener holds it), when the header or the directory is
  // damaged (ErrCorrupt: a zeroed directory page while the header counts tables,
  // or any table record, schema or index catalog no writer stores; nothing is
  // written then), or on an I/O error. Once the directory has loaded, an open that
  // writes cuts the file to the pages in use, as Close does; a cut that fails or
  // is refused is not an error of the open. With DBOptions::create_new the file
  // must not exist (ErrFileExists). The caller owns the database.
  //
  // A read-only open writes nothing: it fails when the file is absent, when it
  // is empty or its header area blank (no database yet), and when the header
  // names a pending write-ahead log (only an open that writes settles it). A file
  // whose first directory page never reached it (see above) opens with no table.
  static Result<std::unique_ptr<DB>> Open(const std::string& path);
  static Result<std::unique_ptr<DB>> Open(const std::string& path, const DBOptions& options);

  // Closes the database if it is still open, ignoring the result.
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The first live table named `name` (compared with the stored name up to its
  // first zero byte); nullptr when there is none or the database is closed. The
  // table reports its writes to this database. The DB owns the table.
  Table* FindTable(std::string_view name);
  // The live tables, in directory order; empty when the database is closed. The
  // DB owns them.
  std::vector<Table*> Tables();
  // Creates a table with the columns `fields` (TableSet::Create, whose errors it
  // returns), counts it in the header, records the time and writes the header.
  // ErrReadOnly when the database is read-only. When the header cannot be
  // written, the table exists (it is committed with the next commit, which
  // writes the header too) and the write's error is returned. The DB owns it.
  Result<Table*> CreateTable(std::string_view name, const std::vector<FieldInfo>& fields);

  // Holds the database lock for a group of calls made on this thread (they may
  // nest); fails with ErrDatabaseClosed once the database is closed.
  Result<OperationScope> BeginOperation() { return OperationScope::Enter(this); }

  // Makes every change since the last commit durable. Succeeds without writing
  // anything when nothing changed. Cancels a pending auto-commit. ErrReadOnly when
  // the database is read-only.
  Status Commit();
  // Returns NextTxnID and advances it in the in-memory header.
  uint64_t BeginTxn();

  // Begins a transaction on the calling thread (see above): waits for the database
  // lock, which the thread then holds until the matching CommitTransaction or
  // RollbackTransaction. Nests. Fails with ErrDatabaseClosed, or a kept error of a
  // commit nobody waited for. On a read-only database the transaction begins and
  // its writes fail with ErrReadOnly.
  Status BeginTransaction();
  // Ends the innermost transaction of the calling thread. The outermost one commits
  // everything it wrote with one commit, as Commit does, and returns that commit's
  // error (the changes then stay pending, as after a failed Commit); an inner one
  // hands its changes to the outer. A doomed transaction (ErrTransactionTooLarge)
  // is rolled back instead and returns that error. Fails, changing nothing, when
  // the thread has no transaction open.
  Status CommitTransaction();
  // Ends the innermost transaction of the calling thread, undoing every change
  // made in it. Returns an error only when the undo could not reload a table (the
  // pages are back all the same) or the thread has no transaction open.
  Status RollbackTransaction();
  // One mark for each transaction open on the calling thread, outermost first:
  // each is set once that transaction is rolled back, so that what was made inside
  // it (a typed table handle) can tell it no longer stands. Requires the lock
  // (a transaction's body holds it).
  std::vector<std::shared_ptr<const std::atomic<bool>>> TransactionMarks() const;
  // Whether the calling thread has a transaction open. Thread-safe.
  bool InTransaction() const { return txnOwner.load() == std::this_thread::get_id(); }

  // Sets the auto-commit delay (0 or less: off) and cancels a pending auto-commit.
  // A read-only database never arms the timer: nothing writes to it.
  void SetAutoCommitDelay(std::chrono::nanoseconds delay);
  // Whether the database was opened read-only.
  bool ReadOnly() const { return readOnly; }
  // Reports a table write: (re)starts the auto-commit timer when the delay is
  // positive. Every table of this database calls it after each insert.
  void NotifyWrite();
  // Cancels a pending auto-commit.
  void stopAutoCommit();

  // Stops the timer (cancelling a pending commit and waiting for a running one),
  // commits, cuts the file to the pages in use (File::TrimTail: the space the
  // released log left at its end), and closes the file, releasing its lock.
  // Returns, in this order of precedence, a kept error of an earlier commit, the
  // closing commit's error, damage the cut finds (ErrCorrupt: a page in use past
  // the header's NextFreePage; nothing is cut), or the close's error. A cut that
  // fails or is refused (an I/O error of the cut or of its forces, a file that
  // cannot be cut) is no error: the commit is durable, the file only stays longer
  // and the next open that writes cuts it. Fails with ErrDatabaseClosed when
  // already closed. A read-only database only closes its file.
  Status Close();

  // Prints the header's page fields and the pool's size to standard output:
  //   [DEBUG] Header: TablePage=.. NextFreePage=.. FreePageStart=.. FirstWAL=..
  //           LastWAL=.. NextTxn=..        (one line)
  //   [DEBUG] BufferPool: total=.. dirty=..
  void DebugDBState();
  // Pages on the free list.
  uint32_t DebugFreePageCount();
  // Pages that became dirty since the last commit (the count the dirty-page
  // threshold is measured against).
  int DebugDirtyCount();
  // A copy of the in-memory header.
  HeaderPage DebugHeader();
  // Commits the auto-commit timer has run, failed ones included. It advances under
  // the database lock once the commit has finished, so a caller that sees it
  // advance and then enters an operation gets that commit's error, if any.
  uint64_t DebugTimerCommits() const { return timerCommits.load(); }

 private:
  DB(std::unique_ptr<File> file, HeaderPage header, bool read_only, bool pack_rows);

  // OperationGate: the database lock around one public operation.
  Status EnterOperation() override;
  Status EnterWrite() override;
  void LeaveWrite(bool ok) override;
  void LeaveOperation() override;
  Status CommitIfDue(bool* committed) override;
  bool ReleaseAfterCommit(const std::vector<uint32_t>& pages) override;
  bool ReleaseAfterUndo(const std::vector<uint32_t>& pages) override;

  // One level of undo: a write operation, or a transaction. It records what the
  // pool's kept images do not hold: the header's allocation fields, the length of
  // the release-after-commit list, and the tables with their unsaved row counts.
  struct Frame {
    bool transaction = false;
    uint32_t nextFreePage = 0;
    uint32_t freePageStart = 0;
    uint32_t freePageCount = 0;
    uint32_t tableCount = 0;
    int64_t modifyTime = 0;
    size_t released = 0;                     // releaseAfterCommit's length
    std::vector<Table::SavedCounts> counts;  // one per table of the set
    std::vector<uint32_t> freeAfterUndo;     // see ReleaseAfterUndo
    // A transaction's mark, set when it is rolled back (see TransactionMarks).
    std::shared_ptr<std::atomic<bool>> undone;
  };
  // Opens a frame (the pool's too). Requires the lock.
  void beginFrame(bool transaction);
  // Takes the state a frame records, now.
  void snapshot(Frame& frame);
  // Ends the innermost frame: a success passes its kept images on; a failure puts
  // back the pages, the header's allocation fields, the release list and the
  // tables. Requires the lock.
  Status endFrame(bool ok);
  // After a commit inside open frames: they start again from the committed state.
  void rebaseFrames();
  // Ends the innermost transaction: commits (outermost) or rolls back.
  Status endTransaction(bool commit);

  // Allocates or loads the table directory (the rest of Open).
  Status openDirectory();
  // Loads the table directory of a read-only database, which makes no page.
  Status openDirectoryReadOnly();
  // Whether the directory page named in the header never reached the file: it lies
  // past the end of the file, or is all zeros while the header counts no table.
  // ErrCorrupt for a zeroed page while the header counts tables.
  Result<bool> directoryPageMissing();
  // Saves an empty directory page under `id` in the pool and writes and forces it
  // to the file, so that it is durable before any table can be counted in the
  // header.
  Status makeDirectoryPage(uint32_t id);
  // Sets ModifyTime to now in the in-memory header; the next commit writes it.
  void updateTime();
  // Gives a table this database's gate and write callback (if it has none yet).
  void adopt(Table& table);
  // Runs a commit (cancelling the timer and any due commit); after a successful
  // one, gives back the pages waiting for it, which the next commit records.
  // Requires the lock.
  Status commitLocked();
  // Keeps `status`'s error for the next call when none is kept. Requires the lock.
  void keep(const Status& status);
  // The timer's commit of the arming `armed`.
  void timerCommit(uint64_t armed);

  // The database lock. Recursive so that an operation may use the table's and the
  // database's own operations inside it; guards every field below but
  // `commitDue` and `autoCommit`, and every use of the file, the header and the
  // tables.
  std::recursive_mutex mu;
  const bool readOnly;  // fixed at Open; read without the lock
  int depth = 0;        // operations entered on the thread that holds `mu`
  bool closed = false;
  std::optional<Error> keptError;  // an error of a commit nobody waited for
  // Set by the pool when the dirty threshold is reached, on the writing thread.
  std::atomic<bool> commitDue{false};
  std::atomic<uint64_t> timerCommits{0};  // see DebugTimerCommits

  // Pages a change stopped using (a dropped index), given back after the next
  // commit: until then the file's last commit may still use them.
  std::vector<uint32_t> releaseAfterCommit;
  // The open frames, innermost last (the vector keeps storage for reuse: the first
  // frameDepth entries are open).
  std::vector<Frame> frames;
  size_t frameDepth = 0;
  int txnDepth = 0;        // transactions open (on the thread that holds `mu`)
  int dirtyThreshold = 0;  // DBOptions::dirty_threshold of a database that writes
  // The thread with a transaction open; read without the lock by InTransaction.
  std::atomic<std::thread::id> txnOwner{};

  // In this order: the store refers to the file and the header, and every table
  // (with every structure it makes) to the store, so each outlives what refers to it.
  std::unique_ptr<File> file;
  HeaderPage header;
  PooledPageStore store;
  TableSet tables;
  AutoCommit autoCommit;
};

}  // namespace quor::core
