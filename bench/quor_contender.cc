#include "bench/quor_contender.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "bench/workload.h"
#include "demo/mem_test/record.h"
#include "quor/quor.h"

namespace quor::bench {
namespace {

// The driver's own record, so that quor stores exactly what the driver does.
using demo::Record;

constexpr const char* TableName = "test";

static_assert(UnpackedRollbackRows == DefaultCacheBudgetBytes / (16 * 1024) / 2,
              "half the default cache budget's 16 KiB pages");

class QuorContender final : public Contender {
 public:
  // `commitEvery` rows (0: none) the insert phase commits, as a peer that commits
  // in batches does.
  QuorContender(const ContenderConfig& config, bool pageChecksums, bool packRows,
                uint64_t commitEvery)
      : path_((config.Dir / "quor.db").string()),
        rows_(config.Rows),
        commitEvery_(commitEvery),
        txn_(TxnShapeFor(config.Rows)) {
    options_.page_checksums = pageChecksums;
    options_.pack_rows = packRows;
    if (!packRows) txn_.RollbackRows = std::min(txn_.RollbackRows, UnpackedRollbackRows);
    next_ = rows_;
  }

  core::Status Open() override {
    QUOR_RETURN_IF_ERROR(openStore());
    return db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  }

  core::Status Insert() override {
    for (uint64_t i = 0; i < rows_; ++i) {
      // The last batch stays for the commit phase, as SQLite's last transaction does.
      if (commitEvery_ != 0 && i > 0 && i % commitEvery_ == 0) {
        QUOR_RETURN_IF_ERROR(db_->Commit());
        ++commits_;
      }
      WorkloadRecord w = RecordAt(i);
      Record r{.Base = {}, .Name = w.Name, .Age = w.Age, .Score = w.Score, .Dept = w.Dept};
      QUOR_RETURN_IF_ERROR(table_->Insert(r));
    }
    return core::OkStatus();
  }

  core::Status Commit() override {
    QUOR_RETURN_IF_ERROR(db_->Commit());
    ++commits_;
    return core::OkStatus();
  }

  // Only a contender that commits in batches counts them: the others commit when
  // the dirty-page threshold says so.
  uint64_t Commits() const override { return commitEvery_ != 0 ? commits_ : 0; }

  core::Status Count() override {
    core::Result<int64_t> n = table_->Count();
    if (!n.ok()) return n.error();
    return CheckCount(static_cast<uint64_t>(*n), rows_, "quor: rows");
  }

  core::Status Close() override {
    table_.reset();
    core::Status closed = db_->Close();
    db_.reset();
    return closed;
  }

  core::Status ReopenAndCount() override {
    QUOR_RETURN_IF_ERROR(openStore());
    return Count();
  }

  core::Status Lookups() override {
    for (uint64_t key : {uint64_t{1}, rows_}) {
      core::Result<Record> r = table_->Find(key);
      if (!r.ok()) return r.error();
      QUOR_RETURN_IF_ERROR(
          CheckRecord(WorkloadRecord{r->Base.ID, r->Name, r->Age, r->Score, r->Dept}));
    }
    return core::OkStatus();
  }

  core::Status TxnBatch() override {
    return insertInTransactions(txn_.BatchTransactions, TxnShape::BatchRows);
  }

  core::Status TxnSmall() override {
    return insertInTransactions(txn_.SmallTransactions, TxnShape::SmallRows);
  }

  // A body that inserts RollbackRows records and then fails: RunInTransaction must
  // hand back the body's error and leave none of the records behind.
  core::Status Rollback() override {
    const uint64_t first = next_;
    const core::Error failure = core::Error::New("bench: the body gives up");
    core::Status undone = db_->RunInTransaction([&]() -> core::Status {
      for (uint64_t i = 0; i < txn_.RollbackRows; ++i) QUOR_RETURN_IF_ERROR(insertNext());
      return failure;
    });
    if (undone.ok()) return core::Error::New("quor: a failing transaction succeeded");
    if (undone.error().Message() != failure.Message()) return undone.error();
    next_ = first;
    for (uint64_t key : {first + 1, first + txn_.RollbackRows}) {
      core::Result<Record> r = table_->Find(key);
      if (r.ok()) return core::Error::Format("quor: key %llu outlived its rollback", ull(key));
      if (!IsNotFound(r.error())) return r.error();
    }
    // The last committed record is still there, and nothing after it.
    return checkLast(first);
  }

  core::Result<uint64_t> Finish() override {
    if (db_) QUOR_RETURN_IF_ERROR(Close());
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return core::Error::Format("quor: size of %s: %s", path_.c_str(), ec.message().c_str());
    return size;
  }

 private:
  static unsigned long long ull(uint64_t n) { return static_cast<unsigned long long>(n); }

  // Inserts the record after the last one; its key comes from the table.
  core::Status insertNext() {
    WorkloadRecord w = RecordAt(next_);
    Record r{.Base = {}, .Name = w.Name, .Age = w.Age, .Score = w.Score, .Dept = w.Dept};
    QUOR_RETURN_IF_ERROR(table_->Insert(r));
    ++next_;
    return core::OkStatus();
  }

  // `transactions` transactions of `each` records, then a check of the last one.
  core::Status insertInTransactions(uint64_t transactions, uint64_t each) {
    for (uint64_t t = 0; t < transactions; ++t) {
      QUOR_RETURN_IF_ERROR(db_->RunInTransaction([&]() -> core::Status {
        for (uint64_t i = 0; i < each; ++i) QUOR_RETURN_IF_ERROR(insertNext());
        return core::OkStatus();
      }));
    }
    return checkLast(next_);
  }

  // The record with key `key` is the workload's and the next key is free.
  core::Status checkLast(uint64_t key) {
    core::Result<Record> r = table_->Find(key);
    if (!r.ok()) return r.error();
    QUOR_RETURN_IF_ERROR(
        CheckRecord(WorkloadRecord{r->Base.ID, r->Name, r->Age, r->Score, r->Dept}));
    core::Result<Record> after = table_->Find(key + 1);
    if (after.ok()) return core::Error::Format("quor: unexpected key %llu", ull(key + 1));
    return IsNotFound(after.error()) ? core::OkStatus() : core::Status(after.error());
  }

  core::Status openStore() {
    Result<DB> db = DB::Open(path_, options_);
    if (!db.ok()) return db.error();
    db_.emplace(std::move(*db));
    Result<Table<Record>> table = UseTable<Record>(*db_, TableName);
    if (!table.ok()) return table.error();
    table_.emplace(std::move(*table));
    return core::OkStatus();
  }

  std::string path_;
  uint64_t rows_;
  uint64_t commitEvery_;
  uint64_t commits_ = 0;
  TxnShape txn_;
  uint64_t next_ = 0;  // the index of the next record the transaction phases insert
  Options options_;
  std::optional<DB> db_;
  std::optional<Table<Record>> table_;
};

}  // namespace

std::unique_ptr<Contender> MakeQuorContender(const ContenderConfig& config) {
  return std::make_unique<QuorContender>(config, false, false, 0);
}

std::unique_ptr<Contender> MakeQuorChecksumContender(const ContenderConfig& config) {
  return std::make_unique<QuorContender>(config, true, false, 0);
}

std::unique_ptr<Contender> MakeQuorPackedContender(const ContenderConfig& config) {
  return std::make_unique<QuorContender>(config, false, true, PackedCommitRows);
}

}  // namespace quor::bench
