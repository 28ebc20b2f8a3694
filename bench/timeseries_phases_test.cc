/*
 * Checks that the phase runner accepts a correct store and refuses wrong answers. An in-memory
 * contender keeps the points it gets from PointAt during Insert, answers windows and lookups by
 * scanning them, and damages every non-empty answer in one chosen way before handing it to the
 * sink. Insert has to run first, since the scans see only what it stored. One test runs the phases
 * without a fault; the other pairs each fault with the window and the lookup phase and expects an
 * error.
 */
#include "bench/timeseries_phases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"

namespace quor::bench {
namespace {

// What a faulty store does to every answer it gives.
enum class Fault { None, DropsAPoint, RepeatsAPoint, ChangesAValue, SwapsTwoPoints, AddsAForeign };

const char* nameOf(Fault f) {
  switch (f) {
    case Fault::None:
      return "none";
    case Fault::DropsAPoint:
      return "drops a point";
    case Fault::RepeatsAPoint:
      return "repeats a point";
    case Fault::ChangesAValue:
      return "changes a value";
    case Fault::SwapsTwoPoints:
      return "swaps two points";
    case Fault::AddsAForeign:
      return "adds a foreign point";
  }
  return "?";
}

// Answers from the workload's own points in memory, with one fault applied to
// each answer.
class ModelContender final : public TimeSeriesContender {
 public:
  explicit ModelContender(Fault fault) : fault_(fault) {}

  core::Status Insert(uint64_t rows) override {
    for (uint64_t i = 0; i < rows; ++i) points_.push_back(PointAt(i));
    return core::OkStatus();
  }
  // The range is half-open: a point at `from` belongs to it, a point at `to` does not. The scan
  // keeps insertion order.
  core::Status Window(uint64_t from, uint64_t to, const PointSink& sink) override {
    std::vector<TimePoint> answer;
    for (const TimePoint& p : points_) {
      if (p.Time >= from && p.Time < to) answer.push_back(p);
    }
    return deliver(std::move(answer), sink);
  }
  core::Status Lookup(uint64_t time, const PointSink& sink) override {
    // Times are integers, so [time, time + 1) holds just the time asked for, and the answer passes
    // through the same fault as a window's.
    return Window(time, time + 1, sink);
  }
  core::Result<uint64_t> Finish() override { return 0; }

 private:
  // Takes the answer by value: the fault alters a copy, and points_ stays intact for the next
  // question.
  core::Status deliver(std::vector<TimePoint> answer, const PointSink& sink) {
    if (!answer.empty()) {
      switch (fault_) {
        case Fault::DropsAPoint:
          // The middle index is 2 for five points and 0 for a lookup's single point, whose answer
          // then becomes empty.
          answer.erase(answer.begin() + static_cast<long>(answer.size() / 2));
          break;
        case Fault::RepeatsAPoint:
          // The copy lands next to its original, so times never step back and only the repetition
          // is wrong.
          answer.insert(answer.begin() + static_cast<long>(answer.size() / 2),
                        answer[answer.size() / 2]);
          break;
        case Fault::ChangesAValue:
          answer.back().Value += 1;
          break;
        case Fault::SwapsTwoPoints:
          // A lookup's one point is swapped for its neighbour.
          if (answer.size() >= 2) {
            std::swap(answer[0], answer[1]);
          } else {
            const size_t i = indexOf(answer[0]);
            // The last stored point has no successor and takes its predecessor instead. This needs
            // at least two stored points.
            answer[0] = points_[i + 1 < points_.size() ? i + 1 : i - 1];
          }
          break;
        case Fault::AddsAForeign:
          // A point between two of the workload's times.
          answer.push_back(TimePoint{answer.back().Time + 1, answer.back().Value});
          break;
        case Fault::None:
          break;
      }
    }
    for (const TimePoint& p : answer) QUOR_RETURN_IF_ERROR(sink(p));
    return core::OkStatus();
  }
  size_t indexOf(const TimePoint& p) const {
    return static_cast<size_t>(std::find_if(points_.begin(), points_.end(),
                                            [&](const TimePoint& q) { return q.Time == p.Time; }) -
                               points_.begin());
  }

  Fault fault_;
  std::vector<TimePoint> points_;
};

constexpr uint64_t Rows = 5000;

TEST(TimeSeriesPhasesTest, ACorrectStorePassesEveryPhase) {
  ModelContender store(Fault::None);
  core::Result<TimeSeriesRun> run = RunTimeSeriesPhases(store, Rows);
  EXPECT_QUOR_OK(run);
}

// The window and the lookups each refuse every kind of wrong answer.
TEST(TimeSeriesPhasesTest, WrongAnswersFailTheirPhase) {
  const Fault faults[] = {Fault::DropsAPoint, Fault::RepeatsAPoint, Fault::ChangesAValue,
                          Fault::SwapsTwoPoints, Fault::AddsAForeign};
  for (Fault fault : faults) {
    for (TimeSeriesPhase phase : {TimeSeriesPhase::Window, TimeSeriesPhase::Lookups}) {
      // A fresh store for each pair, because Insert appends and a second load would store every
      // point twice.
      ModelContender store(fault);
      // Asserted, because a failed load could make the phase below fail for a reason other than
      // the fault.
      ASSERT_QUOR_OK(RunTimeSeriesPhase(store, TimeSeriesPhase::Insert, Rows));
      EXPECT_FALSE(RunTimeSeriesPhase(store, phase, Rows).ok())
          << TimeSeriesPhaseName(phase) << ", fault: " << nameOf(fault);
    }
  }
}

}  // namespace
}  // namespace quor::bench
