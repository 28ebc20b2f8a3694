/*
 * Turns the figures of finished rounds into plain text on stdout. PrintRound shows one round as it
 * came, while PrintMedians builds a synthetic round out of medians and sends it through the same
 * table printer. Contenders are known by index throughout: runs[c] belongs to contenders[c], so a
 * round must hold a run for each contender in the same order. RatioPairs picks the indices to
 * compare, and Median reduces the figures over the rounds.
 */
#include "bench/report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace quor::bench {
namespace {

constexpr double BytesPerMiB = 1024.0 * 1024.0;

// The widths must match printRow's: a phase column takes 13 characters in both, " %12s" here and "
// %11.3fs" there, the total takes 11 and each MiB column 13.
void printHeader() {
  std::printf("%-11s", "");
  for (size_t i = 0; i < PhaseCount; ++i) std::printf(" %12s", PhaseName(static_cast<Phase>(i)));
  std::printf(" %10s %12s %12s\n", "total", "peak RSS", "file size");
}

void printRow(const char* name, const ContenderRun& run) {
  std::printf("%-11s", name);
  for (double seconds : run.PhaseSeconds) std::printf(" %11.3fs", seconds);
  std::printf(" %9.3fs %8.1f MiB %8.1f MiB\n", run.TotalSeconds,
              static_cast<double>(run.PeakRssBytes) / BytesPerMiB,
              static_cast<double>(run.FileBytes) / BytesPerMiB);
}

void printTable(std::span<const ContenderEntry> contenders, const RoundRuns& runs) {
  printHeader();
  for (size_t c = 0; c < contenders.size(); ++c) printRow(contenders[c].Name, runs[c]);
}

// A zero divisor gives 0 rather than infinity or NaN, so a printed 0.00 can mean that there was no
// time to divide by.
double ratio(const RoundRuns& runs, std::pair<size_t, size_t> pair) {
  const double below = runs[pair.second].TotalSeconds;
  return below > 0 ? runs[pair.first].TotalSeconds / below : 0;
}

void printRatio(std::span<const ContenderEntry> contenders, std::pair<size_t, size_t> pair,
                double value) {
  std::printf("  %s/%s %.2f", contenders[pair.first].Name, contenders[pair.second].Name, value);
}

// The median over rounds of one figure of contender c.
double medianOf(std::span<const RoundRuns> rounds, size_t c,
                const std::function<double(const ContenderRun&)>& figure) {
  std::vector<double> values;
  for (const RoundRuns& runs : rounds) values.push_back(figure(runs[c]));
  return Median(std::move(values));
}

// The forces each contender made in its insert and commit phases, per commit where
// it counts its commits (medians over the rounds).
void printForces(std::span<const ContenderEntry> contenders, std::span<const RoundRuns> rounds) {
  std::printf("forces per commit (insert and commit phases):");
  for (size_t c = 0; c < contenders.size(); ++c) {
    // The two medians are taken separately and then divided: 30 forces and 10 commits print as
    // 3.00. A median of 0 commits prints the bare force count instead of dividing by zero.
    const double commits = medianOf(
        rounds, c, [](const ContenderRun& run) { return static_cast<double>(run.Commits); });
    const double forces = medianOf(
        rounds, c, [](const ContenderRun& run) { return static_cast<double>(run.Forces); });
    if (commits > 0) {
      std::printf("  %s %.2f", contenders[c].Name, forces / commits);
    } else {
      std::printf("  %s %.0f forces (commits not counted)", contenders[c].Name, forces);
    }
  }
  std::printf("\n");
}

}  // namespace

// Sorts its own copy, so the caller's order is kept. {4, 1, 3, 2} becomes 1, 2, 3, 4 with mid = 2,
// which gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return values[mid];
  return (values[mid - 1] + values[mid]) / 2;
}

std::vector<std::pair<size_t, size_t>> RatioPairs(size_t contenders) {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t a = 1; a < contenders; ++a) pairs.emplace_back(a, 0);
  for (size_t a = 2; a < contenders; ++a) {
    for (size_t b = 1; b < a; ++b) pairs.emplace_back(a, b);
  }
  return pairs;
}

void PrintRound(uint64_t round, uint64_t rounds, std::span<const ContenderEntry> contenders,
                const RoundRuns& runs) {
  std::printf("\n== round %llu of %llu ==\n", static_cast<unsigned long long>(round),
              static_cast<unsigned long long>(rounds));
  printTable(contenders, runs);
  std::printf("total time ratios:");
  for (const auto& pair : RatioPairs(contenders.size())) {
    printRatio(contenders, pair, ratio(runs, pair));
  }
  std::printf("\n");
  std::fflush(stdout);
}

void PrintMedians(std::span<const ContenderEntry> contenders, std::span<const RoundRuns> rounds) {
  std::printf("\n== medians over %zu round%s ==\n", rounds.size(), rounds.size() == 1 ? "" : "s");
  // Only the fields that printRow reads are filled in; printForces goes back to the rounds for
  // commits and forces.
  RoundRuns medians(contenders.size());
  for (size_t c = 0; c < contenders.size(); ++c) {
    for (size_t p = 0; p < PhaseCount; ++p) {
      medians[c].PhaseSeconds[p] =
          medianOf(rounds, c, [p](const ContenderRun& run) { return run.PhaseSeconds[p]; });
    }
    medians[c].TotalSeconds =
        medianOf(rounds, c, [](const ContenderRun& run) { return run.TotalSeconds; });
    // Byte counts pass through double, exact up to 2^53; the cast drops the half byte that an even
    // number of rounds can yield.
    medians[c].PeakRssBytes = static_cast<uint64_t>(medianOf(
        rounds, c, [](const ContenderRun& run) { return static_cast<double>(run.PeakRssBytes); }));
    medians[c].FileBytes = static_cast<uint64_t>(medianOf(
        rounds, c, [](const ContenderRun& run) { return static_cast<double>(run.FileBytes); }));
  }
  printTable(contenders, medians);
  std::printf("median total time ratios:");
  for (const auto& pair : RatioPairs(contenders.size())) {
    // This is the median of the per-round ratios, not the ratio of the medians printed above.
    // Totals of 2, 4, 9 against 1, 4, 3 give ratios 2, 1, 3 and print 2.00, while the medians 4
    // and 3 would give 1.33.
    std::vector<double> per_round;
    for (const RoundRuns& runs : rounds) per_round.push_back(ratio(runs, pair));
    printRatio(contenders, pair, Median(std::move(per_round)));
  }
  std::printf("\n");
  printForces(contenders, rounds);
  std::fflush(stdout);
}

}  // namespace quor::bench
