/*
 * Creates the workload's table and fills it through one reused prepared insert per call. The bulk
 * load commits as it goes but leaves its final transaction to the caller, whereas
 * InsertInTransactions ends each one itself. Reading goes the other way, from a result row back to
 * a WorkloadRecord that callers can compare.
 */
#include "bench/sqlite_workload.h"

namespace quor::bench {

using core::OkStatus;
using core::Status;

namespace {

const char* const CreateTableSql =
    "CREATE TABLE test (id INTEGER PRIMARY KEY, Name TEXT, Age INTEGER, Score INTEGER, "
    "Dept TEXT)";
const char* const InsertSql =
    "INSERT INTO test (id, Name, Age, Score, Dept) VALUES (?, ?, ?, ?, ?)";

// SQLITE_STATIC makes SQLite keep pointers to the texts without copying them, so `record` must
// outlive the step. Parameters count from 1, in the column order of InsertSql.
void bindRecord(sqlite3_stmt* insert, const WorkloadRecord& record) {
  sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(record.ID));
  sqlite3_bind_text(insert, 2, record.Name.data(), static_cast<int>(record.Name.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(insert, 3, record.Age);
  sqlite3_bind_int64(insert, 4, record.Score);
  sqlite3_bind_text(insert, 5, record.Dept.data(), static_cast<int>(record.Dept.size()),
                    SQLITE_STATIC);
}

}  // namespace

Status CreateWorkloadDb(SqliteDb& db, const std::filesystem::path& path) {
  QUOR_RETURN_IF_ERROR(db.Open(path, SQLITE_OPEN_CREATE));
  QUOR_RETURN_IF_ERROR(db.ExpectText("PRAGMA journal_mode=WAL", "wal"));
  return db.Exec(CreateTableSql);
}

Status InsertWorkloadRows(SqliteDb& db, uint64_t rows) {
  QUOR_RETURN_IF_ERROR(db.Exec("BEGIN"));
  auto statement = db.Prepare(InsertSql);
  if (!statement.ok()) return statement.error();
  sqlite3_stmt* insert = statement->get();
  for (uint64_t i = 0; i < rows; ++i) {
    // The commit comes before the first row of the next batch. 2,500 rows commit ahead of records
    // 1,000 and 2,000 and leave 500 pending; 2,000 rows commit once and leave 1,000 pending, so an
    // exact multiple also ends with a transaction open.
    if (i > 0 && i % SqliteRowsPerTransaction == 0) {
      QUOR_RETURN_IF_ERROR(db.Exec("COMMIT"));
      QUOR_RETURN_IF_ERROR(db.Exec("BEGIN"));
    }
    const WorkloadRecord record = RecordAt(i);  // bound as SQLITE_STATIC: lives through the step
    bindRecord(insert, record);
    if (sqlite3_step(insert) != SQLITE_DONE) return db.Failure("insert");
    sqlite3_reset(insert);
  }
  return OkStatus();
}

Status InsertInTransactions(SqliteDb& db, uint64_t first, uint64_t transactions, uint64_t each) {
  auto statement = db.Prepare(InsertSql);
  if (!statement.ok()) return statement.error();
  sqlite3_stmt* insert = statement->get();
  uint64_t i = first;
  for (uint64_t t = 0; t < transactions; ++t) {
    QUOR_RETURN_IF_ERROR(db.Exec("BEGIN"));
    // `i` runs on across transactions: first = 100 with 2 transactions of 10 inserts records 100
    // to 109, then 110 to 119.
    for (uint64_t end = i + each; i < end; ++i) {
      const WorkloadRecord record = RecordAt(i);
      bindRecord(insert, record);
      if (sqlite3_step(insert) != SQLITE_DONE) return db.Failure("insert");
      sqlite3_reset(insert);
    }
    QUOR_RETURN_IF_ERROR(db.Exec("COMMIT"));
  }
  return OkStatus();
}

WorkloadRecord WorkloadRecordAt(sqlite3_stmt* statement, int first, uint64_t id) {
  WorkloadRecord record;
  // The key is taken from the caller, since the selected columns do not include it.
  record.ID = id;
  record.Name = ColumnText(statement, first);
  record.Age = sqlite3_column_int64(statement, first + 1);
  record.Score = sqlite3_column_int64(statement, first + 2);
  record.Dept = ColumnText(statement, first + 3);
  return record;
}

}  // namespace quor::bench
