// The driver's workload as every contender runs it: records 1..rows with the
// values the test driver inserts, counted and looked up the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quor/core/base/errors.h"

namespace quor::bench {

// The driver's record count.
inline constexpr uint64_t DefaultRows = 200000;

// One record of the workload with its key.
struct WorkloadRecord {
  uint64_t ID = 0;
  std::string Name;   // "user_%d" with the row index
  int64_t Age = 0;    // row index mod 50, plus 20
  int64_t Score = 0;  // row index mod 1000
  std::string Dept;   // "dept_%d" with the row index mod 10
};

bool operator==(const WorkloadRecord& a, const WorkloadRecord& b);

// The record inserted as row `index` (0-based); its key is index + 1.
WorkloadRecord RecordAt(uint64_t index);

// The same record without its strings (Name and Dept empty): what counting rows
// by Age or Score needs, at a fraction of the cost of formatting the names.
WorkloadRecord NumbersAt(uint64_t index);

// An error naming `what` when `got` is not `want`.
core::Status CheckCount(uint64_t got, uint64_t want, std::string_view what);

// An error when `got` is not the record the workload stores under its key.
core::Status CheckRecord(const WorkloadRecord& got);

}  // namespace quor::bench
