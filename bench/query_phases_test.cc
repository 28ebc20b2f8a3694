/*
 * Feeds the phase checks a store whose answers can be spoiled on purpose, and expects a correct
 * store to pass and each spoiled answer to be refused. ModelContender keeps the workload's rows in
 * a vector and answers by filtering them; its deliver method applies the chosen fault before
 * anything reaches the sink. The tests then look only at the status a phase returns.
 */
#include "bench/query_phases.h"

#include <gtest/gtest.h>

#include <vector>

#include "quor/core/base/testing/status_assertions.h"

namespace quor::bench {
namespace {

// What a faulty store does to every answer it gives.
enum class Fault { None, DropsARow, RepeatsARow, ChangesAValue, AddsAStranger, MiscountsByOne };

// Answers from the workload's own rows in memory, with one fault applied.
class ModelContender final : public QueryContender {
 public:
  explicit ModelContender(Fault fault) : fault_(fault) {}

  // Appends without clearing, so a second Load on one store would repeat every key.
  core::Status Load(uint64_t rows) override {
    for (uint64_t i = 0; i < rows; ++i) rows_.push_back(RecordAt(i));
    return core::OkStatus();
  }
  // Nothing to build: answers come from a pass over rows_ with or without an index.
  core::Status CreateIndex(std::string_view) override { return core::OkStatus(); }
  core::Status AgeEquals(int64_t age, const RecordSink& sink) override {
    return deliver([age](const WorkloadRecord& r) { return r.Age == age; }, sink, false);
  }
  core::Status ScoreBetween(int64_t low, int64_t high, const RecordSink& sink) override {
    return deliver([=](const WorkloadRecord& r) { return r.Score >= low && r.Score <= high; }, sink,
                   false);
  }
  core::Status FirstWithAge(int64_t age, const RecordSink& sink) override {
    return deliver([age](const WorkloadRecord& r) { return r.Age == age; }, sink, true);
  }
  core::Result<uint64_t> CountAgeAtLeast(int64_t age) override {
    uint64_t n = 0;
    for (const WorkloadRecord& r : rows_) n += r.Age >= age ? 1 : 0;
    // The one place where MiscountsByOne takes effect; deliver treats it like None.
    return fault_ == Fault::MiscountsByOne ? n + 1 : n;
  }
  core::Result<uint64_t> Finish() override { return 0; }

 private:
  // Gathers the whole answer first, spoils it, and only then calls the sink, so a fault can depend
  // on what was found. An empty answer cannot be dropped from, repeated or changed.
  template <typename Pred>
  core::Status deliver(Pred qualifies, const RecordSink& sink, bool first_only) {
    std::vector<WorkloadRecord> answer;
    for (const WorkloadRecord& r : rows_) {
      if (qualifies(r)) answer.push_back(r);
      if (first_only && !answer.empty()) break;
    }
    switch (fault_) {
      case Fault::DropsARow:
        // For a single lookup this leaves nothing, so 0 records arrive where 1 is wanted.
        if (!answer.empty()) answer.pop_back();
        break;
      case Fault::RepeatsARow:
        // push_back accepts a reference to an element of the same vector, even when it has to
        // grow.
        if (!answer.empty()) answer.push_back(answer.front());
        break;
      case Fault::ChangesAValue:
        // Key, Age and Score stay right, so the record still qualifies and only the comparison
        // with the workload's record can refuse it.
        if (!answer.empty()) answer.front().Name += "x";
        break;
      case Fault::AddsAStranger:
        for (const WorkloadRecord& r : rows_) {
          // Takes the first stored row outside the answer. It is a genuine workload record, so it
          // is refused for not qualifying rather than for its contents.
          if (!qualifies(r)) {
            answer.push_back(r);
            break;
          }
        }
        break;
      case Fault::None:
      case Fault::MiscountsByOne:
        break;
    }
    for (const WorkloadRecord& r : answer) QUOR_RETURN_IF_ERROR(sink(r));
    return core::OkStatus();
  }

  Fault fault_;
  std::vector<WorkloadRecord> rows_;
};

// At least 50, so that every age looked up is stored, and enough for the fetching phases to have
// rows that a fault can spoil.
constexpr uint64_t Rows = 3000;

TEST(QueryPhasesTest, ACorrectStorePassesEveryPhase) {
  ModelContender store(Fault::None);
  core::Result<QueryRun> run = RunQueryPhases(store, Rows);
  EXPECT_QUOR_OK(run);
}

// Every phase that fetches rows refuses each kind of wrong answer; the count
// phase refuses a wrong count.
TEST(QueryPhasesTest, WrongAnswersFailTheirPhase) {
  const QueryPhase fetching[] = {QueryPhase::ScanAge20, QueryPhase::Age20, QueryPhase::ScoreRange,
                                 QueryPhase::AgeLookups};
  const Fault faults[] = {Fault::DropsARow, Fault::RepeatsARow, Fault::ChangesAValue,
                          Fault::AddsAStranger};
  for (Fault fault : faults) {
    for (QueryPhase phase : fetching) {
      // A fresh store for each pair, because Load appends to the rows already held.
      ModelContender store(fault);
      // A failed load must stop the test: the phase after it would fail too, and the expectation
      // below would hold for the wrong reason.
      ASSERT_QUOR_OK(RunQueryPhase(store, QueryPhase::Load, Rows));
      EXPECT_FALSE(RunQueryPhase(store, phase, Rows).ok())
          << QueryPhaseName(phase) << ", fault " << static_cast<int>(fault);
    }
  }
  ModelContender miscounting(Fault::MiscountsByOne);
  ASSERT_QUOR_OK(RunQueryPhase(miscounting, QueryPhase::Load, Rows));
  EXPECT_FALSE(RunQueryPhase(miscounting, QueryPhase::CountAge60, Rows).ok());
}

}  // namespace
}  // namespace quor::bench
