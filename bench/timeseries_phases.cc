/*
 * Defines the time-series workload and checks a contender's answers against it. PointAt computes a
 * point from its index alone, so inserts, queries and checks agree without a stored copy of the
 * data. The window and lookup phases pass the contender a sink that compares points as they
 * arrive, then check how many came. RunTimeSeriesPhases hands the phase runner and the phase names
 * to the shared timing code.
 */
#include "bench/timeseries_phases.h"

#include <cinttypes>
#include <random>

#include "bench/phased_comparison.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

constexpr uint64_t FirstTime = 1'700'000'000'000'000'000ULL;  // nanoseconds
constexpr uint64_t TimeStep = 1'000'000;                      // 1 ms between points
// A fixed seed gives each contender the same lookups in the same order.
constexpr uint64_t LookupSeed = 42;

// Compares a delivered point with point `i` of the workload.
Status checkPoint(const char* what, const TimePoint& got, uint64_t i) {
  const TimePoint want = PointAt(i);
  if (got.Time != want.Time) {
    return Error::Format("%s: point %" PRIu64 " has time %" PRIu64 ", want %" PRIu64, what, i,
                         got.Time, want.Time);
  }
  if (got.Value != want.Value) {
    return Error::Format("%s: time %" PRIu64 " has value %" PRId64 ", want %" PRId64, what,
                         got.Time, got.Value, want.Value);
  }
  return OkStatus();
}

// The window: points [first, first + count) by time, delivered in that order.
Status checkWindow(TimeSeriesContender& contender, uint64_t rows) {
  const uint64_t first = rows / 2;
  // For 1,000,000 rows the window is points 500,000 to 509,999, and its exclusive end is the time
  // of point 510,000. Below 100 rows the division gives 0, so one point is asked for.
  const uint64_t count = rows / 100 > 0 ? rows / 100 : 1;
  uint64_t delivered = 0;
  QUOR_RETURN_IF_ERROR(contender.Window(
      PointAt(first).Time, PointAt(first + count).Time, [&](const TimePoint& p) -> Status {
        // Tested before the comparison, so a surplus point is reported as such and not as a
        // mismatch.
        if (delivered == count) {
          return Error::Format("window: a point past its %" PRIu64 " points, time %" PRIu64, count,
                               p.Time);
        }
        // The postfix increment passes this point's index and then counts it, so points out of
        // order fail on their time.
        return checkPoint("window", p, first + delivered++);
      }));
  if (delivered != count) {
    return Error::Format("window: %" PRIu64 " points, want %" PRIu64, delivered, count);
  }
  return OkStatus();
}

Status checkLookups(TimeSeriesContender& contender, uint64_t rows) {
  std::mt19937_64 rng(LookupSeed);
  for (uint64_t n = 0; n < TimeLookupCount; ++n) {
    // `rows` must be above zero, as it is the divisor. The same point may be drawn more than once.
    const uint64_t i = rng() % rows;
    uint64_t delivered = 0;
    QUOR_RETURN_IF_ERROR(contender.Lookup(PointAt(i).Time, [&](const TimePoint& p) -> Status {
      ++delivered;
      return checkPoint("lookup", p, i);
    }));
    // A contender that finds nothing never calls the sink, so only this count reveals the miss.
    if (delivered != 1) {
      return Error::Format("lookup of time %" PRIu64 ": %" PRIu64 " points, want 1",
                           PointAt(i).Time, delivered);
    }
  }
  return OkStatus();
}

}  // namespace

// The product wraps modulo 2^64, which is well defined for unsigned values. The shift by 20 leaves
// 44 bits, so the value is never negative. Point 1 lies 1,000,000 ns after FirstTime.
TimePoint PointAt(uint64_t i) {
  // A multiplicative hash: neighbouring points get unrelated values.
  return TimePoint{FirstTime + i * TimeStep,
                   static_cast<int64_t>((i * 0x9E3779B97F4A7C15ULL) >> 20)};
}

const char* TimeSeriesPhaseName(TimeSeriesPhase phase) {
  switch (phase) {
    case TimeSeriesPhase::Insert:
      return "insert";
    case TimeSeriesPhase::Window:
      return "window";
    case TimeSeriesPhase::Lookups:
      return "lookups";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "?";
}

Status RunTimeSeriesPhase(TimeSeriesContender& contender, TimeSeriesPhase phase, uint64_t rows) {
  switch (phase) {
    case TimeSeriesPhase::Insert:
      return contender.Insert(rows);
    case TimeSeriesPhase::Window:
      return checkWindow(contender, rows);
    case TimeSeriesPhase::Lookups:
      return checkLookups(contender, rows);
  }
  return Error::New("unknown phase");
}

Result<TimeSeriesRun> RunTimeSeriesPhases(TimeSeriesContender& contender, uint64_t rows) {
  return RunTimedPhases<TimeSeriesRun>(contender, rows, RunTimeSeriesPhase, TimeSeriesPhaseName);
}

}  // namespace quor::bench
