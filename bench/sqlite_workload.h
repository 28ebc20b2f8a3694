// The driver's table in SQLite, as both comparisons store it: the same columns,
// WAL and synchronous=FULL, a transaction every SqliteRowsPerTransaction rows.
#pragma once

#include <cstdint>
#include <filesystem>

#include "bench/sqlite_db.h"
#include "bench/workload.h"

namespace quor::bench {

// Records per SQLite transaction during the load.
inline constexpr uint64_t SqliteRowsPerTransaction = 1000;

// Creates the database at `path` in WAL mode with the driver's table "test".
core::Status CreateWorkloadDb(SqliteDb& db, const std::filesystem::path& path);

// Inserts records 0..rows-1, committing every SqliteRowsPerTransaction rows; the
// last transaction is left open for the caller to commit.
core::Status InsertWorkloadRows(SqliteDb& db, uint64_t rows);

// Inserts `transactions` transactions of `each` records, records first..,
// each between BEGIN and COMMIT (so each is durable when it ends).
core::Status InsertInTransactions(SqliteDb& db, uint64_t first, uint64_t transactions,
                                  uint64_t each);

// The record in the current row of `statement`, whose columns from `first` on
// are Name, Age, Score and Dept, under key `id`.
WorkloadRecord WorkloadRecordAt(sqlite3_stmt* statement, int first, uint64_t id);

}  // namespace quor::bench
