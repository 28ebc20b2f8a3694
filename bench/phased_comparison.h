// The round loop the phase-by-phase comparisons share: each round runs every
// contender once, each in a child process of its own (so its peak memory is its
// own), alternating which goes first; afterwards the per-phase medians over the
// rounds are printed with the ratios against the last contender, the baseline,
// and the medians of peak memory and file size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/flags.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

// One contender's figures from one run.
struct PhasedRun {
  std::vector<double> Seconds;  // one per phase, in phase order
  uint64_t FileBytes = 0;       // the store's files after the run
  uint64_t PeakRssBytes = 0;    // the child process's peak resident memory
};

struct PhasedComparison {
  std::vector<std::string> Contenders;  // short names; the last is the baseline
  std::vector<std::string> Phases;      // short names, in the order they run
  // Runs every phase of contender `contender` with its files in `dir` (an empty
  // directory made for the run and removed after it) and returns the seconds of
  // each phase and the bytes of its files. Called in the child process.
  std::function<core::Result<PhasedRun>(size_t contender, const std::filesystem::path& dir,
                                        uint64_t rows)>
      Run;
};

// Runs every phase of `contender` in order with `run_phase`, timing each, and
// then its Finish, which gives the bytes of its files. A failed phase is named
// by `phase_name`. `Run` has an array of Seconds, one per phase, and FileBytes.
template <typename Run, typename Contender, typename Phase>
core::Result<Run> RunTimedPhases(Contender& contender, uint64_t rows,
                                 core::Status (*run_phase)(Contender&, Phase, uint64_t),
                                 const char* (*phase_name)(Phase)) {
  using Clock = std::chrono::steady_clock;
  Run run;
  for (size_t p = 0; p < std::size(run.Seconds); ++p) {
    const auto phase = static_cast<Phase>(p);
    const Clock::time_point start = Clock::now();
    core::Status done = run_phase(contender, phase, rows);
    if (!done.ok()) return core::Error::Wrapf(done.error(), "%s: ", phase_name(phase));
    run.Seconds[p] = std::chrono::duration<double>(Clock::now() - start).count();
  }
  core::Result<uint64_t> bytes = contender.Finish();
  if (!bytes.ok()) return core::Error::Wrap("finish: ", bytes.error());
  run.FileBytes = *bytes;
  return run;
}

// The comparison of the contenders `entries` (each with a Name and a Make(dir)
// that creates it) over phases 0 .. phase_count-1, named by `phase_name`: a run
// makes its contender and runs its phases with `run_phases`. `entries` must
// outlive the comparison.
template <typename Entry, size_t N, typename Phase, typename Contender, typename Run>
PhasedComparison MakePhasedComparison(const Entry (&entries)[N], size_t phase_count,
                                      const char* (*phase_name)(Phase),
                                      core::Result<Run> (*run_phases)(Contender&, uint64_t)) {
  PhasedComparison c;
  for (const Entry& e : entries) c.Contenders.emplace_back(e.Name);
  for (size_t p = 0; p < phase_count; ++p) {
    c.Phases.emplace_back(phase_name(static_cast<Phase>(p)));
  }
  const Entry* list = entries;
  c.Run = [list, run_phases](size_t contender, const std::filesystem::path& dir,
                             uint64_t rows) -> core::Result<PhasedRun> {
    auto store = list[contender].Make(dir);
    core::Result<Run> run = run_phases(*store, rows);
    if (!run.ok()) return run.error();
    return PhasedRun{{run->Seconds.begin(), run->Seconds.end()}, run->FileBytes, 0};
  };
  return c;
}

// Figures by round, then by contender.
using PhasedRounds = std::vector<std::vector<PhasedRun>>;

// Runs flags.Rounds rounds in a scratch directory under flags.Dir, printing the
// phases first and each round's seconds as it ends. Fails with the first failed
// run, named by round and contender.
core::Result<PhasedRounds> RunPhasedComparison(const PhasedComparison& comparison,
                                               const CompareFlags& flags);

// The median over the rounds of contender c's seconds in phase p.
double MedianSeconds(const PhasedRounds& rounds, size_t c, size_t p);

// Prints the per-phase medians, the ratios against the baseline, and the medians
// of peak memory and file size with their ratios.
void PrintPhasedMedians(const PhasedComparison& comparison, const PhasedRounds& rounds);

}  // namespace quor::bench
