// SQLite in the query comparison: the driver's table loaded as the driver
// comparison loads it, indexes made with CREATE INDEX, questions asked with
// prepared statements.
#include <cinttypes>
#include <string>

#include "bench/query_contender.h"
#include "bench/sqlite_db.h"
#include "bench/sqlite_workload.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

// Column order matters in the three row queries: deliver reads the id from column 0 and the
// remaining fields from column 1 on.
const char* const AgeEqualsSql = "SELECT id, Name, Age, Score, Dept FROM test WHERE Age = ?";
// BETWEEN includes both ends, as the range check in the phases does.
const char* const ScoreBetweenSql =
    "SELECT id, Name, Age, Score, Dept FROM test WHERE Score BETWEEN ? AND ?";
// Without ORDER BY, SQLite may return any row of that age; the lookup check accepts whichever
// comes.
const char* const FirstWithAgeSql =
    "SELECT id, Name, Age, Score, Dept FROM test WHERE Age = ? LIMIT 1";
const char* const CountAgeAtLeastSql = "SELECT COUNT(*) FROM test WHERE Age >= ?";

// The constructor only forms the path. Load creates the database, so it must run before an index
// is made or a query is prepared.
class SqliteQueryContender final : public QueryContender {
 public:
  explicit SqliteQueryContender(const std::filesystem::path& dir) : path_(dir / "sqlite.db") {}

  Status Load(uint64_t rows) override {
    QUOR_RETURN_IF_ERROR(CreateWorkloadDb(db_, path_));
    QUOR_RETURN_IF_ERROR(InsertWorkloadRows(db_, rows));
    // Ends the transaction the rows were inserted in; SQLite reports an error for COMMIT when none
    // is open.
    return db_.Exec("COMMIT");
  }

  Status CreateIndex(std::string_view column) override {
    const std::string name(column);
    // SQL parameters can stand for values but not for names, so the column goes into the text:
    // "Age" gives CREATE INDEX by_Age ON test(Age). With the load's transaction ended, the
    // statement commits by itself.
    const std::string sql = "CREATE INDEX by_" + name + " ON test(" + name + ")";
    return db_.Exec(sql.c_str());
  }

  Status AgeEquals(int64_t age, const RecordSink& sink) override {
    return deliver(AgeEqualsSql, {age}, sink);
  }

  Status ScoreBetween(int64_t low, int64_t high, const RecordSink& sink) override {
    return deliver(ScoreBetweenSql, {low, high}, sink);
  }

  Status FirstWithAge(int64_t age, const RecordSink& sink) override {
    return deliver(FirstWithAgeSql, {age}, sink);
  }

  Result<uint64_t> CountAgeAtLeast(int64_t age) override {
    auto statement = db_.Prepare(CountAgeAtLeastSql);
    if (!statement.ok()) return statement.error();
    sqlite3_bind_int64(statement->get(), 1, age);
    // COUNT(*) yields one row even when nothing matches, so any result other than SQLITE_ROW is a
    // failure and not a count of zero.
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return db_.Failure("count");
    return static_cast<uint64_t>(sqlite3_column_int64(statement->get(), 0));
  }

  Result<uint64_t> Finish() override {
    // The database is closed before its size is taken. The test for an open one lets Finish run
    // when it is already closed.
    if (db_.IsOpen()) QUOR_RETURN_IF_ERROR(db_.Close());
    return SqliteFileBytes(path_);
  }

 private:
  // Runs `sql` with the integer parameters `params` and hands every row to `sink`.
  Status deliver(const char* sql, std::initializer_list<int64_t> params, const RecordSink& sink) {
    auto statement = db_.Prepare(sql);
    if (!statement.ok()) return statement.error();
    // Borrowed from `statement`, which has to stay in scope until the last step.
    sqlite3_stmt* query = statement->get();
    int at = 1;
    // SQLite numbers parameters from 1 but result columns from 0. {100, 199} binds 100 to the
    // first placeholder and 199 to the second.
    for (int64_t p : params) sqlite3_bind_int64(query, at++, p);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
      const auto id = static_cast<uint64_t>(sqlite3_column_int64(query, 0));
      // A refused record ends the loop at once, and the sink's error is returned instead of an
      // SQLite one.
      QUOR_RETURN_IF_ERROR(sink(WorkloadRecordAt(query, 1, id)));
    }
    // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means that all rows were read, so
    // an error midway is not taken for a short answer.
    if (rc != SQLITE_DONE) return db_.Failure(sql);
    return OkStatus();
  }

  std::filesystem::path path_;
  SqliteDb db_;
};

}  // namespace

std::unique_ptr<QueryContender> MakeSqliteQueryContender(const std::filesystem::path& dir) {
  return std::make_unique<SqliteQueryContender>(dir);
}

}  // namespace quor::bench
