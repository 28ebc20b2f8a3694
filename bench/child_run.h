// Runs one contender in a child process of its own, so that its peak memory is
// its own and a crash cannot take the comparison (or its clean-up) with it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bench/contender.h"
#include "bench/contenders.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

// A contender's figures from one run.
struct ContenderRun {
  std::array<double, PhaseCount> PhaseSeconds{};  // indexed by Phase
  // From creating the contender to its Finish, less the transaction phases (the
  // workload's total: every phase up to Lookups, then Finish).
  double TotalSeconds = 0;
  uint64_t PeakRssBytes = 0;  // the child process's peak resident memory
  uint64_t FileBytes = 0;     // the store's files after the run
  uint64_t Forces = 0;        // fsync and fdatasync calls of the insert and commit phases
  uint64_t Commits = 0;  // the commits of those phases; 0 when the contender does not count them
};

// Creates the contender of `entry` in a child process, runs Open, every phase in
// order and Finish there, and returns the figures, or the error that stopped the
// run: a failed phase (named in the message), a crash or an interruption of the
// comparison (the child is then killed). Files are left in config.Dir for the
// caller to delete. Call from the main thread only.
core::Result<ContenderRun> RunInChild(const ContenderEntry& entry, const ContenderConfig& config);

// The process's peak resident memory, in bytes.
uint64_t PeakRssBytes();

// Runs `job` in a child process and returns the text it returned, or the error
// that stopped it: a crash, a failed exit or an interruption of the comparison
// (the child is then killed). Call from the main thread only.
core::Result<std::string> RunJobInChild(const std::function<std::string()>& job);

}  // namespace quor::bench
