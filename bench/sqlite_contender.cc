#include "bench/sqlite_contender.h"

#include <sqlite3.h>

#include <cinttypes>
#include <string>
#include <system_error>

#include "bench/workload.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

const char* const CreateTableSql =
    "CREATE TABLE test (id INTEGER PRIMARY KEY, Name TEXT, Age INTEGER, Score INTEGER, "
    "Dept TEXT)";
const char* const InsertSql =
    "INSERT INTO test (id, Name, Age, Score, Dept) VALUES (?, ?, ?, ?, ?)";
const char* const CountSql = "SELECT COUNT(*) FROM test";
const char* const LookupSql = "SELECT Name, Age, Score, Dept FROM test WHERE id = ?";

std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

class SqliteContender final : public Contender {
 public:
  explicit SqliteContender(const ContenderConfig& config)
      : path_(config.Dir / "sqlite.db"), rows_(config.Rows) {}
  ~SqliteContender() override { closeDb(); }

  Status Open() override {
    QUOR_RETURN_IF_ERROR(openDb(SQLITE_OPEN_CREATE));
    QUOR_RETURN_IF_ERROR(expectPragma("PRAGMA journal_mode=WAL", "wal"));
    return exec(CreateTableSql);
  }

  // The last transaction stays open; Commit ends it.
  Status Insert() override {
    QUOR_RETURN_IF_ERROR(exec("BEGIN"));
    auto statement = prepare(InsertSql);
    if (!statement.ok()) return statement.error();
    sqlite3_stmt* insert = statement->get();
    for (uint64_t i = 0; i < rows_; ++i) {
      if (i > 0 && i % SqliteRowsPerTransaction == 0) {
        QUOR_RETURN_IF_ERROR(exec("COMMIT"));
        QUOR_RETURN_IF_ERROR(exec("BEGIN"));
      }
      const WorkloadRecord record = RecordAt(i);
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(record.ID));
      sqlite3_bind_text(insert, 2, record.Name.data(), static_cast<int>(record.Name.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, record.Age);
      sqlite3_bind_int64(insert, 4, record.Score);
      sqlite3_bind_text(insert, 5, record.Dept.data(), static_cast<int>(record.Dept.size()),
                        SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) return failure("insert");
      sqlite3_reset(insert);
    }
    return OkStatus();
  }

  Status Commit() override { return exec("COMMIT"); }

  Status Count() override {
    auto statement = prepare(CountSql);
    if (!statement.ok()) return statement.error();
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return failure("count");
    const auto count = static_cast<uint64_t>(sqlite3_column_int64(statement->get(), 0));
    return CheckCount(count, rows_, "sqlite: rows");
  }

  Status Close() override {
    if (sqlite3_close(db_) != SQLITE_OK) return failure("close");
    db_ = nullptr;
    return OkStatus();
  }

  Status ReopenAndCount() override {
    QUOR_RETURN_IF_ERROR(openDb(0));
    return Count();
  }

  Status Lookups() override {
    auto statement = prepare(LookupSql);
    if (!statement.ok()) return statement.error();
    for (const uint64_t id : {uint64_t{1}, rows_}) {
      sqlite3_stmt* lookup = statement->get();
      sqlite3_reset(lookup);
      sqlite3_bind_int64(lookup, 1, static_cast<sqlite3_int64>(id));
      if (sqlite3_step(lookup) != SQLITE_ROW) {
        return Error::Format("sqlite: lookup %" PRIu64 ": not found", id);
      }
      WorkloadRecord record;
      record.ID = id;
      record.Name = columnText(lookup, 0);
      record.Age = sqlite3_column_int64(lookup, 1);
      record.Score = sqlite3_column_int64(lookup, 2);
      record.Dept = columnText(lookup, 3);
      QUOR_RETURN_IF_ERROR(CheckRecord(record));
    }
    return OkStatus();
  }

  Result<uint64_t> Finish() override {
    if (db_ != nullptr) QUOR_RETURN_IF_ERROR(Close());
    uint64_t bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(path_.string() + suffix, ec);
      if (!ec) bytes += size;
    }
    return bytes;
  }

 private:
  Status openDb(int create_flag) {
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | create_flag, nullptr);
    if (rc != SQLITE_OK) {
      Error err = Error::Format("sqlite: open: %s", sqlite3_errstr(rc));
      closeDb();
      return err;
    }
    return exec("PRAGMA synchronous=FULL");
  }

  // Releases the handle even while statements are alive (they end it when finalized).
  void closeDb() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  Error failure(const char* step) const {
    return Error::Format("sqlite: %s: %s", step, sqlite3_errmsg(db_));
  }

  Status exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure(sql);
    return OkStatus();
  }

  Result<Statement> prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      return failure(sql);
    }
    return Statement(statement);
  }

  // Runs a pragma that answers with one text and checks the answer.
  Status expectPragma(const char* sql, const char* want) {
    auto statement = prepare(sql);
    if (!statement.ok()) return statement.error();
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return failure(sql);
    const std::string got = columnText(statement->get(), 0);
    if (got != want) return Error::Format("sqlite: %s: got %s", sql, got.c_str());
    return OkStatus();
  }

  std::filesystem::path path_;
  uint64_t rows_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Contender> MakeSqliteContender(const ContenderConfig& config) {
  return std::make_unique<SqliteContender>(config);
}

}  // namespace quor::bench
