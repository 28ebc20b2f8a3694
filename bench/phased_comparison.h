// The round loop the phase-by-phase comparisons share: each round runs every
// contender once, each in a child process of its own (so its peak memory is its
// own), alternating which goes first; afterwards the per-phase medians over the
// rounds are printed with the ratios against the last contender, the baseline,
// and the medians of peak memory and file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
