// The phases of the time-series comparison, in the order they run, and the
// checks of their answers against the workload's own points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bench/timeseries_contender.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

enum class TimeSeriesPhase : size_t {
  Insert,   // insert the points in time order, a commit every CommitEvery
  Window,   // the points of 1 % of the times, from the middle on
  Lookups,  // TimeLookupCount points, each by its exact time
};
inline constexpr size_t TimeSeriesPhaseCount = 3;
const char* TimeSeriesPhaseName(TimeSeriesPhase phase);

inline constexpr uint64_t TimeLookupCount = 1000;

// One run of a contender: the seconds of every phase and the store's size.
struct TimeSeriesRun {
  std::array<double, TimeSeriesPhaseCount> Seconds{};
  uint64_t FileBytes = 0;
};

// Runs `phase` on `contender`, loaded (from Insert on) with `rows` points, and
// checks its answer: the window gives each of its points once, in time order,
// with its value, and nothing else; each lookup gives exactly its one point.
core::Status RunTimeSeriesPhase(TimeSeriesContender& contender, TimeSeriesPhase phase,
                                uint64_t rows);

// Runs every phase in order, timing each.
core::Result<TimeSeriesRun> RunTimeSeriesPhases(TimeSeriesContender& contender, uint64_t rows);

}  // namespace quor::bench
