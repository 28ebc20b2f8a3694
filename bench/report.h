// The comparison's printed report: one table per round, the ratios of total times
// between contenders, and the medians over all rounds.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bench/child_run.h"
#include "bench/contenders.h"

namespace quor::bench {

// The figures of one round, one run per registered contender, in registration order.
using RoundRuns = std::vector<ContenderRun>;

// The median of `values` (the mean of the two middle ones for an even count); 0 if empty.
double Median(std::vector<double> values);

// The pairs (a, b) whose ratio a/b of total times is reported: every contender
// against the first (the floor), then each later contender against every earlier
// one other than the first.
std::vector<std::pair<size_t, size_t>> RatioPairs(size_t contenders);

// Prints the table of round `round` (1-based) of `rounds` and its ratios.
void PrintRound(uint64_t round, uint64_t rounds, std::span<const ContenderEntry> contenders,
                const RoundRuns& runs);

// Prints the medians over all rounds of every figure and of every ratio.
void PrintMedians(std::span<const ContenderEntry> contenders, std::span<const RoundRuns> rounds);

}  // namespace quor::bench
