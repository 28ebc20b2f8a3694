/*
 * Turns each query phase into calls on a contender and tests the answer against rows recomputed
 * from the workload. RunQueryPhase is the switchboard: load and index phases pass the contender's
 * status straight through, while the fetching phases hand it a sink that vets records as they
 * arrive. Equality and range answers go through checkedFetch, which afterwards compares the number
 * delivered with the number of workload rows that qualify. Lookups and the count carry their own
 * smaller checks. Load has to run first, with the same row count, since expected answers are
 * derived from that count alone.
 */
#include "bench/query_phases.h"

#include <cinttypes>
#include <vector>

#include "bench/phased_comparison.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

constexpr int64_t QueriedAge = 20;
constexpr int64_t ScoreLow = 100;
constexpr int64_t ScoreHigh = 199;
constexpr int64_t CountedAge = 60;

// The rows of the workload that satisfy `qualifies`, which looks at numbers only:
// the count is taken inside the timed phase, so the names are not formatted.
template <typename Pred>
uint64_t workloadRowsWhere(uint64_t rows, Pred qualifies) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < rows; ++i) n += qualifies(NumbersAt(i)) ? 1 : 0;
  return n;
}

// Collects an answer: every record must qualify, equal the workload's record
// under its key and come once; at the end the count must be the workload's.
template <typename Pred>
class AnswerCheck {
 public:
  // Keys run from 1 to `rows`, so the vector has one slot more than there are rows and slot 0
  // stays unused.
  AnswerCheck(const char* what, uint64_t rows, Pred qualifies)
      : what_(what), rows_(rows), qualifies_(qualifies), seen_(rows + 1, false) {}

  // The sink captures `this`, so it must not be used after the AnswerCheck is gone.
  RecordSink Sink() {
    return [this](const WorkloadRecord& r) -> Status {
      // The range tests come before seen_[r.ID], which would otherwise be read out of bounds. With
      // 3,000 rows, keys 0 and 3001 are refused here.
      if (r.ID == 0 || r.ID > rows_ || seen_[r.ID]) {
        return Error::Format("%s: key %" PRIu64 " delivered twice or unknown", what_, r.ID);
      }
      seen_[r.ID] = true;
      ++delivered_;
      if (!qualifies_(r)) return Error::Format("%s: key %" PRIu64 " does not qualify", what_, r.ID);
      return CheckRecord(r);
    };
  }

  // The sink has already refused repeats and rows that do not qualify, so an equal count means
  // that no row is missing.
  Status Finish(uint64_t want) const { return CheckCount(delivered_, want, what_); }

 private:
  const char* what_;
  uint64_t rows_;
  Pred qualifies_;
  std::vector<bool> seen_;
  uint64_t delivered_ = 0;
};

template <typename Pred>
Status checkedFetch(const char* what, uint64_t rows, Pred qualifies,
                    const std::function<Status(const RecordSink&)>& fetch) {
  AnswerCheck<Pred> check(what, rows, qualifies);
  // A sink error ends the check here, provided the contender passes it on; the count is compared
  // only after a fetch that succeeded.
  QUOR_RETURN_IF_ERROR(fetch(check.Sink()));
  return check.Finish(workloadRowsWhere(rows, qualifies));
}

Status ageEquals(QueryContender& c, uint64_t rows) {
  auto is20 = [](const WorkloadRecord& r) { return r.Age == QueriedAge; };
  return checkedFetch("Age = 20", rows, is20,
                      [&c](const RecordSink& sink) { return c.AgeEquals(QueriedAge, sink); });
}

Status scoreRange(QueryContender& c, uint64_t rows) {
  auto inRange = [](const WorkloadRecord& r) {
    return r.Score >= ScoreLow && r.Score <= ScoreHigh;
  };
  return checkedFetch("Score 100..199", rows, inRange, [&c](const RecordSink& sink) {
    return c.ScoreBetween(ScoreLow, ScoreHigh, sink);
  });
}

Status ageLookups(QueryContender& c, uint64_t rows) {
  for (uint64_t i = 0; i < AgeLookupCount; ++i) {
    // 1,000 lookups over 50 records ask for each of them 20 times.
    const int64_t age = RecordAt(i % 50).Age;  // every age the workload stores, in turn
    // With fewer than 50 rows some ages are absent: for 30 rows, i = 30 expects no record and i =
    // 50 wraps to record 0 and expects one. This relies on the first 50 records having different
    // ages.
    const bool stored = i % 50 < rows;
    uint64_t found = 0;
    QUOR_RETURN_IF_ERROR(c.FirstWithAge(age, [age, &found](const WorkloadRecord& r) -> Status {
      ++found;
      if (r.Age != age)
        return Error::Format("lookup of Age %" PRId64 ": got Age %" PRId64, age, r.Age);
      return CheckRecord(r);
    }));
    // Exactly one record is wanted, so a contender that ignores the limit and delivers two fails.
    QUOR_RETURN_IF_ERROR(CheckCount(found, stored ? 1 : 0, "rows of one Age lookup"));
  }
  return OkStatus();
}

// No records are delivered here, so only the number can be compared.
Status countAge60(QueryContender& c, uint64_t rows) {
  Result<uint64_t> n = c.CountAgeAtLeast(CountedAge);
  if (!n.ok()) return n.error();
  return CheckCount(
      *n, workloadRowsWhere(rows, [](const WorkloadRecord& r) { return r.Age >= CountedAge; }),
      "Age >= 60");
}

}  // namespace

const char* QueryPhaseName(QueryPhase phase) {
  switch (phase) {
    case QueryPhase::Load:
      return "load";
    case QueryPhase::ScanAge20:
      return "scan Age=20";
    case QueryPhase::IndexAge:
      return "index Age";
    case QueryPhase::IndexScore:
      return "index Score";
    case QueryPhase::Age20:
      return "Age=20";
    case QueryPhase::ScoreRange:
      return "Score 100-199";
    case QueryPhase::AgeLookups:
      return "1000 Age lookups";
    case QueryPhase::CountAge60:
      return "count Age>=60";
  }
  return "?";
}

Status RunQueryPhase(QueryContender& contender, QueryPhase phase, uint64_t rows) {
  switch (phase) {
    case QueryPhase::Load:
      return contender.Load(rows);
    case QueryPhase::ScanAge20:
    // Both phases ask the same question; what differs is whether IndexAge has run in between.
    case QueryPhase::Age20:
      return ageEquals(contender, rows);
    case QueryPhase::IndexAge:
      return contender.CreateIndex("Age");
    case QueryPhase::IndexScore:
      return contender.CreateIndex("Score");
    case QueryPhase::ScoreRange:
      return scoreRange(contender, rows);
    case QueryPhase::AgeLookups:
      return ageLookups(contender, rows);
    case QueryPhase::CountAge60:
      return countAge60(contender, rows);
  }
  return Error::New("unknown query phase");
}

Result<QueryRun> RunQueryPhases(QueryContender& contender, uint64_t rows) {
  return RunTimedPhases<QueryRun>(contender, rows, RunQueryPhase, QueryPhaseName);
}

}  // namespace quor::bench
