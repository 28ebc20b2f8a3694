// The phases of the query comparison, in the order they run, and the checks of
// their answers against the workload's own rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bench/query_contender.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

enum class QueryPhase : size_t {
  Load,        // insert the rows and commit
  ScanAge20,   // Age = 20 before any index: a full scan
  IndexAge,    // create the index on Age over the loaded rows
  IndexScore,  // create the index on Score
  Age20,       // Age = 20 through its index, every row fetched
  ScoreRange,  // Score between 100 and 199, every row fetched
  AgeLookups,  // 1,000 lookups of one row by Age
  CountAge60,  // the count of Age >= 60
};
inline constexpr size_t QueryPhaseCount = 8;
const char* QueryPhaseName(QueryPhase phase);

inline constexpr uint64_t AgeLookupCount = 1000;

// One run of a contender: the seconds of every phase and the store's size.
struct QueryRun {
  std::array<double, QueryPhaseCount> Seconds{};
  uint64_t FileBytes = 0;
};

// Runs `phase` on `contender`, loaded (from Load on) with `rows` records, and
// checks its answer: the rows it delivers, each once, all of them and only those
// that qualify, each equal to the workload's record under its key.
core::Status RunQueryPhase(QueryContender& contender, QueryPhase phase, uint64_t rows);

// Runs every phase in order, timing each.
core::Result<QueryRun> RunQueryPhases(QueryContender& contender, uint64_t rows);

}  // namespace quor::bench
