// The comparison's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/contender.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

struct CompareFlags {
  uint64_t Rounds = 3;
  uint64_t Rows = 0;          // records of the workload
  std::filesystem::path Dir;  // where the scratch directory is made
  FloorShape Floor;           // page counts of the floor
  bool Help = false;          // --help was given: print Usage() and stop
};

// Parses "--name=value" or "--name value" flags. Unset values take their defaults:
// 3 rounds, `default_rows` rows (0: DefaultRows, 200,000), the current directory,
// DefaultFloorDataPages(rows) data pages and DefaultFloorCommitPages pages per commit. Unknown
// flags, malformed or zero numbers are errors; so are the floor's flags when `floor_flags` is false
// (a comparison without a floor).
core::Result<CompareFlags> ParseFlags(int argc, const char* const* argv, bool floor_flags = true,
                                      uint64_t default_rows = 0);

// The help text.
std::string Usage(const char* program);

}  // namespace quor::bench
