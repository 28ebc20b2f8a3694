/*
 * Runs the comparison's phases on one SQLite database through a single connection. Open and Insert
 * leave a transaction pending that Commit ends; Close and ReopenAndCount then switch to a fresh
 * connection for the later phases. The transaction phases append after the loaded rows, TxnSmall
 * counting on TxnBatch having run first, and confirm the highest new key with a lookup.
 */
#include "bench/sqlite_contender.h"

#include <cinttypes>
#include <initializer_list>

#include "bench/sqlite_db.h"
#include "bench/sqlite_workload.h"
#include "bench/workload.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

const char* const CountSql = "SELECT COUNT(*) FROM test";
// The column order must stay as WorkloadRecordAt reads it: Name, Age, Score, Dept from column 0.
const char* const LookupSql = "SELECT Name, Age, Score, Dept FROM test WHERE id = ?";

class SqliteContender final : public Contender {
 public:
  explicit SqliteContender(const ContenderConfig& config)
      : path_(config.Dir / "sqlite.db"), rows_(config.Rows), txn_(TxnShapeFor(config.Rows)) {}

  Status Open() override { return CreateWorkloadDb(db_, path_); }

  // The last transaction stays open; Commit ends it.
  Status Insert() override { return InsertWorkloadRows(db_, rows_); }

  Status Commit() override {
    QUOR_RETURN_IF_ERROR(db_.Exec("COMMIT"));
    // Set only after COMMIT succeeds; until then Commits reports 0.
    committed_ = true;
    return OkStatus();
  }

  Status Count() override {
    Result<int64_t> count = db_.QueryInt(CountSql);
    if (!count.ok()) return count.error();
    return CheckCount(static_cast<uint64_t>(*count), rows_, "sqlite: rows");
  }

  Status Close() override { return db_.Close(); }

  Status ReopenAndCount() override {
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new, empty database.
    QUOR_RETURN_IF_ERROR(db_.Open(path_, 0));
    return Count();
  }

  Status Lookups() override { return lookup({uint64_t{1}, rows_}, 0); }

  // Records rows+1 on, after the workload's.
  Status TxnBatch() override {
    QUOR_RETURN_IF_ERROR(
        InsertInTransactions(db_, rows_, txn_.BatchTransactions, TxnShape::BatchRows));
    // With 100 loaded rows and a batch total of 50, the inserts take record indices 100 to 149,
    // which are keys 101 to 150. Key 150 must then be found and 151 must be free.
    return lookup({rows_ + txn_.BatchTotal()}, rows_ + txn_.BatchTotal() + 1);
  }

  Status TxnSmall() override {
    const uint64_t first = rows_ + txn_.BatchTotal();
    QUOR_RETURN_IF_ERROR(
        InsertInTransactions(db_, first, txn_.SmallTransactions, TxnShape::SmallRows));
    return lookup({first + txn_.SmallTotal()}, first + txn_.SmallTotal() + 1);
  }

  // The load commits every SqliteRowsPerTransaction rows and Commit the last batch.
  uint64_t Commits() const override {
    // Rounds up: 2,500 rows give 3,499 / 1,000 = 3, two commits during the load and the one by
    // Commit. The later transaction phases are not included.
    return committed_ ? (rows_ + SqliteRowsPerTransaction - 1) / SqliteRowsPerTransaction : 0;
  }

  Result<uint64_t> Finish() override {
    if (db_.IsOpen()) QUOR_RETURN_IF_ERROR(Close());
    return SqliteFileBytes(path_);
  }

 private:
  // Checks the records with keys `ids`, and that key `absent` (unless 0) is free.
  Status lookup(std::initializer_list<uint64_t> ids, uint64_t absent) {
    // Finalized on return, which matters because SqliteDb::Close fails while a statement is alive.
    auto statement = db_.Prepare(LookupSql);
    if (!statement.ok()) return statement.error();
    sqlite3_stmt* found = statement->get();
    for (const uint64_t id : ids) {
      // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
      // comes first; on a fresh statement it does nothing.
      sqlite3_reset(found);
      sqlite3_bind_int64(found, 1, static_cast<sqlite3_int64>(id));
      if (sqlite3_step(found) != SQLITE_ROW) {
        return Error::Format("sqlite: lookup %" PRIu64 ": not found", id);
      }
      QUOR_RETURN_IF_ERROR(CheckRecord(WorkloadRecordAt(found, 0, id)));
    }
    if (absent != 0) {
      sqlite3_reset(found);
      sqlite3_bind_int64(found, 1, static_cast<sqlite3_int64>(absent));
      if (sqlite3_step(found) != SQLITE_DONE) {
        return Error::Format("sqlite: unexpected key %" PRIu64, absent);
      }
    }
    return OkStatus();
  }

  std::filesystem::path path_;
  uint64_t rows_;
  TxnShape txn_;
  SqliteDb db_;
  bool committed_ = false;
};

}  // namespace

std::unique_ptr<Contender> MakeSqliteContender(const ContenderConfig& config) {
  return std::make_unique<SqliteContender>(config);
}

}  // namespace quor::bench
