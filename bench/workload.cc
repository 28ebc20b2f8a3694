/*
 * Derives the workload's records from the row index alone and checks a store's answers against
 * them, so no expected data has to be kept. RecordAt adds the strings to what NumbersAt computes;
 * CheckRecord goes from a record's key back to its row index and rebuilds the record to compare.
 */
#include "bench/workload.h"

#include <cinttypes>
#include <string>

namespace quor::bench {

using core::Error;
using core::Status;

bool operator==(const WorkloadRecord& a, const WorkloadRecord& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Age == b.Age && a.Score == b.Score &&
         a.Dept == b.Dept;
}

// Row 123457, for example, gets key 123458, age 27 and score 457.
WorkloadRecord NumbersAt(uint64_t index) {
  WorkloadRecord record;
  record.ID = index + 1;
  record.Age = static_cast<int64_t>(index % 50 + 20);
  record.Score = static_cast<int64_t>(index % 1000);
  return record;
}

WorkloadRecord RecordAt(uint64_t index) {
  WorkloadRecord record = NumbersAt(index);
  // Built without printf: the query phases check every record they are given
  // against this one, inside the timed part.
  record.Name = "user_" + std::to_string(index);
  record.Dept = "dept_" + std::to_string(index % 10);
  return record;
}

Status CheckCount(uint64_t got, uint64_t want, std::string_view what) {
  if (got == want) return core::OkStatus();
  // A string_view need not end in a zero byte, so its length is passed as the precision.
  return Error::Format("%.*s: counted %" PRIu64 ", expected %" PRIu64,
                       static_cast<int>(what.size()), what.data(), got, want);
}

Status CheckRecord(const WorkloadRecord& got) {
  // Keys start at 1; with key 0 the subtraction below would wrap around.
  if (got.ID == 0) return Error::New("lookup: record with key 0");
  const WorkloadRecord want = RecordAt(got.ID - 1);
  if (got == want) return core::OkStatus();
  return Error::Format("lookup %" PRIu64 ": got %s %" PRId64 " %" PRId64 " %s, expected %s %" PRId64
                       " %" PRId64 " %s",
                       got.ID, got.Name.c_str(), got.Age, got.Score, got.Dept.c_str(),
                       want.Name.c_str(), want.Age, want.Score, want.Dept.c_str());
}

}  // namespace quor::bench
