// SQLite in the time-series comparison: ts(t INTEGER PRIMARY KEY, v INTEGER) in
// WAL mode with synchronous=FULL, one transaction per CommitEvery points, the
// questions asked with prepared statements.
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "bench/sqlite_db.h"
#include "bench/timeseries_contender.h"

namespace quor::bench {
namespace {

using core::OkStatus;
using core::Result;
using core::Status;

// Insert opens the database and creates the table, so it has to come before Window and Lookup.
// Those two prepare their statement on the first call and keep it until Finish.
class SqliteTimeSeriesContender final : public TimeSeriesContender {
 public:
  explicit SqliteTimeSeriesContender(const std::filesystem::path& dir) : path_(dir / "sqlite.db") {}

  Status Insert(uint64_t rows) override {
    QUOR_RETURN_IF_ERROR(db_.Open(path_, SQLITE_OPEN_CREATE));
    QUOR_RETURN_IF_ERROR(db_.ExpectText("PRAGMA journal_mode=WAL", "wal"));
    // INTEGER PRIMARY KEY makes t the rowid: the table's own B-tree is ordered by time and no
    // second index is needed.
    QUOR_RETURN_IF_ERROR(db_.Exec("CREATE TABLE ts(t INTEGER PRIMARY KEY, v INTEGER)"));
    Result<Statement> insert = db_.Prepare("INSERT INTO ts(t, v) VALUES(?, ?)");
    if (!insert.ok()) return insert.error();
    for (uint64_t i = 0; i < rows; ++i) {
      // With batches of 4 and 10 rows, BEGIN runs at i = 0, 4 and 8 and COMMIT after i = 3, 7 and
      // 9. The `i + 1 == rows` test below closes the short last batch.
      if (i % CommitEvery == 0) QUOR_RETURN_IF_ERROR(db_.Exec("BEGIN"));
      const TimePoint p = PointAt(i);
      // SQLite integers are signed, so time order is kept for times below 2^63.
      sqlite3_bind_int64(insert->get(), 1, static_cast<sqlite3_int64>(p.Time));
      sqlite3_bind_int64(insert->get(), 2, p.Value);
      if (sqlite3_step(insert->get()) != SQLITE_DONE) return db_.Failure("insert");
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert->get());
      if ((i + 1) % CommitEvery == 0 || i + 1 == rows) QUOR_RETURN_IF_ERROR(db_.Exec("COMMIT"));
    }
    return OkStatus();
  }

  Status Window(uint64_t from, uint64_t to, const PointSink& sink) override {
    return deliver(window_, "SELECT t, v FROM ts WHERE t >= ? AND t < ? ORDER BY t", {from, to},
                   sink);
  }

  Status Lookup(uint64_t time, const PointSink& sink) override {
    return deliver(lookup_, "SELECT t, v FROM ts WHERE t = ?", {time}, sink);
  }

  Result<uint64_t> Finish() override {
    // The statements go before the connection, because sqlite3_close refuses to close while any
    // are alive.
    window_.reset();
    lookup_.reset();
    if (db_.IsOpen()) QUOR_RETURN_IF_ERROR(db_.Close());
    // Measured after closing, when SQLite has normally moved the WAL's contents into the main
    // file.
    return SqliteFileBytes(path_);
  }

 private:
  // Runs `sql`, prepared once into `statement`, with the time parameters `params`
  // and hands every row to `sink`.
  Status deliver(Statement& statement, const char* sql, std::initializer_list<uint64_t> params,
                 const PointSink& sink) {
    // Later calls reuse the statement and do not prepare `sql` again, so each statement must
    // always come with the same text.
    if (!statement) {
      Result<Statement> prepared = db_.Prepare(sql);
      if (!prepared.ok()) return prepared.error();
      statement = std::move(*prepared);
    }
    sqlite3_stmt* s = statement.get();
    // A sink error leaves the previous run in the middle of its rows, and binding to a running
    // statement is refused. The reset covers both cases.
    sqlite3_reset(s);
    // Parameters are numbered from 1, the columns read below from 0.
    int at = 1;
    for (uint64_t p : params) sqlite3_bind_int64(s, at++, static_cast<sqlite3_int64>(p));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const TimePoint p{static_cast<uint64_t>(sqlite3_column_int64(s, 0)),
                        sqlite3_column_int64(s, 1)};
      QUOR_RETURN_IF_ERROR(sink(p));
    }
    // The loop ends on any code other than a row; only SQLITE_DONE means that the answer is
    // complete.
    if (rc != SQLITE_DONE) return db_.Failure(sql);
    return OkStatus();
  }

  std::filesystem::path path_;
  SqliteDb db_;  // before the statements: they are finalized first
  Statement window_;
  Statement lookup_;
};

}  // namespace

std::unique_ptr<TimeSeriesContender> MakeSqliteTimeSeriesContender(
    const std::filesystem::path& dir) {
  return std::make_unique<SqliteTimeSeriesContender>(dir);
}

}  // namespace quor::bench
