#include "bench/quor_contender.h"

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

class QuorContender final : public Contender {
 public:
  // `commitEvery` rows (0: none) the insert phase commits, as a peer that commits
  // in batches does.
  QuorContender(const ContenderConfig& config, bool pageChecksums, bool packRows,
                uint64_t commitEvery)
      : path_((config.Dir / "quor.db").string()), rows_(config.Rows), commitEvery_(commitEvery) {
    options_.page_checksums = pageChecksums;
    options_.pack_rows = packRows;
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

  core::Result<uint64_t> Finish() override {
    if (db_) QUOR_RETURN_IF_ERROR(Close());
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return core::Error::Format("quor: size of %s: %s", path_.c_str(), ec.message().c_str());
    return size;
  }

 private:
  core::Status openStore() {
    core::Result<DB> db = DB::Open(path_, options_);
    if (!db.ok()) return db.error();
    db_.emplace(std::move(*db));
    core::Result<Table<Record>> table = UseTable<Record>(*db_, TableName);
    if (!table.ok()) return table.error();
    table_.emplace(std::move(*table));
    return core::OkStatus();
  }

  std::string path_;
  uint64_t rows_;
  uint64_t commitEvery_;
  uint64_t commits_ = 0;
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
