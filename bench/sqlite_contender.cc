#include "bench/sqlite_contender.h"

#include <cinttypes>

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
const char* const LookupSql = "SELECT Name, Age, Score, Dept FROM test WHERE id = ?";

class SqliteContender final : public Contender {
 public:
  explicit SqliteContender(const ContenderConfig& config)
      : path_(config.Dir / "sqlite.db"), rows_(config.Rows) {}

  Status Open() override { return CreateWorkloadDb(db_, path_); }

  // The last transaction stays open; Commit ends it.
  Status Insert() override { return InsertWorkloadRows(db_, rows_); }

  Status Commit() override {
    QUOR_RETURN_IF_ERROR(db_.Exec("COMMIT"));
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
    QUOR_RETURN_IF_ERROR(db_.Open(path_, 0));
    return Count();
  }

  Status Lookups() override {
    auto statement = db_.Prepare(LookupSql);
    if (!statement.ok()) return statement.error();
    for (const uint64_t id : {uint64_t{1}, rows_}) {
      sqlite3_stmt* lookup = statement->get();
      sqlite3_reset(lookup);
      sqlite3_bind_int64(lookup, 1, static_cast<sqlite3_int64>(id));
      if (sqlite3_step(lookup) != SQLITE_ROW) {
        return Error::Format("sqlite: lookup %" PRIu64 ": not found", id);
      }
      QUOR_RETURN_IF_ERROR(CheckRecord(WorkloadRecordAt(lookup, 0, id)));
    }
    return OkStatus();
  }

  // The load commits every SqliteRowsPerTransaction rows and Commit the last batch.
  uint64_t Commits() const override {
    return committed_ ? (rows_ + SqliteRowsPerTransaction - 1) / SqliteRowsPerTransaction : 0;
  }

  Result<uint64_t> Finish() override {
    if (db_.IsOpen()) QUOR_RETURN_IF_ERROR(Close());
    return SqliteFileBytes(path_);
  }

 private:
  std::filesystem::path path_;
  uint64_t rows_;
  SqliteDb db_;
  bool committed_ = false;
};

}  // namespace

std::unique_ptr<Contender> MakeSqliteContender(const ContenderConfig& config) {
  return std::make_unique<SqliteContender>(config);
}

}  // namespace quor::bench
