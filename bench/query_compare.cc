// Compares queries through secondary indexes: each contender loads the driver's
// rows, answers Age = 20 by a full scan, creates indexes on Age and on Score, and
// answers Age = 20, Score between 100 and 199, 1,000 lookups by Age and the count
// of Age >= 60 through them. Each round runs every contender once, in a child
// process of its own, alternating which goes first; then the per-phase medians
// over the rounds are printed with the quor/SQLite ratios and quor's gain of the
// index over the full scan (bench/phased_comparison.h runs the rounds).
#include <cstdio>

#include "bench/comparison_main.h"
#include "bench/flags.h"
#include "bench/phased_comparison.h"
#include "bench/query_contender.h"
#include "bench/query_phases.h"

namespace quor::bench {
namespace {

using core::Result;
using core::Status;

// SQLite last: every other contender's times are compared with it.
constexpr QueryContenderEntry QueryContenders[] = {
    {"quor", MakeQuorQueryContender},
    {"quor-packed", MakeQuorPackedQueryContender},
    {"sqlite", MakeSqliteQueryContender},
};
constexpr size_t SqliteAt = std::size(QueryContenders) - 1;

PhasedComparison comparison() {
  return MakePhasedComparison(QueryContenders, QueryPhaseCount, QueryPhaseName, RunQueryPhases);
}

Status runComparison(const CompareFlags& flags) {
  const PhasedComparison c = comparison();
  Result<PhasedRounds> rounds = RunPhasedComparison(c, flags);
  if (!rounds.ok()) return rounds.error();
  PrintPhasedMedians(c, *rounds);
  for (size_t q = 0; q < SqliteAt; ++q) {
    const double scan = MedianSeconds(*rounds, q, static_cast<size_t>(QueryPhase::ScanAge20));
    const double indexed = MedianSeconds(*rounds, q, static_cast<size_t>(QueryPhase::Age20));
    std::printf("%s Age=20: full scan / through the index %.1f\n", QueryContenders[q].Name,
                indexed > 0 ? scan / indexed : 0);
  }
  return core::OkStatus();
}

std::string usage(const char* program) {
  return std::string("usage: ") + program +
         " [--rounds N] [--rows N] [--dir DIR]\n"
         "  Loads the driver's rows into quor and SQLite and times queries through\n"
         "  secondary indexes on Age and Score; prints per-phase medians and ratios.\n"
         "  --rounds N  rounds (default 3)\n"
         "  --rows N    records (default 200000)\n"
         "  --dir DIR   where the scratch directory goes (default: .)\n";
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  using namespace quor::bench;
  return ComparisonMain({"query_compare", false, usage, runComparison}, argc, argv);
}
