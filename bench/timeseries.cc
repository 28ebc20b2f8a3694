// The time-series workload against SQLite: each contender inserts points with
// ascending times, committing every 10,000, then answers a query over a window
// of 1 % of the times and 1,000 lookups of single times; every answer is
// checked (bench/timeseries_phases.h). SQLite keeps ts(t INTEGER PRIMARY KEY,
// v INTEGER) in WAL mode with synchronous=FULL, one transaction per 10,000
// points. Each round runs every contender once, in a child process of its own,
// alternating which goes first; then the per-phase medians, peak memory and file
// sizes are printed with the quor/SQLite ratios.
#include <cstdio>
#include <iterator>
#include <string>

#include "bench/comparison_main.h"
#include "bench/flags.h"
#include "bench/phased_comparison.h"
#include "bench/timeseries_contender.h"
#include "bench/timeseries_phases.h"

namespace quor::bench {
namespace {

using core::Result;
using core::Status;

constexpr uint64_t DefaultPoints = 1'000'000;

// SQLite last: the ratios are against it.
constexpr TimeSeriesContenderEntry TimeSeriesContenders[] = {
    {"quor", MakeQuorTimeSeriesContender},
    {"sqlite", MakeSqliteTimeSeriesContender},
};

PhasedComparison comparison() {
  return MakePhasedComparison(TimeSeriesContenders, TimeSeriesPhaseCount, TimeSeriesPhaseName,
                              RunTimeSeriesPhases);
}

Status runComparison(const CompareFlags& flags) {
  const PhasedComparison c = comparison();
  Result<PhasedRounds> rounds = RunPhasedComparison(c, flags);
  if (!rounds.ok()) return rounds.error();
  PrintPhasedMedians(c, *rounds);
  return core::OkStatus();
}

std::string usage(const char* program) {
  return std::string("usage: ") + program +
         " [--rounds N] [--rows N] [--dir DIR]\n"
         "  Inserts points with ascending times into quor and SQLite (a commit every\n"
         "  10,000), then times a query over 1 % of the times and 1,000 lookups of\n"
         "  single times; prints per-phase medians, peak memory, file sizes and ratios.\n"
         "  --rounds N  rounds (default 3)\n"
         "  --rows N    points (default 1000000)\n"
         "  --dir DIR   where the scratch directory goes (default: .)\n";
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  using namespace quor::bench;
  return ComparisonMain({.name = "timeseries",
                         .floor_flags = false,
                         .usage = usage,
                         .run = runComparison,
                         .default_rows = DefaultPoints},
                        argc, argv);
}
