// quor in the query comparison: the driver's record type and table, indexes made
// over the loaded table through the engine, questions asked through typed queries.
#include <filesystem>
#include <string>

#include "bench/query_contender.h"
#include "bench/quor_store.h"
#include "demo/mem_test/record.h"
#include "quor/quor.h"
#include "quor/typed/engine_access.h"

namespace quor::bench {
namespace {

using demo::Record;

constexpr const char* TableName = "test";

// The key lives in the record's Base part; the other fields are passed by position and must follow
// WorkloadRecord's order.
WorkloadRecord toWorkload(const Record& r) {
  return WorkloadRecord{r.Base.ID, r.Name, r.Age, r.Score, r.Dept};
}

// Load opens the store, so it comes before every method that uses store_.Records(). The options
// given at construction are the only difference between the plain and the packed contender.
class QuorQueryContender final : public QueryContender {
 public:
  QuorQueryContender(const std::filesystem::path& dir, Options options) : store_(dir, options) {}

  core::Status Load(uint64_t rows) override {
    QUOR_RETURN_IF_ERROR(store_.Open(TableName));
    for (uint64_t i = 0; i < rows; ++i) {
      WorkloadRecord w = RecordAt(i);
      // Base stays empty because the table hands out the key. The checks expect record i under key
      // i + 1, so rows go in by ascending index into a new table.
      Record r{.Base = {}, .Name = w.Name, .Age = w.Age, .Score = w.Score, .Dept = w.Dept};
      QUOR_RETURN_IF_ERROR(store_.Records().Insert(r));
    }
    // One explicit commit after the last row, so its cost counts towards the load phase.
    return store_.Db().Commit();
  }

  core::Status CreateIndex(std::string_view column) override {
    core::Table& engine = typed::EngineOf(store_.Records());
    const int pos = engine.Codec().findFieldIndex(column);
    // A negative position means the table has no such column; it must be caught before the cast to
    // uint8_t below, which would turn -1 into 255.
    if (pos < 0)
      return core::Error::Format("quor: no column %.*s", int(column.size()), column.data());
    const uint8_t fields[] = {static_cast<uint8_t>(pos)};
    core::Result<core::IndexMeta> made =
        engine.CreateIndex("by_" + std::string(column), core::IndexTypeBTree, fields);
    if (!made.ok()) return made.error();
    return store_.Db().Commit();
  }

  core::Status AgeEquals(int64_t age, const RecordSink& sink) override {
    return deliver(store_.Records().Query().Where("Age", "=", age), sink);
  }

  core::Status ScoreBetween(int64_t low, int64_t high, const RecordSink& sink) override {
    // Both conditions must hold and both include their bound, so 100 to 199 takes in scores 100
    // and 199 but not 200.
    return deliver(store_.Records().Query().Where("Score", ">=", low).Where("Score", "<=", high),
                   sink);
  }

  core::Status FirstWithAge(int64_t age, const RecordSink& sink) override {
    return deliver(store_.Records().Query().Where("Age", "=", age).Limit(1), sink);
  }

  core::Result<uint64_t> CountAgeAtLeast(int64_t age) override {
    // The engine counts the rows itself; no record is turned into a WorkloadRecord for this
    // answer.
    core::Result<int64_t> n = store_.Records().Query().Where("Age", ">=", age).Count();
    if (!n.ok()) return n.error();
    return static_cast<uint64_t>(*n);
  }

  core::Result<uint64_t> Finish() override { return store_.Finish(); }

 private:
  // Two things can fail: the query and the sink. The callback can return only a bool, so the
  // sink's error is kept in `failed` and returned once Each has ended without an error of its own.
  static core::Status deliver(const TypedQuery<Record>& query, const RecordSink& sink) {
    core::Status failed = core::OkStatus();
    QUOR_RETURN_IF_ERROR(query.Each([&](Record&& r) {
      failed = sink(toWorkload(r));
      return failed.ok();
    }));
    return failed;
  }

  QuorStore<Record> store_;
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
