// quor in the query comparison: the driver's record type and table, indexes made
// over the loaded table through the engine, questions asked through typed queries.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "bench/query_contender.h"
#include "demo/mem_test/record.h"
#include "quor/engine_access.h"
#include "quor/quor.h"

namespace quor::bench {
namespace {

using demo::Record;

constexpr const char* TableName = "test";

WorkloadRecord toWorkload(const Record& r) {
  return WorkloadRecord{r.Base.ID, r.Name, r.Age, r.Score, r.Dept};
}

class QuorQueryContender final : public QueryContender {
 public:
  QuorQueryContender(const std::filesystem::path& dir, Options options)
      : path_((dir / "quor.db").string()), options_(options) {}

  core::Status Load(uint64_t rows) override {
    core::Result<DB> db = DB::Open(path_, options_);
    if (!db.ok()) return db.error();
    db_.emplace(std::move(*db));
    QUOR_RETURN_IF_ERROR(db_->SetAutoCommitDelay(std::chrono::nanoseconds(0)));
    core::Result<Table<Record>> table = UseTable<Record>(*db_, TableName);
    if (!table.ok()) return table.error();
    table_.emplace(std::move(*table));
    for (uint64_t i = 0; i < rows; ++i) {
      WorkloadRecord w = RecordAt(i);
      Record r{.Base = {}, .Name = w.Name, .Age = w.Age, .Score = w.Score, .Dept = w.Dept};
      QUOR_RETURN_IF_ERROR(table_->Insert(r));
    }
    return db_->Commit();
  }

  core::Status CreateIndex(std::string_view column) override {
    core::Table& engine = EngineOf(*table_);
    const int pos = engine.Codec().findFieldIndex(column);
    if (pos < 0)
      return core::Error::Format("quor: no column %.*s", int(column.size()), column.data());
    const uint8_t fields[] = {static_cast<uint8_t>(pos)};
    core::Result<core::IndexMeta> made =
        engine.CreateIndex("by_" + std::string(column), core::IndexTypeBTree, fields);
    if (!made.ok()) return made.error();
    return db_->Commit();
  }

  core::Status AgeEquals(int64_t age, const RecordSink& sink) override {
    return deliver(table_->Query().Where("Age", "=", age), sink);
  }

  core::Status ScoreBetween(int64_t low, int64_t high, const RecordSink& sink) override {
    return deliver(table_->Query().Where("Score", ">=", low).Where("Score", "<=", high), sink);
  }

  core::Status FirstWithAge(int64_t age, const RecordSink& sink) override {
    return deliver(table_->Query().Where("Age", "=", age).Limit(1), sink);
  }

  core::Result<uint64_t> CountAgeAtLeast(int64_t age) override {
    core::Result<int64_t> n = table_->Query().Where("Age", ">=", age).Count();
    if (!n.ok()) return n.error();
    return static_cast<uint64_t>(*n);
  }

  core::Result<uint64_t> Finish() override {
    table_.reset();
    if (db_) {
      core::Status closed = db_->Close();
      db_.reset();
      QUOR_RETURN_IF_ERROR(closed);
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return core::Error::Format("quor: size of %s: %s", path_.c_str(), ec.message().c_str());
    return size;
  }

 private:
  static core::Status deliver(const TypedQuery<Record>& query, const RecordSink& sink) {
    core::Status failed = core::OkStatus();
    QUOR_RETURN_IF_ERROR(query.Each([&](Record&& r) {
      failed = sink(toWorkload(r));
      return failed.ok();
    }));
    return failed;
  }

  std::string path_;
  Options options_;
  std::optional<DB> db_;
  std::optional<Table<Record>> table_;
};

}  // namespace

std::unique_ptr<QueryContender> MakeQuorQueryContender(const std::filesystem::path& dir) {
  return std::make_unique<QuorQueryContender>(dir, Options{});
}

std::unique_ptr<QueryContender> MakeQuorPackedQueryContender(const std::filesystem::path& dir) {
  Options options;
  options.pack_rows = true;
  return std::make_unique<QuorQueryContender>(dir, options);
}

}  // namespace quor::bench
