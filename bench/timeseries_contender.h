// A contender of the time-series comparison: one store of timed points, loaded
// in time order with a commit every CommitEvery points, then asked for a window
// of times and for single times. The comparison times each phase from outside
// and checks every answer against the workload (see timeseries_phases.h).
//
// A contender is created in a child process of its own, used by one thread, and
// destroyed there; it owns the files it makes in its directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "quor/core/base/errors.h"

namespace quor::bench {

// One point of the workload: a time in nanoseconds and its value.
struct TimePoint {
  uint64_t Time = 0;
  int64_t Value = 0;
};

inline constexpr uint64_t CommitEvery = 10000;

// Point i of the workload: times ascend by 1 ms from a fixed instant; the values
// are scattered so that a point carrying another's value is caught.
TimePoint PointAt(uint64_t i);

// Called with every point an answer delivers.
using PointSink = std::function<core::Status(const TimePoint&)>;

class TimeSeriesContender {
 public:
  virtual ~TimeSeriesContender() = default;

  // Creates the store in the configured directory and inserts points 0..rows-1
  // in order, committing after every CommitEvery points and at the end.
  virtual core::Status Insert(uint64_t rows) = 0;
  // Delivers every point with from <= Time < to, in time order.
  virtual core::Status Window(uint64_t from, uint64_t to, const PointSink& sink) = 0;
  // Delivers the point of time `time`, if any.
  virtual core::Status Lookup(uint64_t time, const PointSink& sink) = 0;
  // Closes the store and returns the bytes its files take.
  virtual core::Result<uint64_t> Finish() = 0;
};

using TimeSeriesContenderFactory =
    std::unique_ptr<TimeSeriesContender> (*)(const std::filesystem::path& dir);

struct TimeSeriesContenderEntry {
  const char* Name;  // short, lower case: the report's name and the directory's
  TimeSeriesContenderFactory Make;
};

std::unique_ptr<TimeSeriesContender> MakeQuorTimeSeriesContender(const std::filesystem::path& dir);
// SQLite: ts(t INTEGER PRIMARY KEY, v INTEGER) in WAL mode, synchronous=FULL.
std::unique_ptr<TimeSeriesContender> MakeSqliteTimeSeriesContender(
    const std::filesystem::path& dir);

}  // namespace quor::bench
